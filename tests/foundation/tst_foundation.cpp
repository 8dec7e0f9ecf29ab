// Configuration, folders and the diagnostic log of the service.
#include "OperationServerConfig.h"
#include "TRVControlManger.h"
#include "TRVOperationMessageService.h"
#include "TRVServerDescription.h"

#include "ChildHost.h"
#include "HttpPeer.h"
#include "MessageCapture.h"
#include "TestEnvironment.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

class tst_Foundation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void configFlags_data();
    void configFlags();
    void configKeysAndSections();
    void configMissingFile();
    void mangledPathWarning_data();
    void mangledPathWarning();
    void startupSummary_data();
    void startupSummary();
    void serverDescription_data();
    void serverDescription();
    void httpsServerWithTls();
    void serviceBeforeApplicationWarns();
    void folders_data();
    void folders();
    void foldersFollowDataLocation();
    void setUserContextNotAMap();
    void logLineFormat();
    void logSharedWithAnotherWriter();
    void logStopsAtNul();
    void logRotates_data();
    void logRotates();
    void logDisabledWritesNothing();
    void logMakesItsFolder_data();
    void logMakesItsFolder();
    void servicesKeepTheirOwnConfiguration();
    void messageDisableTouchesNoFile();
    void startTrackingTwiceKeepsOneTracker();
    void hostExitsWithRequestsInFlight();

private:
    QTemporaryDir m_tmp;
    OperationServerConfig m_config;
};

void tst_Foundation::initTestCase()
{
    // This process's own configuration: logging on. It is read on first use.
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                    {{QStringLiteral("LogEnable"), QStringLiteral("1")}});
    QVERIFY(m_config.logEnable());
}

void tst_Foundation::configFlags_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("yes") << QByteArray("yes") << true;
    QTest::newRow("TRUE") << QByteArray("TRUE") << true;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("FALSE") << QByteArray("FALSE") << false;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("empty") << QByteArray("") << false;
}

void tst_Foundation::configFlags()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, expected);
    const QString path = m_tmp.filePath(QStringLiteral("flags.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\nLogEnable=" + text + "\nMessageDisable=" + text + "\nInspectorEnable=" + text
               + "\nTrackKeyboardOperations=" + text + "\nWebPageAccessibility=" + text + "\nWebWarmUpDisable=" + text
               + "\n");
    file.close();

    const OperationServerConfig config(path);
    QCOMPARE(config.logEnable(), expected);
    QCOMPARE(config.messageDisable(), expected);
    QCOMPARE(config.inspectorEnable(), expected);
    QCOMPARE(config.trackKeyboardOperations(), expected);
    QCOMPARE(config.webPageAccessibility(), expected);
    QCOMPARE(config.webWarmUpDisable(), expected);
}

void tst_Foundation::configKeysAndSections()
{
    const QString path = m_tmp.filePath(QStringLiteral("keys.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("OperationServer=http://ops\n"
               "[General]\n"
               "OperationMessageServer=http://127.0.0.1:9/msg\n"
               "PrecisePushServer=http://push/pattern\n"
               "PrecisePushLogServer=http://push/log\n"
               "OAuth2TokenServer=http://token/oauth\n"
               "OAuth2ClientId=abcdefghijklmnopqrstuvwxyz012345\n"
               "OAuth2ClientSecret=ABCDEFGHIJKLMNOPQRSTUVWXYZ543210\n"
               "ReadMessageAuthCode=12345\n"
               "ApplicationFolder=/opt/apps\n"
               "[Other]\n"
               "LogEnable=1\n"
               "MessageDisable=1\n");
    file.close();

    const OperationServerConfig config(path);
    QCOMPARE(config.operationServer(), QStringLiteral("http://ops"));
    QCOMPARE(config.operationMessageServer(), QStringLiteral("http://127.0.0.1:9/msg"));
    QCOMPARE(config.precisePushServer(), QStringLiteral("http://push/pattern"));
    QCOMPARE(config.precisePushLogServer(), QStringLiteral("http://push/log"));
    QCOMPARE(config.oauth2TokenServer(), QStringLiteral("http://token/oauth"));
    QCOMPARE(config.oauth2ClientId(), QStringLiteral("abcdefghijklmnopqrstuvwxyz012345"));
    QCOMPARE(config.oauth2ClientSecret(), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ543210"));
    QCOMPARE(config.readMessageAuthCode(), QStringLiteral("12345"));
    QCOMPARE(config.applicationFolder(), QStringLiteral("/opt/apps/"));
    // Keys inside another section are not seen.
    QCOMPARE(config.logEnable(), false);
    QCOMPARE(config.messageDisable(), false);
}

void tst_Foundation::configMissingFile()
{
    const OperationServerConfig config(m_tmp.filePath(QStringLiteral("absent.ini")));
    QVERIFY(config.operationMessageServer().isEmpty());
    QVERIFY(config.oauth2ClientSecret().isEmpty());
    QVERIFY(!config.logEnable());
    QVERIFY(!config.messageDisable());
    QVERIFY(!config.trackKeyboardOperations());
    QCOMPARE(config.applicationFolder(), QStringLiteral("C:/ProgramData/Morvane/Veltro/APP/"));
}

// Paths written with "\" read back mangled by the INI escapes; each way is named, and
// sound values (including properly doubled backslashes) say nothing.
void tst_Foundation::mangledPathWarning_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("key");    // the key warned about; empty: no warning
    QTest::addColumn<QString>("reason"); // part of the warning
    QTest::newRow("trailing backslash") << QByteArray("ApplicationFolder=C:\\ProgramData\\Morvane\\APP\\\n")
                                        << QStringLiteral("ApplicationFolder")
                                        << QStringLiteral("next line's key LogEnable");
    QTest::newRow("backslashes") << QByteArray("ApplicationFolder=C:\\ProgramData\\Morvane\\APP\n")
                                 << QStringLiteral("ApplicationFolder")
                                 << QStringLiteral("drive letter without a separator");
    QTest::newRow("escape read as tab") << QByteArray("ApplicationFolder=D:/tools\\tmp\n")
                                        << QStringLiteral("ApplicationFolder")
                                        << QStringLiteral("control character 0x09");
    QTest::newRow("address with trailing backslash")
            << QByteArray("OperationMessageServer=http://127.0.0.1:9/api\\\n")
            << QStringLiteral("OperationMessageServer") << QStringLiteral("next line's key LogEnable");
    QTest::newRow("slashes") << QByteArray("ApplicationFolder=C:/ProgramData/Morvane/APP/\n") << QString() << QString();
    QTest::newRow("doubled backslashes") << QByteArray("ApplicationFolder=C:\\\\ProgramData\\\\APP\\\\\n") << QString()
                                         << QString();
    QTest::newRow("address with a query")
            << QByteArray("PrecisePushServer=http://h/q?a=1&b=2\n") << QString() << QString();
}

void tst_Foundation::mangledPathWarning()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, key);
    QFETCH(QString, reason);
    const QString path = m_tmp.filePath(QStringLiteral("mangled.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\n" + lines + "LogEnable=1\n");
    file.close();

    const TrvTest::MessageCapture capture;
    const OperationServerConfig config(path);

    const QStringList warnings = capture.lines().filter(QStringLiteral("looks mangled"));
    if (key.isEmpty()) {
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        QVERIFY(config.logEnable());
        return;
    }
    QCOMPARE(warnings.size(), 1);
    const QString warning = warnings.first();
    QVERIFY2(warning.startsWith(QStringLiteral("trv.operationmessage.service: ")), qPrintable(warning));
    QVERIFY2(warning.contains(QStringLiteral("the value of ") + key + QStringLiteral(" looks mangled")),
             qPrintable(warning));
    QVERIFY2(warning.contains(reason), qPrintable(warning));
    QVERIFY2(warning.contains(QStringLiteral("write paths with \"/\"")), qPrintable(warning));
}

// One line at start-up says what the library found. {folder} is the host's folder,
// {shared} the shared folder.
void tst_Foundation::startupSummary_data()
{
    QTest::addColumn<bool>("withConfig");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("logFile");
    QTest::newRow("file present")
            << true
            << QStringList{QStringLiteral("configuration \"{folder}/Config/OperationServerConfig.ini\" read"),
                           QStringLiteral("message server \"http://127.0.0.1:9/api\""),
                           QStringLiteral("token server \"messages.example.com/token\" (not an http or https address)"),
                           QStringLiteral("pattern server not set, push log server not set"),
                           QStringLiteral("shared folder \"{shared}\";"),
                           QStringLiteral("user folder \"{shared}/<Account>/\" once setUserContext names the account"),
                           QStringLiteral("diagnostic log on: \"{shared}messageLog.txt\"")}
            << true;
    QTest::newRow("file missing") << false
                                  << QStringList{QStringLiteral(
                                                         "configuration \"{folder}/Config/OperationServerConfig.ini\" "
                                                         "missing: no server is set;"),
                                                 QStringLiteral("shared folder \"{shared}\";"),
                                                 QStringLiteral("diagnostic log off (LogEnable not set)")}
                                  << false;
}

void tst_Foundation::startupSummary()
{
    QFETCH(bool, withConfig);
    QFETCH(QStringList, expected);
    QFETCH(bool, logFile);
    TrvTest::DataLocation data;
    ChildHost host;
    host.setDataHome(data.root() + QStringLiteral("/data"));
    // Credentials and the address parts that may hold them never show.
    const QStringList secrets{QStringLiteral("hunter2"), QStringLiteral("key=abc"), QStringLiteral("Zy9xWv8uTs7rQp6o"),
                              QStringLiteral("54321")};
    if (withConfig)
        host.writeConfig({{QStringLiteral("OperationMessageServer"),
                           QStringLiteral("http://admin:hunter2@127.0.0.1:9/api?key=abc")},
                          {QStringLiteral("OAuth2TokenServer"), QStringLiteral("messages.example.com/token")},
                          {QStringLiteral("OAuth2ClientSecret"), QStringLiteral("Zy9xWv8uTs7rQp6oNm5lKj4iHg3fEd2c")},
                          {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("54321")},
                          {QStringLiteral("LogEnable"), QStringLiteral("1")}});
    const ChildHost::Result result = host.run({QStringLiteral("entry")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));

    const QStringList summaries = result.err.split(QLatin1Char('\n')).filter(QStringLiteral(" started: "));
    QCOMPARE(summaries.size(), 1);
    const QString summary = summaries.first();
    QVERIFY2(summary.startsWith(QStringLiteral("trv.operationmessage.service: TRVOperationMessage " TRV_PROJECT_VERSION
                                               " started: ")),
             qPrintable(summary));
    for (QString part : expected) {
        part.replace(QStringLiteral("{folder}"), host.folder()).replace(QStringLiteral("{shared}"), data.sharedFolder());
        QVERIFY2(summary.contains(part), qPrintable(part + QStringLiteral("\n  not in\n") + summary));
    }
    for (const QString &secret : secrets)
        QVERIFY2(!result.err.contains(secret), qPrintable(secret));
    // Without LogEnable no empty log is made.
    QCOMPARE(QFileInfo::exists(data.logPath()), logFile);
}

// An https server in a build without TLS cannot be reached, and the summary says why.
void tst_Foundation::serverDescription_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("expected");
    const QString noTls = QStringLiteral(" (cannot be reached: this build has no TLS)");
    const QString https = QStringLiteral("server \"https://a.example/api\"");
    QTest::newRow("https, TLS") << QStringLiteral("https://a.example/api") << true << https;
    QTest::newRow("https, no TLS") << QStringLiteral("https://a.example/api") << false << https + noTls;
    QTest::newRow("HTTPS, no TLS") << QStringLiteral("HTTPS://a.example/api") << false << https + noTls;
    QTest::newRow("http, no TLS") << QStringLiteral("http://a.example/api") << false
                                  << QStringLiteral("server \"http://a.example/api\"");
    QTest::newRow("ftp, no TLS") << QStringLiteral("ftp://a.example/api") << false
                                 << QStringLiteral("server \"ftp://a.example/api\" (not an http or https address)");
    QTest::newRow("not set, no TLS") << QString() << false << QStringLiteral("server not set");
}

void tst_Foundation::serverDescription()
{
    QFETCH(QString, address);
    QFETCH(bool, tls);
    QFETCH(QString, expected);
    QCOMPARE(TRVServerDescription::describe("server", address, tls), expected);
    QCOMPARE(TRVServerDescription::isHttps(address), address.startsWith(QLatin1String("https"), Qt::CaseInsensitive));
}

// This build speaks https: the summary names the server without a remark.
void tst_Foundation::httpsServerWithTls()
{
    QVERIFY(TRVServerDescription::tlsAvailable());
    TrvTest::DataLocation data;
    ChildHost host;
    host.setDataHome(data.root() + QStringLiteral("/data"));
    host.writeConfig({{QStringLiteral("OperationMessageServer"), QStringLiteral("https://127.0.0.1:9/api")}});
    const ChildHost::Result result = host.run({QStringLiteral("entry")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
    const QStringList summaries = result.err.split(QLatin1Char('\n')).filter(QStringLiteral(" started: "));
    QCOMPARE(summaries.size(), 1);
    QVERIFY2(summaries.first().contains(QStringLiteral("message server \"https://127.0.0.1:9/api\", token server")),
             qPrintable(summaries.first()));
    QVERIFY2(!summaries.first().contains(QStringLiteral("no TLS")), qPrintable(summaries.first()));
}

void tst_Foundation::serviceBeforeApplicationWarns()
{
    TrvTest::DataLocation data;
    ChildHost host;
    host.setDataHome(data.root() + QStringLiteral("/data"));
    const ChildHost::Result result = host.run({QStringLiteral("early"), QStringLiteral("entry")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY2(result.err.contains(
                     QStringLiteral("trv.operationmessage.service: getOperationMessageService() called before"
                                    " the QApplication exists")),
             qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("create the QApplication first")), qPrintable(result.err));

    // Created after the application, the service says nothing of the kind.
    const ChildHost::Result proper = host.run({QStringLiteral("entry")});
    QVERIFY2(proper.finished && proper.exitCode == 0, qPrintable(proper.out + proper.err));
    QVERIFY2(!proper.err.contains(QStringLiteral("before the QApplication")), qPrintable(proper.err));
}

void tst_Foundation::folders_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("shared");
    QTest::addColumn<QString>("user");
    const QString winShared = QStringLiteral("C:/Users/u/AppData/Roaming/Org/Morvane/Veltro6/OperationMessage/");
    QTest::newRow("account") << QStringLiteral("C:/Users/u/AppData/Roaming/Org/App") << QStringLiteral("alice")
                             << winShared << winShared + QStringLiteral("/alice/");
    QTest::newRow("empty account") << QStringLiteral("C:/Users/u/AppData/Roaming/Org/App") << QString() << winShared
                                   << winShared + QStringLiteral("/local/user/");
    QTest::newRow("no slash") << QStringLiteral("App") << QStringLiteral("alice") << QString() << QString();
    QTest::newRow("no location") << QString() << QStringLiteral("alice") << QString() << QString();
    QTest::newRow("root only") << QStringLiteral("/App") << QStringLiteral("bob")
                               << QStringLiteral("/Morvane/Veltro6/OperationMessage/")
                               << QStringLiteral("/Morvane/Veltro6/OperationMessage//bob/");
}

void tst_Foundation::folders()
{
    QFETCH(QString, location);
    QFETCH(QString, account);
    QFETCH(QString, shared);
    QFETCH(QString, user);
    QCOMPARE(TRVOperationMessageService::sharedFolderOf(location), shared);
    QCOMPARE(TRVOperationMessageService::userFolderOf(location, account), user);
}

void tst_Foundation::foldersFollowDataLocation()
{
    TrvTest::DataLocation data(QStringLiteral("carol"));
    TRVOperationMessageService service(m_config);
    QCOMPARE(service.sharedFolder(), data.sharedFolder());
    QVERIFY(service.currentUserFolder().isNull());

    service.setUserContext(data.userContext());
    QCOMPARE(service.currentUserFolder(), data.userFolder());
    QCOMPARE(service.currentUserContext().value(QStringLiteral("MrvID")).toString(), QStringLiteral("user-1"));

    service.setUserContext(QVariantMap{{QStringLiteral("Account"), QStringLiteral("dave")}});
    QVERIFY(service.currentUserFolder().endsWith(QStringLiteral("/OperationMessage//dave/")));
}

void tst_Foundation::setUserContextNotAMap()
{
    TrvTest::DataLocation data;
    TRVOperationMessageService service(m_config);
    service.setUserContext(QVariant(QStringLiteral("not a map")));
    QVERIFY(service.currentUserContext().isEmpty());
    QVERIFY(service.currentUserFolder().endsWith(QStringLiteral("/OperationMessage//local/user/")));
}

void tst_Foundation::logLineFormat()
{
    TrvTest::DataLocation data;
    {
        TRVOperationMessageService service(m_config);
        service.writeLog(QStringLiteral("first entry"));
        service.writeLog(QStringLiteral("zweite Zeile \u00e4"));
    }
    // The file is written in text mode: Windows stores each line end as CR LF.
#ifdef Q_OS_WIN
    const QString end = QStringLiteral("\r\n");
#else
    const QString end = QStringLiteral("\n");
#endif
    QFile log(data.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const QRegularExpression format(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d first entry") + end + end
                                    + QStringLiteral("\\d\\d:\\d\\d:\\d\\d zweite Zeile \u00e4") + end + end
                                    + QLatin1Char('$'));
    QVERIFY2(format.match(text).hasMatch(), qPrintable(text));

    // Entries of later services are appended, never truncated.
    {
        TRVOperationMessageService service(m_config);
        service.writeLog(QStringLiteral("third"));
    }
    log.seek(0);
    QCOMPARE(QString::fromUtf8(log.readAll()).count(end + end), 3);
}

// Two host processes of one user share the log, and a tool may empty it: every entry lands at the
// end of the file as it is then, none over another one and none after a gap.
void tst_Foundation::logSharedWithAnotherWriter()
{
    TrvTest::DataLocation data;
    TRVOperationMessageService service(m_config);
    service.writeLog(QStringLiteral("first"));
    {
        QFile other(data.logPath());
        QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text));
        other.write("08:00:00 other process\n\n");
    }
    service.writeLog(QStringLiteral("second"));
    QFile log(data.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Text));
    const QRegularExpression both(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d first\n\n08:00:00 other process\n\n"
                                                 "\\d\\d:\\d\\d:\\d\\d second\n\n$"));
    QVERIFY2(both.match(QString::fromUtf8(log.readAll())).hasMatch(), "an entry went over another writer's");
    log.close();

    QVERIFY(QFile::resize(data.logPath(), 0));
    service.writeLog(QStringLiteral("after emptying"));
    QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Text));
    const QByteArray text = log.readAll();
    QVERIFY2(!text.contains('\0'), "the entry went after a gap");
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d after emptying\n\n$"))
                    .match(QString::fromUtf8(text))
                    .hasMatch());
}

void tst_Foundation::logStopsAtNul()
{
    TrvTest::DataLocation data;
    {
        TRVOperationMessageService service(m_config);
        service.writeLog(QStringLiteral("before") + QChar(0) + QStringLiteral("after"));
    }
    QFile log(data.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    QVERIFY(bytes.endsWith(" before"));
    QVERIFY(!bytes.contains("after"));
}

namespace {

QStringList range(const QString &pattern, int from, int to)
{
    QStringList texts;
    for (int i = from; i <= to; ++i)
        texts.append(pattern.arg(i, 2, 10, QLatin1Char('0')));
    return texts;
}

// The texts of a log file's entries; a file that is not a run of whole entries gives {"?"}.
QStringList entriesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    static const QRegularExpression entry(QStringLiteral("\\G\\d\\d:\\d\\d:\\d\\d ([^\\n]*)\\n\\n"));
    QStringList texts;
    int at = 0;
    for (auto match = entry.match(text); match.hasMatch(); match = entry.match(text, at)) {
        texts.append(match.captured(1));
        at = match.capturedEnd();
    }
    return at == text.size() ? texts : QStringList{QStringLiteral("?")};
}

} // namespace

void tst_Foundation::logRotates_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("current");
    QTest::addColumn<QStringList>("previous"); // empty: no second file

    // 19 bytes an entry as stored, 21 on Windows (two line ends of two bytes): 52 or 47 fit in 1000 bytes.
#ifdef Q_OS_WIN
    const int lineEnd = 2;
#else
    const int lineEnd = 1;
#endif
    const int fit = 1000 / (17 + 2 * lineEnd);
    QTest::newRow("below the bound") << 1000 << QByteArray() << range(QStringLiteral("entry %1"), 0, fit - 1)
                                     << range(QStringLiteral("entry %1"), 0, fit - 1) << QStringList();
    const int last = 2 * fit - 5; // the current file keeps four free places
    QTest::newRow("one rotation") << 1000 << QByteArray() << range(QStringLiteral("entry %1"), 0, last)
                                  << range(QStringLiteral("entry %1"), fit, last)
                                  << range(QStringLiteral("entry %1"), 0, fit - 1);
    // The later entries fill the current file's last four places, then start a new one.
    QTest::newRow("the second file is replaced")
            << 1000 << QByteArray() << range(QStringLiteral("entry %1"), 0, last) + range(QStringLiteral("later %1"), 0, 9)
            << range(QStringLiteral("later %1"), 4, 9)
            << range(QStringLiteral("entry %1"), fit, last) + range(QStringLiteral("later %1"), 0, 3);
    QTest::newRow("a log from before the bound")
            << 1000 << QByteArray("08:00:00 old\n\n").repeated(500) << QStringList{QStringLiteral("new")}
            << QStringList{QStringLiteral("new")} << QStringList(QVector<QString>(500, QStringLiteral("old")).toList());
    QTest::newRow("an entry larger than the bound")
            << 100 << QByteArray() << QStringList{QString(300, QLatin1Char('x'))}
            << QStringList{QStringLiteral("x").repeated(100 - 9 - 2 * lineEnd)} << QStringList();
}

// The log holds at most two files of the bound: the current one and "messageLog.txt.1"; every
// entry stays whole and in its format.
void tst_Foundation::logRotates()
{
    QFETCH(int, limit);
    QFETCH(QByteArray, existing);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, current);
    QFETCH(QStringList, previous);

    TrvTest::DataLocation data;
    if (!existing.isEmpty()) {
        QFile log(data.logPath());
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write(existing);
    }
    const QString second = data.logPath() + QStringLiteral(".1");
    {
        TRVOperationMessageService service(m_config);
        service.diagnosticLog().setLimit(limit);
        for (const QString &text : qAsConst(texts))
            service.writeLog(text);
    }
    QCOMPARE(entriesOf(data.logPath()), current);
    QVERIFY(QFileInfo(data.logPath()).size() <= limit);
    QCOMPARE(QFileInfo::exists(second), !previous.isEmpty());
    QCOMPARE(entriesOf(second), previous);
}

void tst_Foundation::logDisabledWritesNothing()
{
    TrvTest::DataLocation data;
    data.addPolicy(QStringLiteral("p1"),
                   TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("a-b-c-d"), QStringLiteral("F1")));
    ChildHost host;
    host.writeConfig({{QStringLiteral("LogEnable"), QStringLiteral("0")}});
    host.setDataHome(data.root() + QStringLiteral("/data"));
    // The child's data location is XDG_DATA_HOME/TRVTests/testhost: the same shared folder.
    const ChildHost::Result result = host.run({QStringLiteral("context:alice"), QStringLiteral("load")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
    // Not even an empty file.
    QVERIFY(!QFileInfo::exists(data.logPath()));
}

void tst_Foundation::logMakesItsFolder_data()
{
    QTest::addColumn<bool>("logEnabled");
    QTest::newRow("log on") << true;
    QTest::newRow("log off") << false;
}

// A service made before anything made its shared folder (the host component that writes the
// inbox comes later) keeps its log on: it makes the folder, owner-only. Without a log it needs none.
void tst_Foundation::logMakesItsFolder()
{
    QFETCH(bool, logEnabled);
    TrvTest::DataLocation data;
    // Three levels gone, not only the last: Morvane/Veltro6/OperationMessage.
    const QString top = QDir::cleanPath(data.sharedFolder() + QStringLiteral("../.."));
    QVERIFY(top.endsWith(QStringLiteral("/Morvane")));
    QVERIFY(QDir(top).removeRecursively());
    QVERIFY(!QFileInfo::exists(data.sharedFolder()));
    const OperationServerConfig config = TrvTest::writeConfig(
            m_tmp.path(), {{QStringLiteral("LogEnable"), logEnabled ? QStringLiteral("1") : QStringLiteral("0")}});
    {
        TRVOperationMessageService service(config);
        service.writeLog(QStringLiteral("first entry"));
    }
    QCOMPARE(QFileInfo::exists(data.sharedFolder()), logEnabled);
    QCOMPARE(QFileInfo::exists(top), logEnabled);
    if (!logEnabled)
        return;
    QFile log(data.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("first entry"));
#ifdef Q_OS_UNIX
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (QString level = QDir::cleanPath(data.sharedFolder()); level.size() >= top.size(); level = QFileInfo(level).path()) {
        QCOMPARE(QFileInfo(level).permissions() & others, QFileDevice::Permissions());
        QVERIFY(QFileInfo(level).permissions() & QFileDevice::WriteOwner);
    }
#endif
}

// Nothing of one service's configuration reaches another made in the same process.
void tst_Foundation::servicesKeepTheirOwnConfiguration()
{
    TrvTest::DataLocation data;
    const OperationServerConfig quiet =
            TrvTest::writeConfig(m_tmp.path(), {{QStringLiteral("LogEnable"), QStringLiteral("0")}});
    QVERIFY(!quiet.logEnable());
    {
        TRVOperationMessageService silent(quiet);
        TRVOperationMessageService logging(m_config);
        silent.writeLog(QStringLiteral("from the silent one"));
        logging.writeLog(QStringLiteral("from the logging one"));
        QVERIFY(!silent.configuration().logEnable());
        QVERIFY(logging.configuration().logEnable());
    }
    QFile log(data.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll();
    QVERIFY2(written.contains("from the logging one"), written.constData());
    QVERIFY2(!written.contains("from the silent one"), written.constData());
}

void tst_Foundation::messageDisableTouchesNoFile()
{
    TrvTest::DataLocation data;
    QJsonObject expired = TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("a-b-c-d"), QStringLiteral("F1"));
    expired[QStringLiteral("end")] = 1000.0;
    data.addPolicy(QStringLiteral("p1"), expired);
    QFile inbox(data.inboxPath());
    QVERIFY(inbox.open(QIODevice::ReadOnly));
    const QByteArray before = inbox.readAll();
    inbox.close();

    ChildHost host;
    host.writeConfig({{QStringLiteral("MessageDisable"), QStringLiteral("true")},
                      {QStringLiteral("LogEnable"), QStringLiteral("1")}});
    host.setDataHome(data.root() + QStringLiteral("/data"));
    const ChildHost::Result result = host.run({QStringLiteral("context:alice"), QStringLiteral("load")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));

    QVERIFY(inbox.open(QIODevice::ReadOnly));
    QCOMPARE(inbox.readAll(), before);
    QVERIFY(!QFile::exists(data.countersPath()));
    QCOMPARE(QFileInfo(data.logPath()).size(), qint64(0));
}

void tst_Foundation::startTrackingTwiceKeepsOneTracker()
{
    TrvTest::DataLocation data;
    TRVOperationMessageService service(m_config);
    QVERIFY(!service.tracker());
    service.startTracking();
    QObject *first = service.tracker();
    QVERIFY(first);
    service.startTracking();
    QCOMPARE(service.tracker(), first);
}

// A host that quits while downloads and receipts still wait for their servers
// must end cleanly: the service, and the threads of its network managers, go
// while the application object still exists.
void tst_Foundation::hostExitsWithRequestsInFlight()
{
    HttpPeer peer;
    HttpPeer::Reply stalled;
    stalled.stall = true;
    peer.setRoute("GET", "/files/stalled.png", stalled);

    TrvTest::DataLocation data;
    data.addPolicy(QStringLiteral("p1"),
                   TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("a-b-c-d"), QStringLiteral("F1"),
                                       peer.url(QStringLiteral("/files/stalled.png"))));
    ChildHost host;
    host.writeConfig({{QStringLiteral("LogEnable"), QStringLiteral("1")}});
    host.setDataHome(data.root() + QStringLiteral("/data"));
    // Each host quits once its download is under way, however long the start took.
    for (int run = 0; run < 3; ++run) {
        const QString underWay = data.root() + QStringLiteral("/download-under-way-%1").arg(run);
        host.start({QStringLiteral("context:alice"), QStringLiteral("load"), QStringLiteral("waitfile:") + underWay});
        const bool requested = peer.waitForRequests("/files/stalled.png", run + 1, 30000);
        QFile flag(underWay);
        QVERIFY(flag.open(QIODevice::WriteOnly));
        flag.close();
        const ChildHost::Result result = host.finish();
        QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, qPrintable(result.out + result.err));
        QVERIFY2(requested, qPrintable(QStringLiteral("run %1 never asked for the file").arg(run)));
    }
}

TRV_TEST_MAIN(tst_Foundation)
#include "tst_foundation.moc"
