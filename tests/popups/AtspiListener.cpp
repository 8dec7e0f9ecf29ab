/*
 * Acts as a screen reader would on the accessibility bus: it records the events that the
 * accessibility bridge sends and asks the bridge about the objects they concern. start() comes
 * first, because it opens the connection, registers for events and waits until one has really
 * arrived. onEvent() adds each event to a list that find() searches, and takes the bridge's bus
 * name from the first sender. The queries for names, roles, actions and extents all go through
 * call(), which needs that name as its destination. Those queries run the event loop while they
 * wait, so new events can be recorded during a query.
 */
#include "AtspiListener.h"

#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCall>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusVariant>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

namespace PopupTest {

namespace {

const char kConnectionName[] = "trv-atspi-listener";
const int kCallMs = 5000;

// Asks the session bus where the separate accessibility bus listens. A reply without arguments
// gives an empty string, which start() reports as a failure.
QString busAddress()
{
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage answer = QDBusConnection::sessionBus().call(ask, QDBus::Block, kCallMs);
    return answer.arguments().value(0).toString();
}

// "Object" "StateChanged" "showing" -> "object:state-changed:showing", as screen readers name events.
QString eventKind(const QString &interface, const QString &member, const QString &detail)
{
    QString kind = interface.section(QLatin1Char('.'), -1).toLower() + QLatin1Char(':');
    for (int i = 0; i < member.size(); ++i) {
        const QChar c = member.at(i);
        // The test on i keeps a hyphen from following the colon: "StateChanged" becomes
        // "state-changed", not "-state-changed".
        if (c.isUpper() && i > 0)
            kind += QLatin1Char('-');
        kind += c.toLower();
    }
    if (!detail.isEmpty())
        kind += QLatin1Char(':') + detail;
    return kind;
}

} // namespace

// Naming the connection here does not open it; start() replaces bus with the connected one.
AtspiListener::AtspiListener()
    : bus(QString::fromLatin1(kConnectionName))
{
}

// QtDBus keeps connections by name, so destroying the bus member alone would leave this one open.
AtspiListener::~AtspiListener()
{
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnectionName));
}

// Returns true only once an event for the probe has come back; otherwise failure holds the reason.
// The probe is hidden again after each attempt.
bool AtspiListener::start(QWidget *probe)
{
    startedMs = QDateTime::currentMSecsSinceEpoch();
    const QString address = busAddress();
    if (address.isEmpty()) {
        failure = QStringLiteral("no AT-SPI bus address from org.a11y.Bus");
        return false;
    }
    bus = QDBusConnection::connectToBus(address, QString::fromLatin1(kConnectionName));
    if (!bus.isConnected()) {
        failure = QStringLiteral("cannot connect to the AT-SPI bus: ") + bus.lastError().message();
        return false;
    }
    // Empty service, path and member names match any sender, object and event of the interface.
    // The slot takes the whole message because onEvent() needs its sender, path and member as well
    // as its arguments.
    for (const char *interface :
         {"org.a11y.atspi.Event.Object", "org.a11y.atspi.Event.Focus", "org.a11y.atspi.Event.Window"})
        bus.connect(QString(), QString(), QString::fromLatin1(interface), QString(), this, SLOT(onEvent(QDBusMessage)));
    // A bridge sends only what a client registered for.
    for (const char *kind : {"object:", "focus:", "window:"}) {
        QDBusMessage registration = QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        registration << QString::fromLatin1(kind);
        const QDBusMessage answer = bus.call(registration, QDBus::Block, kCallMs);
        if (answer.type() == QDBusMessage::ErrorMessage) {
            failure = QStringLiteral("the registry refused RegisterEvent: ") + answer.errorMessage();
            return false;
        }
    }
    // The bridge hears of the registration in its own time: show the probe until its event comes.
    const QString probePath = pathOf(probe);
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Taken before show(), so that only an event from this attempt counts. Each attempt waits
        // up to 500 ms, and hiding the probe afterwards makes the next show() a new state change.
        const qint64 since = nowMs();
        probe->show();
        if (QTest::qWaitFor([&] { return find(QStringLiteral("object:state-changed:showing"), probePath, since); }, 500)) {
            probe->hide();
            return true;
        }
        probe->hide();
    }
    failure = QStringLiteral("the bridge sent no event for the probe within 20 s");
    return false;
}

// Builds the object path under which Qt's bridge exposes the widget, ending in its accessible id.
// Without an accessible interface the path ends in 0.
QString AtspiListener::pathOf(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return QStringLiteral("/org/a11y/atspi/accessible/%1").arg(iface ? QAccessible::uniqueId(iface) : 0);
}

// Gives the oldest event that matches on all four values, with sinceMs itself included, or null.
// The pointer leads into the events list, so use it before the event loop runs again and onEvent()
// appends.
const AtspiListener::Event *AtspiListener::find(const QString &kind, const QString &path, qint64 sinceMs, int detail1) const
{
    for (const Event &event : events) {
        if (event.kind == kind && event.path == path && event.atMs >= sinceMs && event.detail1 == detail1)
            return &event;
    }
    return nullptr;
}

// Milliseconds since start() began, the same scale as atMs and the sinceMs given to find().
qint64 AtspiListener::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch() - startedMs;
}

void AtspiListener::onEvent(const QDBusMessage &message)
{
    // Only the first sender is kept, and call() addresses all its questions to it.
    if (bridge.isEmpty())
        bridge = message.service();
    Event event;
    // The first argument is the event's detail, such as "showing", and the second its number, 1
    // when a state is set and 0 when it is cleared. Missing arguments read as an empty string and
    // 0.
    event.kind = eventKind(message.interface(), message.member(), message.arguments().value(0).toString());
    event.path = message.path();
    event.detail1 = message.arguments().value(1).toInt();
    event.atMs = nowMs();
    events << event;
}

QDBusMessage AtspiListener::call(const QString &path, const QString &interface, const QString &method,
                                 const QList<QVariant> &arguments)
{
    QDBusMessage question = QDBusMessage::createMethodCall(bridge, path, interface, method);
    question.setArguments(arguments);
    // Asynchronous: the bridge lives on this thread and answers only while the event loop runs.
    QDBusPendingCall pending = bus.asyncCall(question, kCallMs);
    // The extra second lets the D-Bus timeout of 5000 ms end the call first; this limit of 6000 ms
    // is the fallback. Either way the caller gets an error message to read.
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, kCallMs + 1000))
        return question.createErrorReply(QDBusError::Timeout, QStringLiteral("no answer from the bridge"));
    return pending.reply();
}

// Get wraps its result in a D-Bus variant, which has to be unwrapped to reach the value. If the
// reply holds none, the result is an invalid QVariant, which name() turns into an empty string and
// actionNames() into a count of 0.
QVariant AtspiListener::property(const QString &path, const QString &interface, const QString &name)
{
    const QDBusMessage answer =
            call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
    return answer.arguments().value(0).value<QDBusVariant>().variant();
}

QString AtspiListener::roleName(const QString &path)
{
    return call(path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName")).arguments().value(0).toString();
}

QString AtspiListener::name(const QString &path)
{
    return property(path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")).toString();
}

// Adds one entry for each index, so that a position in the list is the action's index on the
// bridge, as doAction() requires.
QStringList AtspiListener::actionNames(const QString &path)
{
    const int count = property(path, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("NActions")).toInt();
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << call(path, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetName"), {i})
                         .arguments()
                         .value(0)
                         .toString();
    return names;
}

bool AtspiListener::doAction(const QString &path, const QString &actionName)
{
    // DoAction takes an index, not a name: with "Press" and "SetFocus" listed in that order,
    // "SetFocus" is sent as 1. An action that is not listed returns false without a DoAction call.
    const int index = actionNames(path).indexOf(actionName);
    if (index < 0)
        return false;
    return call(path, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {index}).arguments().value(0).toBool();
}

QRect AtspiListener::extents(const QString &path)
{
    // Coordinate type 0: the screen's.
    const QDBusMessage answer =
            call(path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {uint(0)});
    // The four numbers arrive as one D-Bus structure, which has to be opened before they can be
    // read in order.
    const QDBusArgument box = answer.arguments().value(0).value<QDBusArgument>();
    int x = 0, y = 0, w = 0, h = 0;
    box.beginStructure();
    box >> x >> y >> w >> h;
    box.endStructure();
    return QRect(x, y, w, h);
}

} // namespace PopupTest
