#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

/*!
 * \file ITRVOperationMessageControl.h
 * The interface through which a host steers what the library shows and learns what it showed.
 */

/*!
 * \brief Host control of the operation messages: quiet time, host events, and the signals of what was shown.
 *
 * Implemented by the same object as ITRVOperationMessageService. A host obtains it from
 * getOperationMessageControl() (or with qobject_cast from the service object) and calls it on
 * its GUI thread. Nothing here is needed: a host that never calls it sees the library behave
 * as without it.
 *
 * **Holding a message back.** A message that is due at an operation is held back while one of
 * these causes holds, checked in this order; the reason names the cause:
 * - "quiet": the host called setQuiet(true), until setQuiet(false);
 * - "modal": the configuration sets `QuietDuringModal` and a modal dialog is active
 *   (QApplication::activeModalWidget());
 * - "typing": the configuration sets `QuietAfterTypingMs` and the user typed less than that
 *   many milliseconds ago: pressed a key that enters or removes text (a printable character,
 *   Backspace or Delete) in a widget other than a button, tab bar or combo box. Modifiers,
 *   navigation and command keys, a shortcut's key and the key that does a keyboard operation
 *   (Space on a button) are not typing, so a message due at such an operation still shows.
 *   Typing is seen once ITRVOperationMessageService::startTracking() has run;
 * - "interval": the configuration sets `MessageMinInterval` (seconds) and a message popup of
 *   the same user was shown less than that long ago, by this process or an earlier one.
 *
 * A message held back is not shown and sends no read receipt, and the step of its display
 * counter that would have shown it is not taken: the next matching operation shows it once
 * nothing holds it back. Operations that only advance a counter go on advancing it. A precise
 * push that arrives while the host is quiet is dropped ("quiet"); pushes are never kept.
 *
 * **Signals.** notifier() returns a QObject that emits, on the GUI thread, once per event:
 * - `messageShown(QString id, QString kind)`: a message popup is on screen and its "open"
 *   receipt sent; kind is "image", "gif" or "web";
 * - `messageClicked(QString id)`: the user followed the message's target or a link of its
 *   page, with the "click" receipt (the popup closes too, without a further signal);
 * - `messageClosed(QString id)`: the user closed the popup (its button or Esc), with the
 *   "close" receipt;
 * - `messageHeldBack(QString id, QString reason)`: a message due at this operation was not
 *   shown, for the reason "quiet", "modal", "typing" or "interval", or "web-module" for a
 *   web message while the web module cannot be loaded (its display counter waits too);
 * - `pushShown(QString patternId)`: a precise-push bubble is on screen;
 * - `pushDropped(QString patternId, QString reason)`: a precise push was dropped; reason is
 *   "no-anchor" (no anchor, or the first one is gone), "no-project" (no "prjId"), "age" (older
 *   than 20 seconds or from the future), "other-project", "quiet", "busy" (a bubble is open),
 *   "no-window" (no active window), "no-content" (the token or pattern request failed or
 *   answered nothing), "no-description" (the content has no "desc") or "incomplete" (the
 *   content lacks the type or value a bubble needs).
 *
 * Connect them by signature, for example
 * `QObject::connect(control->notifier(), SIGNAL(messageShown(QString,QString)), receiver, SLOT(onShown(QString,QString)))`.
 *
 * The layout is fixed: the virtual destructor, then the four operations in this order; later
 * versions only add operations after them.
 */
class ITRVOperationMessageControl
{
public:
    //! Destroys the service; called by the library itself, never by a host.
    virtual ~ITRVOperationMessageControl() = default;

    /*!
     * \brief Starts or ends the host's quiet time.
     *
     * While quiet, due messages are held back with the reason "quiet" and precise pushes are
     * dropped. Meant for a presentation, a full-screen mode or a critical flow.
     * \param quiet true to hold messages back, false to let them show again.
     */
    virtual void setQuiet(bool quiet) = 0;

    //! \return true between setQuiet(true) and setQuiet(false).
    virtual bool isQuiet() const = 0;

    /*!
     * \brief Reports a host event as an operation.
     *
     * The key is matched, counted and shown exactly as a tracked operation with that key:
     * the exact key first, then its wildcard form ("%" in place of the first component), with
     * the same "action = " line in the diagnostic log. Works whether or not tracking has
     * started.
     * \param operationKey the event's name as policy authors write it into "describe", for
     *        example "Budget--HostEvent-Project opened".
     */
    virtual void triggerOperation(const QString &operationKey) = 0;

    /*!
     * \return the object that emits the signals listed above; owned by the library, it lives
     *         as long as the service.
     */
    virtual QObject *notifier() = 0;
};

/*!
 * The interface identifier of ITRVOperationMessageControl, compared by qobject_cast across the
 * library boundary. It changes only with an incompatible change of the interface.
 */
#define ITRVOperationMessageControl_iid "org.trv.ITRVOperationMessageControl/1.0"
Q_DECLARE_INTERFACE(ITRVOperationMessageControl, ITRVOperationMessageControl_iid)
