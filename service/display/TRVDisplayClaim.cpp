// The display step's claim: under the stores' locks, the choice, the counter's step and the
// markers of a message shown.
#include "TRVDisplayClaim.h"

#include "ITRVWebPopupFactory.h"
#include "TRVCounterStore.h"
#include "TRVFileDownloader.h"
#include "TRVFolders.h"
#include "TRVHeldStores.h"
#include "TRVHostControl.h"
#include "TRVLogging.h"
#include "TRVMessageChooser.h"
#include "TRVMessageInbox.h"
#include "TRVPageKind.h"
#include "TRVPolicyRules.h"
#include "TRVStore.h"
#include "TRVStoreFile.h"
#include "TRVStoreFiles.h"
#include "TRVStoreLock.h"
#include "TRVWebPopupModule.h"

TRVDisplayClaim::TRVDisplayClaim(const TRVMessageChooser &chooser, const TRVMessageInbox &inbox, TRVHostControl &control,
                                 TRVHeldStores &stores, const TRVFolders &folders, bool webPageAccessibility)
    : chooser(chooser)
    , inbox(inbox)
    , control(control)
    , stores(stores)
    , folders(folders)
    , webPageAccessibility(webPageAccessibility)
{
}

//! The counters and the device's broadcasts, locked in the order every process takes them and
//! read under the locks: held from the choice to the markers.
struct TRVDisplayClaim::DisplayStores
{
    DisplayStores(const TRVFolders &folders, const TRVHeldStores &stores, TRVCounterStore &counterStore);
    const QString broadcastsPath; //!< empty without a usable shared folder
    const TRVStoreLock countersLock;
    TRVStore counters;
    const TRVStoreLock broadcastsLock;
    TRVStore broadcasts;
};

// The counters, then the device's broadcasts: every process takes them in this order.
TRVDisplayClaim::DisplayStores::DisplayStores(const TRVFolders &folders, const TRVHeldStores &stores,
                                              TRVCounterStore &counterStore)
    : broadcastsPath([&folders] {
        const QString shared = folders.shared();
        return !shared.isEmpty() && folders.isSafe(shared) ? shared + TRVStoreFiles::broadcasts() : QString();
    }())
    , countersLock(folders.user() + TRVStoreFiles::counters())
    , counters(counterStore.lockedRead())
    , broadcastsLock(broadcastsPath)
    , broadcasts(stores.read(broadcastsPath))
{
}

TRVDisplayClaim::Claim TRVDisplayClaim::claimMessage(const QString &fncode, OperationMessage &chosen, int &index,
                                                     ITRVWebPopupFactory *&webPopups, QByteArray &keep, QString &heldBack)
{
    // The choice runs on the counters in memory: a counting step is written within the store's
    // bound, merged with another host's steps. A message due now is claimed under the locks.
    TRVCounterStore &store = chooser.counterStore();
    if (!chooser.chooseMessage(fncode, chosen, index, store.entries(), chooser.shownBroadcasts())) {
        store.noteSteps();
        return Claim::None;
    }

    const QString file = chosen.localPath();
    // A link in the file's place is no message file.
    if (file.isEmpty() || !TRVStoreFile::isPlainFile(file)) {
        qCDebug(lcDisplay).noquote() << "record" << chosen.id << "not shown: file missing"
                                     << (file.isEmpty() ? QStringLiteral("(not downloaded)") : file)
                                     << "- tried again at the next match";
        return Claim::None;
    }
    // A page that is not HTML, whatever its name, counts as a file that cannot be shown: an SVG or
    // XML document escapes the page's content policy.
    QString refusal;
    if (chosen.window.border && !TRVPageKind::canShow(file, &refusal)) {
        qCDebug(lcDisplay).noquote() << "record" << chosen.id << "not shown: page" << file << "is" << refusal;
        return Claim::None;
    }
    if (control.holdMessageBack(chosen, heldBack))
        return Claim::None;
    // A picture is checked and decoded first: its markers are written once it can show.
    if (!chosen.window.border)
        return Claim::Decode;

    // The web module loads with the first web message due; while it cannot, the message waits
    // with its counter one step short, as for a missing file.
    // Before the module, and with it QtWebEngine, starts.
    if (webPageAccessibility)
        TRVWebPopupModule::allowPageAccessibility();
    webPopups = TRVWebPopupModule::factory();
    if (!webPopups) {
        qCDebug(lcDisplay).noquote() << "record" << chosen.id << "not shown: no web module - tried again at the next match";
        heldBack = QStringLiteral("web-module");
        return Claim::None;
    }
    // The same claim as a decoded picture's: still due under the locks, and its markers on disk.
    return claimDecoded(chosen, keep, heldBack) ? Claim::Show : Claim::None;
}

bool TRVDisplayClaim::claimDecoded(const OperationMessage &chosen, QByteArray &keep, QString &heldBack)
{
    // Under the locks: another host may have shown it meanwhile.
    DisplayStores locked(folders, stores, chooser.counterStore());
    TRVStore &counters = locked.counters;
    TRVStore &broadcasts = locked.broadcasts;
    const QString &broadcastsPath = locked.broadcastsPath;

    int limit = 0;
    int counter = 0;
    const bool broadcastShown = chosen.pushType == OperationMessage::Broadcast
            && TRVMessageChooser::shownBroadcasts(broadcasts).contains(chosen.messageHash);
    if (!TRVMessageChooser::readDisplayCounter(counters, chosen.id, limit, counter)
        || TRVPolicyRules::counterStep(limit, counter) != TRVPolicyRules::CounterStep::ShowNow || broadcastShown
        || !TRVStoreFile::isPlainFile(chosen.localPath())) {
        qCDebug(lcDisplay).noquote() << "record" << chosen.id
                                     << "not shown: no longer due after its decode (shown, or its file gone)";
        return false;
    }
    if (control.holdMessageBack(chosen, heldBack))
        return false;
    writeShownMarkers(chosen, counters, broadcasts, broadcastsPath, keep);
    return true;
}

void TRVDisplayClaim::writeShownMarkers(const OperationMessage &chosen, TRVStore &counters, TRVStore &broadcasts,
                                        const QString &broadcastsPath, QByteArray &keep)
{
    counters.setValue(chosen.id, TRVPolicyRules::counterEntry(chosen, chosen.matchCount));
    const bool broadcast = chosen.pushType == OperationMessage::Broadcast && !broadcastsPath.isEmpty();
    if (broadcast)
        broadcasts.setValue(chosen.messageHash, QString::number(chosen.end));
    // The popup deletes its file when it closes: kept in memory to put back what others still need.
    if (inbox.fileStillNeeded(folders.user(), counters, chosen.fileName(), chosen.id))
        TRVStoreFile::read(chosen.localPath(), TRVFileDownloader::maxBodySize, keep);
    // On disk before the popup shows and the host hears of it: its slot may well cause the next operation.
    saveDisplayStores(counters, broadcast ? &broadcasts : nullptr, chosen.id);
}

void TRVDisplayClaim::saveDisplayStores(TRVStore &counters, TRVStore *broadcasts, const QString &shownId)
{
    const bool countersSaved = chooser.counterStore().save(counters);
    const bool broadcastsSaved = !broadcasts || stores.save(*broadcasts);
    if (shownId.isEmpty() || (countersSaved && broadcastsSaved))
        return;
    qCWarning(lcService).noquote() << "record" << shownId << "shown, but its"
                                   << (countersSaved ? "broadcast entry" : "closed counter")
                                   << "could not be written: held in memory, so it does not show again in this"
                                      " process; it may show again after a restart";
}
