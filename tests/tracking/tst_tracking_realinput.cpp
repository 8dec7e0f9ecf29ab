// Every tracked kind of operation done as a user does it: through the X server's own pointer and
// keyboard (XTest), so that grabs, popups and the focus of the window system take part.
#include "IMRVCustomControl.h"
#include "TRVControlManger.h"
#include "TRVHostEvents.h"

#include "ActiveWindow.h"
#include "RealInput.h"
#include "TrackedKeys.h"
#include "TestEnvironment.h"

#include <QtTest/QtTest>
#include <QAction>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionComboBox>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>

using TrvTest::RealInput;

namespace {

// A host control that announces its operations as the host does: begin at the press, end at the release.
class CustomControl : public QWidget, public IMRVCustomControl
{
    Q_OBJECT
    Q_INTERFACES(IMRVCustomControl)

public:
    using QWidget::QWidget;
    QString customText() const override { return QStringLiteral("Quantity"); }
    QSize sizeHint() const override { return QSize(120, 40); }

protected:
    void mousePressEvent(QMouseEvent *) override { send(TRV::CustomOperationBeginEvent); }
    void mouseReleaseEvent(QMouseEvent *) override { send(TRV::CustomOperationEndEvent); }

private:
    void send(int type)
    {
        QEvent event(static_cast<QEvent::Type>(type));
        QCoreApplication::sendEvent(this, &event);
    }
};

// Qt's double-click interval also bounds how long an open combo box list ignores releases; set
// for one test, so that the outcome depends on nothing the machine's load decides.
class DoubleClickInterval
{
public:
    explicit DoubleClickInterval(int ms)
        : m_previous(QApplication::doubleClickInterval())
    {
        QApplication::setDoubleClickInterval(ms);
    }
    ~DoubleClickInterval() { QApplication::setDoubleClickInterval(m_previous); }
    int ms() const { return QApplication::doubleClickInterval(); }

private:
    int m_previous;
};

} // namespace

class tst_TrackingRealInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void button();
    void comboBoxByMouse_data();
    void comboBoxByMouse();
    void comboBoxCurrentItemAgainReportsNothing();
    void comboBoxByKeys_data();
    void comboBoxByKeys();
    void tabBar();
    void toolButton();
    void menuAction();
    void customControl();

private:
    //! A window at a known place with \a content above the marker button, shown, active and exposed.
    void showHost(QWidget *content);
    //! Clicks the marker button and waits for its report: every report of the input before it is in.
    void settle() { QVERIFY(m_keys->settle(m_input, m_marker)); }
    QStringList keys() const { return m_keys->keys(); }
    static QStringList withMarker(const QStringList &keys) { return TrvTest::TrackedKeys::withMarker(keys); }

    RealInput m_input;
    std::unique_ptr<TRVControlManger> m_manager;
    std::unique_ptr<TrvTest::TrackedKeys> m_keys;
    std::unique_ptr<QWidget> m_window;
    QPushButton *m_marker = nullptr;
};

void tst_TrackingRealInput::initTestCase()
{
    QVERIFY2(m_input.problem().isEmpty(), qPrintable(m_input.problem()));
}

void tst_TrackingRealInput::init()
{
    m_manager = std::make_unique<TRVControlManger>();
    m_manager->init();
    m_keys = std::make_unique<TrvTest::TrackedKeys>(m_manager.get());
}

void tst_TrackingRealInput::cleanup()
{
    m_window.reset();
    m_marker = nullptr;
    m_keys.reset();
    m_manager.reset();
}

void tst_TrackingRealInput::showHost(QWidget *content)
{
    if (!m_window)
        m_window = std::make_unique<QWidget>();
    auto *mainWindow = qobject_cast<QMainWindow *>(m_window.get());
    auto *layout = new QVBoxLayout(mainWindow ? mainWindow->centralWidget() : m_window.get());
    layout->addWidget(content);
    m_marker = new QPushButton(QStringLiteral("Marker"));
    layout->addWidget(m_marker);
    m_window->setGeometry(100, 100, 400, 300);
    QVERIFY(TrvTest::showActive(m_window.get()));
    QVERIFY(RealInput::shown(content));
}

void tst_TrackingRealInput::button()
{
    auto *button = new QPushButton(QStringLiteral("OK"));
    QSignalSpy clicked(button, &QPushButton::clicked);
    showHost(button);

    m_input.click(button);
    QTRY_COMPARE(clicked.count(), 1);
    settle();
    QCOMPARE(keys(), withMarker({QStringLiteral("--QPushButton-OK")}));
}

void tst_TrackingRealInput::comboBoxByMouse_data()
{
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("drag");
    QTest::addColumn<bool>("keysTracked");
    for (const bool keysTracked : {false, true}) {
        const char *keys = keysTracked ? "keys tracked" : "keys not tracked";
        QTest::addRow("plain: click, then click the item / %s", keys) << false << false << keysTracked;
        QTest::addRow("plain: press, drag to the item, release / %s", keys) << false << true << keysTracked;
        QTest::addRow("editable: click the arrow, then the item / %s", keys) << true << false << keysTracked;
        QTest::addRow("editable: press the arrow, drag to the item, release / %s", keys) << true << true << keysTracked;
    }
}

// The press opens the list, which grabs the pointer: the release that chooses reaches the list,
// never the box.
void tst_TrackingRealInput::comboBoxByMouse()
{
    QFETCH(bool, editable);
    QFETCH(bool, drag);
    QFETCH(bool, keysTracked);
    m_manager->setTrackKeyboardOperations(keysTracked);
    // A click's own release must not choose: the list ignores releases for this long after it
    // opened. A drag chooses at its release, once that time is over.
    DoubleClickInterval interval(drag ? 100 : 10000);
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C-1")});
    combo->setEditable(editable);
    showHost(combo);
    QSignalSpy changed(combo, &QComboBox::currentTextChanged);

    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = editable;
    option.subControls = QStyle::SC_All;
    const QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
    // An editable box opens its list from the arrow only; the text part is a line edit.
    const QPoint opener = editable ? arrow.center() : QPoint(10, combo->height() / 2);
    m_input.moveTo(combo, opener);
    m_input.press();
    QAbstractItemView *list = combo->view();
    QTRY_VERIFY(list->isVisible());
    QVERIFY(RealInput::shown(list->viewport()));
    if (!drag)
        m_input.release();

    const QRect item = list->visualRect(list->model()->index(2, 0));
    m_input.moveTo(list->viewport(), item.center());
    if (drag) {
        QTRY_COMPARE(list->currentIndex().row(), 2); // the list follows the pointer
        QTest::qWait(interval.ms() + 50);            // keeps the press and the release apart, as a user's drag
        m_input.release();
    } else {
        m_input.press();
        m_input.release();
    }

    QTRY_COMPARE(combo->currentText(), QStringLiteral("C-1"));
    QTRY_VERIFY(!list->isVisible());
    settle();
    QCOMPARE(changed.count(), 1);
    // The new text, once, dash and all.
    QCOMPARE(keys(), withMarker({QStringLiteral("--QComboBox-C-1")}));
}

// Choosing the item that is already current changes nothing: nothing is reported, and nothing is
// left behind that a later change by the program would complete in the user's name.
void tst_TrackingRealInput::comboBoxCurrentItemAgainReportsNothing()
{
    DoubleClickInterval interval(10000);
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    combo->setMinimumWidth(200);
    showHost(combo);

    m_input.click(combo, QPoint(10, combo->height() / 2));
    QAbstractItemView *list = combo->view();
    QTRY_VERIFY(list->isVisible());
    QVERIFY(RealInput::shown(list->viewport()));
    // Away from the first click, which would otherwise make this one a double click.
    const QRect current = list->visualRect(list->model()->index(0, 0));
    m_input.click(list->viewport(), QPoint(list->viewport()->width() - 20, current.center().y()));
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(combo->currentIndex(), 0);

    combo->setCurrentIndex(1);
    settle();
    QCOMPARE(keys(), withMarker({}));
}

void tst_TrackingRealInput::comboBoxByKeys_data()
{
    QTest::addColumn<bool>("inList");
    QTest::addColumn<bool>("keysTracked");
    for (const bool keysTracked : {false, true}) {
        const char *keys = keysTracked ? "keys tracked" : "keys not tracked";
        QTest::addRow("Down on the box / %s", keys) << false << keysTracked;
        QTest::addRow("F4, Down and Return in the list / %s", keys) << true << keysTracked;
    }
}

void tst_TrackingRealInput::comboBoxByKeys()
{
    QFETCH(bool, inList);
    QFETCH(bool, keysTracked);
    m_manager->setTrackKeyboardOperations(keysTracked);
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    showHost(combo);
    combo->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), combo);

    if (inList) {
        m_input.keyClick(Qt::Key_F4);
        QTRY_VERIFY(combo->view()->isVisible());
        QVERIFY(RealInput::shown(combo->view()->viewport()));
        m_input.keyClick(Qt::Key_Down);
        QTRY_COMPARE(combo->view()->currentIndex().row(), 1);
        m_input.keyClick(Qt::Key_Return);
        QTRY_VERIFY(!combo->view()->isVisible());
    } else {
        m_input.keyClick(Qt::Key_Down);
    }
    QTRY_COMPARE(combo->currentText(), QStringLiteral("B"));
    settle();
    QCOMPARE(keys(), withMarker(keysTracked ? QStringList{QStringLiteral("--QComboBox-B")} : QStringList{}));
}

void tst_TrackingRealInput::tabBar()
{
    auto *bar = new QTabBar;
    bar->addTab(QStringLiteral("Sheet-1"));
    bar->addTab(QStringLiteral("Sheet-2"));
    showHost(bar);

    m_input.click(bar, bar->tabRect(0).center()); // the current tab: nothing changes
    QTest::qWait(RealInput::ClicksApartMs);       // two clicks, not a double click
    m_input.click(bar, bar->tabRect(1).center());
    QTRY_COMPARE(bar->currentIndex(), 1);
    settle();
    QCOMPARE(keys(), withMarker({QStringLiteral("--QTabBar-Sheet-2")}));
}

void tst_TrackingRealInput::toolButton()
{
    auto *bar = new QToolBar;
    QAction *print = bar->addAction(QStringLiteral("Print"));
    QSignalSpy triggered(print, &QAction::triggered);
    showHost(bar);
    QWidget *button = bar->widgetForAction(print);
    QVERIFY(qobject_cast<QToolButton *>(button));

    m_input.click(button);
    QTRY_COMPARE(triggered.count(), 1);
    settle();
    // The button's report; the action, triggered without its shortcut, reports nothing.
    QCOMPARE(keys(), withMarker({QStringLiteral("--QToolButton-Print")}));
}

// With the mouse from the menu, the action reports nothing; through its shortcut, once.
void tst_TrackingRealInput::menuAction()
{
    auto *mainWindow = new QMainWindow;
    m_window.reset(mainWindow);
    mainWindow->menuBar()->setNativeMenuBar(false);
    QMenu *file = mainWindow->menuBar()->addMenu(QStringLiteral("File"));
    QAction *save = file->addAction(QStringLiteral("Save"));
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    QSignalSpy triggered(save, &QAction::triggered);
    auto *central = new QWidget;
    mainWindow->setCentralWidget(central);
    showHost(new QWidget);
    QVERIFY(RealInput::shown(mainWindow->menuBar()));

    m_input.click(mainWindow->menuBar(), mainWindow->menuBar()->actionGeometry(file->menuAction()).center());
    QTRY_VERIFY(file->isVisible());
    QVERIFY(RealInput::shown(file));
    m_input.click(file, file->actionGeometry(save).center());
    QTRY_COMPARE(triggered.count(), 1);
    QTRY_VERIFY(!file->isVisible());
    settle();
    QCOMPARE(keys(), withMarker({}));

    m_keys->clear();
    QTRY_VERIFY(mainWindow->isActiveWindow());
    m_input.keyClick(Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(triggered.count(), 2);
    settle();
    QCOMPARE(keys(), withMarker({QStringLiteral("--QAction-Save")}));
}

void tst_TrackingRealInput::customControl()
{
    auto *control = new CustomControl;
    showHost(control);

    m_input.click(control);
    settle();
    QCOMPARE(keys(), withMarker({QStringLiteral("--CustomControl-Quantity")}));
}

TRV_TEST_MAIN(tst_TrackingRealInput)
#include "tst_tracking_realinput.moc"
