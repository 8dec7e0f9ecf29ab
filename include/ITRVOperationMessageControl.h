#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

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
 * **Explanations.** explainInbox() and explainOperation() say, as data, what the library makes of
 * the policies and why a message shows or not: the same rules that loadMessages and the display
 * step apply compute them. They only read: nothing is removed from the inbox, no file is
 * written, no download starts and nothing is sent. Each verdict is one of these codes:
 * - "ready": the next matching operation shows it (for which it is the chosen record: of the due
 *   records of one fncode the newest goes first, and the detail names one that goes before it);
 * - "counting": its display counter is still counting; the detail says at which matching
 *   operation from now it shows;
 * - "not-due": its period has not begun; it stays in the inbox and is loaded once due;
 * - "expired": its period has passed (or it has no "end"); the next load removes it;
 * - "not-json": the inbox entry is not valid JSON; it stays in the inbox and is never read;
 * - "dropped-1001": its fncode is "1001", which drops the policy at load;
 * - "no-window": it has no "window", so no file and no popup;
 * - "bad-file-name": the file name its address gives is empty or refused by the file-name rule;
 * - "file-missing": its file is not in the user folder (not downloaded yet, or deleted when its
 *   popup closed); a load downloads it;
 * - "counter-closed": its display counter is closed (shown to this user already, or an entry
 *   that is not one of four items);
 * - "broadcast-shown": a broadcast already shown on this device;
 * - "describe-taken": a later policy binds its describe to another fncode;
 * - "never": it can never be chosen: "createdAt" 0 or missing, "matchCount" below 0, no "id",
 *   or a "fncodeList" without "describe" and "fncode" (the detail says which);
 * - "held-back": it would show now, but a cause listed above holds it back (the detail names it).
 *
 * The layout is fixed: the virtual destructor, then the operations in this order; later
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

    /*!
     * \brief Explains every policy of the current user's inbox, in the inbox's order (since 1.1).
     *
     * Judged as the next loadMessages() and the next matching operation would judge it, against
     * the display counters, the device's broadcast list and the files as they are now. Read only.
     * \return one QVariantMap per inbox entry with the keys "key" (the inbox key), "id",
     *         "fncode", "describe", "verdict" (a code listed above), "detail" (a sentence for
     *         people), "notes" (a QStringList, field by field: what was read, ignored, clamped or
     *         refused, and why) and "file" (the message's file name, empty without one). Empty
     *         without a user folder.
     */
    virtual QVariantList explainInbox() const = 0;

    /*!
     * \brief Explains what an operation with this key would do now, among the loaded messages (since 1.1).
     *
     * The decisions that the "display" logging category logs, as data. Read only: no counter moves.
     * \param operationKey an operation key as the tracker reports it, or as given to triggerOperation().
     * \return a QVariantMap with the keys "key", "match" ("exact", "wildcard" or "none"),
     *         "pattern" (the wildcard key tried, or empty), "fncode", "records" (a QVariantList of
     *         QVariantMap, one per loaded record of that fncode, with "id", "verdict", "detail" and
     *         "chosen", true for the record this operation would move or show), "verdict" (that of
     *         the chosen record, or empty when none is chosen) and "detail".
     */
    virtual QVariantMap explainOperation(const QString &operationKey) const = 0;
};

/*!
 * The interface identifier of ITRVOperationMessageControl, compared by qobject_cast across the
 * library boundary. It changes only with an incompatible change of the interface.
 */
#define ITRVOperationMessageControl_iid "org.trv.ITRVOperationMessageControl/1.0"
Q_DECLARE_INTERFACE(ITRVOperationMessageControl, ITRVOperationMessageControl_iid)
