// The exported entries, seen from a host that loads the library at run time, and
// what becomes of the library when that host unloads it.
#include "TRVOperationMessage.h"

#include "ChildHost.h"
#include "HttpPeer.h"
#include "TestEnvironment.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrl>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

class tst_Entry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entryGivesOneServiceWithItsInterfaces();
    void controlEntryGivesTheSameService();
    void versionMacros();
    void catalogueForHostLocale_data();
    void catalogueForHostLocale();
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

void tst_Entry::catalogueForHostLocale_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("language");
    // One entry per "texts" command: the texts the application shows after it.
    QTest::addColumn<QStringList>("expected");

    const QString english = QStringLiteral("texts close=Close error=Error unknown=Unknown%20way%20of%20opening%21");
    const QString source = QStringLiteral("texts close=")
            + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("关闭"))) + QStringLiteral(" error=")
            + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("错误"))) + QStringLiteral(" unknown=")
            + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("未知的打开方式！")));
    const QString texts = QStringLiteral("texts");
    // The host's own locale, set before it asks for the service.
    QTest::newRow("host en_US") << QStringList{QStringLiteral("locale:en_US"), texts} << QString() << QString()
                                << QStringList{english};
    QTest::newRow("host en_GB: the language alone")
            << QStringList{QStringLiteral("locale:en_GB"), texts} << QString() << QString() << QStringList{english};
    QTest::newRow("host zh_CN: as written")
            << QStringList{QStringLiteral("locale:zh_CN"), texts} << QString() << QString() << QStringList{source};
    QTest::newRow("host de_DE: no catalogue")
            << QStringList{QStringLiteral("locale:de_DE"), texts} << QString() << QString() << QStringList{source};
    // A host that asked before its application existed gets the catalogue on its next call (the
    // test host asks for the control entry once its application is made).
    QTest::newRow("early host") << QStringList{QStringLiteral("early"), QStringLiteral("locale:en_US"), texts}
                                << QString() << QString() << QStringList{english};
    // Unloading takes the catalogue off the application, whose translators outlive the library.
    QTest::newRow("unloaded") << QStringList{QStringLiteral("locale:en_US"), texts, QStringLiteral("entry"),
                                             QStringLiteral("unload"), texts}
                              << QString() << QString() << QStringList{english, source};
#ifndef Q_OS_WIN
    // The system's languages, as a desktop session sets them; the first Chinese one ends the search.
    QTest::newRow("system en_US") << QStringList{texts} << QStringLiteral("en_US.UTF-8") << QString()
                                  << QStringList{english};
    QTest::newRow("system zh_CN, then en")
            << QStringList{texts} << QStringLiteral("en_US.UTF-8") << QStringLiteral("zh_CN:en") << QStringList{source};
    QTest::newRow("system de, then en") << QStringList{texts} << QStringLiteral("de_DE.UTF-8")
                                        << QStringLiteral("de:en") << QStringList{english};
#endif
}

void tst_Entry::catalogueForHostLocale()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, lang);
    QFETCH(QString, language);
    QFETCH(QStringList, expected);

    TrvTest::DataLocation data;
    ChildHost host;
    host.setDataHome(data.root() + QStringLiteral("/data"));
    // A child of its own locale: nothing of this process's.
    host.setVariable(QStringLiteral("LC_ALL"), QString());
    host.setVariable(QStringLiteral("LC_MESSAGES"), QString());
    host.setVariable(QStringLiteral("LANG"), lang.isEmpty() ? QStringLiteral("C.UTF-8") : lang);
    host.setVariable(QStringLiteral("LANGUAGE"), language);
    const ChildHost::Result result = host.run(commands);
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
    QStringList shown;
    for (const QString &line : result.out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("texts ")))
            shown << line;
    }
    QCOMPARE(shown, expected);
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
