#pragma once

#include "TRVStore.h"

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>

/*!
 * The stores as this process sees them: what it could not write yet (a full disk, a store
 * that could not be read) is held in memory and laid over the file at every read, and written
 * with the store's next save. A counter that was stepped or a popup's time stays in force for
 * the process even when the disk refuses it.
 */
class TRVHeldStores
{
public:
    //! The store at \a path with what this process could not write to it yet laid over it.
    TRVStore read(const QString &path) const;
    //! Saves \a store; what it could not write is held in memory for the process and written with its next save.
    bool save(TRVStore &store);

private:
    QHash<QString, QMap<QString, QVariant>> heldEntries; //!< store path -> entries not on disk yet
};
