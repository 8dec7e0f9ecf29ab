// The precise-push bubble as a widget: placement, text, click actions, close and fade-out.
#include "BubbleLauncher.h"
#include "ITRVOperationMessageService.h"
#include "TRVBubbleChildrenPopup.h"
#include "TRVChildrenTipLabel.h"

#include "Contrast.h"
#include "RecordingService.h"
#include "TestEnvironment.h"

#include <QtCore/QPropertyAnimation>
#include <QtCore/QRegularExpression>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QtCore/QTextCodec>
#endif
#include <QtGui/QDesktopServices>
#include <QtGui/QTextDocument>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace {

// The tests compare whole strings built on this prefix, such as
// "TRVBubbleChildrenPopup|onShowSolution|ShowHelixForm|form-7". The recorder joins action and
// value with the same bar, so a comparison does not tell where the action ends and the value
// begins.
const QString kShowSolution = QStringLiteral("TRVBubbleChildrenPopup|onShowSolution");

using TrvTest::RecordingService;

// Stands in for the desktop shell: every scheme the tests use is routed here, so nothing is launched.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Cleared by init(), so a test sees only the addresses that its own click opened.
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices finds this by the name "open" given in initTestCase(), so it has to stay a
    // slot of that name taking one QUrl; renaming it would still compile but record nothing.
    void open(const QUrl &url) { opened.append(url); }
};

/*!
 * A service that is a QObject, as the library's own is, built in storage the test keeps past its
 * end: a bubble that still called it after its destructor ran would reach what is left of it, not
 * freed memory, and fail here on every run (or end the program on a pure virtual call) instead of
 * only when the freed memory happens to be reused.
 */
class EndingService : public QObject, public ITRVOperationMessageService
{
public:
    // Kept by the test outside the service, so that the counts can still be read after the
    // service's destructor has run.
    struct Record
    {
        // Set by the destructor; called() reads it to tell a late call from a proper one.
        bool ended = false;
        // Counts only reports that arrive while the service is alive; a late one goes to
        // callsAfterEnd instead.
        int reports = 0;
        int callsAfterEnd = 0;
    };
    explicit EndingService(Record *record)
        : m_record(record)
    {
    }
    ~EndingService() override { m_record->ended = true; }

    void setUserContext(const QVariant &) override { called(); }
    void loadMessages() override { called(); }
    void startTracking() override { called(); }
    void showPrecisePush(const QHash<QString, QString> &, const QString &, std::function<void(const QString &)>,
                         std::function<void(const QString &, const QString &)>, QWidget *) override
    {
        called();
    }
    // Only the number of reports matters here; the three arguments are checked in
    // channelOneCallsFormThenReports().
    void reportPrecisePush(const QString &, const QString &, const QString &) override
    {
        if (called())
            ++m_record->reports;
    }

private:
    // Every overridden method passes through here. It returns true while the service lives;
    // afterwards it counts the call, fails the test and returns false, so that reportPrecisePush()
    // does not count a report as delivered.
    bool called()
    {
        if (!m_record->ended)
            return true;
        ++m_record->callsAfterEnd;
        // The function is called directly because the QFAIL macro contains a bare return, which
        // does not compile in a method returning bool. It marks the test as failed but does not
        // leave the method.
        QTest::qFail("the bubble called its service after the service was destroyed", __FILE__, __LINE__);
        return false;
    }
    // Not owned; the record must outlive the service, since the destructor writes to it.
    Record *m_record;
};

// The schemes that must not be opened are listed as well: if the bubble did pass one on, it would
// show up in the recorder's list and fail the test.
const QStringList kRecordedSchemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                   QStringLiteral("myapp"), QStringLiteral("javascript")};

} // namespace

// All tests share one host window and one anchor, made once in initTestCase(). Bubbles are
// children of the host, which is how cleanup() finds those left over, while init() empties the two
// recorders, so the tests do not depend on each other's order.
class tst_Bubble : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void placement();
    void incompleteContentStaysHidden_data();
    void incompleteContentStaysHidden();
    void formatMessage_data();
    void formatMessage();
    void markupShownAsText();
    void channelOneCallsFormThenReports();
    void channelTwoOpensOnlyWebAddresses_data();
    void channelTwoOpensOnlyWebAddresses();
    void unknownChannelShowsMessageBox();
    void serviceGoneBeforeClick_data();
    void serviceGoneBeforeClick();
    void clickOnBubbleActsOnce();
    void closeButtonCallsNothing();
    void escapeEndsBubble();
    void fadesInAndOutByItself();
    void launcherReadyAgainAfterClose();
    void launcherReleasesBubbleNeverShown();
    void survivesLauncherDeletion();
    void looksStyled();
    void textGrowsWithFont();
    void contrastOfMoreMark();
    void closeButtonTarget();
    void fadeOutWaits_data();
    void fadeOutWaits();
    void shownTimeFromLauncher();
    void focusedBubbleKeys_data();
    void focusedBubbleKeys();

private:
    // The callbacks set by makeBubble() keep a bare pointer to this, so it has to exist for as
    // long as the bubble may call them.
    struct Calls
    {
        QStringList actions; // "action|value" of onUserAction, "form:value" of onShowForm, in order
    };
    //! A bubble of \a type for \a value, reporting to \a service (the recording one when none).
    TRVBubbleChildrenPopup *makeBubble(const QString &type, const QString &value, Calls *calls,
                                       ITRVOperationMessageService *service = nullptr);
    static QHash<QString, QString> content(const QString &type, const QString &value);

    // Owns the anchor and the bubbles through the parent relation; deleted in cleanupTestCase().
    QWidget *m_host = nullptr;
    QPushButton *m_anchor = nullptr;
    // The service of each bubble for which a test names no other one.
    TrvTest::RecordingService m_service;
    UrlRecorder m_urls;
};

// The host must be the active window before any test starts, because the focus tests move
// activation to the bubble and back and wait for each change.
void tst_Bubble::initTestCase()
{
    m_host = new QWidget;
    m_host->resize(1000, 500);
    m_anchor = new QPushButton(QStringLiteral("anchor"), m_host);
    // The anchor's right edge is at 900 and its top at 40 within the host, so a bubble 252 wide
    // belongs at x = 900 - 252 = 648 and y = 40 + 189 = 229.
    m_anchor->setGeometry(100, 40, 800, 30);
    m_host->show();
    QApplication::setActiveWindow(m_host);
    m_host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_host));
    // URL handlers apply to the whole process and hold a pointer to m_urls, so cleanupTestCase()
    // has to take each of them out again.
    for (const QString &scheme : kRecordedSchemes)
        QDesktopServices::setUrlHandler(scheme, &m_urls, "open");
}

void tst_Bubble::cleanupTestCase()
{
    for (const QString &scheme : kRecordedSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
    delete m_host;
}

// Qt Test runs this before each test function and, for data-driven tests, before each row, so
// counts such as "one report" start from zero every time.
void tst_Bubble::init()
{
    m_service.reports.clear();
    m_urls.opened.clear();
}

// Removes bubbles that a test left open or that a failed check left behind. They are deleted at
// once rather than with deleteLater(), because later tests take the first bubble found under the
// host, or expect exactly one there.
void tst_Bubble::cleanup()
{
    qDeleteAll(m_host->findChildren<TRVBubbleChildrenPopup *>());
}

// Type selects the channel and value is what that channel acts on; the remaining entries are the
// same for every bubble. Of these, patternID, patternVersion and deviceId come back in that order
// in the report.
QHash<QString, QString> tst_Bubble::content(const QString &type, const QString &value)
{
    return {{QStringLiteral("type"), type},
            {QStringLiteral("value"), value},
            {QStringLiteral("desc"), QStringLiteral("Measure faster with the ruler")},
            {QStringLiteral("patternID"), QStringLiteral("P-1")},
            {QStringLiteral("patternVersion"), QStringLiteral("3")},
            {QStringLiteral("deviceId"), QStringLiteral("dev-9")}};
}

// The bubble is a child of m_host, so the caller need not delete it. With a null calls pointer
// neither callback is set.
TRVBubbleChildrenPopup *tst_Bubble::makeBubble(const QString &type, const QString &value, Calls *calls,
                                               ITRVOperationMessageService *service)
{
    auto *bubble = new TRVBubbleChildrenPopup(m_host, service ? service : &m_service);
    bubble->setContent(content(type, value));
    if (calls) {
        // Both callbacks write to the same list, with "form:" marking this one, so that a test can
        // check the order between the two and not only within each.
        bubble->setOnShowForm([calls](const QString &v) { calls->actions.append(QStringLiteral("form:") + v); });
        bubble->setOnUserAction([calls](const QString &action, const QString &v) {
            calls->actions.append(action + QLatin1Char('|') + v);
        });
    }
    return bubble;
}

// Where a bubble belongs: the anchor's right edge less the bubble's width, 189 below the anchor's
// top, in screen coordinates (the host window at the origin gives 648, 229).
static QPoint besideAnchor(QWidget *anchor, QWidget *bubble)
{
    // The width is read from the bubble itself, so call this after it has been shown and has its
    // final size.
    return anchor->mapToGlobal(QPoint(anchor->width() - bubble->width(), 189));
}

void tst_Bubble::placement()
{
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("1"), QStringLiteral("form-1"), nullptr);
    QVERIFY(bubble->showAt(m_anchor, QStringLiteral("hello")));
    QVERIFY(QTest::qWaitForWindowExposed(bubble));
    QCOMPARE(bubble->pos(), besideAnchor(m_anchor, bubble));
    // This is the size at the default font with a short text; textGrowsWithFont() uses the same
    // two numbers as the lower bounds that a large font must exceed.
    QCOMPARE(bubble->size(), QSize(252, 91));
    QVERIFY(bubble->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(bubble->windowType(), Qt::Tool);
    QCOMPARE(bubble->objectName(), QStringLiteral("TRVBubbleChildrenPopup"));
    // The other tests look up the close button and the label by these object names, so renaming
    // either breaks them too.
    QVERIFY(bubble->findChild<QPushButton *>(QStringLiteral("pCloseButton")));
    QVERIFY(bubble->findChild<TRVChildrenTipLabel *>(QStringLiteral("m_pMessageLabel")));
}

// Each row leaves exactly one of the three strings empty, so a refusal can be traced to that one.
void tst_Bubble::incompleteContentStaysHidden_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("no type") << QString() << QStringLiteral("v") << QStringLiteral("t");
    QTest::newRow("no value") << QStringLiteral("1") << QString() << QStringLiteral("t");
    QTest::newRow("no text") << QStringLiteral("1") << QStringLiteral("v") << QString();
}

void tst_Bubble::incompleteContentStaysHidden()
{
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(QString, text);
    TRVBubbleChildrenPopup *bubble = makeBubble(type, value, nullptr);
    QVERIFY(!bubble->showAt(m_anchor, text));
    QVERIFY(!bubble->isVisible());
    // In the "no text" row type and value are both set and the text here is not empty, so the
    // missing anchor alone must cause the refusal.
    QVERIFY(!bubble->showAt(nullptr, QStringLiteral("t")));
}

// Two limits are at work: a text of up to 56 bytes in the local code page is shown whole, while a
// longer one is cut to at most 52 bytes, at a character boundary, and gets the mark for more.
void tst_Bubble::formatMessage_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("cut");

    const QString a56(56, QLatin1Char('a'));
    const QString a57(57, QLatin1Char('a'));
    QTest::newRow("56 bytes whole") << QByteArray("UTF-8") << a56 << a56 << false;
    QTest::newRow("57 bytes cut to 52") << QByteArray("UTF-8") << a57 << a57.left(52) << true;

    // Three bytes each in UTF-8: 19 of them are 57 bytes; 17 (51 bytes) are the most that fit in 52.
    const QString han19(19, QChar(0x4E2D));
    QTest::newRow("utf-8 cut at a character") << QByteArray("UTF-8") << han19 << han19.left(17) << true;
    // 18 characters are 54 bytes: more than 52, yet shown whole, because the lower limit counts
    // only once the text has passed 56.
    QTest::newRow("utf-8 18 characters whole") << QByteArray("UTF-8") << han19.left(18) << han19.left(18) << false;
    const QString ah = QLatin1Char('a') + han19;
    // 1 + 19 * 3 = 58 bytes, so the text is cut; "a" and 17 characters make 1 + 51 = 52, which
    // uses the limit exactly. Hence left(18).
    QTest::newRow("utf-8 mixed fills 52") << QByteArray("UTF-8") << ah << ah.left(18) << true;

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Two bytes each in the Chinese Windows code page: 1 + 2 * 28 = 57 bytes, cut to 1 + 2 * 25 = 51.
    // Only Qt 5 lets a process choose its local code page; Qt 6 keeps the system's.
    const QString ah28 = QLatin1Char('a') + QString(28, QChar(0x4E2D));
    // The 26 units kept are the "a" and 25 two-byte characters; one more would make 53 bytes.
    QTest::newRow("gb18030 cut at a character") << QByteArray("GB18030") << ah28 << ah28.left(26) << true;
    const QString h28 = QString(28, QChar(0x4E2D));
    // 28 * 2 = 56 bytes, just at the upper limit. In UTF-8 the same text would be 84 bytes and be
    // cut, so this row also shows that the local code page is what counts.
    QTest::newRow("gb18030 56 bytes whole") << QByteArray("GB18030") << h28 << h28 << false;
#endif

    // A character outside the basic plane (a surrogate pair) is never split.
    const QString face = QString::fromUcs4(U"\U0001F600");
    const QString faces = QString(50, QLatin1Char('a')) + face + face; // 50 + 4 + 4 = 58 bytes
    // After the 50 letters two bytes are left, but the first face needs four, so both faces are
    // dropped and the result is shorter than the limit.
    QTest::newRow("surrogate pair kept whole") << QByteArray("UTF-8") << faces << QString(50, QLatin1Char('a')) << true;
}

void tst_Bubble::formatMessage()
{
    QFETCH(QByteArray, codec);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(bool, cut);

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTextCodec *local = QTextCodec::codecForName(codec);
    QVERIFY(local);
    // The locale codec is global to the process. It is put back straight after the one call that
    // needs it and before any comparison, because a failing QCOMPARE returns at once and would
    // leave the codec changed for later tests.
    QTextCodec *previous = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(local);
    const QString formatted = TRVBubbleChildrenPopup::formatMessage(text);
    QTextCodec::setCodecForLocale(previous);
    // Measured with the row's own codec, as the locale codec has been restored by now.
    const int shownBytes = local->fromUnicode(shown).size();
#else
    // Qt 6 takes the system's code page (UTF-8 on Linux), which a process cannot change.
    if (QString(QChar(0x4E2D)).toLocal8Bit() != QByteArray("\xe4\xb8\xad"))
        QSKIP("the local 8-bit code page of this system is not UTF-8");
    QCOMPARE(codec, QByteArray("UTF-8"));
    const QString formatted = TRVBubbleChildrenPopup::formatMessage(text);
    const int shownBytes = int(shown.toLocal8Bit().size());
#endif

    // The tail comes on top of the 52 bytes; it is not counted in them.
    const QString tail = cut ? QStringLiteral("...<font style='color:#005A9E'>>></font>") : QString();
    QCOMPARE(formatted, QStringLiteral("<p style='line-height:20px'>") + shown + tail + QStringLiteral("</p>"));
    // The output already equals the expected text, so this checks the data rows themselves: a row
    // whose expected text exceeds the limit fails here.
    QVERIFY(shownBytes <= (cut ? 52 : 56));
}

void tst_Bubble::markupShownAsText()
{
    // 51 bytes long, so it is not cut, which the exact comparison at the end needs. Escaped it
    // would be over 56 bytes, so the limit has to be applied to the text before escaping.
    const QString text = QStringLiteral("<a href='https://x.invalid/'>link</a> & <b>bold</b>");
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("1"), QStringLiteral("v"), nullptr);
    QVERIFY(bubble->showAt(m_anchor, text));
    auto *label = bubble->findChild<TRVChildrenTipLabel *>(QStringLiteral("m_pMessageLabel"));
    QVERIFY(label);
    // The label does interpret markup, so only escaping keeps the server's tags from becoming a
    // real link or bold text.
    QCOMPARE(label->textFormat(), Qt::RichText);
    QVERIFY(!label->text().contains(QStringLiteral("<a ")));
    // Rendered, the label shows exactly the characters of the server's text.
    QTextDocument rendered;
    rendered.setHtml(label->text());
    QCOMPARE(rendered.toPlainText(), text);
}

void tst_Bubble::channelOneCallsFormThenReports()
{
    Calls calls;
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("1"), QStringLiteral("form-7"), &calls);
    QVERIFY(bubble->showAt(m_anchor, QStringLiteral("Open the form")));
    QVERIFY(QTest::qWaitForWindowExposed(bubble));
    // Becomes null when the bubble is destroyed, which lets the test wait for the end of the
    // bubble without touching a dead pointer.
    QPointer<TRVBubbleChildrenPopup> guard(bubble);

    auto *label = bubble->findChild<TRVChildrenTipLabel *>(QStringLiteral("m_pMessageLabel"));
    QTest::mouseClick(label, Qt::LeftButton);

    // One click gives three entries in a fixed order: the action with the plain value, the form
    // callback, then the action that names ShowHelixForm.
    QCOMPARE(calls.actions,
             QStringList({kShowSolution + QStringLiteral("|form-7"), QStringLiteral("form:form-7"),
                          kShowSolution + QStringLiteral("|ShowHelixForm|form-7")}));
    QCOMPARE(m_service.reports,
             QList<QStringList>({{QStringLiteral("P-1"), QStringLiteral("3"), QStringLiteral("dev-9")}}));
    QVERIFY(m_urls.opened.isEmpty());
    // The bubble outlives the click, so the wait runs the event loop until it has been deleted.
    QTRY_VERIFY(!guard);
}

void tst_Bubble::channelTwoOpensOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << QStringLiteral("https://example.invalid/help?a=1") << true;
    // The check of the scheme must ignore case. QUrl turns the scheme into lower case when
    // parsing, and the expected address is built through QUrl as well, so the two compare equal.
    QTest::newRow("http upper-case scheme") << QStringLiteral("HTTP://example.invalid/") << true;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    // A host does not make a file address a web one: on Windows this is a UNC path.
    QTest::newRow("file with a host") << QStringLiteral("file://server/share/setup.exe") << false;
    QTest::newRow("custom scheme") << QStringLiteral("myapp://run?cmd=calc") << false;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    // Parsed as a URL this has an empty scheme, so it must be refused for lacking a web scheme
    // rather than for having a wrong one.
    QTest::newRow("no scheme") << QStringLiteral("/usr/bin/xterm") << false;
}

void tst_Bubble::channelTwoOpensOnlyWebAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, opened);
    Calls calls;
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("2"), address, &calls);
    QVERIFY(bubble->showAt(m_anchor, QStringLiteral("Read more")));
    QPointer<TRVBubbleChildrenPopup> guard(bubble);

    QTest::mouseClick(bubble->findChild<TRVChildrenTipLabel *>(), Qt::LeftButton);

    // Nothing is waited for: the address must have reached the recorder by the time the click
    // returns.
    if (opened)
        QCOMPARE(m_urls.opened, QList<QUrl>({QUrl(address, QUrl::TolerantMode)}));
    else
        QVERIFY(m_urls.opened.isEmpty());
    // Whether opened or not, the host hears of the click and the push is reported.
    QCOMPARE(calls.actions,
             QStringList({kShowSolution + QLatin1Char('|') + address,
                          kShowSolution + QStringLiteral("|ShowURL|") + address}));
    QCOMPARE(m_service.reports.size(), 1);
    QTRY_VERIFY(!guard);
}

// Any type other than the two known channels leads to an error box. The host still hears of the
// click and the push is still reported, but there is no second action entry as there is for
// channels 1 and 2.
void tst_Bubble::unknownChannelShowsMessageBox()
{
    Calls calls;
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("3"), QStringLiteral("v"), &calls);
    QVERIFY(bubble->showAt(m_anchor, QStringLiteral("Something")));
    QPointer<TRVBubbleChildrenPopup> guard(bubble);

    QString title;
    QString text;
    QPointer<QWidget> boxParent;
    QTimer closer;
    // Runs while the box is open, so the title, text and parent are copied out before accept()
    // closes it. The timer repeats, so a tick that comes before the box is visible does no harm;
    // the next one looks again.
    connect(&closer, &QTimer::timeout, this, [&]() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->isVisible()) {
                title = box->windowTitle();
                text = box->text();
                boxParent = box->parentWidget();
                box->accept();
                closer.stop();
            }
        }
    });
    // Has to start before the click: the box holds up the click until it is closed, and only this
    // timer closes it.
    closer.start(50);
    QTest::mouseClick(bubble->findChild<TRVChildrenTipLabel *>(), Qt::LeftButton);

    QCOMPARE(title, QStringLiteral("错误"));
    QCOMPARE(text, QStringLiteral("未知的打开方式！"));
    // The guarded pointer would be null had the bubble been deleted while its box was open, so
    // this also shows that the bubble outlived the box.
    QCOMPARE(boxParent.data(), static_cast<QWidget *>(bubble));
    QCOMPARE(calls.actions, QStringList({kShowSolution + QStringLiteral("|v")}));
    QCOMPARE(m_service.reports.size(), 1);
    QTRY_VERIFY(!guard);
}

void tst_Bubble::serviceGoneBeforeClick_data()
{
    QTest::addColumn<bool>("serviceGone");
    QTest::newRow("service alive: reported") << false;
    QTest::newRow("service gone: not called") << true;
}

// The host deletes the service while a bubble is up: the click still acts for the host, and the
// bubble leaves the service alone.
void tst_Bubble::serviceGoneBeforeClick()
{
    QFETCH(bool, serviceGone);
    EndingService::Record record;
    // Placement in this array lets the test end the service without giving its memory back. The
    // array lives until the test returns, which is after the wait for the bubble's end.
    alignas(EndingService) unsigned char storage[sizeof(EndingService)];
    auto *service = new (storage) EndingService(&record);
    Calls calls;
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("1"), QStringLiteral("f"), &calls, service);
    QVERIFY(bubble->showAt(m_anchor, QStringLiteral("Gone")));
    QPointer<TRVBubbleChildrenPopup> guard(bubble);
    // Running the destructor by hand also ends the QObject part, so guarded pointers to the
    // service are cleared just as with an ordinary delete.
    if (serviceGone)
        service->~EndingService();

    QTest::mouseClick(bubble->findChild<TRVChildrenTipLabel *>(), Qt::LeftButton);

    // The same three entries as in channelOneCallsFormThenReports(), with or without the service.
    QCOMPARE(calls.actions.size(), 3);
    QTRY_VERIFY(!guard);
    // Checked only after the bubble is gone, so that calls made while it closes or is destroyed
    // count too.
    QCOMPARE(record.callsAfterEnd, 0);
    QCOMPARE(record.reports, serviceGone ? 0 : 1);
    // An object built by placement new is not destroyed on its own; in this row that is done here,
    // once the bubble can no longer use it.
    if (!serviceGone)
        service->~EndingService();
}

void tst_Bubble::clickOnBubbleActsOnce()
{
    Calls calls;
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("1"), QStringLiteral("f"), &calls);
    QVERIFY(bubble->showAt(m_anchor, QStringLiteral("Click me")));
    QVERIFY(QTest::qWaitForWindowExposed(bubble));
    QPointer<TRVBubbleChildrenPopup> guard(bubble);

    // Beside the label, on the bubble itself.
    QTest::mouseClick(bubble, Qt::LeftButton, Qt::NoModifier, QPoint(240, 80));
    QCOMPARE(calls.actions.size(), 3);
    QCOMPARE(m_service.reports.size(), 1);
    QTRY_VERIFY(!guard);
}

// Closing is not a choice of the offer: neither the host's callbacks nor the service may hear of
// it.
void tst_Bubble::closeButtonCallsNothing()
{
    Calls calls;
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("1"), QStringLiteral("f"), &calls);
    QVERIFY(bubble->showAt(m_anchor, QStringLiteral("Close me")));
    QPointer<TRVBubbleChildrenPopup> guard(bubble);

    QTest::mouseClick(bubble->findChild<QPushButton *>(QStringLiteral("pCloseButton")), Qt::LeftButton);
    QTRY_VERIFY(!guard);
    QVERIFY(calls.actions.isEmpty());
    QVERIFY(m_service.reports.isEmpty());
}

// The launcher is not ready while its bubble is up and becomes ready again once the bubble has
// gone, also when it was dismissed by key and nothing was reported.
void tst_Bubble::escapeEndsBubble()
{
    BubbleLauncher launcher(m_anchor, &m_service);
    launcher.showBubble({}, {}, content(QStringLiteral("1"), QStringLiteral("f")), m_host);
    QVERIFY(!launcher.ready);
    QPointer<TRVBubbleChildrenPopup> guard(m_host->findChild<TRVBubbleChildrenPopup *>());
    QVERIFY(guard);
    // The key is sent to the bubble directly, so it need not have the keyboard focus first.
    QTest::keyClick(guard, Qt::Key_Escape);
    QTRY_VERIFY(!guard);
    QVERIFY(launcher.ready);
    QVERIFY(m_service.reports.isEmpty());
}

void tst_Bubble::fadesInAndOutByItself()
{
    Calls calls;
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("1"), QStringLiteral("f"), &calls);
    QVERIFY(bubble->showAt(m_anchor, QStringLiteral("Fading")));
    QPointer<TRVBubbleChildrenPopup> guard(bubble);

    // Read right after showAt(), before the event loop has run, so the fade-in cannot have
    // finished yet.
    QVERIFY(bubble->windowOpacity() < 1.0);
    QTRY_COMPARE(bubble->windowOpacity(), 1.0);

    // The ten-second timer starts the fade-out; shorten it rather than wait.
    auto *timer = bubble->findChild<QTimer *>();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 10000);
    // Restarting replaces the interval checked above, so the fade-out is due after 10 ms instead
    // of 10000.
    timer->start(10);
    QTRY_VERIFY(bubble->windowOpacity() < 1.0);
    QTRY_VERIFY(!guard);
    QVERIFY(calls.actions.isEmpty());
    QVERIFY(m_service.reports.isEmpty());
}

void tst_Bubble::launcherReadyAgainAfterClose()
{
    BubbleLauncher launcher(m_anchor, &m_service);
    launcher.showBubble({}, {}, content(QStringLiteral("1"), QStringLiteral("f")), m_host);
    QVERIFY(!launcher.ready);
    auto bubbles = m_host->findChildren<TRVBubbleChildrenPopup *>();
    // Depends on cleanup() having removed the bubbles of earlier tests.
    QCOMPARE(bubbles.size(), 1);
    QPointer<TRVBubbleChildrenPopup> guard(bubbles.first());
    QVERIFY(guard->isVisible());
    QCOMPARE(guard->pos(), besideAnchor(m_anchor, guard));

    // Empty callbacks are skipped; the report still goes.
    QTest::mouseClick(guard->findChild<TRVChildrenTipLabel *>(), Qt::LeftButton);
    QTRY_VERIFY(!guard);
    QVERIFY(launcher.ready);
    QCOMPARE(m_service.reports.size(), 1);
}

void tst_Bubble::launcherReleasesBubbleNeverShown()
{
    BubbleLauncher launcher(m_anchor, &m_service);
    // The empty value makes the bubble refuse to show. No event loop runs before the checks, so
    // the launcher must have freed the bubble and become ready again by the time showBubble()
    // returns.
    launcher.showBubble({}, {}, content(QStringLiteral("1"), QString()), m_host);
    QVERIFY(launcher.ready);
    QVERIFY(m_host->findChildren<TRVBubbleChildrenPopup *>().isEmpty());
}

void tst_Bubble::survivesLauncherDeletion()
{
    auto *launcher = new BubbleLauncher(m_anchor, &m_service);
    launcher->showBubble({}, {}, content(QStringLiteral("1"), QStringLiteral("f")), m_host);
    QPointer<TRVBubbleChildrenPopup> guard(m_host->findChild<TRVBubbleChildrenPopup *>());
    QVERIFY(guard);
    // The bubble belongs to the host window and so stays up; closing it afterwards must not reach
    // back into the deleted launcher.
    delete launcher;
    QTest::mouseClick(guard->findChild<QPushButton *>(QStringLiteral("pCloseButton")), Qt::LeftButton);
    QTRY_VERIFY(!guard);
}

void tst_Bubble::looksStyled()
{
    // The pointer away from the bubble, so that it shows its normal state rather than hover.
    QTest::mouseMove(m_host, QPoint(2, 2));
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("1"), QStringLiteral("f"), nullptr);
    QVERIFY(bubble->showAt(m_anchor, QStringLiteral("New: the ruler measures rooms in half the time")));
    QVERIFY(QTest::qWaitForWindowExposed(bubble));
    QTRY_COMPARE(bubble->windowOpacity(), 1.0);
    const QImage image = bubble->grab().toImage();
    // The image is measured in device pixels, so this also requires a scale factor of 1; the
    // points sampled below rely on it.
    QCOMPARE(image.size(), QSize(252, 91));

    // Saves a picture for a person to look at, only when the variable is set.
    const QString folder = qEnvironmentVariable("TRV_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        QVERIFY(image.save(folder + QStringLiteral("/bubble.png")));

    // Builds without the images or the style sheet stop here; the size check above has run for
    // them all the same.
    const QImage background(QStringLiteral(":/Icons/bubbleBackground.png"));
    if (background.isNull() || !QFile::exists(QStringLiteral(":/QSS/QSS/bubbleChildrenPopup.qss")))
        QSKIP("the bubble's artwork is not part of this build");
    QVERIFY(!bubble->styleSheet().isEmpty());
    QCOMPARE(background.size(), QSize(504, 182));
    // The border image is drawn at half size: a point of the panel left of the text, and the clear corner.
    for (const QPoint &at : {QPoint(8, 55), QPoint(0, 0)}) {
        // The point (8, 55) on the bubble corresponds to (16, 110) in the picture of double size.
        // Each channel, alpha included, may differ by up to 9 to allow for the scaling.
        const QColor shown = image.pixelColor(at);
        const QColor drawn = background.pixelColor(at * 2);
        QVERIFY2(qAbs(shown.red() - drawn.red()) < 10 && qAbs(shown.green() - drawn.green()) < 10
                         && qAbs(shown.blue() - drawn.blue()) < 10 && qAbs(shown.alpha() - drawn.alpha()) < 10,
                 qPrintable(shown.name(QColor::HexArgb) + QStringLiteral(" vs ") + drawn.name(QColor::HexArgb)));
    }
    QCOMPARE(image.pixelColor(8, 55), QColor(255, 231, 202));
}

namespace {

// The rows of \a image that hold text: pixels far darker than the panel behind them.
QPair<int, int> inkRows(const QImage &image)
{
    // Both stay -1 when no row holds text, so callers check the first before they use the pair.
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The alpha condition leaves out transparent pixels, whose colour may read as black.
            // One dark pixel is enough to count a row, hence the break.
            if (qGray(image.pixel(x, y)) < 110 && qAlpha(image.pixel(x, y)) > 200) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

} // namespace

// The text follows the application's font: at 20 pt it is drawn at least 1.8 times as tall as at
// the default, and the bubble grows so that every line of it shows whole.
void tst_Bubble::textGrowsWithFont()
{
    QTest::mouseMove(m_host, QPoint(2, 2));
    const QString text = QStringLiteral("New: the ruler measures rooms in half the time");
    // Shows a bubble, waits for the end of its fade-in and returns a picture of its label. The
    // QVERIFY macros cannot return from a lambda that yields an image, so a failure is reported as
    // a null image that the caller checks.
    const auto shot = [&](TRVBubbleChildrenPopup *bubble) {
        if (!bubble->showAt(m_anchor, text) || !QTest::qWaitForWindowExposed(bubble)
            || !QTest::qWaitFor([bubble] { return bubble->windowOpacity() == 1.0; }, 5000))
            return QImage();
        return bubble->findChild<TRVChildrenTipLabel *>()->grab().toImage();
    };
    const QImage normal = shot(makeBubble(QStringLiteral("1"), QStringLiteral("f"), nullptr));
    QVERIFY(!normal.isNull());
    const QPair<int, int> normalInk = inkRows(normal);
    QVERIFY(normalInk.first >= 0);

    const QFont previous = QApplication::font();
    QFont large = previous;
    large.setPointSizeF(20);
    QApplication::setFont(large);
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("1"), QStringLiteral("f"), nullptr);
    const QImage grown = shot(bubble);
    // The font applies to the whole application, so it is restored before the first check that
    // could leave the test early.
    QApplication::setFont(previous);
    QVERIFY(!grown.isNull());
    const QPair<int, int> grownInk = inkRows(grown);
    QVERIFY(grownInk.first >= 0);

    // Counts rows with both ends included: text from row 10 to 29 is 20 rows, from row 10 to 49 it
    // is 40, which gives a ratio of 2.0.
    const double ratio = double(grownInk.second - grownInk.first + 1) / (normalInk.second - normalInk.first + 1);
    QVERIFY2(ratio >= 1.8, qPrintable(QStringLiteral("text grew %1 times").arg(ratio)));
    // Not cut: the label is as tall as its wrapped text asks, and the text ends inside the bubble.
    auto *label = bubble->findChild<TRVChildrenTipLabel *>();
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    // Text reaching the very last row of the label would suggest that it was cut off there.
    QVERIFY(grownInk.second < grown.height() - 1);
    QVERIFY(label->geometry().bottom() < bubble->height());
    QVERIFY(bubble->width() > 252 && bubble->height() > 91);
}

// The ">>" of a cut text stands out from the panel by 4.5:1 in each of its states.
void tst_Bubble::contrastOfMoreMark()
{
    // 60 bytes are over the limit of 56, so the text is cut and the mark is present. The colour is
    // then read from the markup, so the test follows a change of colour.
    const QString formatted = TRVBubbleChildrenPopup::formatMessage(QString(60, QLatin1Char('a')));
    const QRegularExpressionMatch colour =
            QRegularExpression(QStringLiteral("color:(#[0-9A-Fa-f]{6})'>>>")).match(formatted);
    QVERIFY2(colour.hasMatch(), qPrintable(formatted));
    // The first colour is the one looksStyled() finds on the panel when the pointer is away.
    for (const QColor &panel : {QColor(255, 231, 202), QColor(242, 219, 191), QColor(229, 207, 181)})
        QVERIFY2(TrvTest::contrast(QColor(colour.captured(1)), panel) >= 4.5, qPrintable(panel.name()));
}

// The close button is a 24 x 24 target whose cross stands out from its own plate by 3:1.
void tst_Bubble::closeButtonTarget()
{
    QTest::mouseMove(m_host, QPoint(2, 2));
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("1"), QStringLiteral("f"), nullptr);
    QVERIFY(bubble->showAt(m_anchor, QStringLiteral("hello")));
    QVERIFY(QTest::qWaitForWindowExposed(bubble));
    auto *close = bubble->findChild<QPushButton *>(QStringLiteral("pCloseButton"));
    QVERIFY(close);
    QCOMPARE(close->size(), QSize(24, 24));
    const QImage image = close->grab().toImage();
    // On the 24 x 24 button this is the point (5, 12), and the cross is sampled at (12, 12), where
    // its strokes meet.
    const QColor plate = image.pixelColor(image.width() / 5 + 1, image.height() / 2); // left of the cross
    const QColor cross = image.pixelColor(image.width() / 2, image.height() / 2);
    // With a see-through plate the visible colour would depend on what lies behind it, and the
    // contrast worked out below would mean nothing.
    QCOMPARE(plate.alpha(), 255);
    QVERIFY2(TrvTest::contrast(cross, plate) >= 3.0, qPrintable(cross.name() + QStringLiteral(" on ") + plate.name()));
}

void tst_Bubble::fadeOutWaits_data()
{
    QTest::addColumn<bool>("byFocus");
    QTest::newRow("pointer on it") << false;
    QTest::newRow("keyboard in it") << true;
}

// While the pointer is on the bubble or it has the keyboard it does not fade out; once left it does.
void tst_Bubble::fadeOutWaits()
{
    QFETCH(bool, byFocus);
    // Only the pointer row is skipped; the keyboard row runs under Wine as well.
    if (!byFocus && TrvTest::runningUnderWine())
        QSKIP("under Wine QTest::mouseMove moves no pointer: the bubble never hears it enter");
    QTest::mouseMove(m_host, QPoint(2, 2));
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("1"), QStringLiteral("f"), nullptr);
    // Longer than the fade-in, which the time of showing overlaps.
    bubble->setShownMs(1200);
    QVERIFY(bubble->showAt(m_anchor, QStringLiteral("Stays while used")));
    QVERIFY(QTest::qWaitForWindowExposed(bubble));
    QTRY_COMPARE(bubble->windowOpacity(), 1.0);
    QPointer<TRVBubbleChildrenPopup> guard(bubble);
    if (byFocus) {
        QVERIFY(bubble->takeFocus());
        QVERIFY(QTest::qWaitForWindowActive(bubble));
    } else {
        QTest::mouseMove(bubble, QPoint(60, 50));
        QTRY_VERIFY(bubble->underMouse());
    }
    // No later event marks a fade-out that does not happen: twice its time passes.
    QVERIFY(!QTest::qWaitFor([&] { return !guard || guard->windowOpacity() < 1.0; }, 2400));
    QVERIFY(guard);

    // Takes away whichever of the two held the bubble open; from here it has to fade out and
    // delete itself without further help.
    if (byFocus) {
        m_host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_host));
    } else {
        QTest::mouseMove(m_host, QPoint(2, 2));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!guard, 10000);
}

void tst_Bubble::shownTimeFromLauncher()
{
    BubbleLauncher launcher(m_anchor, &m_service);
    // Set before showBubble(), and different from the bubble's usual 10000, so the interval found
    // below can only have come from the launcher.
    launcher.shownMs = 4321;
    QVERIFY(launcher.showBubble({}, {}, content(QStringLiteral("1"), QStringLiteral("f")), m_host));
    auto *timer = launcher.current->findChild<QTimer *>();
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 4321);
}

void tst_Bubble::focusedBubbleKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("acts");
    QTest::newRow("Enter acts") << int(Qt::Key_Return) << true;
    QTest::newRow("Space acts") << int(Qt::Key_Space) << true;
    QTest::newRow("Esc closes") << int(Qt::Key_Escape) << false;
}

// Moved there by the host, the keyboard does what the mouse does.
void tst_Bubble::focusedBubbleKeys()
{
    QFETCH(int, key);
    QFETCH(bool, acts);
    Calls calls;
    TRVBubbleChildrenPopup *bubble = makeBubble(QStringLiteral("1"), QStringLiteral("f"), &calls);
    QVERIFY(bubble->showAt(m_anchor, QStringLiteral("Keys")));
    QVERIFY(QTest::qWaitForWindowExposed(bubble));
    QPointer<TRVBubbleChildrenPopup> guard(bubble);
    QVERIFY(bubble->takeFocus());
    QVERIFY(QTest::qWaitForWindowActive(bubble));
    // An active window does not yet mean that the bubble has the focus, so this is waited for
    // separately before the key is sent.
    QTRY_COMPARE(QApplication::focusWidget(), bubble);
    QTest::keyClick(bubble, Qt::Key(key));
    QTRY_VERIFY(!guard);
    // A key that acts gives the same three entries and one report as a mouse click on channel 1;
    // Esc, like the close button, gives none.
    QCOMPARE(calls.actions.size(), acts ? 3 : 0);
    QCOMPARE(m_service.reports.size(), acts ? 1 : 0);
    // Hands activation back, so that the next test or row again starts with the host as the active
    // window.
    m_host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_host));
}

TRV_TEST_MAIN(tst_Bubble)
#include "tst_bubble.moc"
