#pragma once

#include "ITRVOperationMessageControl.h"

#include <QtCore/QObject>

/*!
 * \file ITRVOperationMessageControl2.h
 * The host's way to move the keyboard into a message the library shows (since 1.3).
 */

/*!
 * \brief Keyboard access to the message on screen (since 1.3).
 *
 * A third interface of the service object, beside ITRVOperationMessageService and
 * ITRVOperationMessageControl, whose layouts it leaves as they are. Obtain it with
 * trvOperationMessageControl2() (or qobject_cast on the service object); a library older than
 * 1.3 answers nullptr. Call it on the GUI thread.
 *
 * Popups and bubbles appear without taking the keyboard from the host, so that the user's next
 * key still goes where the user was typing. A host gives keyboard users a way in, typically a
 * shortcut or a menu entry of its own that calls focusMessage().
 *
 * The layout is fixed: the virtual destructor, then the operations in this order; later
 * versions only add operations after them.
 */
class ITRVOperationMessageControl2
{
public:
    //! Destroys the service; called by the library itself, never by a host.
    virtual ~ITRVOperationMessageControl2() = default;

    /*!
     * \brief Moves the keyboard focus into the message popup or precise-push bubble shown last.
     *
     * In an image popup the picture takes the focus (Enter or Space opens the message, Tab
     * reaches the close button, Esc closes); in a web popup the page; in a bubble the bubble
     * itself (Enter or Space acts as a click, Esc closes it, and it does not fade out while it
     * has the focus).
     * \return true when such a message was on screen and asked for the focus; false otherwise.
     */
    virtual bool focusMessage() = 0;
};

/*!
 * The interface identifier of ITRVOperationMessageControl2, compared by qobject_cast across the
 * library boundary. It changes only with an incompatible change of the interface.
 */
#define ITRVOperationMessageControl2_iid "org.trv.ITRVOperationMessageControl2/1.0"
Q_DECLARE_INTERFACE(ITRVOperationMessageControl2, ITRVOperationMessageControl2_iid)

/*!
 * \brief The keyboard-access interface of the service behind \a control, or nullptr when the
 *        loaded library is older than 1.3 or \a control is nullptr.
 *
 * Inline, in the host: it uses no entry of the library.
 * \param control what getOperationMessageControl() answered.
 * \return the keyboard-access interface of the same service, or nullptr.
 */
inline ITRVOperationMessageControl2 *trvOperationMessageControl2(ITRVOperationMessageControl *control)
{
    return qobject_cast<ITRVOperationMessageControl2 *>(dynamic_cast<QObject *>(control));
}
