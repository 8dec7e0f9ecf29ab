#include "TRVOperationMessageService.h"

#include "BubbleLauncher.h"
#include "OperationServerConfig.h"
#include "TRVControlManger.h"
#include "TRVFileDownloader.h"
#include "TRVLogging.h"
#include "TRVModulePin.h"
#include "TRVOperationMessageNotifier.h"
#include "TRVOperationMessageVersion.h"
#include "TRVPolicyRules.h"
#include "TRVReceiptOutbox.h"
#include "TRVServerDescription.h"
#include "TRVStoreFiles.h"
#include "TRVWebPopupModule.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPair>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QTime>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtWidgets/QApplication>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

const QString kAccountKey = QStringLiteral("Account");
const QString kSharedTail = QStringLiteral("/Morvane/Veltro6/OperationMessage/");
const QString kRotatedLogSuffix = QStringLiteral(".1");

// The shared folder of a writable data folder: the folder less its last
// component, then the shared tail. Empty when the folder has no "/".
QString sharedOf(const QString &location)
{
    const int slash = location.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : location.left(slash) + kSharedTail;
}

// The levels of \a folder that do not exist yet, each made readable by its owner only: the log
// tells what the user did and which messages came. An existing level is left as it is.
bool makeOwnerOnlyFolder(const QString &folder)
{
    QStringList missing;
    for (QString level = QDir::cleanPath(folder); !QFileInfo(level).isDir();) {
        missing.prepend(level);
        const QString parent = QFileInfo(level).path();
        if (parent == level)
            return false;
        level = parent;
    }
    for (const QString &level : qAsConst(missing)) {
#ifdef Q_OS_UNIX
        // The mode is set as the folder is made, never after: no moment with a wider one.
        if (::mkdir(QFile::encodeName(level).constData(), S_IRWXU) != 0 && !QFileInfo(level).isDir())
            return false;
#else
        // Below the user's own application data, whose permissions it inherits.
        if (!QDir().mkdir(level) && !QFileInfo(level).isDir())
            return false;
#endif
    }
    return true;
}

QString writableDataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString describeFolder(const QString &folder)
{
    QString text = QLatin1Char('"') + folder + QLatin1Char('"');
    if (!QFileInfo(folder).isDir())
        text += QStringLiteral(" (missing: the library creates no folders)");
    return text;
}

} // namespace

TRVOperationMessageService::TRVOperationMessageService(const OperationServerConfig &configuration)
    : config(configuration)
    , messageServer(config.operationMessageServer())
    , hostNotifier(new TRVOperationMessageNotifier(this))
{
    const QString shared = sharedFolder();
    logFile = new QFile(shared + TRVStoreFiles::log());
    // Opened only when it will be written: without LogEnable no empty log is made. Without
    // a shared folder the name alone would open a log in the working directory. The service
    // may come before anything made the shared folder: the log makes it rather than stay off.
    if (config.logEnable() && !shared.isEmpty() && makeOwnerOnlyFolder(shared))
        logFileOpen = logFile->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text);
    // The network manager is made by the first request (networkAccess()).
    outbox = new TRVReceiptOutbox(this, nullptr, messageServer, config.readMessageAuthCode());
    reportStartup(shared);
    // Said now, not at the first web message, where the host would learn of it from a crash.
    if (TRVWebPopupModule::isInstalled()) {
        const QString sandbox = TRVWebPopupModule::sandboxProblem();
        if (!sandbox.isEmpty())
            qCWarning(lcPopups).noquote() << sandbox;
    }
}

void TRVOperationMessageService::reportStartup(const QString &shared) const
{
    // One line that tells a host developer what the library found: a wrong folder, a
    // missing file or a server left out shows here rather than as messages that never come.
    QStringList parts;
    if (config.fileFound()) {
        parts << QStringLiteral("configuration \"%1\" read").arg(config.filePath());
        const QList<QPair<const char *, QString>> servers{{"message server", config.operationMessageServer()},
                                                          {"token server", config.oauth2TokenServer()},
                                                          {"pattern server", config.precisePushServer()},
                                                          {"push log server", config.precisePushLogServer()}};
        // Asked only when a server needs it: the question loads the TLS library.
        const bool anyHttps = std::any_of(servers.cbegin(), servers.cend(), [](const QPair<const char *, QString> &s) {
            return TRVServerDescription::isHttps(s.second);
        });
        const bool tls = anyHttps && TRVServerDescription::tlsAvailable();
        QStringList described;
        for (const auto &server : servers)
            described << TRVServerDescription::describe(server.first, server.second, tls);
        parts << described.join(QStringLiteral(", "));
        if (config.messageDisable())
            parts << QStringLiteral("operation messages off (MessageDisable)");
    } else {
        parts << QStringLiteral("configuration \"%1\" missing: no server is set").arg(config.filePath());
    }
    if (shared.isEmpty()) {
        parts << QStringLiteral("no shared or user folder (no writable data location)");
    } else {
        parts << QStringLiteral("shared folder ") + describeFolder(shared);
        parts << QStringLiteral("user folder \"%1/<Account>/\" once setUserContext names the account").arg(shared);
    }
    if (!config.logEnable())
        parts << QStringLiteral("diagnostic log off (LogEnable not set)");
    else if (!logFileOpen)
        parts << QStringLiteral("diagnostic log off: \"%1\" cannot be opened").arg(logFile->fileName());
    else
        parts << QStringLiteral("diagnostic log on: \"%1\"").arg(logFile->fileName());
    qCInfo(lcService).noquote() << "TRVOperationMessage" << TRVOPERATIONMESSAGE_VERSION_STRING
                                << "started:" << parts.join(QStringLiteral("; "));
}

TRVOperationMessageService::~TRVOperationMessageService()
{
    downloads.clear();
    // Deleted now, not later: the service goes at the end of the process, when
    // no event loop runs any more, and the manager's thread must stop with it.
    // First, so that nothing a reply still does meets a half-destroyed service:
    // every reply of the receipts, downloads and push goes with it, and the
    // outbox and downloaders (children, deleted after this body) find none left.
    delete network;
    network = nullptr;
    if (logFile) {
        logFile->close();
        delete logFile;
        logFile = nullptr;
        logFileOpen = false;
    }
    delete pushContext;
    pushContext = nullptr;
    // The downloaders still running are children and go with QObject.
    // The control manager is never deleted: it keeps filtering until the process ends.
}

QNetworkAccessManager *TRVOperationMessageService::networkAccess()
{
    if (!network)
        network = new QNetworkAccessManager;
    return network;
}

void TRVOperationMessageService::setUserContext(const QVariant &context)
{
    userContext = context.toMap();
    userFolder = makeUserFolder();
    if (!userFolder.isEmpty() && !QFileInfo(userFolder).isDir())
        qCWarning(lcService).noquote() << "user folder" << userFolder
                                       << "does not exist: no message can load or be counted there until the host"
                                          " creates it (the library creates no folders)";
}

void TRVOperationMessageService::loadMessages()
{
    if (config.messageDisable())
        return;
    if (!hasUserFolder("loadMessages"))
        return;

    outbox->resendAll(userFolder);
    QList<QJsonDocument> policies;
    loadStoredPolicies(policies);
    parsePolicies(policies);
    initDisplayCounters();
    prefetchResources();
}

void TRVOperationMessageService::startTracking()
{
    // A second manager would stay alive and connected, so every operation
    // would be handled twice.
    if (controlManager) {
        qCDebug(lcService) << "startTracking called again; ignored";
        return;
    }
    if (!hasApplication("startTracking"))
        return;
    // The application now holds the tracker's filter: the library must outlive any unload.
    TRVModulePin::pin();
    controlManager = new TRVControlManger;
    controlManager->setTrackKeyboardOperations(config.trackKeyboardOperations());
    controlManager->init();
    controlManager->setKeyTails(TRVPolicyRules::keyTails(fncodeTable));
    connect(controlManager, &TRVControlManger::sendUserActionLog, this, &TRVOperationMessageService::onControlLogAction);
}

QString TRVOperationMessageService::sharedFolder() const
{
    return sharedFolderOf(writableDataLocation());
}

QString TRVOperationMessageService::makeUserFolder() const
{
    return userFolderOf(writableDataLocation(), userContext.value(kAccountKey).toString());
}

bool TRVOperationMessageService::hasApplication(const char *operation)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    // Also what a host built against another Qt major sees: its application object is not
    // this library's, and its widgets are not this library's widgets.
    qCWarning(lcService).noquote() << operation << "does nothing: no QApplication of Qt" << qVersion()
                                   << "in this process; create the QApplication first (a host built against another"
                                      " Qt major loads the library built for that major)";
    return false;
}

bool TRVOperationMessageService::hasUserFolder(const char *operation) const
{
    if (!userFolder.isEmpty())
        return true;
    // Every file name alone would be a path in the process's working directory.
    qCWarning(lcService) << operation << "does nothing: no user folder (setUserContext not called yet, or no writable data location)";
    return false;
}

QString TRVOperationMessageService::sharedFolderOf(const QString &dataLocation)
{
    return sharedOf(dataLocation);
}

QString TRVOperationMessageService::userFolderOf(const QString &dataLocation, const QString &account)
{
    const QString shared = sharedOf(dataLocation);
    if (shared.isEmpty())
        return QString();
    // The doubled "/" after the shared tail is how existing installations name the folder.
    if (account.isEmpty())
        return shared + QStringLiteral("/local/user/");
    return shared + QLatin1Char('/') + account + QLatin1Char('/');
}

void TRVOperationMessageService::setTransferTimeout(int milliseconds)
{
    transferTimeout = milliseconds;
    outbox->setTransferTimeout(milliseconds);
}

void TRVOperationMessageService::writeLog(const QString &text)
{
    if (!config.logEnable() || !logFileOpen)
        return;
    const QString line =
            QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(' ') + text + QStringLiteral("\n\n");
    // Written as a zero-terminated string: a NUL inside the text ends the entry.
    QByteArray entry(line.toUtf8().constData());
    // The bound is on the file as stored: in text mode Windows stores each line end as two bytes.
#ifdef Q_OS_WIN
    constexpr int lineEndExtra = 1;
#else
    constexpr int lineEndExtra = 0;
#endif
    const qint64 tail = 2 * (1 + lineEndExtra);
    qint64 stored = entry.size() + lineEndExtra * entry.count('\n');
    if (stored > logLimit) {
        // An entry larger than a whole file is cut, on a character's boundary, and still ends its entry.
        int cut = int(qBound<qint64>(0, logLimit - tail, entry.size()));
        qint64 lineEnds = entry.left(cut).count('\n');
        while (cut > 0 && cut + lineEndExtra * lineEnds > logLimit - tail) {
            --cut;
            if (entry.at(cut) == '\n')
                --lineEnds;
        }
        while (cut > 0 && (uchar(entry.at(cut)) & 0xC0) == 0x80)
            --cut;
        entry = entry.left(cut) + QByteArrayLiteral("\n\n");
        stored = cut + lineEndExtra * lineEnds + tail;
    }
    if (logFile->size() > 0 && logFile->size() + stored > logLimit) {
        rotateLog();
        if (!logFileOpen)
            return;
    }
    // Windows has no append mode of its own: Qt keeps a position, which another writer of the file
    // (a second host process, or one that cut it) leaves behind. The entry goes after what is there now.
    logFile->seek(logFile->size());
    logFile->write(entry);
    logFile->flush();
}

void TRVOperationMessageService::rotateLog()
{
    // One earlier file is kept beside the current one, so the log never holds more than two bounds.
    const QString path = logFile->fileName();
    const QString previous = path + kRotatedLogSuffix;
    logFile->close();
    QFile::remove(previous);
    const bool moved = QFile::rename(path, previous);
    logFileOpen = moved && logFile->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text);
    if (!logFileOpen)
        qCWarning(lcService).noquote() << "diagnostic log" << path << "reached" << logLimit
                                       << "bytes and could not move to" << previous << "- no more entries are written";
}
