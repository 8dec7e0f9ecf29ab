/*
 * Puts a fault over a folder by running the system's mount command, and takes it away with umount.
 * Both faults first check for root, then mount something over the folder and set mounted at once,
 * so the destructor unmounts even if a later step fails. The flag filled tells repair which of the
 * two faults it has to undo. A refused or failed command leaves its text in reason.
 */
#include "FaultMount.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

const char kFiller[] = "filler";

} // namespace

FaultMount::FaultMount(const QString &folder)
    : folder(QDir::cleanPath(folder))
{
}

FaultMount::~FaultMount()
{
    // The lazy flag detaches the folder even while a file below it is still open.
    if (mounted)
        run({QStringLiteral("-l"), folder}); // umount
}

bool FaultMount::canMount()
{
#ifdef Q_OS_LINUX
    if (geteuid() != 0) {
        reason = QStringLiteral("mounting a fault needs root (CI runs as root)");
        return false;
    }
    return true;
#else
    reason = QStringLiteral("faults are mounted on Linux only");
    return false;
#endif
}

bool FaultMount::run(const QStringList &arguments)
{
    // umount takes the lazy flag first; every other call is mount's.
    const bool unmount = arguments.value(0) == QLatin1String("-l");
    QProcess process;
    process.start(unmount ? QStringLiteral("umount") : QStringLiteral("mount"), arguments);
    // waitForFinished is also false when the program could not be started, so a system without the
    // command ends here too.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        reason = QStringLiteral("mount %1 failed: %2")
                         .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

bool FaultMount::readOnly()
{
    // The folder is bound onto itself to become a mount of its own. The read-only remount then
    // applies to it alone and not to the file system around it.
    if (!canMount() || !run({QStringLiteral("--bind"), folder, folder}))
        return false;
    mounted = true;
    return run({QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), folder});
}

// The new file system hides what the folder held until it is unmounted. Its 262144 bytes are 64
// blocks of 4096.
bool FaultMount::full()
{
    if (!canMount()
        || !run({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                 QStringLiteral("size=256k,mode=0700"), QStringLiteral("tmpfs"), folder}))
        return false;
    mounted = true;
    QFile filler(folder + QLatin1Char('/') + QLatin1String(kFiller));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, 'f');
    // QFile buffers writes, so write can report success on a full disk; flush is what meets the
    // lack of space.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    // The last partial block, byte by byte, so that not even a small file fits.
    while (filler.write("f", 1) == 1 && filler.flush()) {
    }
    filled = true;
    return true;
}

bool FaultMount::repair()
{
    if (filled) {
        // Cleared before the removal, so a later call takes the remount branch.
        filled = false;
        return QFile::remove(folder + QLatin1Char('/') + QLatin1String(kFiller));
    }
    return mounted && run({QStringLiteral("-o"), QStringLiteral("remount,bind,rw"), folder});
}
