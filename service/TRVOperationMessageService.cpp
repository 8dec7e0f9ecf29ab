#include "TRVOperationMessageService.h"

#include "BubbleLauncher.h"
#include "OperationServerConfig.h"
#include "TRVControlManger.h"
#include "TRVCounterStore.h"
#include "TRVFolders.h"
#include "TRVLogging.h"
#include "TRVModulePin.h"
#include "TRVOperationMessageNotifier.h"
#include "TRVOperationMessageVersion.h"
#include "TRVMessageFileName.h"
#include "TRVPolicyRules.h"
#include "TRVPushClient.h"
#include "TRVReceiptOutbox.h"
#include "TRVServerDescription.h"
#include "TRVStore.h"
#include "TRVStoreFile.h"
#include "TRVStoreFiles.h"
#include "TRVWebPopupModule.h"
#include "TRVWebWarmUp.h"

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
    , log(config.logEnable(), TRVFolders::sharedFolderOf(TRVFolders::dataLocation()))
    , messageServer(config.operationMessageServer())
    , hostNotifier(new TRVOperationMessageNotifier(this))
{
    pictureDecoder = new TRVPictureDecoder(this);
    connect(pictureDecoder, &TRVPictureDecoder::finished, this, &TRVOperationMessageService::onPictureDecoded);
    const QString shared = sharedFolder();
    // The network manager is made by the first request (networkAccess()).
    precisePush = new TRVPushClient(
            {config.oauth2TokenServer(), config.oauth2ClientId(), config.oauth2ClientSecret(),
             config.precisePushServer(), config.precisePushLogServer()},
            [this] { return networkAccess(); }, this);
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
    else if (!log.isOpen())
        parts << QStringLiteral("diagnostic log off: \"%1\" cannot be opened").arg(log.path());
    else
        parts << QStringLiteral("diagnostic log on: \"%1\"").arg(log.path());
    qCInfo(lcService).noquote() << "TRVOperationMessage" << TRVOPERATIONMESSAGE_VERSION_STRING
                                << "started:" << parts.join(QStringLiteral("; "));
}

TRVOperationMessageService::~TRVOperationMessageService()
{
    // First: its workers stop at their next read, and none may outlive the library's code.
    delete pictureDecoder;
    pictureDecoder = nullptr;
    messageInbox.forgetDownloads();
    // Deleted now, not later: the service goes at the end of the process, when
    // no event loop runs any more, and the manager's thread must stop with it.
    // First, so that nothing a reply still does meets a half-destroyed service:
    // every reply of the receipts, downloads and push goes with it, and the
    // outbox and downloaders (children, deleted after this body) find none left.
    delete network;
    network = nullptr;
    log.close();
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
    messageInbox.loadStoredPolicies(policies);
    parsePolicies(policies);
    messageInbox.initDisplayCounters();
    messageInbox.prefetchResources();
    // Its first click would wait for the web module and QtWebEngine to start: they start in idle time.
    if (!config.webWarmUpDisable() && messageInbox.hasWebMessageToShow()) {
        if (!webWarmUp)
            webWarmUp = new TRVWebWarmUp(this);
        webWarmUp->setPageAccessibility(config.webPageAccessibility());
        webWarmUp->start();
    }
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
    control.setTracker(controlManager);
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

TRVCounterStore &TRVOperationMessageService::counterStore() const
{
    const QString path = folders.user() + TRVStoreFiles::counters();
    if (!counters || counters->path() != path) {
        // The previous folder's steps are written as it goes.
        delete counters;
        counters = new TRVCounterStore(path, const_cast<TRVOperationMessageService *>(this));
    }
    return *counters;
}

bool TRVOperationMessageService::flushCounters()
{
    return !counters || counters->flush();
}

void TRVOperationMessageService::setTransferTimeout(int milliseconds)
{
    messageInbox.setTransferTimeout(milliseconds);
    precisePush->setTransferTimeout(milliseconds);
    outbox->setTransferTimeout(milliseconds);
}

void TRVOperationMessageService::writeLog(const QString &text)
{
    log.write(text);
}

void TRVOperationMessageService::parsePolicies(const QList<QJsonDocument> &policies)
{
    messageInbox.parsePolicies(policies);
    // The tracker builds the key of an operation only when it can match.
    if (controlManager)
        controlManager->setKeyTails(TRVPolicyRules::keyTails(fncodeTable));
}
