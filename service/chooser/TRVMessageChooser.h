#pragma once

#include "OperationMessage.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <functional>

class TRVCounterStore;
class TRVFolders;
class TRVHeldStores;
class TRVStore;

/*!
 * Matching and selection: which fncode an operation key raises, and which of the loaded
 * records shows for it, by the period, the broadcasts shown on the device and the display
 * counters of the user folder, which it steps.
 *
 * Given the records and the fncode table (the intake's, read here, never changed), the held
 * stores and the folders.
 */
class TRVMessageChooser
{
public:
    //! The positions in the records of those of an fncode, in list order.
    using RecordsOf = std::function<const QVector<int> &(const QString &fncode)>;
    //! The display counters of the current user folder.
    using CounterStore = std::function<TRVCounterStore &()>;

    TRVMessageChooser(const QList<OperationMessage> &records, RecordsOf recordsOf, const QHash<QString, QString> &fncodes,
                      CounterStore counters, TRVHeldStores &stores, const TRVFolders &folders);

    //! Whether \a operationKey raises an fncode, into \a fncode; says which way on the display category.
    bool matchOperation(const QString &operationKey, QString &fncode) const;

    //! The display counters of the user folder, kept in memory between operations.
    TRVCounterStore &counterStore() const { return counterStoreOf(); }

    //! The choice on the user's counters in memory; its counting steps are written within the store's bound.
    bool chooseMessage(const QString &fncode, OperationMessage &chosen, int &index);
    // The choice and the counter test and step on one open counter file, so that a choice
    // reads the file once, not once per record.
    bool chooseMessage(const QString &fncode, OperationMessage &chosen, int &index, TRVStore &counters,
                       const QSet<QString> &shown) const;
    bool isDisplayCounterOpen(const OperationMessage &message) const;
    static bool isDisplayCounterOpen(const OperationMessage &message, const TRVStore &counters);
    bool advanceDisplayCounter(const OperationMessage &message);
    static bool advanceDisplayCounter(const OperationMessage &message, TRVStore &counters);
    //! Items 1 and 2 of the entry of \a id; false without an entry of four items.
    static bool readDisplayCounter(const TRVStore &counters, const QString &id, int &limit, int &counter);
    //! The messageHash keys of the device's broadcast list.
    QSet<QString> shownBroadcasts() const;
    static QSet<QString> shownBroadcasts(const TRVStore &broadcasts);

private:
    const QList<OperationMessage> &messages;
    const RecordsOf recordsOf;
    const QHash<QString, QString> &fncodeTable;
    const CounterStore counterStoreOf;
    TRVHeldStores &stores;
    const TRVFolders &folders;
};
