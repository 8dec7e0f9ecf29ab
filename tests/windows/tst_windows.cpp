// What only a Windows build shows: the system's 8-bit code page (scripts/windows.sh runs this
// under the Chinese code page 936), INI keys without letter case, drive-letter paths, and the
// DLL's names.
#include "DisplayFixture.h"

#include "OperationServerConfig.h"
#include "TRVBubbleChildrenPopup.h"
#include "TestWorkWindow.h"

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

private:
    std::unique_ptr<HttpPeer> m_peer;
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
    TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                         {{QStringLiteral("OperationMessageServer"), m_peer->url()},
                          {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("12345")},
                          {QStringLiteral("LogEnable"), QStringLiteral("1")}});
    QVERIFY(OperationServerConfig::instance()->logEnable());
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
    QTest::newRow("exact key") << QStringLiteral("cn1") << policyBytes(QStringLiteral("cn1"), kWindowGbk + "--QPushButton-" + kButtonGbk,
                                              kTitleGbk)
                               << exact << true;
    QTest::newRow("wildcard with a form")
            << QStringLiteral("cn2") << policyBytes(QStringLiteral("cn2"), "%-" + kFormGbk + "-QPushButton-" + kButtonGbk, kTitleGbk)
            << kWindow + QLatin1Char('-') + kForm + QStringLiteral("-QPushButton-") + kButton << true;
    // UTF-8 bytes read as code page 936 are other characters: the key no longer matches.
    QTest::newRow("UTF-8 bytes on a GBK machine")
            << QStringLiteral("cn3") << policyBytes(QStringLiteral("cn3"), (kWindow + QStringLiteral("--QPushButton-") + kButton).toUtf8(),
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

    Env env;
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
    Env env;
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

    const QString tail = cut ? QStringLiteral("...<font style='color:#0082DC'>>></font>") : QString();
    QCOMPARE(TRVBubbleChildrenPopup::formatMessage(text),
             QStringLiteral("<p style='line-height:20px'>") + shown + tail + QStringLiteral("</p>"));
}

TRV_TEST_MAIN(tst_Windows)
#include "tst_windows.moc"
