#pragma once

#include "OperationMessage.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

class ITRVWebPopupFactory;
class TRVFolders;
class TRVHeldStores;
class TRVHostControl;
class TRVMessageChooser;
class TRVMessageInbox;
class TRVStore;

/*!
 * The display step's claim on a message: the choice and the counter's step on the counters in
 * memory, then, for a message due now, under the locks of the user's counters and the device's
 * broadcasts (DisplayStores), the checks of the file, the hold-back, and the markers of a message
 * that shows, on disk before it shows.
 *
 * Given the chooser (with the counters in memory), the inbox (which files other messages still need), the host control,
 * the held stores, the folders and whether pages get their accessibility.
 */
class TRVDisplayClaim
{
public:
    //! What the display step's claim gave.
    enum class Claim {
        None,   //!< nothing to show now (the host hears of a hold-back)
        Decode, //!< an image message: its markers wait until the picture is decoded
        Show,   //!< a page: its markers are written, the popup is due
    };

    TRVDisplayClaim(const TRVMessageChooser &chooser, const TRVMessageInbox &inbox, TRVHostControl &control,
                    TRVHeldStores &stores, const TRVFolders &folders, bool webPageAccessibility);

    /*!
     * Under the stores' locks: chooses, steps the counter and, for a page, writes its markers.
     * \a heldBack receives why a chosen message waits; the host hears of it once the locks are
     * released, so that its slot may well cause the next operation.
     */
    Claim claimMessage(const QString &fncode, OperationMessage &chosen, int &index, ITRVWebPopupFactory *&webPopups,
                       QByteArray &keep, QString &heldBack);
    //! Under the stores' locks, once its picture is decoded: whether \a chosen is still due; if so, its markers.
    bool claimDecoded(const OperationMessage &chosen, QByteArray &keep, QString &heldBack);

private:
    //! The display step's stores under their locks.
    struct DisplayStores;
    //! The closed counter and the broadcast entry of \a chosen, saved; what its file's others need, in \a keep.
    void writeShownMarkers(const OperationMessage &chosen, TRVStore &counters, TRVStore &broadcasts,
                           const QString &broadcastsPath, QByteArray &keep);
    //! Saves the display step's stores; a marker that cannot be written is held and said.
    void saveDisplayStores(TRVStore &counters, TRVStore *broadcasts, const QString &shownId);

    const TRVMessageChooser &chooser;
    const TRVMessageInbox &inbox;
    TRVHostControl &control;
    TRVHeldStores &stores;
    const TRVFolders &folders;
    const bool webPageAccessibility;
};
