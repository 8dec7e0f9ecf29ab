// What a screen reader on the AT-SPI bus gets of the popups and the bubble: each announces
// itself as a notification with its name when it shows while the host keeps the keyboard, the
// picture and the bubble can be pressed as they are clicked, the host can move the keyboard into
// them, and the bubble reports where it is. Read from the bus, as a screen reader reads it.

#include "AtspiListener.h"
#include "PopupTestSupport.h"
#include "RecordingService.h"
#include "TestEnvironment.h"
#include "TRVBubbleChildrenPopup.h"
#include "TRVDragableLabel.h"
#include "TRVOperationGraphPopup.h"
#include "TRVWebPopupModule.h"

#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

using PopupTest::AtspiListener;

namespace {

// Kinds are compared as text with what the listener recorded, so the spelling has to match the bus
// event's.
const QString kShowing = QStringLiteral("object:state-changed:showing");
const QString kFocused = QStringLiteral("object:state-changed:focused");
const int kEventMs = 5000; // bound of every wait for an event; the measured time is logged

// The X server's own title of a window, as a window list shows it; empty without xdotool.
QString x11Title(QWidget *window)
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        return QString();
    QProcess ask;
    // Asks by the native window id, so the answer comes from the X server and not from Qt's own
    // copy of the title.
    ask.start(xdotool, {QStringLiteral("getwindowname"), QString::number(window->winId())});
    // A timeout gives an empty title as well; imagePopupNames() tells it from a missing xdotool by
    // looking for the tool itself.
    if (!ask.waitForFinished(10000))
        return QString();
    return QString::fromUtf8(ask.readAllStandardOutput()).trimmed();
}

} // namespace

// Each test function that watches the bus runs twice: in the parent it only starts a child and
// takes over its verdict, in the child it does the work. The host window and the folder are new
// for each function, while bus and listener are made at the first listen() and kept until
// cleanupTestCase().
class TestAtspi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void announced_data();
    void announced();
    void imagePopupNames_data();
    void imagePopupNames();
    void picturePressedAsClicked();
    void bubblePressedAsClicked();
    void focusMovesOnlyWhenAsked_data();
    void focusMovesOnlyWhenAsked();
    void bubbleReportsItsPlace();
    void webPageReadable_data();
    void webPageReadable();

private:
    //! In the child with the bus: starts the bus and the listener; false (with a failure) when it cannot.
    bool listen();
    // Returns the popup without showing it, and the caller takes care of its end; nullptr when the
    // picture cannot be saved.
    TRVOperationGraphPopup *newImagePopup(const QString &name, const QString &alternativeText);
    TRVBubbleChildrenPopup *newBubble(const QString &text);
    //! The event of \a kind from \a widget since \a sinceMs, waited for with a bound.
    const AtspiListener::Event *waitFor(const QString &kind, QWidget *widget, qint64 sinceMs);
    // Relies on listen(), which leaves the host active and the editor focused.
    void expectHostKeepsKeyboard();

    // Declared before the listener, its client, so that the listener is also destroyed first when
    // the members go.
    std::unique_ptr<PopupTest::AccessibilityBus> bus;
    std::unique_ptr<AtspiListener> listener;
    // Holds the files the popups load, so it has to stay until they are closed.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QWidget> host;
    // Owned by the host, as is the anchor; both pointers are valid from init() to cleanup().
    QLineEdit *editor = nullptr;
    QWidget *anchor = nullptr;
    // What the bubble's two callbacks reported, in one list, so that the order between them can be
    // checked as well.
    QStringList calls;
    // Bubbles keep working with its address, so it has to outlive them; cleanup() destroys the
    // host long before this goes.
    TrvTest::RecordingService service;
};

// Runs in the parent and again in each child, as each is a process of its own.
void TestAtspi::initTestCase()
{
    // As the library does with WebPageAccessibility: before QtWebEngine starts in this process,
    // which the first web popup of any test function does.
    TRVWebPopupModule::allowPageAccessibility();
}

void TestAtspi::init()
{
    // The test object is shared by all functions and rows, so records of an earlier one would
    // otherwise be counted again.
    calls.clear();
    service.reports.clear();
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // Away from the screen's origin, where a position in the wrong coordinates shows.
    host.reset(new QWidget);
    host->setGeometry(920, 577, 900, 400);
    editor = new QLineEdit(host.get());
    editor->setGeometry(10, 10, 300, 30);
    anchor = new QWidget(host.get());
    // Ends at the host's right edge, 100 + 800 = 900, which bubbleReportsItsPlace() uses to work
    // out where the bubble belongs.
    anchor->setGeometry(100, 40, 800, 30);
}

void TestAtspi::cleanup()
{
    // Takes the editor and the anchor along, and any popup that still has the host as its parent.
    host.reset();
}

void TestAtspi::cleanupTestCase()
{
    // The listener goes first, while the bus it is connected to still runs.
    listener.reset();
    bus.reset();
}

// The order matters: the bus has to run before a listener can connect, and the host must be active
// with its editor focused before a popup shows, or the tests could not tell whether the popup took
// the keyboard. Call it only after the session macro, which keeps the parent out.
bool TestAtspi::listen()
{
    if (!bus) {
        bus.reset(new PopupTest::AccessibilityBus);
        if (!bus->start()) {
            qWarning("the AT-SPI bus did not start");
            return false;
        }
    }
    host->show();
    if (!QTest::qWaitForWindowExposed(host.get()))
        return false;
    host->activateWindow();
    editor->setFocus();
    if (!QTest::qWaitForWindowActive(host.get()))
        return false;
    if (!listener) {
        // A small window for the listener to show until its events reach the bus. It opens without
        // activating, so that the host remains the active window, and it is gone before the test
        // shows its popup.
        QWidget probe(host.get(), Qt::Tool);
        probe.setGeometry(0, 0, 20, 20);
        probe.setAttribute(Qt::WA_ShowWithoutActivating);
        listener.reset(new AtspiListener);
        if (!listener->start(&probe)) {
            qWarning("%s", qPrintable(listener->error()));
            return false;
        }
    }
    // Checks the focus last, because showing the probe may have disturbed it;
    // expectHostKeepsKeyboard() compares with this state.
    return QTest::qWaitFor([this] { return QApplication::focusWidget() == editor; }, 5000);
}

TRVOperationGraphPopup *TestAtspi::newImagePopup(const QString &name, const QString &alternativeText)
{
    const QString file = dir->filePath(QStringLiteral("offer.png"));
    // The ".png" of the name selects the format.
    if (!PopupTest::plainImage(QSize(784, 430), Qt::darkCyan).save(file))
        return nullptr;
    auto popup = new TRVOperationGraphPopup(QStringLiteral("m-1"), file, QStringLiteral("https://example.com/offer"));
    // Both texts are set before the popup is shown, so that they are in place when it announces
    // itself.
    popup->setTexts(name, alternativeText);
    return popup;
}

TRVBubbleChildrenPopup *TestAtspi::newBubble(const QString &text)
{
    auto bubble = new TRVBubbleChildrenPopup(host.get(), &service);
    // bubblePressedAsClicked() expects these values back: "form-7" through the form callback and
    // "P-1" in the service's report.
    bubble->setContent({{QStringLiteral("type"), QStringLiteral("1")},
                        {QStringLiteral("value"), QStringLiteral("form-7")},
                        {QStringLiteral("patternID"), QStringLiteral("P-1")}});
    // The prefix tells a form request from a user action, since both go into the same list.
    bubble->setOnShowForm([this](const QString &value) { calls << QStringLiteral("form:") + value; });
    bubble->setOnUserAction([this](const QString &action, const QString &) { calls << action; });
    // Set before showAt(), so that the name is there when the bubble announces itself.
    bubble->setAccessibleName(text);
    return bubble;
}

const AtspiListener::Event *TestAtspi::waitFor(const QString &kind, QWidget *widget, qint64 sinceMs)
{
    // Taken once, before the wait, so the widget has to exist at this point.
    const QString path = AtspiListener::pathOf(widget);
    if (!QTest::qWaitFor([&] { return listener->find(kind, path, sinceMs); }, kEventMs))
        return nullptr;
    // Looks the event up again, because qWaitFor() only tells that there is one. The event belongs
    // to the listener, whose list grows as events arrive, so read it before waiting again.
    return listener->find(kind, path, sinceMs);
}

void TestAtspi::expectHostKeepsKeyboard()
{
    // A QCOMPARE that fails here leaves only this helper: the failure is recorded, but the calling
    // test goes on.
    QCOMPARE(QApplication::activeWindow(), host.get());
    QCOMPARE(QApplication::focusWidget(), editor);
}

// The name is both what the message is given and what the bus has to answer. The row's name
// becomes part of the child's argument, as in "announced:web popup".
void TestAtspi::announced_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("image popup") << QStringLiteral("image") << QStringLiteral("Spring offer");
    QTest::newRow("web popup") << QStringLiteral("web") << QStringLiteral("What is new in 7.2");
    QTest::newRow("bubble") << QStringLiteral("bubble") << QStringLiteral("Measure rooms faster");
}

void TestAtspi::announced()
{
    POPUPTEST_RUN_IN_ACCESSIBILITY_SESSION();
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QVERIFY(listen());

    QWidget *message = nullptr;
    // Taken before the message is made. The listener's probe has just been deleted and the bridge
    // may give its path to the message, so an older event must not count.
    const qint64 since = listener->nowMs();
    if (kind == QLatin1String("image")) {
        message = newImagePopup(name, QString());
        QVERIFY(message);
        message->show();
    } else if (kind == QLatin1String("web")) {
        const QString page = dir->filePath(QStringLiteral("page.html"));
        QVERIFY(PopupTest::writeFile(page, "<html><body><p>New</p></body></html>"));
        message = PopupTest::newWebPopup(QStringLiteral("m-2"), name, QString(), page);
        if (!message)
            QSKIP("no web module in this build");
        message->show();
    } else {
        TRVBubbleChildrenPopup *bubble = newBubble(name);
        // Shows the bubble by itself, unlike the other two kinds, which need show().
        QVERIFY(bubble->showAt(anchor, name));
        message = bubble;
    }
    // Becomes null when the message deletes itself during the waits below.
    const QPointer<QWidget> guard(message);
    const AtspiListener::Event *shown = waitFor(kShowing, message, since);
    QVERIFY2(shown, "no object:state-changed:showing from the message's own object");
    qInfo("%s announced %lld ms after show()", qPrintable(kind), shown->atMs - since);

    const QString path = AtspiListener::pathOf(message);
    // Role and name are asked over the bus, so they are what a screen reader would get and not
    // what the widget holds.
    QCOMPARE(listener->roleName(path), QStringLiteral("notification"));
    QCOMPARE(listener->name(path), name);
    expectHostKeepsKeyboard();
    // A message without a parent is deleted here; one with a parent goes with it in cleanup().
    if (guard && !guard->parent())
        delete guard.data();
}

// The picture is named by the first text that isn't empty: alternative text, then the popup's
// name, then the fixed fallback of the last row.
void TestAtspi::imagePopupNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("alternativeText");
    QTest::addColumn<QString>("pictureName");
    QTest::newRow("alternative text") << QStringLiteral("Spring offer") << QStringLiteral("A ruler across a room plan")
                                      << QStringLiteral("A ruler across a room plan");
    QTest::newRow("name only") << QStringLiteral("Spring offer") << QString() << QStringLiteral("Spring offer");
    QTest::newRow("nothing") << QString() << QString() << QStringLiteral("消息");
}

void TestAtspi::imagePopupNames()
{
    POPUPTEST_RUN_IN_ACCESSIBILITY_SESSION();
    QFETCH(QString, name);
    QFETCH(QString, alternativeText);
    QFETCH(QString, pictureName);
    QVERIFY(listen());
    std::unique_ptr<TRVOperationGraphPopup> popup(newImagePopup(name, alternativeText));
    QVERIFY(popup);
    popup->show();
    QVERIFY(QTest::qWaitForWindowExposed(popup.get()));
    // The window falls back straight from its name to the fixed text; the alternative text belongs
    // to the picture alone.
    const QString shownName = name.isEmpty() ? QStringLiteral("消息") : name;

    QCOMPARE(listener->name(AtspiListener::pathOf(popup.get())), shownName);
    const QString title = x11Title(popup.get());
    // Qt's own title is compared when xdotool gave an answer or isn't installed. When it is
    // installed but gave nothing, the comparison below fails, as the expected name is never empty.
    if (!title.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QCOMPARE(popup->windowHandle()->title(), shownName);
    if (!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QCOMPARE(title, shownName);

    // The picture is an accessible object of its own inside the popup, with its own path, name and
    // actions.
    const QString picture = AtspiListener::pathOf(popup->findChild<TRVDragableLabel *>());
    QCOMPARE(listener->name(picture), pictureName);
    QVERIFY(listener->actionNames(picture).contains(QAccessibleActionInterface::pressAction()));
}

void TestAtspi::picturePressedAsClicked()
{
    POPUPTEST_RUN_IN_ACCESSIBILITY_SESSION();
    QVERIFY(listen());
    // Has to exist before the press, or the offer's address would go to the desktop's browser.
    PopupTest::UrlCatcher catcher;
    TRVOperationGraphPopup *popup = newImagePopup(QStringLiteral("Spring offer"), QString());
    QVERIFY(popup);
    // Keeps the recorded signals after the popup is gone, so they can be read once the guard is
    // null.
    QSignalSpy actions(popup, &TRVOperationGraphPopup::handlePopup);
    const QPointer<TRVOperationGraphPopup> guard(popup);
    popup->show();
    QVERIFY(QTest::qWaitForWindowExposed(popup));

    QVERIFY(listener->doAction(AtspiListener::pathOf(popup->findChild<TRVDragableLabel *>()),
                               QAccessibleActionInterface::pressAction()));
    // The press closes and deletes the popup, possibly after the bus call has returned, so the end
    // is waited for.
    QTRY_VERIFY(!guard);
    QCOMPARE(actions.count(), 1);
    // The signal's second argument is the action: pressing over the bus has to report the same
    // "click" as the mouse.
    QCOMPARE(actions.first().at(1).toString(), QStringLiteral("click"));
    QCOMPARE(catcher.webUrls, QList<QUrl>{QUrl(QStringLiteral("https://example.com/offer"))});
    expectHostKeepsKeyboard();
}

void TestAtspi::bubblePressedAsClicked()
{
    POPUPTEST_RUN_IN_ACCESSIBILITY_SESSION();
    QVERIFY(listen());
    TRVBubbleChildrenPopup *bubble = newBubble(QStringLiteral("Measure rooms faster"));
    const QPointer<TRVBubbleChildrenPopup> guard(bubble);
    QVERIFY(bubble->showAt(anchor, QStringLiteral("Measure rooms faster")));
    QVERIFY(QTest::qWaitForWindowExposed(bubble));

    QVERIFY(listener->doAction(AtspiListener::pathOf(bubble), QAccessibleActionInterface::pressAction()));
    // From here on only the guard and the recorded calls may be used; the bubble is deleted.
    QTRY_VERIFY(!guard);
    // The order is part of the check: the action is reported, then the form is opened with
    // "form-7", and then the opening of the form is reported.
    const QStringList expected = {QStringLiteral("TRVBubbleChildrenPopup|onShowSolution"), QStringLiteral("form:form-7"),
                                  QStringLiteral("TRVBubbleChildrenPopup|onShowSolution|ShowHelixForm")};
    QCOMPARE(calls, expected);
    QCOMPARE(service.reports.size(), 1);
    QCOMPARE(service.reports.first().first(), QStringLiteral("P-1"));
}

void TestAtspi::focusMovesOnlyWhenAsked_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("bubble") << QStringLiteral("bubble");
    QTest::newRow("image popup") << QStringLiteral("image");
    QTest::newRow("web popup") << QStringLiteral("web");
}

void TestAtspi::focusMovesOnlyWhenAsked()
{
    POPUPTEST_RUN_IN_ACCESSIBILITY_SESSION();
    QFETCH(QString, kind);
    QVERIFY(listen());
    // A separate start for the showing event; the focus event below is counted from a later
    // moment, after the keyboard was seen to stay with the host.
    const qint64 shownSince = listener->nowMs();
    // Owns the image or the web popup, so that a failed check doesn't leak it. It stays empty for
    // the bubble, which was created with the host as its parent.
    std::unique_ptr<QWidget> popup;
    QWidget *message = nullptr;
    if (kind == QLatin1String("bubble")) {
        TRVBubbleChildrenPopup *shown = newBubble(QStringLiteral("Measure rooms faster"));
        QVERIFY(shown->showAt(anchor, QStringLiteral("Measure rooms faster")));
        message = shown;
    } else if (kind == QLatin1String("image")) {
        popup.reset(newImagePopup(QStringLiteral("Spring offer"), QString()));
        QVERIFY(popup);
        message = popup.get();
    } else {
        const QString page = dir->filePath(QStringLiteral("page.html"));
        QVERIFY(PopupTest::writeFile(page, "<html><body><a href='https://example.com/a'>More</a></body></html>"));
        popup.reset(PopupTest::newWebPopup(QStringLiteral("m-2"), QStringLiteral("News"), QString(), page));
        if (!popup)
            QSKIP("no web module in this build");
        message = popup.get();
    }
    // Has no effect on the bubble, which showAt() has already shown.
    message->show();
    QVERIFY(QTest::qWaitForWindowExposed(message));
    QVERIFY(waitFor(kShowing, message, shownSince));
    expectHostKeepsKeyboard();

    const qint64 since = listener->nowMs();
    bool taken = false;
    // Called by name, because the web popup is known here only as a QWidget: its class lives in
    // the module. invokeMethod() returns false when there is no such method, while taken carries
    // the method's own answer.
    QVERIFY(QMetaObject::invokeMethod(message, "takeFocus", Q_RETURN_ARG(bool, taken)));
    QVERIFY(taken);
    QVERIFY(QTest::qWaitForWindowActive(message));
    // The picture of an image popup, the page of a web popup, the bubble itself.
    QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget()->window() == message);
    QWidget *focusTarget = QApplication::focusWidget();
    if (kind == QLatin1String("image"))
        QCOMPARE(focusTarget, message->findChild<TRVDragableLabel *>());
    else if (kind == QLatin1String("bubble"))
        QCOMPARE(focusTarget, message);
    else
        QVERIFY(qstrcmp(focusTarget->metaObject()->className(), "QPushButton") != 0);
    const AtspiListener::Event *focused = waitFor(kFocused, focusTarget, since);
    QVERIFY2(focused, "no object:state-changed:focused from the focused object");

    // Esc, now that the keyboard is there, closes it.
    const QPointer<QWidget> guard(message);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!guard);
    // Esc made the popup delete itself, as the guard has just shown; without this the unique_ptr
    // would delete it a second time.
    popup.release();
    // Closing with Esc must not count as a use of the message: no callback and no report.
    QVERIFY(calls.isEmpty());
    QVERIFY(service.reports.isEmpty());
}

// The place a screen reader or an automation tool is told is the bubble's place on screen, also
// right after it shows.
void TestAtspi::bubbleReportsItsPlace()
{
    POPUPTEST_RUN_IN_ACCESSIBILITY_SESSION();
    QVERIFY(listen());
    TRVBubbleChildrenPopup *bubble = newBubble(QStringLiteral("Measure rooms faster"));
    QVERIFY(bubble->showAt(anchor, QStringLiteral("Measure rooms faster")));
    const QString path = AtspiListener::pathOf(bubble);
    // Right edges meet, and the top is 189 below the anchor's. With the host where init() asks for
    // it, the top is at 577 + 40 + 189 = 806 and the right end at 920 + 900 = 1820. Going through
    // mapToGlobal() keeps this right when the window manager moves the host.
    const QRect placed(anchor->mapToGlobal(QPoint(anchor->width() - bubble->width(), 189)), bubble->size());
    // Compared with Qt's own geometry first, so that a wrong position can be told from a wrongly
    // reported one.
    QCOMPARE(bubble->geometry(), placed);
    // Asked before the window is known to be exposed and again after it, since the answer must be
    // right at both times.
    QCOMPARE(listener->extents(path), placed);
    QVERIFY(QTest::qWaitForWindowExposed(bubble));
    QCOMPARE(listener->extents(path), placed);
}

namespace {

// Whether the accessible tree below \a iface holds an object named \a text.
bool treeHolds(QAccessibleInterface *iface, const QString &text, int depth = 0)
{
    // Null also when the widget has no accessible object yet. The depth limit ends the search in a
    // very deep tree, or in one that leads back to itself.
    if (!iface || depth > 16)
        return false;
    // Part of the text is enough, and both properties are searched, because a page's text may be
    // found in either.
    if (iface->text(QAccessible::Name).contains(text) || iface->text(QAccessible::Value).contains(text))
        return true;
    for (int i = 0; i < iface->childCount(); ++i) {
        if (treeHolds(iface->child(i), text, depth + 1))
            return true;
    }
    return false;
}

} // namespace

void TestAtspi::webPageReadable_data()
{
    QTest::addColumn<bool>("activeFirst");
    // The row decides on which side of opening the popup listen() is called, and with it the start
    // of the bus.
    QTest::newRow("screen reader before the popup") << true;
    QTest::newRow("screen reader after the popup") << false;
}

// With WebPageAccessibility the page's content is in the tree a screen reader reads, also when the
// screen reader starts after the popup opened. (Without it, QtWebEngine on Linux exposes nothing.)
void TestAtspi::webPageReadable()
{
    POPUPTEST_RUN_IN_ACCESSIBILITY_SESSION();
    QFETCH(bool, activeFirst);
    if (activeFirst)
        QVERIFY(listen());
    const QString page = dir->filePath(QStringLiteral("page.html"));
    QVERIFY(PopupTest::writeFile(page, "<html><body><h1>Fresh prices</h1><p>Now weekly.</p></body></html>"));
    std::unique_ptr<QWidget> popup(PopupTest::newWebPopup(QStringLiteral("m-2"), QStringLiteral("T"), QString(), page));
    if (!popup)
        QSKIP("no web module in this build");
    popup->show();
    QVERIFY(QTest::qWaitForWindowExposed(popup.get()));
    // In this row the host is first shown here, after the popup, and listen() activates it, so the
    // final keyboard check holds for both rows.
    if (!activeFirst)
        QVERIFY(listen());
    // The page loads and fills its tree in its own time, so the tree is fetched and searched anew
    // on each try, for up to 20 seconds. This reads Qt's tree inside the process, not the bus.
    QTRY_VERIFY_WITH_TIMEOUT(
            treeHolds(QAccessible::queryAccessibleInterface(popup.get()), QStringLiteral("Fresh prices")), 20000);
    expectHostKeepsKeyboard();
}

TRV_TEST_MAIN(TestAtspi)
#include "tst_atspi.moc"
