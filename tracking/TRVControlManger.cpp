#include "TRVControlManger.h"

#include "ITRVUserActionCurWid.h"
#include "TRVActionControl.h"
#include "TRVButtonControl.h"
#include "TRVComboBoxControl.h"
#include "TRVCustomControl.h"
#include "TRVHostEvents.h"
#include "TRVLogging.h"
#include "TRVTabBarControl.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>

namespace {

bool isModifierKey(int key)
{
    return (key >= Qt::Key_Shift && key <= Qt::Key_ScrollLock) || key == Qt::Key_AltGr || key == Qt::Key_Super_L
            || key == Qt::Key_Super_R || key == Qt::Key_Hyper_L || key == Qt::Key_Hyper_R;
}

} // namespace

TRVControlManger::TRVControlManger() = default;

TRVControlManger::~TRVControlManger()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    qDeleteAll(m_wrappers);
    m_wrappers.clear();
}

void TRVControlManger::init()
{
    // A second run would create a second set of wrappers and report everything twice.
    if (!m_wrappers.isEmpty())
        return;
    QCoreApplication::instance()->installEventFilter(this);

    m_wrappers.append(new TRVButtonControl(this));
    m_wrappers.append(new TRVActionControl(this));
    m_wrappers.append(new TRVComboBoxControl(this));
    m_wrappers.append(new TRVCustomControl(this));
    m_wrappers.append(new TRVTabBarControl(this));

    // Host forms; the first one found inside the path names the form.
    static const char *const forms[] = {
            "TRVCustomNewBidWizardForm", "TRVNewJobWizardForm", "TRVNewProjWizardFrame", "TRVOptionDialog",
            "TRVQssDockTreeWidget",      "TRVQueryForm",        "TRVSaveFileDialog",     "TRVUnifiedQssDockTreeWidget",
            "DNMJobSelectFromTRVDlg",    "DNMPeriodSelectDlg",  "Qtitan::RibbonBar",     "Qtitan::RibbonStatusBar",
    };
    m_formNames.clear();
    for (const char *form : forms) {
        const QString name = QLatin1String(form);
        m_formNames.append(qMakePair(QStringLiteral("|%1|").arg(name), name));
    }
    qCDebug(lcTracking) << "tracking started";
}

// Runs for every event of the application: only the type is looked at for
// all but the four event types it acts on.
bool TRVControlManger::eventFilter(QObject *watched, QEvent *event)
{
    switch (static_cast<int>(event->type())) {
    case QEvent::Show:
        for (TRVBaseControl *wrapper : qAsConst(m_wrappers)) {
            if (wrapper->acceptsControl(watched))
                wrapper->tryAddControl(watched);
        }
        break;
    case QEvent::WindowActivate:
        activateWindow(watched);
        break;
    case TRV::CurWidReleaseEvent:
        releaseWindow(watched);
        break;
    case QEvent::KeyPress:
        // One clock read: messages may wait while the user types. A modifier alone
        // begins a shortcut, whose own key never arrives here; neither is typing.
        if (!isModifierKey(static_cast<const QKeyEvent *>(event)->key()))
            m_sinceKeyPress.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void TRVControlManger::activateWindow(QObject *watched)
{
    ITRVUserActionCurWid *window = qobject_cast<ITRVUserActionCurWid *>(watched);
    if (!window || (m_curWidObject && m_curWidObject.data() == watched))
        return;
    if (m_curWidObject)
        disconnect(m_curWidObject.data(), SIGNAL(destroyed(QObject *)), this, SLOT(doDestroyedCurWid(QObject *)));
    m_curWid = window;
    m_curWidObject = watched;
    connect(watched, SIGNAL(destroyed(QObject *)), this, SLOT(doDestroyedCurWid(QObject *)));
}

void TRVControlManger::releaseWindow(QObject *watched)
{
    if (!m_curWidObject || m_curWidObject.data() != watched)
        return;
    disconnect(watched, SIGNAL(destroyed(QObject *)), this, SLOT(doDestroyedCurWid(QObject *)));
    m_curWid = nullptr;
    m_curWidObject.clear();
}

void TRVControlManger::doDestroyedCurWid(QObject *obj)
{
    Q_UNUSED(obj)
    m_curWid = nullptr;
    m_curWidObject.clear();
}

QString TRVControlManger::currentWidgetName() const
{
    if (!m_curWid || !m_curWidObject)
        return QString();
    return m_curWid->curWidName();
}

QString TRVControlManger::formName(const QString &classNamePath) const
{
    const QString frame = QStringLiteral("TRVCustomTitleFrame");
    const QString dialog = QStringLiteral("TRVCustomTitleDialog");
    if (classNamePath.contains(frame + QLatin1Char('|')) || classNamePath.contains(dialog + QLatin1Char('|'))) {
        // The class directly below the innermost title frame or dialog. When the
        // marker only ended a longer class name, both indexes are -1 and the
        // top-level class answers. When the object itself is the innermost
        // frame, nothing lies below it and the form name is empty.
        const QStringList parts = classNamePath.split(QLatin1Char('|'));
        const int below = qMax(parts.lastIndexOf(frame), parts.lastIndexOf(dialog)) + 1;
        return parts.value(below);
    }
    for (const auto &entry : m_formNames) {
        if (classNamePath.contains(entry.first))
            return entry.second;
    }
    return QString();
}

QStringList TRVControlManger::allOperationKeys() const
{
    QStringList keys;
    for (TRVBaseControl *wrapper : m_wrappers)
        keys += wrapper->controlKeys();
    return keys;
}

QObject *TRVControlManger::controlByKey(const QString &key) const
{
    for (TRVBaseControl *wrapper : m_wrappers) {
        if (QObject *obj = wrapper->controlByKey(key))
            return obj;
    }
    return nullptr;
}
