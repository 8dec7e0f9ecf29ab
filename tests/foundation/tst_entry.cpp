// The exported entries, seen from a host that loads the library at run time, and
// what becomes of the library when that host unloads it.
#include "TRVOperationMessage.h"

#include "ChildHost.h"
#include "HttpPeer.h"
#include "TestEnvironment.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

class tst_Entry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entryGivesOneServiceWithItsInterfaces();
    void controlEntryGivesTheSameService();
    void versionMacros();
    void unload_data();
    void unload();
};

void tst_Entry::entryGivesOneServiceWithItsInterfaces()
{
    TrvTest::DataLocation data;
    ChildHost host;
    host.setDataHome(data.root() + QStringLiteral("/data"));
    const ChildHost::Result result = host.run({QStringLiteral("entry")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
    // The version the loaded library reports is the project's, resolved by its plain name.
    QVERIFY2(result.out.contains(QStringLiteral("entry same=1 service=1 interface=1 class=TRVOperationMessageService "
                                                "version=" TRV_PROJECT_VERSION "\n")),
             qPrintable(result.out));
}

void tst_Entry::controlEntryGivesTheSameService()
{
    TrvTest::DataLocation data;
    ChildHost host;
    host.setDataHome(data.root() + QStringLiteral("/data"));
    const ChildHost::Result result = host.run({QStringLiteral("control"), QStringLiteral("entry")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(QStringLiteral("control same=1 interface=1")), qPrintable(result.out));
    QVERIFY2(result.out.contains(QStringLiteral("entry same=1 service=1 interface=1")), qPrintable(result.out));
}

void tst_Entry::versionMacros()
{
    QCOMPARE(QString::fromLatin1(TRVOPERATIONMESSAGE_VERSION_STRING), QStringLiteral(TRV_PROJECT_VERSION));
    QCOMPARE(QStringLiteral("%1.%2.%3")
                     .arg(TRVOPERATIONMESSAGE_VERSION_MAJOR)
                     .arg(TRVOPERATIONMESSAGE_VERSION_MINOR)
                     .arg(TRVOPERATIONMESSAGE_VERSION_PATCH),
             QStringLiteral(TRV_PROJECT_VERSION));
    QCOMPARE(QString::fromLatin1(trvOperationMessageVersion()), QStringLiteral(TRV_PROJECT_VERSION));
    // Each part outweighs everything after it.
    QVERIFY(TRVOPERATIONMESSAGE_VERSION_CHECK(1, 0, 255) < TRVOPERATIONMESSAGE_VERSION_CHECK(1, 1, 0));
    QVERIFY(TRVOPERATIONMESSAGE_VERSION_CHECK(1, 255, 255) < TRVOPERATIONMESSAGE_VERSION_CHECK(2, 0, 0));
    QCOMPARE(TRVOPERATIONMESSAGE_VERSION,
             TRVOPERATIONMESSAGE_VERSION_CHECK(TRVOPERATIONMESSAGE_VERSION_MAJOR, TRVOPERATIONMESSAGE_VERSION_MINOR,
                                               TRVOPERATIONMESSAGE_VERSION_PATCH));
}

void tst_Entry::unload_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("resident");
    // Nothing of the library is left in the application: it really goes.
    QTest::newRow("service only") << QStringList{QStringLiteral("entry"), QStringLiteral("unload"), QStringLiteral("button")}
                                  << false;
    // The application's event filter sees the next button's events.
    QTest::newRow("tracking") << QStringList{QStringLiteral("track"), QStringLiteral("unload"),
                                             QStringLiteral("button"), QStringLiteral("wait:50")}
                              << true;
    // The bubble lives inside the host's window, which paints and deletes it later.
    QTest::newRow("bubble") << QStringList{QStringLiteral("push"), QStringLiteral("unload"), QStringLiteral("button"),
                                           QStringLiteral("wait:50"), QStringLiteral("close")}
                            << true;
}

void tst_Entry::unload()
{
    QFETCH(QStringList, commands);
    QFETCH(bool, resident);

    HttpPeer peer;
    HttpPeer::Reply token;
    token.body = R"({"code":0,"data":{"access_token":"tok-1"}})";
    peer.setRoute("POST", "/token", token);
    HttpPeer::Reply pattern;
    pattern.body = R"({"code":200,"data":[{"value":"form-1","touchChannel":1,"desc":"Try the new ruler"}]})";
    peer.setRoute("GET", "/pattern", pattern);

    TrvTest::DataLocation data;
    ChildHost host;
    host.setDataHome(data.root() + QStringLiteral("/data"));
    host.writeConfig({{QStringLiteral("OAuth2TokenServer"), peer.url(QStringLiteral("/token"))},
                      {QStringLiteral("PrecisePushServer"), peer.url(QStringLiteral("/pattern"))}});
    const ChildHost::Result result = host.run(commands);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(QStringLiteral("unload ok=1 resident=%1\n").arg(int(resident))), qPrintable(result.out));
    if (commands.contains(QStringLiteral("push")))
        QVERIFY2(result.out.contains(QStringLiteral("bubble=1\n")), qPrintable(result.out));
    QVERIFY2(result.out.endsWith(QStringLiteral("done ") + commands.last() + QLatin1Char('\n')), qPrintable(result.out));
}

TRV_TEST_MAIN(tst_Entry)
#include "tst_entry.moc"
