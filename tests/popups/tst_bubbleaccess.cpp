// The bubble and the keyboard: it appears while the user types in the host and leaves the
// focus where it was; it is reached by the mouse and through the accessibility tree.

#include "PopupTestSupport.h"
#include "TestEnvironment.h"
#include "TRVBubbleChildrenPopup.h"
#include "TRVChildrenTipLabel.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtGui/QAccessible>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace {

// Whether the widget's window became the application's focus window while an instance lived.
class FocusWatch : public QObject
{
public:
    explicit FocusWatch(QWidget *widget)
        : widget(widget)
    {
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
            if (window && this->widget && window == this->widget->windowHandle())
                focused = true;
        });
    }
    QPointer<QWidget> widget;
    bool focused = false;
};

} // namespace

class TestBubbleAccess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void leavesFocusInEditor();
    void refusesActivation();
    void accessibleNames();
    void announcedWhenShown();
    void reachableByMouse();
    void placedBesideAnchorOnScreen_data();
    void placedBesideAnchorOnScreen();

private:
    TRVBubbleChildrenPopup *makeBubble();
    bool showBubble(TRVBubbleChildrenPopup *bubble, const QString &text = QStringLiteral("Measure rooms faster"));
    //! Lets every activation asked for so far arrive, then makes the host active again.
    void settleActivation();

    std::unique_ptr<QWidget> host;
    QLineEdit *editor = nullptr;
    QWidget *anchor = nullptr;
    int clicks = 0;
};

void TestBubbleAccess::init()
{
    host.reset(new QWidget);
    host->setGeometry(100, 100, 900, 400);
    editor = new QLineEdit(host.get());
    editor->setGeometry(10, 10, 300, 30);
    anchor = new QWidget(host.get());
    anchor->setGeometry(100, 40, 800, 30);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    host->activateWindow();
    editor->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(host.get()));
    QTRY_COMPARE(QApplication::focusWidget(), editor);
    clicks = 0;
}

void TestBubbleAccess::cleanup()
{
    host.reset(); // the bubbles are its children
}

TRVBubbleChildrenPopup *TestBubbleAccess::makeBubble()
{
    auto bubble = new TRVBubbleChildrenPopup(host.get(), nullptr);
    bubble->setContent({{QStringLiteral("type"), QStringLiteral("1")}, {QStringLiteral("value"), QStringLiteral("f")}});
    bubble->setOnShowForm([this](const QString &) { ++clicks; });
    return bubble;
}

bool TestBubbleAccess::showBubble(TRVBubbleChildrenPopup *bubble, const QString &text)
{
    return bubble->showAt(anchor, text) && QTest::qWaitForWindowExposed(bubble);
}

void TestBubbleAccess::settleActivation()
{
    // The window system handles activations in order: once a window activated after them is
    // active, every earlier one has had its effect.
    QWidget marker;
    marker.setGeometry(1000, 600, 40, 40);
    marker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&marker));
    marker.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&marker));
    host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.get()));
}

// The user types on while the bubble shows: every key lands in the editor.
void TestBubbleAccess::leavesFocusInEditor()
{
    QTest::keyClicks(editor, QStringLiteral("12"));
    TRVBubbleChildrenPopup *bubble = makeBubble();
    const FocusWatch focus(bubble);
    QVERIFY(showBubble(bubble));
    QVERIFY(bubble->testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(bubble->windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus);
    QCOMPARE(QApplication::activeWindow(), host.get());
    settleActivation();
    QVERIFY(!focus.focused);
    QCOMPARE(QApplication::focusWidget(), editor);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("34"));
    QCOMPARE(editor->text(), QStringLiteral("1234"));

    // Nothing in it takes the focus by a click or by Tab.
    QCOMPARE(bubble->findChild<QPushButton *>()->focusPolicy(), Qt::NoFocus);
    QCOMPARE(bubble->findChild<TRVChildrenTipLabel *>()->focusPolicy(), Qt::NoFocus);
    QTest::mouseMove(bubble, QPoint(60, 50));
    QCOMPARE(QApplication::focusWidget(), editor);
}

// Even asked to activate, as a window manager would on a click, the bubble refuses.
void TestBubbleAccess::refusesActivation()
{
    TRVBubbleChildrenPopup *bubble = makeBubble();
    QVERIFY(showBubble(bubble));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("WindowDoesNotAcceptFocus")));
    const FocusWatch focus(bubble);
    bubble->activateWindow();
    settleActivation();
    QVERIFY(!focus.focused);
    QCOMPARE(QApplication::activeWindow(), host.get());
    QCOMPARE(QApplication::focusWidget(), editor);
    QVERIFY(bubble->isVisible());
}

void TestBubbleAccess::accessibleNames()
{
    // A text longer than the line shows: the line is cut, the name is whole.
    const QString text = QStringLiteral("New: the ruler now measures whole rooms in half the time it took before");
    TRVBubbleChildrenPopup *bubble = makeBubble();
    QVERIFY(showBubble(bubble, text));
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(bubble);
    QVERIFY(window);
    QCOMPARE(window->text(QAccessible::Name), text);
    QVERIFY(!window->text(QAccessible::Description).isEmpty());

    QAccessibleInterface *line = QAccessible::queryAccessibleInterface(bubble->findChild<TRVChildrenTipLabel *>());
    QVERIFY(line);
    QCOMPARE(line->text(QAccessible::Name), text);
    QCOMPARE(line->parent()->object(), bubble);

    QAccessibleInterface *close = QAccessible::queryAccessibleInterface(bubble->findChild<QPushButton *>());
    QVERIFY(close);
    QCOMPARE(close->role(), QAccessible::Button);
    QCOMPARE(close->text(QAccessible::Name), QStringLiteral("关闭"));
    QVERIFY(!close->text(QAccessible::Description).isEmpty());

    // A screen reader can press it through its action interface.
    QPointer<TRVBubbleChildrenPopup> guard(bubble);
    close->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(clicks, 0);
    QCOMPARE(QApplication::focusWidget(), editor);
}

void TestBubbleAccess::announcedWhenShown()
{
    POPUPTEST_RUN_IN_ACCESSIBILITY_SESSION();
    PopupTest::AccessibleEventSpy spy;
    QVERIFY(spy.start());
    TRVBubbleChildrenPopup *bubble = makeBubble();
    QVERIFY(!spy.contains(QAccessible::Alert, bubble));
    QVERIFY(showBubble(bubble));
    QVERIFY(spy.contains(QAccessible::Alert, bubble));
    QCOMPARE(QApplication::focusWidget(), editor);
}

void TestBubbleAccess::reachableByMouse()
{
    TRVBubbleChildrenPopup *bubble = makeBubble();
    QVERIFY(showBubble(bubble));
    QPointer<TRVBubbleChildrenPopup> guard(bubble);
    QTest::mouseClick(bubble->findChild<TRVChildrenTipLabel *>(), Qt::LeftButton);
    QCOMPARE(clicks, 1);
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(QApplication::focusWidget(), editor);
}

void TestBubbleAccess::placedBesideAnchorOnScreen_data()
{
    QTest::addColumn<QPoint>("hostAt");
    QTest::newRow("host near the origin") << QPoint(100, 100);
    QTest::newRow("host away from the origin") << QPoint(920, 577);
}

// The bubble is a window of its own: its offset from the anchor holds in screen coordinates,
// wherever the host window is.
void TestBubbleAccess::placedBesideAnchorOnScreen()
{
    QFETCH(QPoint, hostAt);
    host->move(hostAt);
    // Where the window manager put it: a frame of its own (as under Wine) shifts it a little.
    QTRY_VERIFY((host->geometry().topLeft() - hostAt).manhattanLength() < 64);
    TRVBubbleChildrenPopup *bubble = makeBubble();
    QVERIFY(showBubble(bubble));
    const QPoint anchorOnScreen = anchor->mapToGlobal(QPoint(0, 0));
    QCOMPARE(bubble->pos(), anchorOnScreen + QPoint(anchor->width() - 252, 189));
    QTRY_COMPARE(bubble->windowHandle()->position(), bubble->pos());
    QVERIFY(bubble->windowHandle()->screen()->geometry().contains(bubble->frameGeometry()));
    QCOMPARE(QApplication::focusWidget(), editor);
}

TRV_TEST_MAIN(TestBubbleAccess)
#include "tst_bubbleaccess.moc"
