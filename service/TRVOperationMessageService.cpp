#include "TRVOperationMessageService.h"

#include "BubbleLauncher.h"
#include "OperationServerConfig.h"
#include "TRVControlManger.h"
#include "TRVFileDownloader.h"
#include "TRVLogging.h"
#include "TRVReceiptOutbox.h"
#include "TRVStoreFiles.h"

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTime>
#include <QtNetwork/QNetworkAccessManager>

namespace {

const QString kAccountKey = QStringLiteral("Account");
const QString kSharedTail = QStringLiteral("/Morvane/Veltro6/OperationMessage/");

// The shared folder of a writable data folder: the folder less its last
// component, then the shared tail. Empty when the folder has no "/".
QString sharedOf(const QString &location)
{
    const int slash = location.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : location.left(slash) + kSharedTail;
}

QString writableDataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace

TRVOperationMessageService::TRVOperationMessageService()
    : messageServer(OperationServerConfig::instance()->operationMessageServer())
{
    const QString shared = sharedFolder();
    logFile = new QFile(shared + TRVStoreFiles::log());
    // Without a shared folder the name alone would open a log in the working directory.
    logFileOpen = !shared.isEmpty() && logFile->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text);
    qCDebug(lcService) << "service created; shared folder" << shared << "log open" << logFileOpen;
}

TRVOperationMessageService::~TRVOperationMessageService()
{
    downloads.clear();
    // Deleted now, not later: the service goes at the end of the process, when
    // no event loop runs any more, and the manager's thread must stop with it.
    // First, so that nothing a reply still does meets a half-destroyed service.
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
    userContext = context.toMap();
    userFolder = makeUserFolder();
}

void TRVOperationMessageService::loadMessages()
{
    if (OperationServerConfig::instance()->messageDisable())
        return;
    if (!hasUserFolder("loadMessages"))
        return;

    TRVReceiptOutbox::of(this)->resendAll(userFolder);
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
    controlManager = new TRVControlManger;
    controlManager->init();
    connect(controlManager, SIGNAL(sendUserActionLog(QDateTime, QDateTime, QString)), this,
            SLOT(onControlLogAction(QDateTime, QDateTime, QString)));
}

QString TRVOperationMessageService::sharedFolder() const
{
    return sharedFolderOf(writableDataLocation());
}

QString TRVOperationMessageService::makeUserFolder() const
{
    return userFolderOf(writableDataLocation(), userContext.value(kAccountKey).toString());
}

bool TRVOperationMessageService::hasUserFolder(const char *operation) const
{
    if (!userFolder.isEmpty())
        return true;
    // Every file name alone would be a path in the process's working directory.
    qCWarning(lcService) << operation << "does nothing: no user folder (setUserContext not called yet, or no writable data location)";
    return false;
}

QString TRVOperationMessageService::sharedFolderOf(const QString &dataLocation)
{
    return sharedOf(dataLocation);
}

QString TRVOperationMessageService::userFolderOf(const QString &dataLocation, const QString &account)
{
    const QString shared = sharedOf(dataLocation);
    if (shared.isEmpty())
        return QString();
    // The doubled "/" after the shared tail is how existing installations name the folder.
    if (account.isEmpty())
        return shared + QStringLiteral("/local/user/");
    return shared + QLatin1Char('/') + account + QLatin1Char('/');
}

void TRVOperationMessageService::writeLog(const QString &text)
{
    if (!OperationServerConfig::instance()->logEnable() || !logFileOpen)
        return;
    const QString line =
            QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(' ') + text + QStringLiteral("\n\n");
    // Written as a zero-terminated string: a NUL inside the text ends the entry.
    logFile->write(line.toUtf8().constData());
    logFile->flush();
}
