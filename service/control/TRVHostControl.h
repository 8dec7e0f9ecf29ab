#pragma once

#include "OperationMessage.h"

#include <QtCore/QString>

class TRVControlManger;
class TRVFolders;
class TRVHeldStores;
class TRVOperationMessageNotifier;

/*!
 * What the host says about its user's time: quiet, a modal dialog, typing, and the pace
 * between popups (kept in the user folder, so that a restart keeps it), and the notifier that
 * tells the host what was shown, held back or dropped.
 *
 * Given the configuration's three hold-back keys, the folders, the held stores and the
 * notifier; the tracker (for the typing) once tracking has started.
 */
class TRVHostControl
{
public:
    TRVHostControl(bool quietDuringModal, int quietAfterTypingMs, int messageMinInterval, const TRVFolders &folders,
                   TRVHeldStores &stores, TRVOperationMessageNotifier *notifier);

    void setTracker(const TRVControlManger *tracker) { controlManager = tracker; }
    void setQuiet(bool on);
    bool isQuiet() const { return quiet; }
    TRVOperationMessageNotifier *notifier() const { return hostNotifier; }

    //! The cause that holds a due message back now ("quiet", "modal", "typing", "interval"), or empty.
    QString holdBackReason(QString *detail = nullptr) const;
    //! True, after saying so on the display category, when \a message is due but held back for \a reason.
    bool holdMessageBack(const OperationMessage &message, QString &reason);
    //! Paces later popups after \a message was shown and tells the host.
    void noteMessageShown(const OperationMessage &message);
    //! Tells the host that a precise push was dropped for \a reason.
    void dropPush(const QString &patternId, const QString &reason);

private:
    const bool quietDuringModal;
    const int quietAfterTypingMs;
    const int messageMinInterval; //!< seconds
    const TRVFolders &folders;
    TRVHeldStores &stores;
    TRVOperationMessageNotifier *const hostNotifier;
    const TRVControlManger *controlManager = nullptr;
    bool quiet = false;
};
