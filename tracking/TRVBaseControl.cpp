#include "TRVBaseControl.h"

#include "TRVControlManger.h"
#include "TRVLogging.h"

#include <QtCore/QMetaObject>
#include <QtCore/QTimer>

#include <utility>

TRVBaseControl::TRVBaseControl(TRVControlManger *manager)
    : QObject(nullptr)
    , m_manager(manager)
{
}

// Watched objects keep no dangling filter or connection: Qt drops both when
// this object is destroyed.
TRVBaseControl::~TRVBaseControl() = default;

void TRVBaseControl::tryAddControl(QObject *obj)
{
    if (!m_controlIndex.contains(obj))
        addControl(obj);
}

QList<QObject *> TRVBaseControl::controls() const
{
    if (m_tombstones == 0)
        return m_controls;
    QList<QObject *> live;
    live.reserve(m_controls.size() - m_tombstones);
    for (QObject *obj : m_controls) {
        if (obj)
            live.append(obj);
    }
    return live;
}

QObject *TRVBaseControl::controlByKey(const QString &key) const
{
    for (QObject *obj : m_controls) {
        if (obj && operationKey(obj) == key)
            return obj;
    }
    return nullptr;
}

QStringList TRVBaseControl::controlKeys() const
{
    QStringList keys;
    keys.reserve(m_controls.size() - m_tombstones);
    for (QObject *obj : m_controls) {
        if (obj)
            keys.append(operationKey(obj));
    }
    return keys;
}

bool TRVBaseControl::acceptsControl(QObject *obj) const
{
    Q_UNUSED(obj)
    return true;
}

QString TRVBaseControl::controlText(QObject *obj) const
{
    Q_UNUSED(obj)
    return QString();
}

QString TRVBaseControl::classNamePath(QObject *obj) const
{
    QStringList names;
    for (QObject *o = obj; o; o = o->parent())
        names.prepend(QLatin1String(o->metaObject()->className()));
    return names.join(QLatin1Char('|'));
}

QString TRVBaseControl::escapeText(const QString &text)
{
    // Most texts have neither: they stay shared, with no copy.
    if (!text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\\')))
        return text;
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return escaped;
}

QString TRVBaseControl::operationKey(QObject *obj) const
{
    const QString path = classNamePath(obj);
    const QString text = controlText(obj);
    const QString form = m_manager->formName(path);
    const QString window = m_manager->currentWidgetName();
    const QString className = QLatin1String(obj->metaObject()->className());
    // One substitution for all four, so a "%1" inside a name stays as it is.
    return QStringLiteral("%1-%2-%3-%4").arg(window, form, className, escapeText(text));
}

bool TRVBaseControl::mayMatch(QObject *obj) const
{
    return m_manager->mayMatch(QLatin1String(obj->metaObject()->className()), escapeText(controlText(obj)));
}

void TRVBaseControl::reportOperation(const QDateTime &beginTime, const QDateTime &endTime, const QString &url)
{
    // Once per finished operation, never per event: lets authors see every key, matched or not.
    qCDebug(lcTracking).noquote() << "operation" << url;
    Q_EMIT m_manager->sendUserActionLog(beginTime, endTime, url);
}

bool TRVBaseControl::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches, like the manager's filter: no call into QObject's own (empty) one, which
    // every event of a watched widget would pay for.
    Q_UNUSED(watched)
    Q_UNUSED(event)
    return false;
}

void TRVBaseControl::addControl(QObject *obj)
{
    m_controlIndex.insert(obj, m_controls.size());
    m_controls.append(obj);
    obj->installEventFilter(this);
    connect(obj, &QObject::destroyed, this, &TRVBaseControl::doRemoveControl);
}

void TRVBaseControl::beginOperation(QObject *obj)
{
    m_pending.append(PendingOperation{obj, QDateTime::currentMSecsSinceEpoch()});
}

void TRVBaseControl::endOperation(QObject *source)
{
    if (m_pending.isEmpty() || m_pending.constLast().object != source)
        return;
    // Off the stack before the report: the receiver may run a nested event
    // loop that begins and ends other operations here.
    const PendingOperation entry = m_pending.takeLast();
    // Most operations match no policy: those cost neither the key (class path, form, window
    // name) nor a clock read in local time, which reads the zone files on every call.
    if (!mayMatch(entry.object))
        return;
    const QString key = operationKey(entry.object);
    reportOperation(QDateTime::fromMSecsSinceEpoch(entry.beginMs, Qt::UTC),
                    QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC), key);
}

bool TRVBaseControl::tracksKeyboard() const
{
    return m_manager->trackKeyboardOperations();
}

void TRVBaseControl::beginKeyOperation(QObject *obj)
{
    const quint64 serial = ++m_keySerial;
    m_pending.append(PendingOperation{obj, QDateTime::currentMSecsSinceEpoch(), serial});
    // Most keys change nothing (Tab, a letter that matches no item): a posted check after the
    // key's own handling removes such an entry, so that a later change by the program is not
    // taken for the user's. The pointer is only compared there.
    QTimer::singleShot(0, this, [this, obj, serial] { dropKeyOperation(obj, serial); });
}

bool TRVBaseControl::keyOperationContinues(QObject *obj) const
{
    Q_UNUSED(obj)
    return false;
}

void TRVBaseControl::beginListOperation(QObject *obj, quint64 input)
{
    dropChoiceOperations(obj, 0, false);
    PendingOperation entry{obj, QDateTime::currentMSecsSinceEpoch()};
    entry.listInput = input;
    m_pending.append(entry);
}

void TRVBaseControl::dropChoiceOperations(QObject *obj, quint64 keepInput, bool keys)
{
    for (int i = m_pending.size() - 1; i >= 0; --i) {
        const PendingOperation &entry = m_pending.at(i);
        if (entry.object != obj)
            continue;
        const bool inList = entry.listInput != 0 && entry.listInput != keepInput;
        if (inList || (keys && entry.keySerial != 0))
            m_pending.removeAt(i);
    }
}

void TRVBaseControl::dropKeyOperation(QObject *obj, quint64 serial)
{
    for (int i = m_pending.size() - 1; i >= 0; --i) {
        if (m_pending.at(i).keySerial != serial)
            continue;
        // A destroyed object is only compared: its entry goes without asking it.
        if (!m_controlIndex.contains(obj) || !keyOperationContinues(obj))
            m_pending.removeAt(i);
        return;
    }
}

void TRVBaseControl::doRemoveControl(QObject *obj)
{
    const auto it = m_controlIndex.find(obj);
    if (it == m_controlIndex.end())
        return;
    m_controls[it.value()] = nullptr;
    m_controlIndex.erase(it);
    ++m_tombstones;
    obj->removeEventFilter(this);
    if (m_tombstones > 64 && m_tombstones * 2 > m_controls.size())
        compactControls();
}

void TRVBaseControl::compactControls()
{
    int kept = 0;
    for (QObject *obj : std::as_const(m_controls)) {
        if (!obj)
            continue;
        m_controls[kept] = obj;
        m_controlIndex[obj] = kept;
        ++kept;
    }
    m_controls.erase(m_controls.begin() + kept, m_controls.end());
    m_tombstones = 0;
}
