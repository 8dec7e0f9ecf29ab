// The popups as a user meets them: a click on the picture, on the round close button and on a
// bubble's entry through the X server's own pointer (XTest), with the tracker watching the host.
// None of the library's own widgets is ever a host operation.
#include "PopupTestSupport.h"
#include "TRVBubbleChildrenPopup.h"
#include "TRVChildrenTipLabel.h"
#include "TRVControlManger.h"
#include "TRVDragableLabel.h"
#include "TRVOperationGraphPopup.h"

#include "RealInput.h"
#include "RecordingService.h"
#include "TrackedKeys.h"
#include "TestEnvironment.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>

using TrvTest::RealInput;

namespace {

// A loopback address, so a request to it never leaves this machine. pictureClickOpensTarget()
// expects the catcher to record exactly this URL.
const QString kTarget = QStringLiteral("http://127.0.0.1:9/offer");

} // namespace

// Qt Test runs init() and cleanup() around each test slot, so tracker, host and folder are new for
// every test, while the input, the URL catcher and the service live on and must be emptied in
// between.
class tst_PopupRealInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void pictureClickOpensTarget();
    void closeButtonIsNoHostOperation();
    void bubbleEntryCallsHost();
    void bubbleCloseButtonIsNoHostOperation();

private:
    TRVOperationGraphPopup *showPopup();
    // Both callbacks keep the pointer, so the list must outlive any call the bubble can still
    // make.
    TRVBubbleChildrenPopup *showBubble(QStringList *calls);

    RealInput m_input;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PopupTest::UrlCatcher> m_catcher;
    std::unique_ptr<TRVControlManger> m_tracker;
    std::unique_ptr<TrvTest::TrackedKeys> m_keys;
    std::unique_ptr<QWidget> m_host;
    // The host's layout makes both buttons children of m_host: these pointers are valid only from
    // init() until cleanup() resets the host.
    QPushButton *m_anchor = nullptr;
    QPushButton *m_marker = nullptr;
    TrvTest::RecordingService m_service;
    // A popup that closes may delete itself; its entry then turns null instead of dangling, and
    // the delete in cleanup() does nothing.
    QList<QPointer<QWidget>> m_popups;
};

void tst_PopupRealInput::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so unusable input is reported
    // once, with its reason.
    QVERIFY2(m_input.problem().isEmpty(), qPrintable(m_input.problem()));
    m_catcher = std::make_unique<PopupTest::UrlCatcher>();
}

void tst_PopupRealInput::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_catcher->clear();
    m_service.reports.clear();
    // The tracker watches everything shown from here on, as in a host that started tracking.
    m_tracker = std::make_unique<TRVControlManger>();
    m_tracker->init();
    // Holds a plain pointer to the tracker, which is why cleanup() resets the keys first.
    m_keys = std::make_unique<TrvTest::TrackedKeys>(m_tracker.get());

    // A host window with a text-less button, the kind a policy for "%--QPushButton-" names.
    m_host = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(m_host.get());
    m_anchor = new QPushButton;
    m_marker = new QPushButton(QStringLiteral("Marker"));
    layout->addWidget(m_anchor);
    layout->addWidget(m_marker);
    m_host->setGeometry(0, 0, 600, 120);
    m_host->show();
    m_host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
    QVERIFY(RealInput::shown(m_marker));
}

void tst_PopupRealInput::cleanup()
{
    // Reached after a failed test too, when a popup may still be open. Popups go before the host
    // that was handed to the bubble.
    for (const QPointer<QWidget> &popup : qAsConst(m_popups))
        delete popup.data();
    m_popups.clear();
    m_host.reset();
    m_keys.reset();
    m_tracker.reset();
    // Last on purpose: a failing QCOMPARE returns at once, and everything above must already be
    // torn down for the next test.
    QCOMPARE(m_catcher->otherUrls, QList<QUrl>());
}

TRVOperationGraphPopup *tst_PopupRealInput::showPopup()
{
    const QString path = m_dir->filePath(QStringLiteral("a.png"));
    if (!PopupTest::plainImage(QSize(200, 100), Qt::red).save(path, "PNG"))
        return nullptr;
    auto *popup = new TRVOperationGraphPopup(QStringLiteral("msg-1"), path, kTarget);
    // Listed before it is shown, so that cleanup() still deletes it when the return below yields
    // null.
    m_popups << popup;
    popup->show();
    return RealInput::shown(popup) ? popup : nullptr;
}

TRVBubbleChildrenPopup *tst_PopupRealInput::showBubble(QStringList *calls)
{
    auto *bubble = new TRVBubbleChildrenPopup(m_host.get(), &m_service);
    m_popups << bubble;
    // The values come back in bubbleEntryCallsHost(): "form-7" in the callbacks, and "P-1", "3",
    // "dev-9" as the service's one report.
    bubble->setContent({{QStringLiteral("type"), QStringLiteral("1")},
                        {QStringLiteral("value"), QStringLiteral("form-7")},
                        {QStringLiteral("desc"), QStringLiteral("Measure faster with the ruler")},
                        {QStringLiteral("patternID"), QStringLiteral("P-1")},
                        {QStringLiteral("patternVersion"), QStringLiteral("3")},
                        {QStringLiteral("deviceId"), QStringLiteral("dev-9")}});
    bubble->setOnShowForm([calls](const QString &value) { calls->append(QStringLiteral("form:") + value); });
    // Writes to the same list as the form callback, so a test checks the order between the two as
    // well; the "form:" prefix tells them apart.
    bubble->setOnUserAction(
            [calls](const QString &action, const QString &value) { calls->append(action + QLatin1Char('|') + value); });
    if (!bubble->showAt(m_anchor, QStringLiteral("Open the form")))
        return nullptr;
    return RealInput::shown(bubble) ? bubble : nullptr;
}

void tst_PopupRealInput::pictureClickOpensTarget()
{
    QPointer<TRVOperationGraphPopup> popup = showPopup();
    QVERIFY(popup);
    // The spy keeps its own copies of the arguments, so they can be read after the popup is gone.
    QSignalSpy handled(popup.data(), SIGNAL(handlePopup(QString, QString)));

    m_input.click(popup->findChild<TRVDragableLabel *>(), QPoint(300, 200));

    QTRY_VERIFY(popup.isNull());
    QCOMPARE(handled.count(), 1);
    QCOMPARE(handled.at(0), QVariantList() << QStringLiteral("msg-1") << QStringLiteral("click"));
    QCOMPARE(m_catcher->webUrls, QList<QUrl>() << QUrl(kTarget));
    // That no key came can only be judged once the marker's click has gone through; checking
    // straight after the close could pass too early.
    QVERIFY(m_keys->settle(m_input, m_marker));
    QCOMPARE(m_keys->keys(), TrvTest::TrackedKeys::withMarker({}));
}

// The popup's round close button has no text: as a host operation it would read "--QPushButton-",
// and a host policy for its own text-less buttons would count or fire at every close.
void tst_PopupRealInput::closeButtonIsNoHostOperation()
{
    // The control: the tracker must report a text-less button of the host, or finding no such key
    // for the close button would prove nothing.
    m_input.click(m_anchor);
    QTRY_COMPARE(m_keys->keys(), QStringList{QStringLiteral("--QPushButton-")});
    // Drops the control's key, which would otherwise fail the final comparison.
    m_keys->clear();

    QPointer<TRVOperationGraphPopup> popup = showPopup();
    QVERIFY(popup);
    QSignalSpy handled(popup.data(), SIGNAL(handlePopup(QString, QString)));
    // Looked up by type alone, so a second QPushButton in the popup could be the one found.
    auto *close = popup->findChild<QPushButton *>();
    QVERIFY(close);
    QVERIFY(RealInput::shown(close));

    m_input.click(close);

    QTRY_VERIFY(popup.isNull());
    QCOMPARE(handled.count(), 1);
    QCOMPARE(handled.at(0), QVariantList() << QStringLiteral("msg-1") << QStringLiteral("close"));
    QVERIFY(m_catcher->webUrls.isEmpty());
    QVERIFY(m_keys->settle(m_input, m_marker));
    QCOMPARE(m_keys->keys(), TrvTest::TrackedKeys::withMarker({}));
}

void tst_PopupRealInput::bubbleEntryCallsHost()
{
    QStringList calls;
    QPointer<TRVBubbleChildrenPopup> bubble = showBubble(&calls);
    QVERIFY(bubble);
    auto *entry = bubble->findChild<TRVChildrenTipLabel *>(QStringLiteral("m_pMessageLabel"));
    QVERIFY(entry);

    m_input.click(entry);

    const QString solution = QStringLiteral("TRVBubbleChildrenPopup|onShowSolution");
    // The order counts: the action with the value, then the form callback, then the action naming
    // ShowHelixForm.
    QTRY_COMPARE(calls,
                 QStringList({solution + QStringLiteral("|form-7"), QStringLiteral("form:form-7"),
                              solution + QStringLiteral("|ShowHelixForm|form-7")}));
    // Not waited for: the report must be in by the time the third call has arrived.
    QCOMPARE(m_service.reports,
             QList<QStringList>({{QStringLiteral("P-1"), QStringLiteral("3"), QStringLiteral("dev-9")}}));
    QTRY_VERIFY(bubble.isNull());
    QVERIFY(m_keys->settle(m_input, m_marker));
    QCOMPARE(m_keys->keys(), TrvTest::TrackedKeys::withMarker({}));
}

void tst_PopupRealInput::bubbleCloseButtonIsNoHostOperation()
{
    QStringList calls;
    QPointer<TRVBubbleChildrenPopup> bubble = showBubble(&calls);
    QVERIFY(bubble);
    auto *close = bubble->findChild<QPushButton *>(QStringLiteral("pCloseButton"));
    QVERIFY(close);
    QVERIFY(RealInput::shown(close));

    m_input.click(close);

    QTRY_VERIFY(bubble.isNull());
    // Checked only after the bubble is destroyed, when it can no longer call back.
    QVERIFY(calls.isEmpty());
    QVERIFY(m_service.reports.isEmpty());
    QVERIFY(m_keys->settle(m_input, m_marker));
    QCOMPARE(m_keys->keys(), TrvTest::TrackedKeys::withMarker({}));
}

// The moc include that follows is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
TRV_TEST_MAIN(tst_PopupRealInput)
#include "tst_popup_realinput.moc"
