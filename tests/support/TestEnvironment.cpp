/*
 * Sets up what tests run in: process-wide settings, the choice of test functions, a data folder,
 * and sample policies, pictures and settings files. DataLocation redirects the data home to a
 * folder below m_dir, or on Windows empties the organisation's folder in AppData, and its
 * destructor undoes or clears this. Its path methods build on one another, from the data home down
 * to single ini files, and the policy methods write to the inbox file among them. prepareProcess()
 * has to run before a DataLocation is made, because the organisation name it sets is part of those
 * paths.
 */
#include "TestEnvironment.h"

#include "TRVWebPopupModule.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QJsonDocument>
#include <QtCore/QMetaMethod>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtGui/QImage>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace TrvTest {

void prepareProcess(const char *testName)
{
    // QtWebEngine inside a library needs shared GL contexts, set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // On Windows the folder of this name is deleted with all it holds by DataLocation, so it must
    // be a name that only tests use.
    QCoreApplication::setOrganizationName(QStringLiteral("TRVTests"));
    QCoreApplication::setApplicationName(QString::fromLatin1(testName));
#ifdef Q_OS_UNIX
    // Chromium's sandbox refuses to run as root; users never run as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    // A value already in the environment wins, so a run can be given other flags from outside.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking");
#ifdef TRV_LIBRARY_FOLDER
    // The library's objects are linked into the test program: the web module lies beside
    // the built library, not beside the program.
    TRVWebPopupModule::setLibraryFolder(QStringLiteral(TRV_LIBRARY_FOLDER));
#endif
}

bool runningUnderWine()
{
#ifdef Q_OS_WIN
    // Wine's own system library has an entry that Windows' has not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // The entry is only looked up, not called. GetModuleHandleW() adds no reference to the module,
    // so there is nothing to release.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// Builds the argument list for QtTest. When TRV_TEST_LEAVE_OUT applies, the functions to run are
// named one by one after the program: with slots a, b and c and the value "b", the result is the
// program, a, c.
QStringList testArguments(const QObject &test, int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString leaveOut = qEnvironmentVariable("TRV_TEST_LEAVE_OUT");
    // Any argument on the command line switches the variable off, so a function asked for by name
    // runs even if it is listed there.
    if (argc > 1 || leaveOut.isEmpty())
        return arguments;
    QStringList left = leaveOut.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // QtTest's own rule: private slots without arguments, less the _data tables and the fixtures.
    const QStringList fixtures{QStringLiteral("initTestCase"), QStringLiteral("cleanupTestCase"),
                               QStringLiteral("init"), QStringLiteral("cleanup")};
    const QMetaObject *meta = test.metaObject();
    QStringList functions;
    // Starting at methodOffset() passes over inherited methods, leaving those the test class
    // itself declares.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private
            || method.parameterCount() != 0 || name.endsWith(QLatin1String("_data")) || fixtures.contains(name))
            continue;
        // removeAll() also takes out a name listed twice, so what is still in left after the loop
        // matched no test function.
        if (left.removeAll(name) == 0)
            functions << name;
    }
    // A name that is no test function (renamed, say) would leave nothing out: say so rather than run twice.
    if (!left.isEmpty())
        qFatal("TRV_TEST_LEAVE_OUT names no test function of %s: %s", meta->className(),
               qPrintable(left.join(QLatin1Char(','))));
    // With no name given QtTest would run them all, the left-out ones too.
    if (functions.isEmpty())
        qFatal("TRV_TEST_LEAVE_OUT leaves no test function of %s to run", meta->className());
    return arguments + functions;
}

namespace {

#ifdef Q_OS_WIN
//! AppData itself: the application's location less its organisation and application parts.
QString appDataHome()
{
    // By text: the folders need not exist yet.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).section(QLatin1Char('/'), 0, -3);
}

// The organisation name must be set: it alone separates this path from the data home itself. A
// folder that does not exist is no error.
void removeOrganisationFolder(const QString &dataHome)
{
    QDir(dataHome + QLatin1Char('/') + QCoreApplication::organizationName()).removeRecursively();
}
#endif

} // namespace

// The old XDG_DATA_HOME is read before the body replaces it. Instances that overlap must end in
// reverse order, since each puts back the value it found; on Windows they share one folder, and
// making or ending one empties it for the other.
DataLocation::DataLocation(const QString &account)
    : m_account(account)
    , m_previousDataHome(qgetenv("XDG_DATA_HOME"))
{
#ifdef Q_OS_WIN
    m_dataHome = appDataHome();
    removeOrganisationFolder(m_dataHome);
#else
    m_dataHome = m_dir.path() + QStringLiteral("/data");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome));
#endif
    // sharedFolder() and userFolder() start from m_dataHome, so it has to be set by now. mkpath()
    // makes the missing parents too.
    QDir().mkpath(sharedFolder());
    QDir().mkpath(userFolder());
}

DataLocation::~DataLocation()
{
#ifdef Q_OS_WIN
    removeOrganisationFolder(m_dataHome);
#else
    // qgetenv() gives a null array for a variable that was not set; it is then removed again
    // rather than left behind with an empty value.
    if (m_previousDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_previousDataHome);
#endif
}

QString DataLocation::root() const
{
    return m_dir.path();
}

QString DataLocation::organisationFolder() const
{
    return m_dataHome + QLatin1Char('/') + QCoreApplication::organizationName();
}

QString DataLocation::sharedFolder() const
{
    // AppDataLocation is <data home>/<organization>/<application>; the service drops the last part.
    return organisationFolder() + QStringLiteral("/Morvane/Veltro6/OperationMessage/");
}

// sharedFolder() already ends in "/", so the result holds a double slash, as in
// "OperationMessage//alice/". The file system reads it as one, but as text it differs from a
// cleaned path.
QString DataLocation::userFolder() const
{
    if (m_account.isEmpty())
        return sharedFolder() + QStringLiteral("/local/user/");
    return sharedFolder() + QLatin1Char('/') + m_account + QLatin1Char('/');
}

QVariantMap DataLocation::userContext() const
{
    // The same account names the folder in userFolder(), so context and files belong to one user.
    return {{QStringLiteral("Account"), m_account},
            {QStringLiteral("MrvID"), QStringLiteral("user-1")},
            {QStringLiteral("Version"), QStringLiteral("6.0.1")},
            {QStringLiteral("Location"), QStringLiteral("Hangzhou")}};
}

QString DataLocation::inboxPath() const
{
    return userFolder() + QStringLiteral("operationMessage_VKSMSG.ini");
}

QString DataLocation::countersPath() const
{
    return userFolder() + QStringLiteral("operationMessage.ini");
}

QString DataLocation::broadcastPath() const
{
    return sharedFolder() + QStringLiteral("deviceMessage.ini");
}

QString DataLocation::logPath() const
{
    return sharedFolder() + QStringLiteral("messageLog.txt");
}

// The JSON is stored in the local 8-bit encoding: under a UTF-8 locale the bytes stay as they are,
// under another Windows code page text beyond ASCII changes.
void DataLocation::addPolicy(const QString &key, const QJsonObject &policy) const
{
    const QString text = QString::fromUtf8(QJsonDocument(policy).toJson(QJsonDocument::Compact));
    addRawPolicy(key, text.toLocal8Bit());
}

// The value is not checked, so a test can store broken JSON. QSettings writes the file when it is
// destroyed, so the entry is on disk once this returns.
void DataLocation::addRawPolicy(const QString &key, const QByteArray &value) const
{
    QSettings inbox(inboxPath(), QSettings::IniFormat);
    inbox.setValue(key, value);
}

// Writes count policies through one QSettings object, so the file is not opened and written anew
// for each. make gets the number and the key, and the keys come back in number order.
QStringList DataLocation::addPolicies(int count, int keyDigits,
                                      const std::function<QJsonObject(int, const QString &)> &make) const
{
    QSettings inbox(inboxPath(), QSettings::IniFormat);
    QStringList keys;
    for (int i = 0; i < count; ++i) {
        // With keyDigits 4, number 7 becomes "p0007". The zeros keep text order equal to number
        // order as long as the numbers fit; with keyDigits 1, "p10" would sort before "p2".
        const QString key = QStringLiteral("p%1").arg(i, keyDigits, 10, QLatin1Char('0'));
        // As addPolicy: the text in the local 8-bit code page.
        inbox.setValue(key, QString::fromUtf8(QJsonDocument(make(i, key)).toJson(QJsonDocument::Compact)).toLocal8Bit());
        keys << key;
    }
    return keys;
}

QJsonObject makePolicy(const QString &id, const QString &describe, const QString &fncode, const QString &imageUrl)
{
    // The policy is valid from one hour before now to one hour after, so a test need not set times
    // to get a current one. Milliseconds since the epoch are far below 2^53, so the doubles hold
    // them exactly.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QJsonObject window{{QStringLiteral("pushType"), QStringLiteral("login_user")},
                       {QStringLiteral("name"), QStringLiteral("Title of ") + id},
                       {QStringLiteral("border"), false},
                       {QStringLiteral("target"), QStringLiteral("https://example.invalid/target")}};
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("messageHash"), QStringLiteral("hash-") + id},
                       {QStringLiteral("matchCount"), 0},
                       {QStringLiteral("from"), double(now - 3600 * 1000)},
                       {QStringLiteral("end"), double(now + 3600 * 1000)},
                       {QStringLiteral("createdAt"), double(now - 60 * 1000)},
                       {QStringLiteral("fncodeList"),
                        QJsonObject{{QStringLiteral("describe"), describe}, {QStringLiteral("fncode"), fncode}}},
                       {QStringLiteral("window"), window},
                       {QStringLiteral("image"),
                        imageUrl.isEmpty() ? QStringLiteral("http://127.0.0.1:1/") + id + QStringLiteral(".png") : imageUrl}};
}

// RGB32 has no alpha channel, so the colour's transparency is dropped. An empty size gives a null
// image, which cannot be saved, and the result is an empty array.
QByteArray pngBytes(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

OperationServerConfig writeConfig(const QString &folder, const QMap<QString, QString> &values)
{
    QDir().mkpath(folder + QStringLiteral("/Config"));
    const QString path = folder + QStringLiteral("/Config/OperationServerConfig.ini");
    // QSettings would merge with a file already there, and keys of an earlier call would live on
    // beside the new values.
    QFile::remove(path);
    {
        // The block ends the QSettings object, which writes the file, before OperationServerConfig
        // is given the path.
        QSettings settings(path, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }
    return OperationServerConfig(path);
}

// Maps each file's path to the SHA-256 of its content, so comparing two results shows files added,
// removed or changed. A file that cannot be opened is left out, and empty folders leave no trace.
QMap<QString, QByteArray> fileDigests(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(path, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return files;
}

// Keys already in the file and not in values stay, as the file is not removed first. A "/" in a
// key separates the group: "a/b" is stored as b under [a].
void writeIni(const QString &path, const QMap<QString, QVariant> &values)
{
    QSettings settings(path, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
}

} // namespace TrvTest
