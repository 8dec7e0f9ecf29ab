/*
 * Drives the demo host with simulated clicks and key presses, waits for the library's popups,
 * saves screenshots, then checks the traces left on the servers, in the log and in the side panel.
 * The steps note what should have happened as they go: receipts in m_expected, operation keys in
 * m_expectedKeys, and two flags for the push bubble. The checks at the end read these notes, so
 * they must run after the steps. The order of m_expected matters too, because the notifier's
 * signals are compared with it as a sequence. A failure is recorded and the tour goes on, so one
 * run reports as much as it can, and the list of failures decides the exit status.
 */
#include "DemoTour.h"

#include "DemoHost.h"
#include "DemoMainWindow.h"
#include "DemoRecalcControl.h"
#include "DemoServers.h"
#include "DemoSolutionForm.h"
#include "LibraryLogCapture.h"
#include "LogTail.h"
#include "ITRVOperationMessageControl.h"
#include "SampleInbox.h"
#include "SidePanel.h"
#include "TRVOptionDialog.h"
#include "TRVQueryForm.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTextStream>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>

namespace {

QTextStream &out()
{
    // One stream shared by all messages and built at the first call, so they pass through a single
    // buffer and keep their order.
    static QTextStream stream(stdout);
    return stream;
}

} // namespace

// The output path is made absolute here, so a later change of the working directory does not move
// the screenshots.
DemoTour::DemoTour(DemoHost *host, const QString &outputDir, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_dir(QDir(outputDir).absolutePath())
{
}

void DemoTour::pass(const QString &what)
{
    // Flushed per message, so the last line printed shows how far the tour got if it hangs or
    // dies.
    out() << "tour: ok       " << what << "\n";
    out().flush();
}

// Records the failure without stopping anything; a caller that cannot go on must return by itself.
// One entry is enough to make run() return 1.
void DemoTour::fail(const QString &what)
{
    m_failures.append(what);
    out() << "tour: MISSING  " << what << "\n";
    out().flush();
}

// Returns 0 if nothing was recorded as missing, otherwise 1. It blocks until the tour is over, but
// the waits inside keep processing events, so the host, the library and the local servers go on
// working meanwhile.
int DemoTour::run()
{
    QDir().mkpath(m_dir);
    out() << "tour: screenshots go to " << m_dir << "\n";
    DemoMainWindow *window = m_host->window();
    window->move(0, 0);
    // The expected operation keys start with "Budget", which depends on this window being the
    // active work window.
    if (!activateWorkWindow())
        fail(QStringLiteral("the work window never became active"));

    // The popup steps need the downloaded files, so a missing one skips them all. Their notes then
    // stay empty and the later checks have nothing of theirs to look for; the recorded download
    // failure still makes the run fail.
    if (waitForDownloads()) {
        imageStep();
        gifStep();
        chineseStep();
        webStep();
        broadcastStep();
        matchCountStep();
        noWindowStep();
        hostControlStep();
    }
    // Must stay after the popup steps: verifySignals() puts the push signal at the end of the
    // expected sequence.
    pushStep();

    verifyReceipts();
    verifyPush();
    verifyLog();
    verifySignals();

    window->solutionForm()->hide();
    QTest::qWait(300);
    // Taken before the failures are counted, because a screenshot that cannot be saved is a
    // failure as well.
    save(window, QStringLiteral("demo.png"), false);

    if (m_failures.isEmpty()) {
        out() << "tour: PASSED: every popup, the bubble, every receipt and report arrived\n";
        return 0;
    }
    out() << "tour: FAILED: " << m_failures.size() << " expected item(s) missing:\n";
    for (const QString &f : qAsConst(m_failures))
        out() << "  - " << f << "\n";
    // The two filters are joined one after the other, so the lines come out grouped by kind and
    // not by time.
    const QStringList why = m_host->capture()->lines().filter(QStringLiteral(".display:"))
            + m_host->capture()->lines().filter(QStringLiteral(".push:"));
    if (!why.isEmpty()) {
        out() << "tour: the library's \"why not shown\" lines:\n";
        for (const QString &line : why)
            out() << "  " << line << "\n";
    }
    out().flush();
    return 1;
}

// Activation is granted by the window system some time after the request, hence the wait of up to
// 5 seconds. False means the window did not become active in that time.
bool DemoTour::activateWorkWindow()
{
    DemoMainWindow *window = m_host->window();
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, 5000);
}

// Waits until the file of each message marked as shown exists in the user folder. The loop goes on
// after a missing file, so one run names all of them.
bool DemoTour::waitForDownloads()
{
    const QString folder = m_host->setup().userFolder();
    bool all = true;
    QDeadlineTimer deadline(20000); // for all downloads together
    for (const DemoMessage &m : SampleInbox::messages()) {
        if (!m.shows)
            continue;
        const QString path = folder + m.file;
        // The files share one budget: if the first takes 15 s, the rest have 5 s between them.
        // Once it is spent, the lower bound of 1 ms still lets a file that is already there pass.
        if (QTest::qWaitFor([&] { return QFile::exists(path); }, int(qMax<qint64>(1, deadline.remainingTime())))) {
            pass(QStringLiteral("file host served %1 and the library stored it in the user folder").arg(m.file));
        } else {
            // The request count helps to place the fault: 0 means that nothing was asked of the
            // file host at all.
            fail(QStringLiteral("download of %1 never reached the user folder (file host requests: %2)")
                         .arg(m.file)
                         .arg(m_host->servers()->fileHost()->requests().size()));
            all = false;
        }
    }
    return all;
}

// Returns a visible top-level widget of the given class that has not been returned before, or null
// after the timeout. Remembering the earlier ones in m_seen keeps a popup that is still open from
// being taken for the next step's popup, as most steps wait for the same class.
QWidget *DemoTour::waitForPopup(const char *className, int timeoutMs)
{
    QWidget *found = nullptr;
    (void)QTest::qWaitFor(
            [&] {
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    // The class is compared by its exact name through the meta object, so the tour
                    // needs no header of the popup classes; a subclass would not match.
                    if (!m_seen.contains(QPointer<QWidget>(w)) && w->isVisible()
                        && qstrcmp(w->metaObject()->className(), className) == 0) {
                        found = w;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    if (found)
        m_seen.append(found);
    return found;
}

// Hidden and deleted both count as closed. The QPointer turns null when the widget is destroyed
// during the wait, where a plain pointer would dangle.
bool DemoTour::waitForClosed(const QPointer<QWidget> &popup, int timeoutMs)
{
    return QTest::qWaitFor([&] { return popup.isNull() || !popup->isVisible(); }, timeoutMs);
}

// Clicks the first push button found in the popup and takes it for the close button, so a popup
// with several buttons depends on their order. Returns false if there is no button or the popup
// stays open; \a popup must not be null.
bool DemoTour::closeWithButton(QWidget *popup)
{
    // Taken before the click, since the click may delete the popup.
    QPointer<QWidget> guard(popup);
    const auto buttons = popup->findChildren<QPushButton *>();
    if (buttons.isEmpty())
        return false;
    QTest::mouseClick(buttons.first(), Qt::LeftButton);
    return waitForClosed(guard);
}

// Saves a picture of the widget as PNG, drawn by the widget itself or copied from the screen if \a
// fromScreen is set. A failure is already recorded when this returns false, so callers may ignore
// the result.
bool DemoTour::save(QWidget *widget, const QString &fileName, bool fromScreen)
{
    QPixmap shot;
    if (fromScreen) {
        // The web view renders outside the widget tree; take what the screen shows.
        const QRect g = widget->frameGeometry();
        // Window id 0 stands for the whole screen, so the rectangle is cut out of what is visible
        // there, including anything that covers the widget.
        shot = widget->screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height());
    } else {
        shot = widget->grab();
    }
    const QString path = m_dir + QLatin1Char('/') + fileName;
    if (shot.isNull() || !shot.save(path, "PNG")) {
        fail(QStringLiteral("screenshot %1 could not be saved").arg(path));
        return false;
    }
    pass(QStringLiteral("screenshot %1").arg(fileName));
    return true;
}

void DemoTour::imageStep()
{
    QTest::mouseClick(m_host->window()->optionDialog()->imageButton(), Qt::LeftButton);
    // The key consists of the work window's name, the form's class, the control's class and the
    // control's text. It is noted before the popup is awaited, so the log is checked for the
    // operation even if no popup comes.
    m_expectedKeys.append(QStringLiteral("Budget-TRVOptionDialog-QPushButton-Show image message"));
    QWidget *popup = waitForPopup("TRVOperationGraphPopup");
    if (!popup) {
        fail(QStringLiteral("image popup did not appear after a click on \"Show image message\""));
        return;
    }
    pass(QStringLiteral("image popup appeared after the first click"));
    QTest::qWait(300);
    save(popup, QStringLiteral("image-popup.png"), false);
    // A receipt is expected only once its cause was seen: "open" after the popup appeared, "close"
    // after it really closed. Otherwise verifyReceipts() would report a second failure for the
    // same fault.
    m_expected.append({QStringLiteral("demo-image"), QStringLiteral("open")});
    if (closeWithButton(popup))
        m_expected.append({QStringLiteral("demo-image"), QStringLiteral("close")});
    else
        fail(QStringLiteral("image popup did not close on its close button"));
}

// Closes its popup by a click on the picture, so the usual receipts are "open" and "click". If
// that click does not work, the close button is used and "close" is expected instead.
void DemoTour::gifStep()
{
    QTest::mouseClick(m_host->window()->queryForm()->gifButton(), Qt::LeftButton);
    m_expectedKeys.append(QStringLiteral("Budget-TRVQueryForm-QPushButton-Show GIF message"));
    QWidget *popup = waitForPopup("TRVOperationGraphPopup");
    if (!popup) {
        fail(QStringLiteral("GIF popup did not appear after a click on \"Show GIF message\" (wildcard describe)"));
        return;
    }
    pass(QStringLiteral("GIF popup appeared (wildcard describe matched)"));
    QTest::qWait(900); // let the animation run a few frames
    save(popup, QStringLiteral("gif-popup.png"), false);
    m_expected.append({QStringLiteral("demo-gif"), QStringLiteral("open")});
    // A click on the picture follows the message's target.
    QPointer<QWidget> guard(popup);
    // The first label found is taken for the picture. Without one the click is left out and the
    // branch with the close button runs.
    QLabel *picture = popup->findChild<QLabel *>();
    if (picture)
        QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(200, 200));
    if (picture && waitForClosed(guard)) {
        m_expected.append({QStringLiteral("demo-gif"), QStringLiteral("click")});
        const bool opened = QTest::qWaitFor(
                [&] {
                    for (const QUrl &u : m_host->openedUrls()) {
                        // Only the end of the path is compared, so the host, the port and any
                        // query do not matter.
                        if (u.path().endsWith(QLatin1String("learn-more.html")))
                            return true;
                    }
                    return false;
                },
                2000);
        if (opened)
            pass(QStringLiteral("a click on the GIF opened the message's target"));
        else
            fail(QStringLiteral("a click on the GIF did not open the message's target"));
    } else {
        fail(QStringLiteral("a click on the GIF picture did not close the popup"));
        if (guard && closeWithButton(guard))
            m_expected.append({QStringLiteral("demo-gif"), QStringLiteral("close")});
    }
}

void DemoTour::chineseStep()
{
    QTest::mouseClick(m_host->window()->queryForm()->chineseButton(), Qt::LeftButton);
    // The button text goes into the key unchanged, so verifyLog() also finds out whether Chinese
    // characters survive on the way into the log.
    m_expectedKeys.append(QStringLiteral("Budget-TRVQueryForm-QPushButton-查看定额更新"));
    QWidget *popup = waitForPopup("TRVOperationGraphPopup");
    if (!popup) {
        fail(QStringLiteral("the Chinese message did not appear after a click on \"查看定额更新\""));
        return;
    }
    pass(QStringLiteral("the Chinese message appeared (operation key with a Chinese button text)"));
    QTest::qWait(300);
    save(popup, QStringLiteral("chinese-popup.png"), false);
    m_expected.append({QStringLiteral("demo-chinese"), QStringLiteral("open")});
    if (closeWithButton(popup))
        m_expected.append({QStringLiteral("demo-chinese"), QStringLiteral("close")});
    else
        fail(QStringLiteral("the Chinese message did not close on its close button"));
}

void DemoTour::webStep()
{
    // A shortcut reaches a window only while that window is active, and the popups of the earlier
    // steps may have taken the activation away.
    if (!activateWorkWindow())
        fail(QStringLiteral("the work window could not be activated for the shortcut"));
    QTest::keyClick(m_host->window(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    // The double dash is an empty form component: the action belongs to the work window itself and
    // not to a form in it.
    m_expectedKeys.append(QStringLiteral("Budget--QAction-What's new"));
    QWidget *popup = waitForPopup("TRVOperationGraphTextPopup");
    if (!popup) {
        fail(QStringLiteral("web popup did not appear after Ctrl+Shift+W"));
        return;
    }
    pass(QStringLiteral("web popup appeared after the menu shortcut"));
    m_expected.append({QStringLiteral("demo-web"), QStringLiteral("open")});
    auto *view = popup->findChild<QWebEngineView *>();
    bool loaded = false;
    if (view) {
        // Ask the page itself whether it has finished loading.
        QString state;
        loaded = QTest::qWaitFor(
                [&] {
                    // runJavaScript() returns before the page has answered. The short wait below
                    // processes events, so the callback can fill in the state before it is
                    // compared; an answer that comes later is seen in the next round.
                    view->page()->runJavaScript(QStringLiteral("document.readyState"),
                                                [&state](const QVariant &v) { state = v.toString(); });
                    QTest::qWait(100);
                    return state == QLatin1String("complete");
                },
                15000);
    }
    if (!loaded)
        fail(QStringLiteral("the web popup's page never finished loading"));
    // A page that has loaded is not necessarily painted yet, and the screenshot copies the screen.
    QTest::qWait(800);
    save(popup, QStringLiteral("web-popup.png"), true);

    // A click on the page's link opens it outside and closes the popup.
    QPointer<QWidget> guard(popup);
    // The web view passes its input to an inner widget, its focus proxy. A click sent to the view
    // itself would not reach the page.
    QWidget *surface = view ? view->focusProxy() : nullptr;
    if (surface) {
        // The point is fixed in the coordinates of the web surface, so it has to be adjusted when
        // the page's layout or the popup's size moves the link.
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(186, 278));
        if (waitForClosed(guard, 5000)) {
            m_expected.append({QStringLiteral("demo-web"), QStringLiteral("click")});
            pass(QStringLiteral("a click on the page's link closed the web popup"));
            const QUrl link(m_host->servers()->fileUrl(QStringLiteral("release-notes.html")));
            if (QTest::qWaitFor([&] { return m_host->openedUrls().contains(link); }, 2000))
                pass(QStringLiteral("the page's link opened %1").arg(link.toString()));
            else
                fail(QStringLiteral("the page's link did not open %1").arg(link.toString()));
            return;
        }
    }
    // Reached if there was no surface to click or the popup was still open after 5 seconds. This
    // is a note and not a failure: the popup is closed with its button and "close" takes the place
    // of "click" in the expected receipts.
    out() << "tour: note     the link click did not reach the page; closing the web popup with its button\n";
    if (guard && closeWithButton(guard))
        m_expected.append({QStringLiteral("demo-web"), QStringLiteral("close")});
    else
        fail(QStringLiteral("web popup did not close"));
}

void DemoTour::broadcastStep()
{
    auto *bar = m_host->window()->queryForm()->tabs()->findChild<QTabBar *>();
    // Tab indexes start at 0, so this is the second tab. A real click on the tab bar is what makes
    // QTabBar and the tab's text part of the key.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    m_expectedKeys.append(QStringLiteral("Budget-TRVQueryForm-QTabBar-Summary"));
    QWidget *popup = waitForPopup("TRVOperationGraphPopup");
    if (!popup) {
        fail(QStringLiteral("broadcast popup did not appear after opening the \"Summary\" tab"));
        return;
    }
    pass(QStringLiteral("broadcast popup appeared after opening the \"Summary\" tab"));
    QTest::qWait(300);
    save(popup, QStringLiteral("broadcast-popup.png"), false);
    m_expected.append({QStringLiteral("demo-broadcast"), QStringLiteral("open")});
    if (closeWithButton(popup))
        m_expected.append({QStringLiteral("demo-broadcast"), QStringLiteral("close")});
    QSettings broadcasts(m_host->setup().broadcastPath(), QSettings::IniFormat);
    // Only the presence of the key is checked, not its value.
    if (broadcasts.contains(QStringLiteral("hash-demo-broadcast")))
        pass(QStringLiteral("the broadcast is listed for this device"));
    else
        fail(QStringLiteral("the broadcast was not listed in deviceMessage.ini"));
}

// With a matchCount of 2, two matching operations pass without a popup and the third shows it.
// Runs 1 and 2 must therefore stay silent, and only run 3 adds receipts. The key is noted once,
// since verifyLog() looks for its presence and does not count.
void DemoTour::matchCountStep()
{
    DemoRecalcControl *control = m_host->window()->optionDialog()->recalcControl();
    m_expectedKeys.append(QStringLiteral("Budget-TRVOptionDialog-DemoRecalcControl-Recalculate"));
    for (int run = 1; run <= 3; ++run) {
        // A run is over when the counter rises above this value. Waiting for that keeps the next
        // click from arriving in the middle of a recalculation.
        const int before = control->runs();
        QTest::mouseClick(control, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return control->runs() > before; }, 3000)) {
            fail(QStringLiteral("the custom control did not finish its operation"));
            return;
        }
        // In the first two runs the good outcome is that nothing comes, so the whole 300 ms pass
        // each time; the third run gets up to 3 seconds.
        QWidget *popup = waitForPopup("TRVOperationGraphPopup", run < 3 ? 300 : 3000);
        if (run < 3 && popup) {
            fail(QStringLiteral("the matchCount 2 message showed at run %1 instead of the third").arg(run));
            closeWithButton(popup);
            return;
        }
        if (run == 3) {
            if (!popup) {
                fail(QStringLiteral("the matchCount 2 message did not show at the third run of the custom control"));
                return;
            }
            pass(QStringLiteral("the matchCount 2 message showed at the third custom-control operation"));
            save(popup, QStringLiteral("matchcount-popup.png"), false);
            m_expected.append({QStringLiteral("demo-third"), QStringLiteral("open")});
            if (closeWithButton(popup))
                m_expected.append({QStringLiteral("demo-third"), QStringLiteral("close")});
        }
    }
}

// Passes when nothing appears, so a good run uses up the whole half second. That the operation was
// noticed at all is proved later by its log line.
void DemoTour::noWindowStep()
{
    QComboBox *combo = m_host->window()->queryForm()->periodBox();
    QTest::mouseClick(combo, Qt::LeftButton);
    combo->setCurrentIndex(1);
    // The click opened the list and the choice was made in code, so the list has to be closed here
    // or it would stay in the way of the next step.
    combo->hidePopup();
    m_expectedKeys.append(QStringLiteral("Budget-TRVQueryForm-QComboBox-Quarterly"));
    if (waitForPopup("TRVOperationGraphPopup", 500))
        fail(QStringLiteral("a policy without window showed a popup"));
    else
        pass(QStringLiteral("\"Quarterly\" matched a policy without window and showed nothing"));
}

// Raises the same host event twice, first with the quiet time on and then with it off. The first
// must be held back and the second must show its message, so only the second adds receipts.
void DemoTour::hostControlStep()
{
    DemoMainWindow *window = m_host->window();
    ITRVOperationMessageControl *control = m_host->control();
    // A library without the control entry gives null here; the step cannot run then and is
    // reported as missing.
    if (!control) {
        fail(QStringLiteral("the library has no control entry getOperationMessageControl"));
        return;
    }
    const QString key = QStringLiteral("Budget--HostEvent-Project opened");
    QTest::mouseClick(window->quietButton(), Qt::LeftButton);
    if (!control->isQuiet())
        fail(QStringLiteral("the \"Quiet\" toggle did not make the host quiet"));
    QTest::mouseClick(window->hostEventButton(), Qt::LeftButton);
    m_expectedKeys.append(key);
    const QString held = QStringLiteral("messageHeldBack demo-hostevent quiet");
    if (QWidget *early = waitForPopup("TRVOperationGraphPopup", 500)) {
        fail(QStringLiteral("the host event's message showed while the host was quiet"));
        closeWithButton(early);
        return;
    }
    // The wait for a popup just above also gave the signal time to reach the side panel. The hold
    // has to be checked here because verifySignals() skips such entries.
    if (window->sidePanel()->signalEvents().contains(held))
        pass(QStringLiteral("while \"Quiet\" was on, the host event's message was held back (%1)").arg(held));
    else
        fail(QStringLiteral("the side panel did not list %1").arg(held));

    QTest::mouseClick(window->quietButton(), Qt::LeftButton);
    if (control->isQuiet())
        fail(QStringLiteral("the \"Quiet\" toggle did not end the quiet time"));
    // The end of the quiet time alone is not expected to bring the message up, so the event is
    // raised once more.
    QTest::mouseClick(window->hostEventButton(), Qt::LeftButton);
    QWidget *popup = waitForPopup("TRVOperationGraphPopup");
    if (!popup) {
        fail(QStringLiteral("the held message did not show at the next host event once \"Quiet\" was off"));
        return;
    }
    pass(QStringLiteral("the held message showed at the next host event once \"Quiet\" was off"));
    m_expected.append({QStringLiteral("demo-hostevent"), QStringLiteral("open")});
    if (closeWithButton(popup))
        m_expected.append({QStringLiteral("demo-hostevent"), QStringLiteral("close")});
    else
        fail(QStringLiteral("the host event's popup did not close on its close button"));
}

// Sets two flags for the later checks: the push signal is expected only if the bubble was shown,
// and the report and the host callbacks only if a click closed it.
void DemoTour::pushStep()
{
    if (!activateWorkWindow())
        fail(QStringLiteral("the work window could not be activated for the precise push"));
    QTest::mouseClick(m_host->window()->pushButton(), Qt::LeftButton);
    QWidget *bubble = waitForPopup("TRVBubbleChildrenPopup", 12000);
    if (!bubble) {
        fail(QStringLiteral("the precise-push bubble did not appear"));
        return;
    }
    pass(QStringLiteral("the precise-push bubble appeared beside the anchor"));
    m_bubbleShown = true;
    QTest::qWait(1200); // the fade-in
    save(bubble, QStringLiteral("bubble.png"), false);
    QPointer<QWidget> guard(bubble);
    // The label is looked up by its object name; if it is not found, the bubble itself is clicked.
    auto *line = bubble->findChild<QLabel *>(QStringLiteral("m_pMessageLabel"));
    QTest::mouseClick(line ? static_cast<QWidget *>(line) : bubble, Qt::LeftButton);
    m_bubbleClicked = waitForClosed(guard, 5000);
    if (!m_bubbleClicked)
        fail(QStringLiteral("a click on the bubble did not close it"));
}

// Looks for each expected receipt among the requests to the message server. It must have arrived
// exactly once and been answered with status 200, so a repeated receipt fails even if it was
// accepted.
void DemoTour::verifyReceipts()
{
    LocalServer *server = m_host->servers()->messageServer();
    QDeadlineTimer deadline(6000); // receipts are sent without waiting: give them all this long together
    for (const Receipt &r : qAsConst(m_expected)) {
        // The trailing "&" ends the value, so "id=demo-gif&" does not match a longer id with the
        // same beginning. The id has to open the body, and the type has to stand between two other
        // fields.
        const QByteArray idPart = "id=" + r.id.toUtf8() + "&";
        const QByteArray typePart = "&type=" + r.type.toUtf8() + "&";
        bool reached = false;
        bool accepted = false;
        (void)QTest::qWaitFor(
                [&] {
                    for (const RecordedRequest &req : server->requests()) {
                        if (req.body.startsWith(idPart) && req.body.contains(typePart)) {
                            reached = true;
                            accepted = req.status == 200;
                            return true;
                        }
                    }
                    return false;
                },
                int(qMax<qint64>(1, deadline.remainingTime())));
        const QString what = QStringLiteral("read receipt \"%1\" of %2").arg(r.type, r.id);
        // Counted afresh because the wait above stops at the first match and would miss a
        // duplicate.
        int times = 0;
        for (const RecordedRequest &req : server->requests())
            times += req.body.startsWith(idPart) && req.body.contains(typePart) ? 1 : 0;
        if (times > 1)
            fail(what + QStringLiteral(" reached the message server %1 times").arg(times));
        else if (!reached)
            fail(what + QStringLiteral(" did not reach the message server (POST /read)"));
        else if (!accepted)
            fail(what + QStringLiteral(" reached the message server but was refused (wrong access code?)"));
        else
            pass(what);
    }
    // One receipt in full: every field the message server relies on.
    const QList<RecordedRequest> all = server->requests();
    if (!all.isEmpty()) {
        const QByteArray body = all.first().body;
        // Searched for as plain fragments, so the order of the fields is free. Each missing
        // fragment is a failure of its own, and the whole body is printed with it.
        const QList<QByteArray> parts{"gid=demo-user-42", "\"clientVer\":\"6.2.0\"", "\"location\":\"Hangzhou\"",
                                      "6.1.4", "vks=true"};
        for (const QByteArray &part : parts) {
            if (!body.contains(part))
                fail(QStringLiteral("the receipt body lacks %1: %2").arg(QString::fromUtf8(part), QString::fromUtf8(body)));
        }
    }
}

void DemoTour::verifyPush()
{
    DemoServers *servers = m_host->servers();
    // Looks once, without waiting, for a request with this method that was answered with 200; a
    // refused one does not count.
    auto okRequest = [](LocalServer *server, const QByteArray &method) {
        for (const RecordedRequest &r : server->requests()) {
            if (r.method == method && r.status == 200)
                return true;
        }
        return false;
    };
    if (okRequest(servers->tokenServer(), "POST"))
        pass(QStringLiteral("access token issued by the token server"));
    else
        fail(QStringLiteral("no accepted token request reached the token server (POST /oauth2/token)"));
    if (okRequest(servers->patternServer(), "GET"))
        pass(QStringLiteral("pattern content fetched from the pattern server"));
    else
        fail(QStringLiteral("no accepted pattern request reached the pattern server (GET /pattern)"));
    // Without the click there is no report or callback to expect, and pushStep() has already
    // recorded why.
    if (!m_bubbleClicked)
        return;
    const bool reported = QTest::qWaitFor(
            [&] {
                for (const RecordedRequest &r : servers->pushLogServer()->requests()) {
                    // The query is compared as a whole, so a different order of the parameters
                    // fails just like a wrong value.
                    if (r.method == "PUT" && r.status == 200 && r.query == "patternId=P-100&patternVersion=3&deviceId=DEV-DEMO")
                        return true;
                }
                return false;
            },
            5000);
    if (reported)
        pass(QStringLiteral("push report reached the push log server"));
    else
        fail(QStringLiteral("the push report did not reach the push log server (PUT /pushlog)"));
    const QStringList actions = m_host->window()->userActions();
    // contains() compares whole list entries, so the longer action does not also satisfy the check
    // for the shorter one.
    if (actions.contains(QStringLiteral("TRVBubbleChildrenPopup|onShowSolution"))
        && actions.contains(QStringLiteral("TRVBubbleChildrenPopup|onShowSolution|ShowHelixForm")))
        pass(QStringLiteral("the host's onUserAction callback heard both actions"));
    else
        fail(QStringLiteral("onUserAction was not called with both actions (got: %1)").arg(actions.join(QStringLiteral(", "))));
    if (m_host->window()->shownForms().contains(DemoServers::patternValue()))
        pass(QStringLiteral("the host's onShowForm callback opened the form %1").arg(DemoServers::patternValue()));
    else
        fail(QStringLiteral("onShowForm was not called with %1").arg(DemoServers::patternValue()));
}

void DemoTour::verifySignals()
{
    // Gives the kind that the shown signal should carry. The border is tested first, so a message
    // with a border counts as "web" whatever its file; then a ".gif" file gives "gif" and the rest
    // "image". An unknown id gives an empty kind.
    const auto kindOf = [](const QString &id) {
        for (const DemoMessage &m : SampleInbox::messages()) {
            if (m.id == id)
                return m.border                                  ? QStringLiteral("web")
                        : m.file.endsWith(QLatin1String(".gif")) ? QStringLiteral("gif")
                                                                 : QStringLiteral("image");
        }
        return QString();
    };
    // Each receipt has its signal, in the same order; the holds are checked where they happen.
    QStringList expected;
    // For example, "open" and "click" of demo-web become "messageShown demo-web web" and
    // "messageClicked demo-web", if that message has a border.
    for (const Receipt &r : qAsConst(m_expected)) {
        if (r.type == QLatin1String("open"))
            expected.append(QStringLiteral("messageShown %1 %2").arg(r.id, kindOf(r.id)));
        else if (r.type == QLatin1String("click"))
            expected.append(QStringLiteral("messageClicked ") + r.id);
        else
            expected.append(QStringLiteral("messageClosed ") + r.id);
    }
    if (m_bubbleShown)
        expected.append(QStringLiteral("pushShown P-100"));
    QStringList heard;
    for (const QString &event : m_host->window()->sidePanel()->signalEvents()) {
        if (!event.startsWith(QLatin1String("messageHeldBack ")))
            heard.append(event);
    }
    // The whole lists are compared, so a missing, additional or swapped signal fails.
    if (heard == expected)
        pass(QStringLiteral("the side panel heard every signal of the notifier, in order (%1)").arg(expected.size()));
    else
        fail(QStringLiteral("the notifier's signals were\n      %1\n    expected\n      %2")
                     .arg(heard.join(QStringLiteral(", ")), expected.join(QStringLiteral(", "))));
}

// Each key is searched for in all the log lines, so neither the order of the operations nor how
// often they were logged is checked.
void DemoTour::verifyLog()
{
    LogTail *tail = m_host->logTail();
    for (const QString &key : qAsConst(m_expectedKeys)) {
        // The text after the key marks its end: without it, a key would also match a longer one
        // that begins the same way. The spaces must be exactly those of the log's format.
        const QString needle = QStringLiteral("action = ") + key + QStringLiteral("    fncode = ");
        const bool found = QTest::qWaitFor(
                [&] {
                    // Polled in each round, because the line may be written only after the wait
                    // has begun.
                    tail->poll();
                    for (const QString &line : tail->lines()) {
                        if (line.contains(needle))
                            return true;
                    }
                    return false;
                },
                2000);
        if (found)
            pass(QStringLiteral("log line for operation %1").arg(key));
        else
            fail(QStringLiteral("no \"action = \" log line for operation %1").arg(key));
    }
}
