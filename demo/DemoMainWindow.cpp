/*
 * Builds the demo's work window: host controls on the left, the side panel on the right, menus
 * above. User actions call the library through the service or the optional control interface, and
 * most of them also emit hostEvent, which the constructor connects to the panel so that the host's
 * calls can be read there. Callbacks of a precise push come back the same way, after being
 * recorded in the window. The service is used without a null test and must outlive the window's
 * use of it; the control interface may be null, which disables its group of buttons.
 */
#include "DemoMainWindow.h"

#include "DemoSolutionForm.h"
#include "ITRVOperationMessageControl.h"
#include "ITRVOperationMessageService.h"
#include "SidePanel.h"
#include "TRVOptionDialog.h"
#include "TRVQueryForm.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QVBoxLayout>

// Most child widgets are created without a parent and get one when the build functions put them
// into a layout or the splitter. A new member that is placed nowhere would have no owner. The
// solution form is the exception, with the window as its parent from the start.
DemoMainWindow::DemoMainWindow(ITRVOperationMessageService *service, ITRVOperationMessageControl *control, QWidget *parent)
    : QMainWindow(parent)
    , m_service(service)
    , m_control(control)
    , m_panel(new SidePanel)
    , m_options(new TRVOptionDialog)
    , m_query(new TRVQueryForm)
    , m_pushButton(new QPushButton(QStringLiteral("Send precise push")))
    , m_quietButton(new QPushButton(QStringLiteral("Quiet")))
    , m_hostEventButton(new QPushButton(QStringLiteral("Open project")))
    , m_anchor(new QLabel)
    , m_solution(new DemoSolutionForm(this))
{
    setWindowTitle(tr("TRVOperationMessage demo host — work window \"Budget\""));
    auto *splitter = new QSplitter;
    splitter->addWidget(buildHostArea());
    splitter->addWidget(m_panel);
    // Extra width is shared two parts to the host area and three to the panel.
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    setCentralWidget(splitter);
    buildMenus();
    connect(m_pushButton, &QPushButton::clicked, this, &DemoMainWindow::sendPrecisePush);
    // Events emitted before this connection would not reach the panel, so the build functions
    // above only set things up.
    connect(this, &DemoMainWindow::hostEvent, m_panel, &SidePanel::addHostEvent);
    resize(1360, 860);
}

QWidget *DemoMainWindow::buildHostArea()
{
    auto *area = new QWidget;
    auto *layout = new QVBoxLayout(area);
    auto *intro = new QLabel(tr("<b>Try it:</b> every control below is watched by the library. The first click on "
                                "<i>Show image message</i> opens a popup; the side panel shows the operation key, the "
                                "matched fncode, the receipts reaching the message server and the log."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addWidget(m_options);
    layout->addWidget(m_query);

    auto *push = new QGroupBox(tr("Precise push"));
    auto *pushLayout = new QVBoxLayout(push);
    auto *pushHint = new QLabel(tr("Asks the library to fetch a push for project {1A2B-3C4D} from the pattern server "
                                   "and show it as a bubble beside the price panel."));
    pushHint->setWordWrap(true);
    pushLayout->addWidget(pushHint);
    pushLayout->addWidget(m_pushButton);
    // This label doubles as the anchor handed to showPrecisePush().
    m_anchor->setText(tr("Price index panel (the bubble's anchor)"));
    m_anchor->setFrameShape(QFrame::StyledPanel);
    m_anchor->setMinimumHeight(40);
    m_anchor->setAlignment(Qt::AlignCenter);
    pushLayout->addWidget(m_anchor);
    layout->addWidget(push);
    layout->addWidget(buildHostControl());
    layout->addStretch();
    return area;
}

QWidget *DemoMainWindow::buildHostControl()
{
    auto *box = new QGroupBox(tr("Host control"));
    auto *boxLayout = new QVBoxLayout(box);
    auto *hint = new QLabel(tr("<i>Quiet</i> holds messages back (and drops precise pushes) as a host does during a "
                               "presentation. <i>Open project</i> raises a host event that a policy of the inbox "
                               "listens for. The side panel lists the library's signals."));
    hint->setWordWrap(true);
    boxLayout->addWidget(hint);
    auto *row = new QHBoxLayout;
    row->addWidget(m_quietButton);
    row->addWidget(m_hostEventButton);
    boxLayout->addLayout(row);
    m_quietButton->setCheckable(true);
    // Disabling the box disables both buttons in it. They are still added to the layout first, so
    // they have an owner even without a control interface.
    box->setEnabled(m_control != nullptr);
    // Leaving before the connections is what lets the two handlers below use m_control without
    // testing it.
    if (!m_control)
        return box;
    // Follows toggled rather than clicked, so a state set from code through setChecked() reaches
    // the library as well.
    connect(m_quietButton, &QPushButton::toggled, this, [this](bool quiet) {
        m_control->setQuiet(quiet);
        Q_EMIT hostEvent(QStringLiteral("host: setQuiet(%1)").arg(quiet ? QStringLiteral("true") : QStringLiteral("false")));
    });
    connect(m_hostEventButton, &QPushButton::clicked, this, [this] {
        const QString key = QStringLiteral("Budget--HostEvent-Project opened");
        // Logged before the call, so that anything the library reports while handling the key is
        // listed after its cause.
        Q_EMIT hostEvent(QStringLiteral("host: triggerOperation(\"%1\")").arg(key));
        m_control->triggerOperation(key);
    });
    return box;
}

void DemoMainWindow::buildMenus()
{
    QMenu *messages = menuBar()->addMenu(tr("Messages"));
    // Not passed through tr(), unlike its neighbours, so the text stays the same under any
    // translator.
    m_whatsNew = messages->addAction(QStringLiteral("What's new"));
    m_whatsNew->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
    // The handler only explains itself in the status bar for four seconds; it does not ask the
    // library for the web message.
    connect(m_whatsNew, &QAction::triggered, this, [this] {
        statusBar()->showMessage(tr("What's new: the web message shows when the shortcut is used"), 4000);
    });
    QAction *reload = messages->addAction(tr("Reload messages"));
    reload->setShortcut(QKeySequence(Qt::Key_F5));
    connect(reload, &QAction::triggered, this, [this] {
        m_service->loadMessages();
        Q_EMIT hostEvent(tr("host: loadMessages() again (downloads the files of closed popups anew)"));
    });
    QAction *reset = messages->addAction(tr("Reset demo state"));
    reset->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // Signal to signal: the window resets nothing itself and leaves the work to whoever is
    // connected.
    connect(reset, &QAction::triggered, this, &DemoMainWindow::resetRequested);
    messages->addSeparator();
    QAction *quit = messages->addAction(tr("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu *help = menuBar()->addMenu(tr("Help"));
    // Has no shortcut and is therefore left out of the addActions() list below.
    QAction *about = help->addAction(tr("About the demo"));
    connect(about, &QAction::triggered, this, [this] {
        QMessageBox::information(this, tr("About"),
                                 tr("A host application for the TRVOperationMessage library, with its servers "
                                    "on 127.0.0.1. See docs/host-integration.md for the integration guide."));
    });
    // The library watches the actions of shown widgets: list the shortcuts on the window itself.
    addActions({m_whatsNew, reload, reset, quit});
}

void DemoMainWindow::sendPrecisePush()
{
    // The project appears in two forms, bare digits in prjId and "{1A2B-3C4D}" in the call at the
    // end, so change both together. The creation time is the moment of the click, to the second.
    QHash<QString, QString> params{
            {QStringLiteral("prjId"), QStringLiteral("1A2B3C4D")},
            {QStringLiteral("createTime"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"))},
            {QStringLiteral("patternID"), QStringLiteral("P-100")},
            {QStringLiteral("patternVersion"), QStringLiteral("3")},
            {QStringLiteral("deviceId"), QStringLiteral("DEV-DEMO")},
    };
    // The callbacks may run after the window is gone. The QPointer turns null at its destruction,
    // where a captured this would dangle.
    QPointer<DemoMainWindow> self(this);
    // Records the value first, then opens the solution form for it, then reports it to the panel.
    auto onShowForm = [self](const QString &value) {
        if (!self)
            return;
        self->m_shownForms.append(value);
        self->m_solution->showFor(value);
        Q_EMIT self->hostEvent(QStringLiteral("onShowForm(\"%1\")").arg(value));
    };
    auto onUserAction = [self](const QString &action, const QString &value) {
        if (!self)
            return;
        self->m_userActions.append(action);
        Q_EMIT self->hostEvent(QStringLiteral("onUserAction(\"%1\", \"%2\")").arg(action, value));
    };
    Q_EMIT hostEvent(tr("host: showPrecisePush(pattern P-100, project {1A2B-3C4D})"));
    m_service->showPrecisePush(params, QStringLiteral("{1A2B-3C4D}"), onShowForm, onUserAction, m_anchor);
}

// Adds a new label at each call rather than replacing the last one, so call it once. As a
// permanent widget it stays visible while showMessage() displays a passing text, and the status
// bar owns it.
void DemoMainWindow::setServerSummary(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addPermanentWidget(label);
}
