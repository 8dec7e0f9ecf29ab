#include "TRVControlManger.h"

#include "ITRVUserActionCurWid.h"
#include "TRVActionControl.h"
#include "TRVButtonControl.h"
#include "TRVComboBoxControl.h"
#include "TRVCustomControl.h"
#include "TRVHostEvents.h"
#include "TRVLogging.h"
#include "TRVOwnWidgets.h"
#include "TRVTabBarControl.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QTabBar>

namespace {

// A key that enters or removes text in a widget other than the controls whose keyboard
// operations are tracked: the operation's own key (Space on a button, say) is not typing,
// nor are modifiers, navigation and command keys. A shortcut's key never arrives here.
bool isTyping(QObject *receiver, const QKeyEvent *key)
{
    // The window gets the key before its widget does.
    if (!receiver->isWidgetType())
        return false;
    const QString text = key->text();
    const bool edits = (!text.isEmpty() && text.at(0).isPrint()) || key->key() == Qt::Key_Backspace
            || key->key() == Qt::Key_Delete;
    return edits && !qobject_cast<QAbstractButton *>(receiver) && !qobject_cast<QTabBar *>(receiver)
            && !qobject_cast<QComboBox *>(receiver);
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
    m_comboBoxes = new TRVComboBoxControl(this);
    m_wrappers.append(m_comboBoxes);
    m_wrappers.append(new TRVCustomControl(this));
    m_wrappers.append(new TRVTabBarControl(this));

    m_formNames.clear();
    for (const QString &name : hostForms())
        m_formNames.append(qMakePair(QStringLiteral("|%1|").arg(name), name));
    qCDebug(lcTracking) << "tracking started";
}

// Runs for every event of the application: only the type is looked at for
// all but the event types it acts on.
bool TRVControlManger::eventFilter(QObject *watched, QEvent *event)
{
    switch (static_cast<int>(event->type())) {
    case QEvent::Show:
        // The library's own popups and bubble are no host operations, whatever a policy names.
        if (TRVOwnWidgets::holds(watched))
            break;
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
        // One clock read: messages may wait while the user types.
        if (isTyping(watched, static_cast<const QKeyEvent *>(event)))
            m_sinceTyping.start();
        m_comboBoxes->userInput(watched, event);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
        // A combo box's list grabs the pointer: the release that chooses an item reaches the
        // list, never the box, and the list's own filter takes it before any other does.
        m_comboBoxes->userInput(watched, event);
        break;
    default:
        break;
    }
    // Only watches: every event goes on to its object. No call into QObject's own (empty)
    // filter, which every event of the application would pay for.
    return false;
}

void TRVControlManger::activateWindow(QObject *watched)
{
    ITRVUserActionCurWid *window = qobject_cast<ITRVUserActionCurWid *>(watched);
    if (!window || (m_curWidObject && m_curWidObject.data() == watched))
        return;
    if (m_curWidObject)
        disconnect(m_curWidObject.data(), &QObject::destroyed, this, &TRVControlManger::doDestroyedCurWid);
    m_curWid = window;
    m_curWidObject = watched;
    connect(watched, &QObject::destroyed, this, &TRVControlManger::doDestroyedCurWid);
}

void TRVControlManger::releaseWindow(QObject *watched)
{
    if (!m_curWidObject || m_curWidObject.data() != watched)
        return;
    disconnect(watched, &QObject::destroyed, this, &TRVControlManger::doDestroyedCurWid);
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

const QStringList &TRVControlManger::hostForms()
{
    // The first one found inside the path names the form.
    static const QStringList forms{
            QStringLiteral("TRVCustomNewBidWizardForm"), QStringLiteral("TRVNewJobWizardForm"),
            QStringLiteral("TRVNewProjWizardFrame"),     QStringLiteral("TRVOptionDialog"),
            QStringLiteral("TRVQssDockTreeWidget"),      QStringLiteral("TRVQueryForm"),
            QStringLiteral("TRVSaveFileDialog"),         QStringLiteral("TRVUnifiedQssDockTreeWidget"),
            QStringLiteral("DNMJobSelectFromTRVDlg"),    QStringLiteral("DNMPeriodSelectDlg"),
            QStringLiteral("Qtitan::RibbonBar"),         QStringLiteral("Qtitan::RibbonStatusBar"),
    };
    return forms;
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

void TRVControlManger::setKeyTails(const QSet<QString> &tails)
{
    m_keyTails = tails;
    m_tailTexts.clear();
    for (const QString &tail : tails) {
        const int dash = tail.indexOf(QLatin1Char('-'));
        if (dash >= 0)
            m_tailTexts.insert(tail.mid(dash + 1));
    }
    m_filtered = true;
}

bool TRVControlManger::mayMatch(QLatin1String className, const QString &text) const
{
    // Authors read every key in the tracking category's debug output, matched or not.
    if (!m_filtered || lcTracking().isDebugEnabled())
        return true;
    // A class name has no dash, so the text is what follows the tail's first one.
    if (!m_tailTexts.contains(text))
        return false;
    QString tail;
    tail.reserve(className.size() + 1 + text.size());
    tail.append(className).append(QLatin1Char('-')).append(text);
    return m_keyTails.contains(tail);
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
