#pragma once

#include <QtCore/QString>

/*!
 * A file-system fault mounted over one folder for the length of a test: the folder made
 * read-only (a read-only bind mount, which holds for root too) or a small file system that is
 * full. Needs root on Linux, as CI runs; elsewhere each fault answers false and skipReason()
 * says why. Unmounted when the object goes, whatever the test did.
 */
class FaultMount
{
public:
    explicit FaultMount(const QString &folder);
    ~FaultMount();
    FaultMount(const FaultMount &) = delete;
    FaultMount &operator=(const FaultMount &) = delete;

    //! The folder, as it is, becomes read-only.
    bool readOnly();
    //! An empty file system of 256 KiB over the folder, filled to its last byte.
    bool full();
    //! Writable again: read-only undone, or the filling removed (the file system stays).
    bool repair();
    QString skipReason() const { return reason; }

private:
    bool run(const QStringList &arguments);
    bool canMount();

    QString folder;
    QString reason;
    bool mounted = false;
    bool filled = false;
};
