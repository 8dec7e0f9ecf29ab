#pragma once

#include "ITRVOperationMessageControl.h"
#include "ITRVOperationMessageService.h"
#include "OperationMessage.h"
#include "OperationServerConfig.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QVariant>

QT_BEGIN_NAMESPACE
class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QSettings;
QT_END_NAMESPACE

class BubbleLauncher;
class TRVControlManger;
class TRVFileDownloader;
class TRVOperationMessageNotifier;
class TRVReceiptOutbox;

/*!
 * The one service of the process: owns the configuration it was made with, the
 * user context, the loaded messages, the fncode table, the downloads in flight,
 * the diagnostic log, the one network access manager, the read receipt outbox
 * and the access token. The parts it creates get what they need of these as
 * parameters.
 *
 * The implementation is split by subsystem: this class's lifecycle, folders and
 * log in TRVOperationMessageService.cpp, the message intake in
 * TRVOperationMessageServiceIntake.cpp, matching, display and read receipts in
 * TRVOperationMessageServiceDisplay.cpp, and precise push in
 * push/TRVOperationMessageServicePush.cpp; the host control (quiet time, host events,
 * holding messages back, the notifier) in TRVOperationMessageServiceControl.cpp, and the
 * explanations of its verdicts in TRVOperationMessageServiceExplain.cpp.
 */
class TRVOperationMessageService : public QObject, public ITRVOperationMessageService, public ITRVOperationMessageControl
{
    Q_OBJECT
    Q_INTERFACES(ITRVOperationMessageService ITRVOperationMessageControl)

public:
    //! A service that works with \a configuration (the library's own reads the file beside the executable).
    explicit TRVOperationMessageService(const OperationServerConfig &configuration);
    ~TRVOperationMessageService() override;

    // ITRVOperationMessageService
    void setUserContext(const QVariant &context) override;
    void loadMessages() override;
    void startTracking() override;
    void showPrecisePush(const QHash<QString, QString> &params, const QString &projectId,
                         std::function<void(const QString &)> onShowForm,
                         std::function<void(const QString &, const QString &)> onUserAction, QWidget *anchor) override;
    void reportPrecisePush(const QString &patternId, const QString &patternVersion, const QString &deviceId) override;

    // ITRVOperationMessageControl
    void setQuiet(bool on) override;
    bool isQuiet() const override { return quiet; }
    void triggerOperation(const QString &operationKey) override;
    QObject *notifier() override;
    QVariantList explainInbox() const override;
    QVariantMap explainOperation(const QString &operationKey) const override;

    // Folders
    QString sharedFolder() const;
    QString makeUserFolder() const;
    //! The shared folder that belongs to a writable data location, or empty.
    static QString sharedFolderOf(const QString &dataLocation);
    //! The user folder that belongs to a writable data location and an account, or empty.
    static QString userFolderOf(const QString &dataLocation, const QString &account);

    // Diagnostic log
    //! Size at which the log moves to its second file, "messageLog.txt.1" (which it replaces).
    static constexpr qint64 MaxLogBytes = qint64(4) * 1024 * 1024;
    //! Longest receipt answer logged, in bytes; the rest is cut.
    static constexpr int MaxLoggedAnswerBytes = 2048;
    void writeLog(const QString &text);
    //! The log's size bound, for the library's tests.
    void setLogLimit(qint64 bytes) { logLimit = bytes; }

    // Message intake
    void loadStoredPolicies(QList<QJsonDocument> &out);
    void parsePolicies(const QList<QJsonDocument> &policies);
    void initDisplayCounters();
    void prefetchResources();

    // Matching and display
    void showOperationMessage(const QString &fncode);
    bool chooseMessage(const QString &fncode, OperationMessage &chosen, int &index);
    bool isDisplayCounterOpen(const OperationMessage &message);
    bool advanceDisplayCounter(const OperationMessage &message);

    //! The network access manager of receipts, reports and the push requests, made by the first
    //! request: making one loads Qt's bearer plugins and D-Bus, which a host's start-up never needs.
    QNetworkAccessManager *networkAccess();

    // Host control
    //! The cause that holds a due message back now ("quiet", "modal", "typing", "interval"), or empty.
    QString holdBackReason(QString *detail = nullptr) const;
    //! True, after saying so, when \a message is due but held back.
    bool holdMessageBack(const OperationMessage &message);
    //! Paces later popups after \a message was shown and tells the host.
    void noteMessageShown(const OperationMessage &message);
    //! Tells the host that a precise push was dropped for \a reason.
    void dropPush(const QString &patternId, const QString &reason);

    // Read receipt
    void SendReadMessageRequest(const QString &id, int action);
    static QString readActionName(int action);
    QString cloudVersions() const;
    void parseReadMessageReply(const QByteArray &reply);

    // Precise push
    void waitForReply(QNetworkReply *reply, int &error);
    void ensureAccessToken();
    QHash<QString, QString> fetchPatternContent(const QString &patternId, const QString &patternVersion,
                                                const QString &deviceId);

    //! Downloads that run at once; the others wait their turn.
    static constexpr int maxParallelDownloads = 4;

    // Read-only views of the state, for the library's tests and tools
    const QList<OperationMessage> &loadedMessages() const { return messages; }
    const QHash<QString, QString> &fncodes() const { return fncodeTable; }
    const QMap<QString, TRVFileDownloader *> &downloadsInFlight() const { return downloads; }
    int downloadsWaiting() const { return int(queuedDownloads.size()); }
    QString currentUserFolder() const { return userFolder; }
    QVariantMap currentUserContext() const { return userContext; }
    TRVControlManger *tracker() const { return controlManager; }
    BubbleLauncher *launcher() const { return pushContext; }
    bool hasAccessToken() const { return !accessToken.isEmpty(); }
    const OperationServerConfig &configuration() const { return config; }
    TRVReceiptOutbox *receiptOutbox() const { return outbox; }

    //! How long a download, receipt or report may stall before it counts as failed (default 30 s).
    void setTransferTimeout(int milliseconds);
    //! How long one download may last in all, however steadily it proceeds (default 180 s).
    void setDownloadDeadline(int milliseconds) { downloadDeadline = milliseconds; }

private Q_SLOTS:
    void slotReadMessageReadyRead();
    void onControlLogAction(const QDateTime &beginTime, const QDateTime &endTime, const QString &url);
    void slotCreateDownloadFile(const QString &fileName);
    void slotHandlePopupAction(const QString &id, const QString &action);

private:
    const OperationServerConfig config;
    bool logFileOpen = false;
    //! Every request of the service and its parts (receipts, downloads, push); made on first use: see networkAccess().
    QNetworkAccessManager *network = nullptr;
    QMap<QString, QVariant> userContext;
    QList<OperationMessage> messages;
    QHash<QString, QString> fncodeTable;
    QMap<QString, TRVFileDownloader *> downloads;
    QHash<QString, QString> downloadFolders; //!< file name in flight -> the user folder it is for
    QFile *logFile = nullptr;
    TRVControlManger *controlManager = nullptr;
    QString userFolder;
    QString messageServer;
    QString accessToken;
    BubbleLauncher *pushContext = nullptr;
    TRVReceiptOutbox *outbox = nullptr; //!< sends and keeps the read receipts; a child

    int transferTimeout = 30000;
    int downloadDeadline = 180000;
    qint64 logLimit = MaxLogBytes;
    void rotateLog();

    //! The start-up summary on the service category.
    void reportStartup(const QString &shared) const;

    // Host control
    bool quiet = false;
    TRVOperationMessageNotifier *hostNotifier = nullptr; // a child of the service

    // Intake helpers
    struct QueuedDownload
    {
        QString fileName;
        QString address;
        QString folder; //!< the user folder when it was asked for: the file goes there
    };
    QList<QueuedDownload> queuedDownloads; //!< in the order the records asked, behind those in flight
    QSet<QString> queuedNames;             //!< the file names of queuedDownloads
    QSet<QString> refusedPaths;            //!< message files the disk would not take, not requested again
    //! What this process wrote as a message file: the address asked for, where the bytes came from, their hash.
    struct WrittenFile
    {
        QString requested;
        QUrl source;
        QByteArray sha256;
    };
    QHash<QString, WrittenFile> writtenFiles; //!< by full path
    //! Where \a chosen's file came from: empty (public) unless this process downloaded these very bytes for it.
    QUrl pageSource(const OperationMessage &chosen, const QString &file) const;
    void bindLocalPath(int index, const QString &path);
    void startQueuedDownloads();
    //! Whether a user folder is set; without one \a operation does nothing, and says so.
    bool hasUserFolder(const char *operation) const;
    //! Whether this library's Qt has a QApplication in the process; without one \a operation does nothing, and says so.
    static bool hasApplication(const char *operation);
    //! After a popup has deleted its file: the records still bound to it download it again at the next load.
    void releaseDeletedFile(const QString &path);

    // Display helpers
    // The choice and the counter test and step on one open counter file, so that a choice
    // reads the file once, not once per record.
    bool chooseMessage(const QString &fncode, OperationMessage &chosen, int &index, QSettings &counters);
    bool isDisplayCounterOpen(const OperationMessage &message, const QSettings &counters);
    bool advanceDisplayCounter(const OperationMessage &message, QSettings &counters);
    //! Items 1 and 2 of the entry of \a id; false without an entry of four items.
    static bool readDisplayCounter(const QSettings &counters, const QString &id, int &limit, int &counter);
    //! The messageHash keys of the device's broadcast list.
    QSet<QString> shownBroadcasts() const;

    // Push helpers
    //! One pattern request; \a httpStatus receives the answer's HTTP status (0 when none came).
    QHash<QString, QString> requestPatternContent(const QString &patternId, const QString &patternVersion,
                                                  const QString &deviceId, int &httpStatus);
    bool accessTokenDue() const;
    //! Monotonic time (QDeadlineTimer::current()) in ms at which the token is renewed; 0: kept for good.
    qint64 accessTokenRenewAt = 0;
};
