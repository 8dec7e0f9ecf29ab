#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <functional>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

/*!
 * \file ITRVOperationMessageService.h
 * The interface through which a host drives the library.
 */

/*!
 * \brief The operation-message service as the host sees it.
 *
 * A host obtains the one service of the process from getOperationMessageService() and
 * calls, on its GUI thread: setUserContext(), then loadMessages(), then startTracking()
 * once; showPrecisePush() and reportPrecisePush() whenever it has a precise push.
 *
 * The layout is fixed: the virtual destructor, then the five operations in this order.
 * Hosts compiled against one version must keep working with the next, so nothing is ever
 * inserted before an existing operation.
 *
 * Threads: every operation must be called on the thread that created the QApplication,
 * and all work of the library (network replies, popups, timers) runs there, inside the
 * host's event loop. There are no locks.
 *
 * Failures never cross the interface: no operation returns an error or throws. A step
 * that fails ends quietly; it shows only as a message or bubble that does not appear, as
 * a line of the diagnostic log "messageLog.txt" (with LogEnable set) and, on request, on
 * the logging categories "trv.operationmessage.display" and "trv.operationmessage.push",
 * which say why something was not shown.
 *
 * Ownership: the library owns the service; a host never deletes it. The virtual
 * destructor exists so that the library can delete it through this interface when it
 * is unloaded.
 */
class ITRVOperationMessageService
{
public:
    /*!
     * Destroys the service. Called by the library itself when it is unloaded (or the
     * process exits); a host does not call it.
     */
    virtual ~ITRVOperationMessageService() = default;

    /*!
     * \brief Hands over the user context.
     *
     * Call it once the user has logged in, before loadMessages(). Calling it again with
     * another account switches all later file access to that user's folder; the messages
     * loaded before stay until the next loadMessages(). The service keeps its own copy.
     *
     * \param context a QVariantMap with the texts "Account" (names the user's folder of
     *        message files below the application's data location), "MrvID" (the user
     *        identifier sent with read receipts), "Version" (the client version sent with
     *        read receipts) and "Location" (sent with read receipts). Missing keys read as
     *        empty texts; an empty "Account" selects the shared "local/user" folder, and a
     *        variant that holds no map counts as an empty map.
     */
    virtual void setUserContext(const QVariant &context) = 0;

    /*!
     * \brief Loads the due message policies of the user's inbox and prefetches their files.
     *
     * Call it after setUserContext(), and again whenever the host's component has written
     * new policies into the inbox: every call rebuilds the list of messages from the
     * stored policies. Expired policies are removed from the inbox; policies that are not
     * due yet are kept and load once they are. Display counters already stored are kept.
     *
     * Returns at once: the message files (images, animated GIFs, web pages) download in the
     * background, and a message shows only once its file is on disk. Read receipts that
     * could not be delivered earlier are sent again from here.
     *
     * Does nothing when the configuration sets MessageDisable, and nothing but a warning on
     * the service logging category before setUserContext(): without a user folder no file
     * is read or written.
     */
    virtual void loadMessages() = 0;

    /*!
     * \brief Starts watching the user's operations on the host's widgets.
     *
     * Call it once, after the QApplication exists; a repeated call does nothing. From then
     * on the library filters the application's events (it never stops an event), names
     * every finished operation on a button, shortcut, combo box, tab bar or custom control
     * (see IMRVCustomControl) by an operation key, and shows the message that is due for
     * it. Buttons, combo boxes and tab bars count when operated with the mouse; with the
     * configuration flag TrackKeyboardOperations set, also when operated from the keyboard,
     * under the same keys. Tracking lasts until the process ends, and so does the library:
     * from this call on, unloading it leaves it in memory.
     */
    virtual void startTracking() = 0;

    /*!
     * \brief Shows a precise push as a bubble beside \a anchor.
     *
     * Call it when the host receives a precise push. The push is dropped quietly when it is
     * older than 20 seconds or from the future, when it belongs to another project than
     * \a projectId, when a bubble is already showing, or when the servers do not answer
     * with content.
     *
     * The call may wait for the token and pattern servers, each for at most 5 seconds, in
     * a local event loop that excludes user input: timers, painting and network replies of
     * the host keep running meanwhile, so the host must expect its own slots to run during
     * this call.
     *
     * \param params the push: "prjId" (the project it belongs to), "createTime" (when it
     *        was made, as local time in the form "yyyy/MM/dd hh:mm:ss"; a missing time, or
     *        one in another form, passes the age test), "patternID", "patternVersion" and
     *        "deviceId" (which content to fetch).
     * \param projectId the host's identifier of the open project, in any of its written
     *        forms (with or without braces and dashes).
     * \param onShowForm called on the GUI thread with the bubble's value when the user
     *        clicks a bubble that offers one of the host's forms; the host shows that form.
     *        May be empty.
     * \param onUserAction called on the GUI thread with an action text and the bubble's
     *        value when the user acts on the bubble; the host records it. May be empty.
     * \param anchor the host widget the bubble is placed against. The library does not own
     *        it. The anchor of the first push that is accepted is kept for later pushes;
     *        once it is destroyed, precise pushes end quietly.
     */
    virtual void showPrecisePush(const QHash<QString, QString> &params, const QString &projectId,
                                 std::function<void(const QString &)> onShowForm,
                                 std::function<void(const QString &, const QString &)> onUserAction, QWidget *anchor) = 0;

    /*!
     * \brief Reports to the push log server that the user took up a precise push.
     *
     * The bubble calls it by itself when the user takes up its offer; a host calls it when
     * the user takes up a push some other way. Returns at once; the report is sent in the
     * background and its answer is not read.
     *
     * \param patternId the push's "patternID".
     * \param patternVersion the push's "patternVersion".
     * \param deviceId the push's "deviceId".
     */
    virtual void reportPrecisePush(const QString &patternId, const QString &patternVersion, const QString &deviceId) = 0;
};

/*!
 * The interface identifier of ITRVOperationMessageService for Qt's plugin system:
 * qobject_cast<ITRVOperationMessageService *>() on the service object compares it by name,
 * which works across the library boundary.
 */
#define ITRVOperationMessageService_iid "org.trv.ITRVOperationMessageService/1.0"
Q_DECLARE_INTERFACE(ITRVOperationMessageService, ITRVOperationMessageService_iid)
