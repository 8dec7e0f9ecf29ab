// The exported entry, seen from a host that loads the library at run time.
#include "ChildHost.h"
#include "TestEnvironment.h"

#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

class tst_Entry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entryGivesOneServiceWithItsInterfaces();
    void controlEntryGivesTheSameService();
};

void tst_Entry::entryGivesOneServiceWithItsInterfaces()
{
    TrvTest::DataLocation data;
    ChildHost host;
    host.setDataHome(data.root() + QStringLiteral("/data"));
    const ChildHost::Result result = host.run({QStringLiteral("entry")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(QStringLiteral("entry same=1 service=1 interface=1 class=TRVOperationMessageService")),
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

TRV_TEST_MAIN(tst_Entry)
#include "tst_entry.moc"
