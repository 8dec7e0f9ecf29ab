// Operation tracking on real widgets: discovery, the five wrappers, operation keys and the work window.
#include "IMRVCustomControl.h"
#include "ITRVUserActionCurWid.h"
#include "TRVBaseControl.h"
#include "TRVControlManger.h"
#include "TRVHostEvents.h"
#include "TRVOperationMessageService.h"
#include "TRVPolicyRules.h"

#include "ActiveWindow.h"
#include "TestEnvironment.h"
#include "TestWorkWindow.h"

#include <QtTest/QtTest>
#include <QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include <memory>

using TrvTest::WorkWindow;

// A host control that announces its operations with events.
class CustomControl : public QWidget, public IMRVCustomControl
{
    Q_OBJECT
    Q_INTERFACES(IMRVCustomControl)

public:
    explicit CustomControl(const QString &text, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_text(text)
    {
    }
    // Becomes the last part of the reported key: "Quantity" gives "--CustomControl-Quantity".
    QString customText() const override { return m_text; }

private:
    QString m_text;
};

// A button that is a custom control as well.
class CustomButton : public QPushButton, public IMRVCustomControl
{
    Q_OBJECT
    Q_INTERFACES(IMRVCustomControl)

public:
    using QPushButton::QPushButton;
    // Differs from the button's label on purpose: "--CustomButton-OK" comes from the click and
    // "--CustomButton-Cell" from the host events, so a test can tell the two apart.
    QString customText() const override { return QStringLiteral("Cell"); }
};

// Host form classes, named as the form-name rules know them.
class TRVOptionDialog : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// Not a form itself but a marker: the class that follows it in the path is taken as the form.
// Q_OBJECT is needed here, because without it the class name in the path would be "QWidget".
class TRVCustomTitleFrame : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// Not one of the listed form classes. It is found only because it sits directly inside a title
// frame.
class PriceForm : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// One emission of sendUserActionLog with its three arguments given types.
struct Report
{
    QDateTime begin;
    QDateTime end;
    QString key;
};

// Each test gets a fresh tracker and a spy on its signal from init(), then builds widgets,
// operates them and reads the reports. No policies are loaded into this tracker, so the keys it
// reports are not filtered. Tests of the filter create a service, whose own tracker then watches
// the same widgets beside this one.
class tst_Tracking : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void buttonClickReportsAtReleaseAndClicked();
    void buttonRightReleaseLeavesItsEntry();
    void buttonShortcutReportsOnce();
    void actionShortcutReportsMenuClickDoesNot();
    void comboBoxChangeReportsNewText();
    void tabBarChangeReportsNewTab();
    void customControlEvents();
    void buttonThatIsCustomControlReportsBoth();
    void operationBeginsAtItsEvent_data();
    void operationBeginsAtItsEvent();

    void keyboardOperations_data();
    void keyboardOperations();
    void keyThatChangesNothingLeavesNoEntry_data();
    void keyThatChangesNothingLeavesNoEntry();
    void keyboardFlagFromConfiguration();
    void onlyKeysThatCanMatchAreBuilt_data();
    void onlyKeysThatCanMatchAreBuilt();
    void reloadWidensTheReports();

    void keyEscaping_data();
    void keyEscaping();
    void windowNameFollowsWorkWindow();
    void placeMarkerInWindowNameStays();
    void formName_data();
    void formName();
    void formNameOfRealWidgets();

    void widgetShownAgainIsWatchedOnce();
    void deletedWidgetsLeaveNoEntry();
    void managerDeletedBeforeWidgets();

private:
    Report report(int index) const;
    QString clickAndTakeKey(QWidget *button);
    // Null when no wrapper has exactly this class name. The callers use the result directly, so a
    // renamed wrapper class crashes the test.
    TRVBaseControl *wrapper(const char *className) const;

    std::unique_ptr<TRVControlManger> m_manager;
    // Declared after the manager and so destroyed before it, the same order that cleanup() uses.
    std::unique_ptr<QSignalSpy> m_spy;
};

// QtTest calls this before each test function and each data row. The tracker has to run before a
// test shows its widgets, because that is when it discovers them.
void tst_Tracking::init()
{
    m_manager = std::make_unique<TRVControlManger>();
    m_manager->init();
    m_spy = std::make_unique<QSignalSpy>(m_manager.get(), &TRVControlManger::sendUserActionLog);
}

// The spy goes first, as it refers to the manager. A second call finds null pointers and does
// nothing, which managerDeletedBeforeWidgets relies on.
void tst_Tracking::cleanup()
{
    m_spy.reset();
    m_manager.reset();
}

// The index must be below the spy's count, so callers check the count first.
Report tst_Tracking::report(int index) const
{
    const QList<QVariant> args = m_spy->at(index);
    return Report{args.at(0).toDateTime(), args.at(1).toDateTime(), args.at(2).toString()};
}

// Clicks with the mouse and answers the key of the one report that follows.
QString tst_Tracking::clickAndTakeKey(QWidget *button)
{
    // Forgets earlier reports, so the count below belongs to this click alone. After the call the
    // spy holds just what this click caused.
    m_spy->clear();
    QTest::mouseClick(button, Qt::LeftButton);
    // QCOMPARE cannot be used in a function that returns a value. A wrong count is answered as
    // text instead, such as "<0 reports>", and the caller's comparison fails with it in the
    // message.
    if (m_spy->count() != 1)
        return QStringLiteral("<%1 reports>").arg(m_spy->count());
    return report(0).key;
}

TRVBaseControl *tst_Tracking::wrapper(const char *className) const
{
    const QList<TRVBaseControl *> wrappers = m_manager->wrappers();
    for (TRVBaseControl *w : wrappers) {
        // An exact comparison, not inherits(): asking for "TRVBaseControl" must find the
        // custom-control wrapper, which is that class itself, and not one of the classes derived
        // from it.
        if (qstrcmp(w->metaObject()->className(), className) == 0)
            return w;
    }
    return nullptr;
}

// Shows where a button operation starts and ends: it begins at the release and is reported while
// clicked is being emitted.
void tst_Tracking::buttonClickReportsAtReleaseAndClicked()
{
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("OK"), &window);
    // Connected before the wrapper (which connects on Show) and after it.
    int reportsBeforeWrapper = -1;
    int reportsAfterWrapper = -1;
    // Slots run in the order of their connection. This one was connected before the show and must
    // still count 0; the one connected after the show runs behind the wrapper's and must count 1.
    // The initial -1 would reveal a slot that never ran.
    connect(button, &QPushButton::clicked, this, [&] { reportsBeforeWrapper = m_spy->count(); });
    window.show();
    connect(button, &QPushButton::clicked, this, [&] { reportsAfterWrapper = m_spy->count(); });

    QTest::mousePress(button, Qt::LeftButton);
    QTest::qWait(30); // keeps the press apart from the release in time
    const QDateTime beforeRelease = QDateTime::currentDateTime();
    QTest::mouseRelease(button, Qt::LeftButton);
    const QDateTime afterRelease = QDateTime::currentDateTime();

    QCOMPARE(m_spy->count(), 1);
    const Report r = report(0);
    QCOMPARE(r.key, QStringLiteral("--QPushButton-OK"));
    // The press came at least 30 ms earlier, so a begin taken at the press would fail here.
    QVERIFY(r.begin >= beforeRelease);
    QVERIFY(r.begin <= r.end);
    QVERIFY(r.end <= afterRelease);
    QCOMPARE(reportsBeforeWrapper, 0);
    QCOMPARE(reportsAfterWrapper, 1);
}

// A right click releases the mouse but emits no clicked. It therefore begins an operation without
// ending it, and the entry waits for the next clicked of that button.
void tst_Tracking::buttonRightReleaseLeavesItsEntry()
{
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("OK"), &window);
    window.show();

    // A click by the program with nothing begun reports nothing.
    button->click();
    QCOMPARE(m_spy->count(), 0);

    const QDateTime beforeRelease = QDateTime::currentDateTime();
    QTest::mouseClick(button, Qt::RightButton);
    const QDateTime afterRelease = QDateTime::currentDateTime();
    QCOMPARE(m_spy->count(), 0);

    // The right release is still on top: the next click of that button ends it.
    QTest::qWait(30);
    const QDateTime beforeClick = QDateTime::currentDateTime();
    // click() emits clicked without a mouse event of its own, so the begin in the report has to be
    // the time of the right release.
    button->click();
    QCOMPARE(m_spy->count(), 1);
    const Report r = report(0);
    QCOMPARE(r.key, QStringLiteral("--QPushButton-OK"));
    QVERIFY(r.begin >= beforeRelease && r.begin <= afterRelease);
    QVERIFY(r.end >= beforeClick);
}

// Through its shortcut a button receives no mouse release, so the operation has to begin at the
// shortcut and end at clicked.
void tst_Tracking::buttonShortcutReportsOnce()
{
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("Apply"), &window);
    button->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    QSignalSpy clicked(button, &QPushButton::clicked);
    // Shortcuts fire only in the active window, so showing it is not enough.
    QVERIFY(TrvTest::showActive(&window));

    QTest::keyClick(&window, Qt::Key_J, Qt::ControlModifier);
    // The report comes from the event loop, after the animated click, and not from within
    // keyClick.
    QVERIFY(m_spy->wait());
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(m_spy->count(), 1);
    const Report r = report(0);
    QCOMPARE(r.key, QStringLiteral("--QPushButton-Apply"));
    // The shortcut animates the click: the end comes with clicked, well after the begin.
    QVERIFY2(r.begin.msecsTo(r.end) >= 50, qPrintable(QString::number(r.begin.msecsTo(r.end))));
    // Goes on listening for another 300 ms: a second report, from the shortcut's other events for
    // instance, would arrive in that time.
    QVERIFY(!m_spy->wait(300));
}

// The same action is triggered in two ways, and only the shortcut counts as an operation.
void tst_Tracking::actionShortcutReportsMenuClickDoesNot()
{
    QWidget window;
    auto *action = new QAction(QStringLiteral("Save"), &window);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    window.addAction(action);
    QMenu menu(&window);
    // Window and menu now share one action. A tracker that reported once for each holder would
    // count two below.
    menu.addAction(action);
    QSignalSpy triggered(action, &QAction::triggered);
    QVERIFY(TrvTest::showActive(&window));

    // Chosen with the mouse from a menu: no shortcut event, no report.
    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
    QTRY_COMPARE(triggered.count(), 1);
    // The popup has to be gone before the window is activated again, or it would still take the
    // key press.
    QTRY_VERIFY(!menu.isVisible());
    QCOMPARE(m_spy->count(), 0);

    // Through its shortcut: one report, although the window and the menu both hold it.
    QVERIFY(TrvTest::showActive(&window));
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    // Counts both ways of triggering, which proves that the menu click did act although it left no
    // report.
    QCOMPARE(triggered.count(), 2);
    QCOMPARE(m_spy->count(), 1);
    QCOMPARE(report(0).key, QStringLiteral("--QAction-Save"));
    QVERIFY(report(0).begin <= report(0).end);
}

// A combo box operation begins with the mouse release that opens the list and ends when the index
// changes. Opening the list alone reports nothing.
void tst_Tracking::comboBoxChangeReportsNewText()
{
    QWidget window;
    auto *combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("A"), QStringLiteral("A-B")});
    window.show();

    const QDateTime beforeRelease = QDateTime::currentDateTime();
    QTest::mouseClick(combo, Qt::LeftButton);
    const QDateTime afterRelease = QDateTime::currentDateTime();
    // With the list closed again, Down acts on the combo box itself and moves the index from 0 to
    // 1.
    combo->hidePopup();
    QCOMPARE(m_spy->count(), 0);

    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(m_spy->count(), 1);
    const Report r = report(0);
    // The new text, dash and all.
    QCOMPARE(r.key, QStringLiteral("--QComboBox-A-B"));
    QVERIFY(r.begin >= beforeRelease && r.begin <= afterRelease);

    // A change by the program with nothing begun reports nothing.
    combo->setCurrentIndex(0);
    // The earlier change used up the entry, so this one finds nothing to complete and the count
    // stays at 1.
    QCOMPARE(m_spy->count(), 1);
}

// The first click hits the current tab, so the index does not change and nothing may be reported.
// The second one changes it and gives one report, with the dash of "Sheet-2" left as it is.
void tst_Tracking::tabBarChangeReportsNewTab()
{
    QWidget window;
    auto *tabBar = new QTabBar(&window);
    tabBar->addTab(QStringLiteral("Sheet-1"));
    tabBar->addTab(QStringLiteral("Sheet-2"));
    window.show();
    QCOMPARE(tabBar->currentIndex(), 0);

    QTest::mouseClick(tabBar, Qt::LeftButton, {}, tabBar->tabRect(0).center());
    QCOMPARE(m_spy->count(), 0);
    QTest::mouseClick(tabBar, Qt::LeftButton, {}, tabBar->tabRect(1).center());
    QCOMPARE(tabBar->currentIndex(), 1);
    QCOMPARE(m_spy->count(), 1);
    QCOMPARE(report(0).key, QStringLiteral("--QTabBar-Sheet-2"));
}

// Swapping the two begin events still reports something in the simple cases: the times tell.
void tst_Tracking::operationBeginsAtItsEvent_data()
{
    // The flag selects which of the two controls is operated; both are always built.
    QTest::addColumn<bool>("tabBar");
    QTest::newRow("tab bar: at the press") << true;
    QTest::newRow("combo box: at the release") << false;
}

void tst_Tracking::operationBeginsAtItsEvent()
{
    QFETCH(bool, tabBar);
    QWidget window;
    auto *bar = new QTabBar(&window);
    bar->addTab(QStringLiteral("One"));
    bar->addTab(QStringLiteral("Two"));
    auto *combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("A"), QStringLiteral("B")});
    // Moved below the tab bar so that the two do not overlap.
    combo->move(0, 60);
    window.show();
    QWidget *control = tabBar ? static_cast<QWidget *>(bar) : combo;
    const QPoint at = tabBar ? bar->tabRect(1).center() : combo->rect().center();

    const QDateTime beforePress = QDateTime::currentDateTime();
    QTest::mousePress(control, Qt::LeftButton, {}, at);
    QTest::qWait(30); // keeps the press apart from the release in time
    const QDateTime beforeRelease = QDateTime::currentDateTime();
    QTest::mouseRelease(control, Qt::LeftButton, {}, at);
    // The combo box still needs a choice after its release, while the tab bar has already changed
    // its tab. Down on the closed box picks "B".
    if (!tabBar) {
        // The item chosen once the list is open.
        combo->hidePopup();
        QTest::keyClick(combo, Qt::Key_Down);
    }

    QCOMPARE(m_spy->count(), 1);
    const Report r = report(0);
    QCOMPARE(r.key, tabBar ? QStringLiteral("--QTabBar-Two") : QStringLiteral("--QComboBox-B"));
    // The strict "before the release" works only through the 30 ms wait above, which keeps the two
    // times from falling into the same millisecond.
    if (tabBar)
        QVERIFY(r.begin >= beforePress && r.begin < beforeRelease);
    else
        QVERIFY(r.begin >= beforeRelease);
}

namespace {

// A key typed on the focused widget, then the event loop's turn, as in a running host.
void type(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(widget, key, modifiers);
    // Lets the work queued by the key run before the caller looks at the result.
    QCoreApplication::processEvents();
}

} // namespace

// Twelve scenarios, each with key tracking on and off, give 24 rows. The scenario text is more
// than a label: keyboardOperations() searches it for words such as "dialog", "editable" or "Space"
// to build the widgets and choose the keys, so rewording a row can change what it tests.
void tst_Tracking::keyboardOperations_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("tracked");
    QTest::addColumn<bool>("acts");   // Qt itself carries the operation out
    QTest::addColumn<QString>("key"); // what the mouse form of the operation reports

    const struct
    {
        const char *scenario;
        bool acts;
        const char *key;
    } rows[] = {
            {"button, Space", true, "--QPushButton-OK"},
            {"check box, Space", true, "--QCheckBox-Remember"},
            {"auto-default button in a dialog, Return", true, "--QPushButton-Apply"},
            {"default button of a dialog, Enter in its line edit", true, "--QPushButton-OK"},
            {"button in a plain window, Return", false, ""},
            {"combo box, Down", true, "--QComboBox-B"},
            {"combo box, a letter", true, "--QComboBox-C"},
            {"combo box, list opened with F4", true, "--QComboBox-B"},
            {"editable combo box, typing", false, ""},
            {"editable combo box, Down", true, "--QComboBox-B"},
            {"tab bar, Right", true, "--QTabBar-Two"},
            {"tab widget, Ctrl+Tab in its page", true, "--QTabBar-Two"},
    };
    for (const auto &row : rows) {
        for (const bool tracked : {true, false}) {
            QTest::addRow("%s / %s", row.scenario, tracked ? "keys tracked" : "keys not tracked")
                    << QString::fromLatin1(row.scenario) << tracked << row.acts << QString::fromLatin1(row.key);
        }
    }
}

// Builds the widgets that the scenario text asks for, types the keys and checks two things apart:
// whether Qt carried the operation out, and whether the tracker reported it.
void tst_Tracking::keyboardOperations()
{
    QFETCH(QString, scenario);
    QFETCH(bool, tracked);
    QFETCH(bool, acts);
    QFETCH(QString, key);
    m_manager->setTrackKeyboardOperations(tracked);

    // The kind of window matters: a push button becomes auto-default inside a QDialog and then
    // answers Return, but not in a plain window. That is why the row with the plain window expects
    // no action.
    const bool inDialog = scenario.contains(QLatin1String("dialog"));
    std::unique_ptr<QWidget> window(inDialog ? new QDialog : new QWidget);
    auto *layout = new QVBoxLayout(window.get());
    QWidget *focus = nullptr;
    // Filled by the branch that is taken and called later, once the window is active and the focus
    // is set. "keys" types, "acted" tells whether the control changed.
    std::function<void()> keys;
    std::function<bool()> acted;

    if (scenario.contains(QLatin1String("button")) || scenario.contains(QLatin1String("check box"))) {
        QAbstractButton *button = nullptr;
        if (scenario.startsWith(QLatin1String("check box")))
            button = new QCheckBox(QStringLiteral("Remember"));
        else
            button = new QPushButton(scenario.startsWith(QLatin1String("auto-default")) ? QStringLiteral("Apply")
                                                                                        : QStringLiteral("OK"));
        auto *clicked = new QSignalSpy(button, &QAbstractButton::clicked);
        // The button owns the spy, so the spy lives as long as the lambda that reads it can be
        // called and goes away with the window.
        clicked->setParent(button);
        // Exactly one click counts: a key that clicked twice would fail as surely as one that did
        // nothing.
        acted = [clicked] {
            return clicked->count() == 1;
        };
        focus = button;
        // The focus goes to the line edit and not to the button. Return typed there has to travel
        // up to the dialog, which clicks its default button.
        if (scenario.contains(QLatin1String("line edit"))) {
            auto *edit = new QLineEdit;
            layout->addWidget(edit);
            static_cast<QPushButton *>(button)->setDefault(true);
            focus = edit;
        }
        layout->addWidget(button);
        // Rows that do not end in "Space" use Return, including the one that says "Enter".
        const Qt::Key pressed = scenario.endsWith(QLatin1String("Space")) ? Qt::Key_Space : Qt::Key_Return;
        // Holds "focus" by reference. That is valid because the function calls the lambda before
        // it returns.
        keys = [&focus, pressed] {
            type(focus, pressed);
        };
    } else if (scenario.contains(QLatin1String("combo box"))) {
        auto *combo = new QComboBox;
        combo->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        combo->setEditable(scenario.startsWith(QLatin1String("editable")));
        layout->addWidget(combo);
        focus = combo;
        // The box starts at "A", index 0. Typing in an editable box changes its text but not this
        // index, so that row counts as not acted and must not be reported.
        acted = [combo] {
            return combo->currentIndex() != 0;
        };
        if (scenario.endsWith(QLatin1String("Down"))) {
            keys = [combo] {
                type(combo, Qt::Key_Down);
            };
        } else if (scenario.endsWith(QLatin1String("letter"))) {
            keys = [combo] {
                type(combo, Qt::Key_C);
            };
        } else if (scenario.endsWith(QLatin1String("typing"))) {
            keys = [combo] {
                type(combo, Qt::Key_X);
                type(combo, Qt::Key_Y);
            };
        } else {
            keys = [combo] {
                type(combo, Qt::Key_F4);
                // With the list open the keys belong to its view: Down moves from "A" to "B", and
                // Return chooses it.
                QAbstractItemView *list = combo->view();
                // On failure this macro leaves the lambda only, not the test. The index then stays
                // at 0 and the comparison after keys() fails instead.
                QTRY_VERIFY(list->isVisible());
                type(list, Qt::Key_Down);
                type(list, Qt::Key_Return);
            };
        }
    } else {
        QTabBar *bar = nullptr;
        if (scenario.startsWith(QLatin1String("tab widget"))) {
            auto *tabs = new QTabWidget;
            auto *edit = new QLineEdit;
            tabs->addTab(edit, QStringLiteral("One"));
            tabs->addTab(new QLineEdit, QStringLiteral("Two"));
            layout->addWidget(tabs);
            bar = tabs->tabBar();
            // The focus is inside the first page, so Ctrl+Tab must pass from the line edit up to
            // the tab widget. The report names the QTabBar inside it, as a mouse click on the tab
            // would.
            focus = edit;
            keys = [edit] {
                type(edit, Qt::Key_Tab, Qt::ControlModifier);
            };
        } else {
            bar = new QTabBar;
            bar->addTab(QStringLiteral("One"));
            bar->addTab(QStringLiteral("Two"));
            layout->addWidget(bar);
            focus = bar;
            keys = [bar] {
                type(bar, Qt::Key_Right);
            };
        }
        acted = [bar] {
            return bar->currentIndex() == 1;
        };
    }

    QVERIFY(TrvTest::showActive(window.get()));
    focus->setFocus();
    // The focus may arrive a little after the activation. Keys typed before that would test a
    // different widget.
    QTRY_COMPARE(QApplication::focusWidget(), focus);
    const QDateTime beforeKeys = QDateTime::currentDateTime();
    keys();
    // Checked with tracking off as well, so a key that Qt ignored is not mistaken for a missing
    // report.
    QCOMPARE(acted(), acts);

    // Nothing may be reported when tracking is off or when the key did not change anything.
    if (!tracked || !acts) {
        QCOMPARE(m_spy->count(), 0);
        return;
    }
    QCOMPARE(m_spy->count(), 1);
    const Report r = report(0);
    QCOMPARE(r.key, key);
    QVERIFY(r.begin >= beforeKeys && r.begin <= r.end);
}

// A key that changes nothing leaves no operation behind that a later change by the program
// would complete in the user's name.
void tst_Tracking::keyThatChangesNothingLeavesNoEntry_data()
{
    // The flag chooses the combo box or the tab bar. The key is carried as an int and turned back
    // into Qt::Key by the test.
    QTest::addColumn<bool>("comboBox");
    QTest::addColumn<int>("key");
    QTest::newRow("combo box, Escape") << true << int(Qt::Key_Escape);
    QTest::newRow("combo box, Tab to the next widget") << true << int(Qt::Key_Tab);
    QTest::newRow("tab bar, Up") << false << int(Qt::Key_Up);
}

// Types the key with tracking on, then changes the index from code. An entry left by the key would
// be completed by that change and show up as a report.
void tst_Tracking::keyThatChangesNothingLeavesNoEntry()
{
    QFETCH(bool, comboBox);
    QFETCH(int, key);
    m_manager->setTrackKeyboardOperations(true);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("A"), QStringLiteral("B")});
    auto *bar = new QTabBar;
    bar->addTab(QStringLiteral("One"));
    bar->addTab(QStringLiteral("Two"));
    layout->addWidget(combo);
    layout->addWidget(bar);
    QVERIFY(TrvTest::showActive(&window));
    QWidget *control = comboBox ? static_cast<QWidget *>(combo) : bar;
    control->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), control);

    type(control, Qt::Key(key));
    // Makes sure the key really changed nothing. Both indexes are at 0, so setting one to 1 below
    // is a true change that emits its signal.
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(bar->currentIndex(), 0);
    if (comboBox)
        combo->setCurrentIndex(1);
    else
        bar->setCurrentIndex(1);
    QCOMPARE(m_spy->count(), 0);
}

// The service hands the configuration's flag to its tracker.
void tst_Tracking::keyboardFlagFromConfiguration()
{
    TrvTest::DataLocation data;
    // The flag travels as text in the configuration file, and the test never calls
    // setTrackKeyboardOperations itself.
    TRVOperationMessageService service(TrvTest::writeConfig(
            QCoreApplication::applicationDirPath(), {{QStringLiteral("TrackKeyboardOperations"), QStringLiteral("true")}}));
    service.setUserContext(data.userContext());
    // The tracker reports only what a loaded policy can match.
    data.addPolicy(QStringLiteral("p0"),
                   TrvTest::makePolicy(QStringLiteral("m0"), QStringLiteral("%--QPushButton-OK"), QStringLiteral("K0")));
    // Loaded before tracking starts here; reloadWidensTheReports covers the opposite order.
    service.loadMessages();
    service.startTracking();
    QVERIFY(service.tracker());
    // Spies on the service's tracker. The fixture's own one also sees the button, but its keyboard
    // flag was not set by this configuration.
    QSignalSpy reports(service.tracker(), &TRVControlManger::sendUserActionLog);

    QWidget window;
    auto *button = new QPushButton(QStringLiteral("OK"), &window);
    QVERIFY(TrvTest::showActive(&window));
    button->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), button);
    type(button, Qt::Key_Space);
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.at(0).at(2).toString(), QStringLiteral("--QPushButton-OK"));
}

// With policies loaded, an operation is reported only when its key can match one of them:
// a key left out would have matched neither exactly nor through the wildcard.
void tst_Tracking::onlyKeysThatCanMatchAreBuilt_data()
{
    // The describe is the policy's side, with "%" standing for the beginning of a key. Window and
    // text are the operation's side.
    QTest::addColumn<QString>("describe");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<bool>("matches");

    QTest::newRow("exact") << "Budget--QPushButton-OK"
                           << "Budget"
                           << "OK" << true << true;
    QTest::newRow("wildcard") << "%--QPushButton-OK"
                              << "Budget"
                              << "OK" << true << true;
    // The "%" stands for just "A" here: the key is "A-B--QPushButton-OK", so the key cannot simply
    // be split at its first dash.
    QTest::newRow("dash in the window name") << "%-B--QPushButton-OK"
                                             << "A-B"
                                             << "OK" << true << true;
    QTest::newRow("dash in the text") << "%--QPushButton-Save-As"
                                      << "Budget"
                                      << "Save-As" << true << true;
    // Behind the C++ escapes the policy holds two backslashes before each quote, the same form
    // that escapeText() gives the label.
    QTest::newRow("escaped quote") << "%--QPushButton-Say \\\\\"hi\\\\\""
                                   << "Budget"
                                   << "Say \"hi\"" << true << true;
    QTest::newRow("other text") << "%--QPushButton-Cancel"
                                << "Budget"
                                << "OK" << false << false;
    QTest::newRow("other class") << "%--QToolButton-OK"
                                 << "Budget"
                                 << "OK" << false << false;
    // "XOK" ends with the button's text "OK". A comparison of endings that forgot the dash before
    // the text would let it through.
    QTest::newRow("text only ends the same") << "%--QPushButton-XOK"
                                             << "Budget"
                                             << "OK" << false << false;
    QTest::newRow("text begins the key's text") << "%--QPushButton-OK-Cancel"
                                                << "Budget"
                                                << "OK" << false << false;
    QTest::newRow("other window") << "Other--QPushButton-OK"
                                  << "Budget"
                                  << "OK" << true << false;
}

// Two trackers see the same click: the service's, which filters by the loaded policy, and the
// fixture's, which does not. The second one supplies the full key, so the test can prove that a
// filtered operation would not have matched either.
void tst_Tracking::onlyKeysThatCanMatchAreBuilt()
{
    QFETCH(QString, describe);
    QFETCH(QString, window);
    QFETCH(QString, text);
    QFETCH(bool, reported);
    QFETCH(bool, matches);

    TrvTest::DataLocation data;
    TRVOperationMessageService service(TrvTest::writeConfig(QCoreApplication::applicationDirPath(), {}));
    service.setUserContext(data.userContext());
    data.addPolicy(QStringLiteral("p0"), TrvTest::makePolicy(QStringLiteral("m0"), describe, QStringLiteral("K0")));
    service.loadMessages();
    // Guards the rows that expect no report: with no policy loaded they would pass for the wrong
    // reason.
    QCOMPARE(service.fncodes().size(), 1);
    service.startTracking();
    QSignalSpy reports(service.tracker(), &TRVControlManger::sendUserActionLog);

    WorkWindow work(window);
    auto *button = new QPushButton(text, &work);
    QVERIFY(TrvTest::showActive(&work));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(reports.count(), reported ? 1 : 0);

    // What was left out could not have matched (the fixture's own tracker reports everything).
    QCOMPARE(m_spy->count(), 1);
    const QString key = report(0).key;
    QString fncode;
    // "other window" is reported: the tail alone cannot tell, and the service finds no match.
    QCOMPARE(TRVPolicyRules::matchOperation(service.fncodes(), key, fncode) != TRVPolicyRules::Match::None, matches);
    // A report that passes the filter must carry the same key as the unfiltered one.
    if (reported)
        QCOMPARE(reports.at(0).at(2).toString(), key);
}

// The tracker learns the keys of every load: a policy added later is matched at once.
void tst_Tracking::reloadWidensTheReports()
{
    TrvTest::DataLocation data;
    TRVOperationMessageService service(TrvTest::writeConfig(QCoreApplication::applicationDirPath(), {}));
    service.setUserContext(data.userContext());
    // Starts tracking before the first load, which finds no policies. After that load the tracker
    // reports nothing, unlike the fixture's, which never received a load.
    service.startTracking();
    service.loadMessages();
    // The spy stays on this one tracker object, so a report after the second load proves that the
    // load updated the running tracker and did not replace it.
    QSignalSpy reports(service.tracker(), &TRVControlManger::sendUserActionLog);

    QWidget window;
    auto *button = new QPushButton(QStringLiteral("OK"), &window);
    QVERIFY(TrvTest::showActive(&window));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(reports.count(), 0);

    data.addPolicy(QStringLiteral("p0"),
                   TrvTest::makePolicy(QStringLiteral("m0"), QStringLiteral("%--QPushButton-OK"), QStringLiteral("K0")));
    service.loadMessages();
    // The button was not shown again in between: the widget known since the first show is matched
    // by the new policy.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.at(0).at(2).toString(), QStringLiteral("--QPushButton-OK"));
}

// sendEvent() delivers before it returns and does not take ownership, so the event can live on the
// stack and the tests can check the reports in the next line.
static void sendHostEvent(QObject *receiver, QEvent::Type type)
{
    QEvent event(type);
    QCoreApplication::sendEvent(receiver, &event);
}

// Goes through the pairing of begin and end: an end without a begin gives nothing, a begin alone
// gives nothing, and the two together give one report.
void tst_Tracking::customControlEvents()
{
    QWidget window;
    auto *control = new CustomControl(QStringLiteral("Quantity"), &window);
    window.show();

    sendHostEvent(control, TRV::CustomOperationEndEvent);
    QCOMPARE(m_spy->count(), 0);

    sendHostEvent(control, TRV::CustomOperationBeginEvent);
    QCOMPARE(m_spy->count(), 0);
    sendHostEvent(control, TRV::CustomOperationEndEvent);
    QCOMPARE(m_spy->count(), 1);
    QCOMPARE(report(0).key, QStringLiteral("--CustomControl-Quantity"));

    // Two begins, one end: one report, from the later begin.
    sendHostEvent(control, TRV::CustomOperationBeginEvent);
    // Separates the two begins in time, so the report shows which of them it used.
    QTest::qWait(30);
    const QDateTime beforeSecondBegin = QDateTime::currentDateTime();
    sendHostEvent(control, TRV::CustomOperationBeginEvent);
    sendHostEvent(control, TRV::CustomOperationEndEvent);
    QCOMPARE(m_spy->count(), 2);
    QVERIFY(report(1).begin >= beforeSecondBegin);

    // An end on another object does not complete the entry on top.
    auto *other = new CustomControl(QStringLiteral("Price"), &window);
    // A child created after its parent was shown stays hidden, and it is the show that makes the
    // tracker watch it.
    other->show();
    sendHostEvent(other, TRV::CustomOperationEndEvent);
    QCOMPARE(m_spy->count(), 2);
}

// One object can be watched by several wrappers at once, and each reports its own kind of
// operation without adding one for the other.
void tst_Tracking::buttonThatIsCustomControlReportsBoth()
{
    QWidget window;
    auto *button = new CustomButton(QStringLiteral("OK"), &window);
    window.show();

    QCOMPARE(clickAndTakeKey(button), QStringLiteral("--CustomButton-OK"));
    m_spy->clear();
    sendHostEvent(button, TRV::CustomOperationBeginEvent);
    sendHostEvent(button, TRV::CustomOperationEndEvent);
    QCOMPARE(m_spy->count(), 1);
    QCOMPARE(report(0).key, QStringLiteral("--CustomButton-Cell"));

    QVERIFY(wrapper("TRVButtonControl")->controls().contains(button));
    // This wrapper also lists plain widgets, since any widget can hold actions; a window appears
    // in it in widgetShownAgainIsWatchedOnce.
    QVERIFY(wrapper("TRVActionControl")->controls().contains(button));
    QVERIFY(wrapper("TRVBaseControl")->controls().contains(button)); // the custom-control wrapper
    QVERIFY(!wrapper("TRVComboBoxControl")->controls().contains(button));
}

// A backslash is doubled and a quote gets two backslashes in front. A backslash followed by a
// quote thus grows from 2 characters to 5. Dashes, bars and place markers stay as they are,
// although dashes also separate the parts of a key.
void tst_Tracking::keyEscaping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    // Single characters joined together keep the rows readable; as literals each backslash would
    // have to be written twice.
    const QChar bs = QLatin1Char('\\');
    const QChar q = QLatin1Char('"');
    QTest::newRow("quote") << (QStringLiteral("a") + q + QStringLiteral("b"))
                           << (QStringLiteral("a") + bs + bs + q + QStringLiteral("b"));
    QTest::newRow("backslash") << QString(bs) << (QString(bs) + bs);
    QTest::newRow("path") << QStringLiteral("C:\\temp") << QStringLiteral("C:\\\\temp");
    QTest::newRow("backslash then quote") << (QString(bs) + q) << (QString(bs) + bs + bs + bs + q);
    QTest::newRow("quoted") << (q + QStringLiteral("x") + q) << (QString(bs) + bs + q + QStringLiteral("x") + bs + bs + q);
    QTest::newRow("dash") << QStringLiteral("Sheet-1") << QStringLiteral("Sheet-1");
    QTest::newRow("bar") << QStringLiteral("a|b") << QStringLiteral("a|b");
    QTest::newRow("place markers") << QStringLiteral("%1 of %2") << QStringLiteral("%1 of %2");
    QTest::newRow("empty") << QString() << QString();
}

// Checks the function by itself and then through a real click, which proves that the key is built
// with it. The empty text leaves a key that ends in its dash, "--QPushButton-".
void tst_Tracking::keyEscaping()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(TRVBaseControl::escapeText(text), escaped);

    QWidget window;
    auto *button = new QPushButton(text, &window);
    window.show();
    QCOMPARE(clickAndTakeKey(button), QStringLiteral("--QPushButton-") + escaped);
}

// Follows one name through its life: set when a work window is activated, kept while plain windows
// are used, and cleared by the release event or by the window's destruction.
void tst_Tracking::windowNameFollowsWorkWindow()
{
    // On the heap, because the test destroys the window halfway and goes on using the tracker.
    auto work = std::make_unique<WorkWindow>(QStringLiteral("Budget"));
    auto *workButton = new QPushButton(QStringLiteral("OK"), work.get());
    QWidget plain;
    auto *plainButton = new QPushButton(QStringLiteral("Plain"), &plain);
    plain.move(400, 0);

    plain.show();
    work->show();
    QCOMPARE(clickAndTakeKey(workButton), QStringLiteral("--QPushButton-OK")); // shown, never activated

    QVERIFY(TrvTest::showActive(work.get()));
    // The name comes with the activation, and the button in the plain window takes it over below:
    // it belongs to the tracker, not to the window that is clicked.
    QCOMPARE(clickAndTakeKey(workButton), QStringLiteral("Budget--QPushButton-OK"));

    // A plain window does not replace it.
    QVERIFY(TrvTest::showActive(&plain));
    QCOMPARE(clickAndTakeKey(plainButton), QStringLiteral("Budget--QPushButton-Plain"));

    // Released only by the event sent to it.
    sendHostEvent(&plain, TRV::CurWidReleaseEvent);
    // The event went to a window that did not set the name, so "Budget" stays.
    QCOMPARE(clickAndTakeKey(plainButton), QStringLiteral("Budget--QPushButton-Plain"));
    sendHostEvent(work.get(), TRV::CurWidReleaseEvent);
    QCOMPARE(clickAndTakeKey(plainButton), QStringLiteral("--QPushButton-Plain"));

    // Another work window takes over; destroying it clears the name.
    QVERIFY(TrvTest::showActive(work.get()));
    QCOMPARE(clickAndTakeKey(plainButton), QStringLiteral("Budget--QPushButton-Plain"));
    auto ledger = std::make_unique<WorkWindow>(QStringLiteral("Ledger"));
    ledger->move(0, 400);
    QVERIFY(TrvTest::showActive(ledger.get()));
    QCOMPARE(clickAndTakeKey(plainButton), QStringLiteral("Ledger--QPushButton-Plain"));
    // The name becomes empty and does not fall back to "Budget", though that window still exists.
    ledger.reset();
    QCOMPARE(clickAndTakeKey(plainButton), QStringLiteral("--QPushButton-Plain"));

    // Released first, then destroyed: nothing left to clear.
    QVERIFY(TrvTest::showActive(work.get()));
    sendHostEvent(work.get(), TRV::CurWidReleaseEvent);
    // The name was released one line earlier. Destroying the window afterwards must neither bring
    // it back nor touch a window that is gone.
    work.reset();
    QCOMPARE(clickAndTakeKey(plainButton), QStringLiteral("--QPushButton-Plain"));
    QCOMPARE(m_manager->currentWidgetName(), QString());
}

// Guards the way the key is put together. With chained arg() calls, the "%1" inside the window
// name would be replaced by the next argument.
void tst_Tracking::placeMarkerInWindowNameStays()
{
    WorkWindow work(QStringLiteral("x%1y"));
    auto *button = new QPushButton(QStringLiteral("%2"), &work);
    QVERIFY(TrvTest::showActive(&work));
    QCOMPARE(clickAndTakeKey(button), QStringLiteral("x%1y--QPushButton-%2"));
}

void tst_Tracking::formName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("form");
    // A path lists class names from the top window down to the object, joined by bars. An empty
    // form means that none was recognised.
    auto row = [](const char *name, const char *path, const char *form) {
        QTest::newRow(name) << QString::fromLatin1(path) << QString::fromLatin1(form);
    };
    // A listed class counts only with a bar on both sides. On top it has none before it and as the
    // object itself none after it, so the next two rows answer nothing.
    row("table class inside", "QMainWindow|TRVOptionDialog|QWidget|QPushButton", "TRVOptionDialog");
    row("table class on top", "TRVOptionDialog|QPushButton", "");
    row("table class is the object", "QMainWindow|QWidget|TRVOptionDialog", "");
    row("nothing known", "QMainWindow|QPushButton", "");
    row("object alone", "QPushButton", "");
    row("empty path", "", "");
    // The bar in front must come right before the name, so "XTRVOptionDialog" is not taken for
    // "TRVOptionDialog".
    row("longer class name", "QMainWindow|XTRVOptionDialog|QPushButton", "");
    // The order of the list wins over the position in the path: TRVOptionDialog is listed before
    // TRVQueryForm and is chosen although it comes later here.
    row("table order decides", "QMainWindow|TRVQueryForm|TRVOptionDialog|QPushButton", "TRVOptionDialog");
    row("unified dock tree", "QMainWindow|TRVUnifiedQssDockTreeWidget|QTreeView", "TRVUnifiedQssDockTreeWidget");
    row("title dialog", "QMainWindow|TRVCustomTitleDialog|PriceForm|QComboBox", "PriceForm");
    // The last title marker decides. Frames and dialogs are treated alike in this, as the two rows
    // below show.
    row("innermost title frame", "QMainWindow|TRVCustomTitleFrame|A|TRVCustomTitleFrame|B|QPushButton", "B");
    row("frame inside dialog", "QMainWindow|TRVCustomTitleDialog|A|TRVCustomTitleFrame|B|QPushButton", "B");
    row("dialog inside frame", "QMainWindow|TRVCustomTitleFrame|A|TRVCustomTitleDialog|B|QPushButton", "B");
    // A title marker goes before the list: PriceForm is answered even though a listed class
    // follows it.
    row("title frame over table", "QMainWindow|TRVCustomTitleFrame|PriceForm|TRVOptionDialog|QPushButton", "PriceForm");
    row("marker ends a longer name", "QMainWindow|MyTRVCustomTitleFrame|PriceForm|QPushButton", "QMainWindow");
    // The last marker is the object itself and has nothing behind it. The "A" after the earlier
    // frame is not used instead.
    row("title frame is the object", "QMainWindow|TRVCustomTitleFrame|A|TRVCustomTitleFrame", "");
    row("title frame on top", "TRVCustomTitleFrame|PriceForm|QPushButton", "PriceForm");
    // With nothing behind the marker the list is still consulted, and it finds TRVOptionDialog.
    row("title frame without bar", "QMainWindow|TRVOptionDialog|TRVCustomTitleFrame", "TRVOptionDialog");

    // Every table class, as an inner element.
    const char *const forms[] = {"TRVCustomNewBidWizardForm", "TRVNewJobWizardForm",         "TRVNewProjWizardFrame",
                                 "TRVOptionDialog",           "TRVQssDockTreeWidget",        "TRVQueryForm",
                                 "TRVSaveFileDialog",         "TRVUnifiedQssDockTreeWidget", "DNMJobSelectFromTRVDlg",
                                 "DNMPeriodSelectDlg",        "Qtitan::RibbonBar",           "Qtitan::RibbonStatusBar"};
    for (const char *form : forms) {
        // Twelve names, each placed between two bars, so a name dropped from the list fails under
        // its own row.
        const QString name = QString::fromLatin1(form);
        QTest::newRow(form) << (QStringLiteral("QMainWindow|") + name + QStringLiteral("|QToolButton")) << name;
    }
}

// Works on the text alone, without widgets. formNameOfRealWidgets covers the step from a widget to
// its path.
void tst_Tracking::formName()
{
    QFETCH(QString, path);
    QFETCH(QString, form);
    QCOMPARE(m_manager->formName(path), form);
}

// Follows a form name from real parents to the key, once through the list and once through a title
// frame.
void tst_Tracking::formNameOfRealWidgets()
{
    QMainWindow mainWindow;
    auto *dialog = new TRVOptionDialog(&mainWindow);
    mainWindow.setCentralWidget(dialog);
    auto *inner = new QWidget(dialog);
    auto *button = new QPushButton(QStringLiteral("OK"), inner);
    // The layout installs itself on the widget given as its parent, which then owns it, so the
    // pointer need not be kept.
    new QVBoxLayout(inner);
    inner->layout()->addWidget(button);
    mainWindow.show();

    TRVBaseControl *buttons = wrapper("TRVButtonControl");
    QCOMPARE(buttons->classNamePath(button), QStringLiteral("QMainWindow|TRVOptionDialog|QWidget|QPushButton"));
    // The window name before the first dash is empty. The form stands between the first and the
    // second dash, the place that is empty in "--QPushButton-OK".
    const QString key = QStringLiteral("-TRVOptionDialog-QPushButton-OK");
    QCOMPARE(clickAndTakeKey(button), key);
    QVERIFY(m_manager->allOperationKeys().contains(key));
    // The way back from a key to its widget.
    QCOMPARE(m_manager->controlByKey(key), button);

    // The parents give the path QWidget, TRVCustomTitleFrame, PriceForm, QComboBox, so the class
    // behind the frame is the form.
    QWidget top;
    auto *frame = new TRVCustomTitleFrame(&top);
    auto *form = new PriceForm(frame);
    auto *combo = new QComboBox(form);
    combo->addItems({QStringLiteral("A"), QStringLiteral("B")});
    top.show();
    // Drops the report of the button click above, which would otherwise be counted with the combo
    // box's.
    m_spy->clear();
    QTest::mouseClick(combo, Qt::LeftButton);
    combo->hidePopup();
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(m_spy->count(), 1);
    QCOMPARE(report(0).key, QStringLiteral("-PriceForm-QComboBox-B"));
}

// Watching starts on show, so a widget that is shown repeatedly must be recognised as known. A
// second connection would give two reports for one click.
void tst_Tracking::widgetShownAgainIsWatchedOnce()
{
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("OK"), &window);
    window.show();
    window.show();
    window.hide();
    window.show();
    button->hide();
    button->show();

    QCOMPARE(wrapper("TRVButtonControl")->controls().count(button), 1);
    // The window itself is in this wrapper's list, and it too was shown more than once.
    QCOMPARE(wrapper("TRVActionControl")->controls().count(&window), 1);
    QCOMPARE(m_manager->allOperationKeys(), QStringList{QStringLiteral("--QPushButton-OK")});
    // Connected once: one click, one report.
    QCOMPARE(clickAndTakeKey(button), QStringLiteral("--QPushButton-OK"));
}

// Deletes many watched widgets in a scattered pattern and checks that the list keeps the survivors
// in order, without a trace of the deleted ones.
void tst_Tracking::deletedWidgetsLeaveNoEntry()
{
    TRVBaseControl *buttons = wrapper("TRVButtonControl");
    TRVBaseControl *widgets = wrapper("TRVActionControl");
    auto window = std::make_unique<QWidget>();
    QList<QPushButton *> all;
    for (int i = 0; i < 300; ++i)
        all.append(new QPushButton(QStringLiteral("B%1").arg(i), window.get()));
    window->show();
    QCOMPARE(buttons->controls().size(), all.size());

    // Enough deletions, scattered, that the list is swept in between.
    QList<QObject *> kept;
    QStringList keptKeys;
    for (int i = 0; i < all.size(); ++i) {
        // Deletes the first 100 and after them each multiple of 3. Of 300 buttons 134 remain,
        // beginning with B100, B101, B103.
        if (i % 3 == 0 || i < 100) {
            delete all.at(i);
            continue;
        }
        kept.append(all.at(i));
        keptKeys.append(QStringLiteral("--QPushButton-B%1").arg(i));
    }
    QCOMPARE(buttons->controls(), kept);
    QCOMPARE(m_manager->allOperationKeys(), keptKeys);
    // B3 was among the first 100, so its key must find nothing, while B101 is the second survivor,
    // kept.at(1).
    QCOMPARE(m_manager->controlByKey(QStringLiteral("--QPushButton-B3")), nullptr);
    QCOMPARE(m_manager->controlByKey(QStringLiteral("--QPushButton-B101")), kept.at(1));

    // New widgets go to the end, and the survivors still report.
    auto *late = new QPushButton(QStringLiteral("Late"), window.get());
    // The window is visible already, so the new button needs a show of its own to be discovered.
    late->show();
    kept.append(late);
    QCOMPARE(buttons->controls(), kept);
    QCOMPARE(clickAndTakeKey(static_cast<QWidget *>(kept.at(5))), keptKeys.at(5));
    QCOMPARE(clickAndTakeKey(late), QStringLiteral("--QPushButton-Late"));

    // The address is kept for a comparison only. After the reset it must not be dereferenced.
    QObject *windowObject = window.get();
    window.reset();
    QVERIFY(buttons->controls().isEmpty());
    QVERIFY(!widgets->controls().contains(windowObject));
    QVERIFY(widgets->controls().isEmpty());
    QVERIFY(m_manager->allOperationKeys().isEmpty());
}

// Destroys the tracker while the widgets it watched live on: clicks, changes, showing and deleting
// must go on without reaching into it.
void tst_Tracking::managerDeletedBeforeWidgets()
{
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("OK"), &window);
    auto *combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("A"), QStringLiteral("B")});
    window.show();
    // Proves that the button was watched; without this the rest would say nothing about letting go
    // of it.
    QVERIFY(wrapper("TRVButtonControl")->controls().contains(button));

    // m_manager and m_spy are null from here on, so the test must not use them again. QtTest calls
    // cleanup() once more afterwards, without effect.
    cleanup();
    // The widgets outlive the tracker and go on working without it.
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QTest::mouseClick(combo, Qt::LeftButton);
    combo->hidePopup();
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentIndex(), 1);
    // Showing again is what made the tracker look at the widgets, and deleting one is what made it
    // drop an entry. Both now happen with no tracker.
    window.hide();
    window.show();
    delete button;
}

TRV_TEST_MAIN(tst_Tracking)
#include "tst_tracking.moc"
