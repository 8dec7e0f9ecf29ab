#include "TRVOperationMessageService.h"

#include "BubbleLauncher.h"
#include "OperationServerConfig.h"
#include "TRVControlManger.h"
#include "TRVFolders.h"
#include "TRVFileDownloader.h"
#include "TRVLogging.h"
#include "TRVModulePin.h"
#include "TRVOperationMessageNotifier.h"
#include "TRVOperationMessageVersion.h"
#include "TRVMessageFileName.h"
#include "TRVPolicyRules.h"
#include "TRVReceiptOutbox.h"
#include "TRVServerDescription.h"
#include "TRVStore.h"
#include "TRVStoreFile.h"
#include "TRVStoreFiles.h"
#include "TRVWebPopupModule.h"

#include <QtCore/QFile>
#include <QtCore/QPair>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTime>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtWidgets/QApplication>

#include <algorithm>

namespace {

const QString kAccountKey = QStringLiteral("Account");

// An account as one quoted, escaped and bounded piece of a log line.
QString loggableAccount(const QString &account)
{
    const QByteArray quoted = QJsonDocument(QJsonArray{account.left(100)}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(quoted.mid(1, quoted.size() - 2)) + (account.size() > 100 ? QStringLiteral("...") : QString());
}

const QString kRotatedLogSuffix = QStringLiteral(".1");

QString describeFolder(const QString &folder)
{
    QString text = QLatin1Char('"') + folder + QLatin1Char('"');
    if (!QFileInfo(folder).isDir())
        text += QStringLiteral(" (missing: the library creates no folders)");
    return text;
}

} // namespace

TRVOperationMessageService::TRVOperationMessageService(const OperationServerConfig &configuration)
    : config(configuration)
    , messageServer(config.operationMessageServer())
    , hostNotifier(new TRVOperationMessageNotifier(this))
{
    pictureDecoder = new TRVPictureDecoder(this);
    connect(pictureDecoder, &TRVPictureDecoder::finished, this, &TRVOperationMessageService::onPictureDecoded);
    const QString shared = sharedFolder();
    logPath = shared + TRVStoreFiles::log();
    logFile = new QFile(logPath);
    // Opened only when it will be written: without LogEnable no empty log is made. Without
    // a shared folder the name alone would open a log in the working directory. The service
    // may come before anything made the shared folder: the log makes it rather than stay off.
    if (config.logEnable() && !shared.isEmpty() && TRVStoreFile::makePrivateFolder(shared)
        && TRVStoreFile::isSafeFolder(shared, shared))
        logFileOpen = TRVStoreFile::openForAppend(*logFile, logPath, QIODevice::Text);
    // The network manager is made by the first request (networkAccess()).
    outbox = new TRVReceiptOutbox(this, nullptr, messageServer, config.readMessageAuthCode());
    reportStartup(shared);
    // Said now, not at the first web message, where the host would learn of it from a crash.
    if (TRVWebPopupModule::isInstalled()) {
        const QString sandbox = TRVWebPopupModule::sandboxProblem();
        if (!sandbox.isEmpty())
            qCWarning(lcPopups).noquote() << sandbox;
    }
}

void TRVOperationMessageService::reportStartup(const QString &shared) const
{
    // One line that tells a host developer what the library found: a wrong folder, a
    // missing file or a server left out shows here rather than as messages that never come.
    QStringList parts;
    if (config.fileFound()) {
        parts << QStringLiteral("configuration \"%1\" read").arg(config.filePath());
        const QList<QPair<const char *, QString>> servers{{"message server", config.operationMessageServer()},
                                                          {"token server", config.oauth2TokenServer()},
                                                          {"pattern server", config.precisePushServer()},
                                                          {"push log server", config.precisePushLogServer()}};
        // Asked only when a server needs it: the question loads the TLS library.
        const bool anyHttps = std::any_of(servers.cbegin(), servers.cend(), [](const QPair<const char *, QString> &s) {
            return TRVServerDescription::isHttps(s.second);
        });
        const bool tls = anyHttps && TRVServerDescription::tlsAvailable();
        QStringList described;
        for (const auto &server : servers)
            described << TRVServerDescription::describe(server.first, server.second, tls);
        parts << described.join(QStringLiteral(", "));
        if (config.messageDisable())
            parts << QStringLiteral("operation messages off (MessageDisable)");
    } else {
        parts << QStringLiteral("configuration \"%1\" missing: no server is set").arg(config.filePath());
    }
    if (shared.isEmpty()) {
        parts << QStringLiteral("no shared or user folder (no writable data location)");
    } else {
        parts << QStringLiteral("shared folder ") + describeFolder(shared);
        parts << QStringLiteral("user folder \"%1/<Account>/\" once setUserContext names the account").arg(shared);
    }
    if (!config.logEnable())
        parts << QStringLiteral("diagnostic log off (LogEnable not set)");
    else if (!logFileOpen)
        parts << QStringLiteral("diagnostic log off: \"%1\" cannot be opened").arg(logPath);
    else
        parts << QStringLiteral("diagnostic log on: \"%1\"").arg(logPath);
    qCInfo(lcService).noquote() << "TRVOperationMessage" << TRVOPERATIONMESSAGE_VERSION_STRING
                                << "started:" << parts.join(QStringLiteral("; "));
}

TRVOperationMessageService::~TRVOperationMessageService()
{
    // First: its workers stop at their next read, and none may outlive the library's code.
    delete pictureDecoder;
    pictureDecoder = nullptr;
    downloads.clear();
    // Deleted now, not later: the service goes at the end of the process, when
    // no event loop runs any more, and the manager's thread must stop with it.
    // First, so that nothing a reply still does meets a half-destroyed service:
    // every reply of the receipts, downloads and push goes with it, and the
    // outbox and downloaders (children, deleted after this body) find none left.
    delete network;
    network = nullptr;
    if (logFile) {
        logFile->close();
        delete logFile;
        logFile = nullptr;
        logFileOpen = false;
    }
    delete pushContext;
    pushContext = nullptr;
    // The downloaders still running are children and go with QObject.
    // The control manager is never deleted: it keeps filtering until the process ends.
}

QNetworkAccessManager *TRVOperationMessageService::networkAccess()
{
    if (!network)
        network = new QNetworkAccessManager;
    return network;
}

void TRVOperationMessageService::setUserContext(const QVariant &context)
{
    const QVariantMap map = context.toMap();
    const QString account = map.value(kAccountKey).toString();
    QString why;
    if (!account.isEmpty() && !isAcceptableAccount(account, &why)) {
        // Another account's folder, or one outside the data location altogether, is no user folder.
        userContext.clear();
        folders.setUser(QString());
        qCWarning(lcService).noquote() << "setUserContext refused: the account" << loggableAccount(account) << why
                                       << "- no user folder until a context names a valid account";
        return;
    }
    userContext = map;
    folders.setUser(makeUserFolder());
    if (!folders.user().isEmpty() && !QFileInfo(folders.user()).isDir())
        qCWarning(lcService).noquote() << "user folder" << folders.user()
                                       << "does not exist: no message can load or be counted there until the host"
                                          " creates it (the library creates no folders)";
}

void TRVOperationMessageService::loadMessages()
{
    if (config.messageDisable())
        return;
    if (!hasUserFolder("loadMessages"))
        return;

    outbox->resendAll(folders.user());
    QList<QJsonDocument> policies;
    loadStoredPolicies(policies);
    parsePolicies(policies);
    initDisplayCounters();
    prefetchResources();
}

void TRVOperationMessageService::startTracking()
{
    // A second manager would stay alive and connected, so every operation
    // would be handled twice.
    if (controlManager) {
        qCDebug(lcService) << "startTracking called again; ignored";
        return;
    }
    if (!hasApplication("startTracking"))
        return;
    // The application now holds the tracker's filter: the library must outlive any unload.
    TRVModulePin::pin();
    controlManager = new TRVControlManger;
    controlManager->setTrackKeyboardOperations(config.trackKeyboardOperations());
    controlManager->init();
    controlManager->setKeyTails(TRVPolicyRules::keyTails(fncodeTable));
    connect(controlManager, &TRVControlManger::sendUserActionLog, this, &TRVOperationMessageService::onControlLogAction);
}

QString TRVOperationMessageService::sharedFolder() const
{
    return folders.shared();
}

bool TRVOperationMessageService::isAcceptableAccount(const QString &account, QString *why)
{
    // One name in the shared folder, by the rule for names there: no separator, no "." or "..",
    // no control or reserved character, no device name, bounded length.
    // A short name ("ALEXAN~1") could alias another account's folder on Windows, and a store's name
    // the shared folder's own files.
    const TRVMessageFileName::Verdict verdict = TRVMessageFileName::check(account);
    if (verdict == TRVMessageFileName::Acceptable)
        return true;
    if (why)
        *why = QStringLiteral("is not one folder name: %1").arg(TRVMessageFileName::describe(verdict));
    return false;
}

QString TRVOperationMessageService::makeUserFolder() const
{
    return TRVFolders::userFolderOf(TRVFolders::dataLocation(), userContext.value(kAccountKey).toString());
}

bool TRVOperationMessageService::hasApplication(const char *operation)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    // Also what a host built against another Qt major sees: its application object is not
    // this library's, and its widgets are not this library's widgets.
    qCWarning(lcService).noquote() << operation << "does nothing: no QApplication of Qt" << qVersion()
                                   << "in this process; create the QApplication first (a host built against another"
                                      " Qt major loads the library built for that major)";
    return false;
}

bool TRVOperationMessageService::hasUserFolder(const char *operation) const
{
    return folders.hasUser(operation);
}

QString TRVOperationMessageService::sharedFolderOf(const QString &dataLocation)
{
    return TRVFolders::sharedFolderOf(dataLocation);
}

QString TRVOperationMessageService::userFolderOf(const QString &dataLocation, const QString &account)
{
    return TRVFolders::userFolderOf(dataLocation, account);
}

bool TRVOperationMessageService::isSafeFolder(const QString &folder) const
{
    return folders.isSafe(folder);
}

TRVStore TRVOperationMessageService::readStore(const QString &path) const
{
    return heldStores.read(path);
}

bool TRVOperationMessageService::saveStore(TRVStore &store)
{
    return heldStores.save(store);
}

void TRVOperationMessageService::setTransferTimeout(int milliseconds)
{
    transferTimeout = milliseconds;
    outbox->setTransferTimeout(milliseconds);
}

namespace {

// The bound is on the file as stored: in text mode Windows stores each line end as two bytes.
#ifdef Q_OS_WIN
constexpr int kLineEndExtra = 1;
#else
constexpr int kLineEndExtra = 0;
#endif

// One entry's bytes, cut to \a limit, and its size as stored in the file.
QByteArray logEntry(const QString &time, const QString &text, qint64 limit, qint64 &stored)
{
    const QString line = time + QLatin1Char(' ') + text + QStringLiteral("\n\n");
    // Written as a zero-terminated string: a NUL inside the text ends the entry.
    QByteArray entry = line.toUtf8();
    const int nul = entry.indexOf('\0');
    if (nul >= 0)
        entry.truncate(nul);
    const qint64 tail = 2 * (1 + kLineEndExtra);
    stored = entry.size() + (kLineEndExtra ? kLineEndExtra * entry.count('\n') : 0);
    if (stored > limit) {
        // An entry larger than a whole file is cut, on a character's boundary, and still ends its entry.
        int cut = int(qBound<qint64>(0, limit - tail, entry.size()));
        qint64 lineEnds = entry.left(cut).count('\n');
        while (cut > 0 && cut + kLineEndExtra * lineEnds > limit - tail) {
            --cut;
            if (entry.at(cut) == '\n')
                --lineEnds;
        }
        while (cut > 0 && (uchar(entry.at(cut)) & 0xC0) == 0x80)
            --cut;
        entry = entry.left(cut) + QByteArrayLiteral("\n\n");
        stored = cut + kLineEndExtra * lineEnds + tail;
    }
    return entry;
}

} // namespace

void TRVOperationMessageService::writeLog(const QString &text)
{
    if (!config.logEnable() || !logFileOpen)
        return;
    const QString time = logBatch.open ? logBatch.clock.text() : QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    qint64 stored = 0;
    const QByteArray entry = logEntry(time, text, logLimit, stored);
    const qint64 size = logBatch.open ? logBatch.size : logFile->size();
    if (size > 0 && size + stored > logLimit) {
        // What came before the bound goes into the file it fills.
        appendToLog(logBatch.pending);
        logBatch.pending.clear();
        rotateLog();
        if (!logFileOpen)
            return;
        logBatch.size = logFile->size();
    }
    if (!logBatch.open) {
        appendToLog(entry);
        return;
    }
    logBatch.pending += entry;
    logBatch.size += stored;
}

void TRVOperationMessageService::beginLogBatch()
{
    logBatch.pending.clear();
    logBatch.open = config.logEnable() && logFileOpen;
    if (!logBatch.open)
        return;
    logBatch.size = logFile->size();
    logBatch.clock.start();
}

void TRVOperationMessageService::endLogBatch()
{
    if (logBatch.open && logFileOpen)
        appendToLog(logBatch.pending);
    logBatch.open = false;
    logBatch.pending.clear();
}

void TRVOperationMessageService::appendToLog(const QByteArray &entry)
{
    if (entry.isEmpty())
        return;
    // Windows has no append mode of its own: Qt keeps a position, which another writer of the file
    // (a second host process, or one that cut it) leaves behind. The entry goes after what is there now.
    logFile->seek(logFile->size());
    logFile->write(entry);
    logFile->flush();
}

void TRVOperationMessageService::rotateLog()
{
    // One earlier file is kept beside the current one, so the log never holds more than two bounds.
    const QString &path = logPath;
    const QString previous = path + kRotatedLogSuffix;
    logFile->close();
    // Whatever lies at either name is replaced, never written through.
    if (TRVStoreFile::isLink(previous))
        TRVStoreFile::reportLink(previous);
    TRVStoreFile::remove(previous);
    const bool moved = TRVStoreFile::rename(path, previous);
    logFileOpen = moved && TRVStoreFile::openForAppend(*logFile, path, QIODevice::Text);
    if (!logFileOpen)
        qCWarning(lcService).noquote() << "diagnostic log" << path << "reached" << logLimit
                                       << "bytes and could not move to" << previous << "- no more entries are written";
}
