#include "TRVHeldStores.h"

#include "TRVStoreFiles.h"

#include <QtCore/QStringList>

namespace {

// Which of two values of one entry is the later state: a counter only moves forward, a time too.
bool isLater(const QString &storeName, const QVariant &held, const QVariant &stored)
{
    if (storeName == TRVStoreFiles::counters()) {
        const QStringList a = held.toStringList();
        const QStringList b = stored.toStringList();
        return b.size() < 4 || a.value(2).toLongLong() > b.value(2).toLongLong();
    }
    if (storeName == TRVStoreFiles::pacing())
        return held.toString().toLongLong() > stored.toString().toLongLong();
    return true;
}

} // namespace

TRVStore TRVHeldStores::read(const QString &path) const
{
    TRVStore store(path);
    const auto held = heldEntries.constFind(path);
    if (held == heldEntries.constEnd())
        return store;
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    for (auto it = held->cbegin(); it != held->cend(); ++it) {
        if (!store.contains(it.key()) || isLater(name, it.value(), store.value(it.key())))
            store.setValue(it.key(), it.value());
    }
    return store;
}

bool TRVHeldStores::save(TRVStore &store)
{
    const QStringList changed = store.changedKeys();
    if (store.save()) {
        // Everything held for it was laid over it when it was read, and is on disk now.
        heldEntries.remove(store.path());
        return true;
    }
    if (store.path().isEmpty())
        return false;
    QMap<QString, QVariant> &held = heldEntries[store.path()];
    for (const QString &key : changed)
        held.insert(key, store.value(key));
    return false;
}
