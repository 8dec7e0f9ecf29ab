// A deployment without a message server: a receipt says so and is neither sent nor kept, and
// receipts kept under an earlier configuration wait untouched.

#include "OperationServerConfig.h"
#include "TestEnvironment.h"
#include "TRVOperationMessageService.h"
#include "TRVReceiptOutbox.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

// Both tests share one configuration, written once in initTestCase, and each builds its own data
// location and service from it. One sends a receipt, then checks the warning, the outbox file and
// the log; the other writes an outbox file by hand, loads messages and compares the file's bytes.
class TestReceiptUnconfigured : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void receiptSaysWhyAndIsNotKept();
    void keptReceiptsWait();

private:
    OperationServerConfig m_config;
};

void TestReceiptUnconfigured::initTestCase()
{
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                    {{QStringLiteral("ReadMessageAuthCode"), QStringLiteral("24680")},
                                     {QStringLiteral("LogEnable"), QStringLiteral("1")}});
    // The settings above leave the server out. A failure here makes Qt Test skip both tests, which
    // would prove nothing with a server set.
    QVERIFY(m_config.operationMessageServer().isEmpty());
}

void TestReceiptUnconfigured::receiptSaysWhyAndIsNotKept()
{
    TrvTest::DataLocation data;
    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    // Fails the test unless the display category says exactly this.
    QTest::ignoreMessage(
            QtWarningMsg, "read receipt m1 open not sent: no message server configured (OperationMessageServer is empty)");
    service.SendReadMessageRequest(QStringLiteral("m1"), 0);
    QVERIFY(!QFileInfo::exists(TRVReceiptOutbox::filePath(data.userFolder())));
    // QFileInfo reports size 0 for a missing file too, so the log may be absent or empty.
    QCOMPARE(QFileInfo(data.logPath()).size(), qint64(0));
}

void TestReceiptUnconfigured::keptReceiptsWait()
{
    TrvTest::DataLocation data;
    const QString path = TRVReceiptOutbox::filePath(data.userFolder());
    {
        // The inner scope matters: QSettings writes to disk when destroyed, so the file is
        // complete before it is read below.
        QSettings file(path, QSettings::IniFormat);
        file.setValue(QStringLiteral("1700000000000-00000"),
                      QStringList{QStringLiteral("1700000000000"), QStringLiteral("3"), QStringLiteral("1700000000000"),
                                  QStringLiteral("http://127.0.0.1:1/read"), QStringLiteral("id=m1")});
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // Equal bytes cannot rule out a read, so the outbox's own counter must also be 0 after
    // loadMessages.
    QCOMPARE(service.receiptOutbox()->fileReads(), 0);
}

TRV_TEST_MAIN(TestReceiptUnconfigured)
#include "tst_receipt_unconfigured.moc"
