// What only a Windows build shows: the system's 8-bit code page (scripts/windows.sh runs this
// under the Chinese code page 936), INI keys without letter case, drive-letter paths, Windows
// file-name forms, and the DLL's names.
#include "DisplayFixture.h"

#include "OperationServerConfig.h"
#include "TRVBubbleChildrenPopup.h"
#include "TRVMessageFileName.h"
#include "TRVOperationMessage.h"
#include "TestWorkWindow.h"

#include <QtCore/QDir>
#include <QtCore/QLibrary>
#include <QtCore/QTextCodec>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <qt_windows.h>

using namespace DisplayTest;

namespace {

// The texts of these tests, written out in code page 936 (GBK) as a Chinese host stores them.
// "\u9884\u7B97" budget, "\u8868\u5355" form, "\u786E\u5B9A" OK, "\u4E2D\u6587\u6D88\u606F" Chinese message.
const QString kWindow = QStringLiteral("\u9884\u7B97");
const QString kForm = QStringLiteral("\u8868\u5355");
const QString kButton = QStringLiteral("\u786E\u5B9A");
const QString kTitle = QStringLiteral("\u4E2D\u6587\u6D88\u606F");
const QByteArray kWindowGbk("\xD4\xA4\xCB\xE3");
const QByteArray kFormGbk("\xB1\xED\xB5\xA5");
const QByteArray kButtonGbk("\xC8\xB7\xB6\xA8");
const QByteArray kTitleGbk("\xD6\xD0\xCE\xC4\xCF\xFB\xCF\xA2");

bool codePage936()
{
    return GetACP() == 936;
}

//! A policy's JSON with its describe and window name given as raw bytes of the host's encoding.
QByteArray policyBytes(const QString &id, const QByteArray &describe, const QByteArray &name)
{
    QJsonObject policy = TrvTest::makePolicy(id, QStringLiteral("@DESCRIBE@"), QStringLiteral("F"));
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window.insert(QStringLiteral("name"), QStringLiteral("@NAME@"));
    policy.insert(QStringLiteral("window"), window);
    QByteArray json = QJsonDocument(policy).toJson(QJsonDocument::Compact);
    json.replace("@DESCRIBE@", describe);
    json.replace("@NAME@", name);
    return json;
}

} // namespace

class tst_Windows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void systemCodePage();
    void inboxInCodePage_data();
    void inboxInCodePage();
    void chineseOperationOnWidgets();
    void bubbleCut_data();
    void bubbleCut();
    void configKeysWithoutCase_data();
    void configKeysWithoutCase();
    void countersWithoutCase();
    void configPathsWithDriveLetters_data();
    void configPathsWithDriveLetters();
    void fileNameForms_data();
    void fileNameForms();
    void libraryNames_data();
    void libraryNames();
    void versionResource_data();
    void versionResource();

private:
    std::unique_ptr<HttpPeer> m_peer;
    OperationServerConfig m_config;
};

void tst_Windows::initTestCase()
{
    // scripts/windows.sh names the code page the run must have; elsewhere the code page tests skip.
    const QByteArray wanted = qgetenv("TRV_TEST_CODE_PAGE");
    if (!wanted.isEmpty())
        QCOMPARE(QByteArray::number(uint(GetACP())), wanted);

    m_peer.reset(new HttpPeer);
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    m_peer->setRoute("POST", "/read", ok);
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                    {{QStringLiteral("OperationMessageServer"), m_peer->url()},
                                     {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("12345")},
                                     {QStringLiteral("LogEnable"), QStringLiteral("1")}});
    QVERIFY(m_config.logEnable());
}

void tst_Windows::cleanup()
{
    closePopups();
    m_peer->clearRequests();
}

void tst_Windows::systemCodePage()
{
    if (!codePage936())
        QSKIP("needs the system code page 936");
    // Qt's local 8-bit text is the system code page, not a codec of Qt's own.
    QCOMPARE(kWindow.toLocal8Bit(), kWindowGbk);
    QCOMPARE(QString::fromLocal8Bit(kTitleGbk), kTitle);
}

void tst_Windows::inboxInCodePage_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("shown");

    const QString exact = kWindow + QStringLiteral("--QPushButton-") + kButton;
    QTest::newRow("exact key") << QStringLiteral("cn1")
                               << policyBytes(QStringLiteral("cn1"), kWindowGbk + "--QPushButton-" + kButtonGbk, kTitleGbk)
                               << exact << true;
    QTest::newRow("wildcard with a form")
            << QStringLiteral("cn2")
            << policyBytes(QStringLiteral("cn2"), "%-" + kFormGbk + "-QPushButton-" + kButtonGbk, kTitleGbk)
            << kWindow + QLatin1Char('-') + kForm + QStringLiteral("-QPushButton-") + kButton << true;
    // UTF-8 bytes read as code page 936 are other characters: the key no longer matches.
    QTest::newRow("UTF-8 bytes on a GBK machine")
            << QStringLiteral("cn3")
            << policyBytes(QStringLiteral("cn3"), (kWindow + QStringLiteral("--QPushButton-") + kButton).toUtf8(),
                           kTitle.toUtf8())
            << exact << false;
}

void tst_Windows::inboxInCodePage()
{
    if (!codePage936())
        QSKIP("needs the system code page 936");
    QFETCH(QString, id);
    QFETCH(QByteArray, value);
    QFETCH(QString, operation);
    QFETCH(bool, shown);

    Env env(m_config);
    env.data.addRawPolicy(QStringLiteral("p0"), value);
    Env::writeImage(env.data.userFolder() + id + QStringLiteral(".png"));
    env.load();
    QCOMPARE(env.loadedIds(), QStringList(id));
    if (shown)
        QCOMPARE(env.service->loadedMessages().first().window.name, kTitle);

    env.operate(operation);
    QCOMPARE(popups().size(), shown ? 1 : 0);
    // The diagnostic log is UTF-8 whatever the code page.
    const QStringList matched = env.logEntriesStartingWith(QStringLiteral("action = "));
    if (shown)
        QCOMPARE(matched, QStringList(QStringLiteral("action = ") + operation + QStringLiteral("    fncode = F")));
    else
        QVERIFY(matched.isEmpty());
}

void tst_Windows::chineseOperationOnWidgets()
{
    if (!codePage936())
        QSKIP("needs the system code page 936");
    Env env(m_config);
    env.data.addRawPolicy(QStringLiteral("p0"),
                          policyBytes(QStringLiteral("cn4"), kWindowGbk + "--QPushButton-" + kButtonGbk, kTitleGbk));
    Env::writeImage(env.data.userFolder() + QStringLiteral("cn4.png"));
    env.load();
    env.service->startTracking();

    TrvTest::WorkWindow window(kWindow);
    auto *layout = new QVBoxLayout(&window);
    auto *button = new QPushButton(kButton, &window);
    layout->addWidget(button);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    QTRY_VERIFY(QApplication::activeWindow() == &window);

    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(popups().size(), 1);
    QCOMPARE(env.logEntriesStartingWith(QStringLiteral("action = ")),
             QStringList(QStringLiteral("action = ") + kWindow + QStringLiteral("--QPushButton-") + kButton
                         + QStringLiteral("    fncode = F")));
}

void tst_Windows::bubbleCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("cut");

    // Two bytes a character in code page 936 (three in UTF-8).
    const QString han29(29, QChar(0x4E2D));
    QTest::newRow("28 characters are 56 bytes, whole") << han29.left(28) << han29.left(28) << false;
    QTest::newRow("29 characters cut to 26") << han29 << han29.left(26) << true;
    const QString mixed = QLatin1Char('a') + han29.left(28);
    QTest::newRow("a character that would end at byte 53 goes") << mixed << mixed.left(26) << true;
    const QString ascii = QString(40, QLatin1Char('x')) + han29.left(9); // 40 + 18 = 58 bytes
    QTest::newRow("ASCII then Chinese") << ascii << ascii.left(46) << true;
}

void tst_Windows::bubbleCut()
{
    if (!codePage936())
        QSKIP("needs the system code page 936");
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(bool, cut);

    const QString tail = cut ? QStringLiteral("...<font style='color:#005A9E'>>></font>") : QString();
    QCOMPARE(TRVBubbleChildrenPopup::formatMessage(text),
             QStringLiteral("<p style='line-height:20px'>") + shown + tail + QStringLiteral("</p>"));
}

void tst_Windows::configKeysWithoutCase_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("logEnable");
    QTest::addColumn<QString>("server");

    QTest::newRow("as documented") << QByteArray("[General]\r\nLogEnable=1\r\nOperationMessageServer=http://a/\r\n")
                                   << true << QStringLiteral("http://a/");
    QTest::newRow("lower case") << QByteArray("[general]\r\nlogenable=1\r\noperationmessageserver=http://b/\r\n")
                                << true << QStringLiteral("http://b/");
    QTest::newRow("capitals") << QByteArray("LOGENABLE=true\r\nOPERATIONMESSAGESERVER=http://c/\r\n") << true
                              << QStringLiteral("http://c/");
    // Two spellings of one key are one key: the last one counts.
    QTest::newRow("twice, in two spellings")
            << QByteArray("[General]\r\nLogEnable=1\r\nLOGENABLE=0\r\n") << false << QString();
}

// The settings store of Windows ignores letter case in keys and sections.
void tst_Windows::configKeysWithoutCase()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, logEnable);
    QFETCH(QString, server);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("OperationServerConfig.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini);
    file.close();
    const OperationServerConfig config(path);
    QCOMPARE(config.logEnable(), logEnable);
    QCOMPARE(config.operationMessageServer(), server);
}

// Message ids are counter keys: two ids that differ only in letter case share one counter here.
void tst_Windows::countersWithoutCase()
{
    Env env(m_config);
    QJsonObject upper =
            TrvTest::makePolicy(QStringLiteral("Tip"), QStringLiteral("w--QPushButton-OK"), QStringLiteral("F"));
    QJsonObject lower =
            TrvTest::makePolicy(QStringLiteral("tip"), QStringLiteral("w--QPushButton-OK"), QStringLiteral("F"));
    upper.insert(QStringLiteral("image"), QStringLiteral("http://127.0.0.1:1/upper.png"));
    lower.insert(QStringLiteral("image"), QStringLiteral("http://127.0.0.1:1/lower.png"));
    lower.insert(QStringLiteral("createdAt"), upper.value(QStringLiteral("createdAt")).toDouble() + 1000);
    env.addPolicy(QStringLiteral("p1"), upper);
    env.addPolicy(QStringLiteral("p2"), lower);
    env.load();
    QCOMPARE(env.loadedIds().size(), 2);
    QCOMPARE(QSettings(env.data.countersPath(), QSettings::IniFormat).allKeys().size(), 1);

    // The newer shows and closes the counter both ids read.
    env.operate(QStringLiteral("w--QPushButton-OK"));
    QCOMPARE(popups().size(), 1);
    closePopups();
    env.operate(QStringLiteral("w--QPushButton-OK"));
    QVERIFY(popups().isEmpty());
}

void tst_Windows::configPathsWithDriveLetters_data()
{
    QTest::addColumn<QString>("configPath");    // where the configuration file lies, as given
    QTest::addColumn<QByteArray>("folderLine"); // the ApplicationFolder line as written in it
    QTest::addColumn<QString>("folder");        // what the library reads

    const QString base = QStringLiteral("C:/TRVWindowsTest");
    QTest::newRow("slashes") << base + QStringLiteral("/Config/OperationServerConfig.ini")
                             << QByteArray("ApplicationFolder=C:/TRVWindowsTest/APP") << base + QStringLiteral("/APP/");
    QTest::newRow("backslashes, escaped in the file")
            << QStringLiteral("C:\\TRVWindowsTest\\Config\\OperationServerConfig.ini")
            << QByteArray("ApplicationFolder=C:\\\\TRVWindowsTest\\\\APP\\\\")
            << QStringLiteral("C:\\TRVWindowsTest\\APP\\/");
    QTest::newRow("lower-case drive and folder")
            << QStringLiteral("c:/trvwindowstest/config/operationserverconfig.ini")
            << QByteArray("ApplicationFolder=c:/trvwindowstest/app/") << QStringLiteral("c:/trvwindowstest/app/");
    // Single backslashes are escapes of the INI format: the path is mangled, as anywhere.
    QTest::newRow("backslashes, unescaped") << base + QStringLiteral("/Config/OperationServerConfig.ini")
                                            << QByteArray("ApplicationFolder=\"C:\\TRVWindowsTest\\APP\"") << QString();
}

// The configuration file and the application folder given with drive letters, in every form a
// Windows administrator writes them; the folder found is the one holding the App.desc files.
void tst_Windows::configPathsWithDriveLetters()
{
    QFETCH(QString, configPath);
    QFETCH(QByteArray, folderLine);
    QFETCH(QString, folder);

    const QString base = QStringLiteral("C:/TRVWindowsTest");
    QDir(base).removeRecursively();
    QVERIFY(QDir().mkpath(base + QStringLiteral("/Config")));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/APP/Pricing")));
    QFile desc(base + QStringLiteral("/APP/Pricing/App.desc"));
    QVERIFY(desc.open(QIODevice::WriteOnly));
    desc.write("<App><Version>7.1</Version></App>");
    desc.close();
    QFile ini(base + QStringLiteral("/Config/OperationServerConfig.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[General]\r\nLogEnable=1\r\n" + folderLine + "\r\n");
    ini.close();

    const OperationServerConfig config(configPath);
    QVERIFY(config.logEnable());
    if (folder.isEmpty()) {
        QVERIFY(!config.applicationFolder().contains(QStringLiteral("TRVWindowsTest\\APP")));
    } else {
        QCOMPARE(config.applicationFolder(), folder);
        // The library joins the folder, an application's name and "/App.desc".
        QVERIFY(QFile::exists(config.applicationFolder() + QStringLiteral("Pricing/App.desc")));
        QCOMPARE(QDir(config.applicationFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("Pricing")));
    }
    QDir(base).removeRecursively();
}

void tst_Windows::fileNameForms_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("reachesStore"); // written here, the bytes land in the counter file

    // Streams (":") and trailing spaces are left out here: Wine keeps a ":" in a file's name, where
    // Windows opens a stream of the file before it (the rule's own test covers their refusal).
    QTest::newRow("trailing dot") << QStringLiteral("operationMessage.ini.") << true;
    QTest::newRow("trailing dots") << QStringLiteral("operationMessage.ini...") << true;
    QTest::newRow("other letter case") << QStringLiteral("OPERATIONMESSAGE.INI") << true;
    QTest::newRow("device NUL") << QStringLiteral("NUL") << false;
    QTest::newRow("device nul with extension") << QStringLiteral("nul.png") << false;
    QTest::newRow("device CON with extension") << QStringLiteral("CON.png") << false;
}

// Each form names another file on this system, so the rule refuses it: the file system itself
// shows why.
void tst_Windows::fileNameForms()
{
    QFETCH(QString, name);
    QFETCH(bool, reachesStore);
    QVERIFY(!TRVMessageFileName::isAcceptable(name));

    TrvTest::DataLocation data;
    QFile store(data.countersPath());
    QVERIFY(store.open(QIODevice::WriteOnly));
    store.write("[General]\r\n");
    store.close();
    QFile other(data.userFolder() + name);
    if (other.open(QIODevice::WriteOnly)) {
        other.write("x=1\r\n");
        other.close();
    }
    QVERIFY(store.open(QIODevice::ReadOnly));
    QCOMPARE(store.readAll() != "[General]\r\n", reachesStore);
    // None of them is a file of that name of its own.
    QVERIFY(!QDir(data.userFolder()).entryList(QDir::Files).contains(name));
}

void tst_Windows::libraryNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("version"); // -1: none given

    const QString dll = QStringLiteral(TRV_LIBRARY_PATH);
    QCOMPARE(QFileInfo(dll).fileName(), QStringLiteral("TRVOperationMessage.dll"));
    const QString plain = dll.left(dll.size() - 4);
    QTest::newRow("file name") << dll << -1;
    QTest::newRow("plain name") << plain << -1;
    QTest::newRow("versioned name") << plain << 1;
    QTest::newRow("versioned file name") << dll << 1;
    QTest::newRow("backslashes") << QDir::toNativeSeparators(plain) << 1;
}

// What hosts write, on Windows too: the version does not go into a DLL's name.
void tst_Windows::libraryNames()
{
    QFETCH(QString, name);
    QFETCH(int, version);
    QLibrary library;
    if (version < 0)
        library.setFileName(name);
    else
        library.setFileNameAndVersion(name, version);
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    QVERIFY(library.resolve("getOperationMessageService"));
    const auto versionOf =
            reinterpret_cast<TRVOperationMessageVersionFunction>(library.resolve("trvOperationMessageVersion"));
    QVERIFY(versionOf);
    QCOMPARE(QString::fromLatin1(versionOf()), QStringLiteral(TRV_PROJECT_VERSION));
    // Its entries are exported by their C names, nothing else of the library.
    QVERIFY(!library.resolve("_Z26getOperationMessageServicev"));
    QVERIFY(library.unload());
}

TRV_TEST_MAIN(tst_Windows)
// What Windows shows in the DLL's properties, read the way Explorer and installers read it.
void tst_Windows::versionResource_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    QTest::newRow("FileVersion") << QStringLiteral("FileVersion") << QStringLiteral(TRV_PROJECT_VERSION);
    QTest::newRow("ProductVersion") << QStringLiteral("ProductVersion") << QStringLiteral(TRV_PROJECT_VERSION);
    QTest::newRow("CompanyName") << QStringLiteral("CompanyName") << QStringLiteral(TRV_COMPANY_NAME);
    QTest::newRow("FileDescription") << QStringLiteral("FileDescription") << QStringLiteral(TRV_DESCRIPTION);
    QTest::newRow("OriginalFilename") << QStringLiteral("OriginalFilename") << QStringLiteral("TRVOperationMessage.dll");
}

void tst_Windows::versionResource()
{
    QFETCH(QString, field);
    QFETCH(QString, expected);
    const std::wstring dll = QDir::toNativeSeparators(QStringLiteral(TRV_LIBRARY_PATH)).toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    QVERIFY(size > 0);
    QByteArray block(int(size), '\0');
    QVERIFY(GetFileVersionInfoW(dll.c_str(), 0, size, block.data()));

    // The numbers, as Explorer's "File version" shows them.
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    QVERIFY(VerQueryValueW(block.constData(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    QVERIFY(fixed && length >= sizeof(VS_FIXEDFILEINFO));
    const QString numbers = QStringLiteral("%1.%2.%3")
                                    .arg(HIWORD(fixed->dwFileVersionMS))
                                    .arg(LOWORD(fixed->dwFileVersionMS))
                                    .arg(HIWORD(fixed->dwFileVersionLS));
    QCOMPARE(numbers, QStringLiteral(TRV_PROJECT_VERSION));

    const std::wstring key = (QStringLiteral("\\StringFileInfo\\040904B0\\") + field).toStdWString();
    wchar_t *text = nullptr;
    QVERIFY(VerQueryValueW(block.constData(), key.c_str(), reinterpret_cast<void **>(&text), &length));
    QVERIFY(text && length > 0);
    QCOMPARE(QString::fromWCharArray(text), expected);
}

#include "tst_windows.moc"
