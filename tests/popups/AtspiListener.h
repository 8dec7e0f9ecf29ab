#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtDBus/QDBusConnection>

QT_BEGIN_NAMESPACE
class QDBusMessage;
class QWidget;
QT_END_NAMESPACE

namespace PopupTest {

/*!
 * A screen reader's view of this process: a client of the AT-SPI bus, as a screen reader is,
 * that hears the events Qt's bridge sends and asks the bridge about its objects.
 *
 * It works in the child that runInAccessibilitySession() starts, after AccessibilityBus::start().
 * Its calls to this process's own bridge wait with the event loop running, so that the bridge
 * can answer; every wait is bounded.
 */
class AtspiListener : public QObject
{
    Q_OBJECT

public:
    struct Event
    {
        QString kind; //!< "object:state-changed:showing", "focus:" and the like
        QString path; //!< the object's path in the bridge
        int detail1 = 0;
        qint64 atMs = 0; //!< when it arrived, from the listener's start
    };

    AtspiListener();
    ~AtspiListener() override;

    /*!
     * Connects to the bus, asks the registry for the object, focus and window events, and waits,
     * with \a probe shown again and again, until the bridge sends them to the bus.
     */
    bool start(QWidget *probe);
    QString error() const { return failure; }

    //! The bridge's path of \a widget's accessible object.
    static QString pathOf(QWidget *widget);
    /*!
     * The first event of \a kind with \a detail1 (1: the state was set) from \a path that arrived at
     * or after \a sinceMs; nullptr while none. The bridge gives a new object the path of one
     * deleted before, whose late events \a detail1 and \a sinceMs keep apart.
     */
    const Event *find(const QString &kind, const QString &path, qint64 sinceMs = 0, int detail1 = 1) const;
    //! Milliseconds since start(), on the clock of the events' atMs.
    qint64 nowMs() const;

    // Questions to the bridge about the object at \a path, as a screen reader asks them.
    QString roleName(const QString &path);
    QString name(const QString &path);
    QStringList actionNames(const QString &path);
    bool doAction(const QString &path, const QString &actionName);
    //! GetExtents in screen coordinates.
    QRect extents(const QString &path);

    QList<Event> events;

private Q_SLOTS:
    void onEvent(const QDBusMessage &message);

private:
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QList<QVariant> &arguments = {});
    QVariant property(const QString &path, const QString &interface, const QString &name);

    QDBusConnection bus;
    QString bridge; //!< the bridge's name on the bus, from its first event
    QString failure;
    qint64 startedMs = 0;
};

} // namespace PopupTest
