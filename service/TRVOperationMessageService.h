#pragma once

#include "ITRVOperationMessageControl.h"
#include "ITRVOperationMessageControl2.h"
#include "ITRVOperationMessageService.h"
#include "OperationMessage.h"
#include "OperationServerConfig.h"
#include "TRVFolders.h"
#include "TRVHeldStores.h"
#include "TRVMessageChooser.h"
#include "TRVDiagnosticLog.h"
#include "TRVPictureDecoder.h"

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
class ITRVWebPopupFactory;
class TRVControlManger;
class TRVFileDownloader;
class TRVOperationMessageNotifier;
class TRVReceiptOutbox;
class TRVStore;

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
 * TRVOperationMessageServicePush.cpp; the host control (quiet time, host events,
 * holding messages back, the notifier) in TRVOperationMessageServiceControl.cpp, and the
 * explanations of its verdicts in TRVOperationMessageServiceExplain.cpp.
 */
class TRVOperationMessageService : public QObject,
                                   public ITRVOperationMessageService,
                                   public ITRVOperationMessageControl,
                                   public ITRVOperationMessageControl2
{
    Q_OBJECT
    Q_INTERFACES(ITRVOperationMessageService ITRVOperationMessageControl ITRVOperationMessageControl2)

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

    // ITRVOperationMessageControl2
    bool focusMessage() override;

    // Folders
    QString sharedFolder() const;
    QString makeUserFolder() const;
    //! The shared folder that belongs to a writable data location, or empty.
    static QString sharedFolderOf(const QString &dataLocation);
    //! The user folder that belongs to a writable data location and an account, or empty.
    static QString userFolderOf(const QString &dataLocation, const QString &account);

    // Diagnostic log
    //! Size at which the log moves to its second file, "messageLog.txt.1" (which it replaces).
    static constexpr qint64 MaxLogBytes = TRVDiagnosticLog::MaxBytes;
    //! Longest receipt answer logged, in bytes; the rest is cut.
    static constexpr int MaxLoggedAnswerBytes = 2048;
    //! One entry in the diagnostic log (the outbox's and the service's own).
    void writeLog(const QString &text);
    TRVDiagnosticLog &diagnosticLog() { return log; }

    // Message intake
    //! Most due policies one load takes from the inbox, the first in key order; the rest wait.
    static constexpr int MaxInboxPolicies = 5000;
    //! Most bytes of inbox entries one load parses; of a larger file, its first whole lines within them.
    static constexpr int MaxInboxBytes = 8 * 1024 * 1024;
    //! Longest inbox entry (one line) a load parses; a longer one is left out unread.
    static constexpr int MaxInboxEntryBytes = 4 * 1024 * 1024;
    //! Most bytes of a larger inbox file that one load reads to find the entries within MaxInboxBytes.
    static constexpr int MaxInboxReadBytes = 64 * 1024 * 1024;
    //! Whether \a account names one folder of its own below the shared folder; \a why receives why not.
    static bool isAcceptableAccount(const QString &account, QString *why = nullptr);
    void loadStoredPolicies(QList<QJsonDocument> &out);
    void parsePolicies(const QList<QJsonDocument> &policies);
    void initDisplayCounters();
    void prefetchResources();

    // Matching and display
    void showOperationMessage(const QString &fncode);
    //! Matching and selection over the loaded records and the user's counters.
    TRVMessageChooser &chooser() { return messageChooser; }

    //! The network access manager of receipts, reports and the push requests, made by the first
    //! request: making one loads Qt's bearer plugins and D-Bus, which a host's start-up never needs.
    QNetworkAccessManager *networkAccess();

    // Host control
    //! The cause that holds a due message back now ("quiet", "modal", "typing", "interval"), or empty.
    QString holdBackReason(QString *detail = nullptr) const;
    //! True, after saying so on the display category, when \a message is due but held back for \a reason.
    bool holdMessageBack(const OperationMessage &message, QString &reason);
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

    //! A counter entry of a policy gone from the inbox is removed once its end is this long past.
    static constexpr qint64 CounterKeepAfterEndMs = qint64(30) * 24 * 60 * 60 * 1000;

    //! Downloads that run at once; the others wait their turn.
    static constexpr int maxParallelDownloads = 4;

    // Read-only views of the state, for the library's tests and tools
    const QList<OperationMessage> &loadedMessages() const { return messages; }
    const QHash<QString, QString> &fncodes() const { return fncodeTable; }
    const QMap<QString, TRVFileDownloader *> &downloadsInFlight() const { return downloads; }
    int downloadsWaiting() const { return int(queuedDownloads.size()); }
    QString currentUserFolder() const { return folders.user(); }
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
    //! How long a message's picture may take to decode, away from the GUI thread (default 2 s).
    void setPictureDeadline(int milliseconds) { pictureDecoder->setDeadline(milliseconds); }
    //! Pictures being decoded for a display now.
    int picturesDecoding() const { return int(pendingPictures.size()); }

private Q_SLOTS:
    void slotReadMessageReadyRead();
    void onControlLogAction(const QDateTime &beginTime, const QDateTime &endTime, const QString &url);
    void slotCreateDownloadFile(const QString &fileName);
    void slotHandlePopupAction(const QString &id, const QString &action);

private:
    const OperationServerConfig config;
    TRVDiagnosticLog log;
    //! Every request of the service and its parts (receipts, downloads, push); made on first use: see networkAccess().
    QNetworkAccessManager *network = nullptr;
    QMap<QString, QVariant> userContext;
    QList<OperationMessage> messages;
    QHash<QString, QString> fncodeTable;
    QMap<QString, TRVFileDownloader *> downloads;
    QHash<QString, QString> downloadFolders; //!< file name in flight -> the user folder it is for
    TRVControlManger *controlManager = nullptr;
    TRVFolders folders; //!< the shared folder, and the user folder once a context names the account
    QString messageServer;
    QString accessToken;
    BubbleLauncher *pushContext = nullptr;
    TRVReceiptOutbox *outbox = nullptr; //!< sends and keeps the read receipts; a child

    int transferTimeout = 30000;
    int downloadDeadline = 180000;

    //! The start-up summary on the service category.
    void reportStartup(const QString &shared) const;

    // Host control
    bool quiet = false;
    TRVOperationMessageNotifier *hostNotifier = nullptr; // a child of the service
    //! The popup or bubble shown last, while it lives: where focusMessage() moves the keyboard.
    QPointer<QWidget> lastShownMessage;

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
    //! Writes a downloaded message file into \a folder, if a message still waits for it; \a requested
    //! and \a source (the final address after redirects) are what pageSource() later reads.
    void landDownload(const QString &folder, const QString &fileName, const QByteArray &data, const QString &requested,
                      const QUrl &source);
    void startQueuedDownloads();
    //! Whether a user folder is set; without one \a operation does nothing, and says so.
    bool hasUserFolder(const char *operation) const;
    //! Whether this library's Qt has a QApplication in the process; without one \a operation does nothing, and says so.
    static bool hasApplication(const char *operation);
    /*!
     * After a popup has deleted its file: put back \a keep when a counter entry still open
     * (a record of this process or of another) names it; otherwise the records still bound
     * to it download it again at the next load.
     */
    void releaseDeletedFile(const QString &path, const QByteArray &keep);
    /*!
     * Whether a message other than \a exceptId still waits for the file \a name of \a folder: a
     * loaded record of it whose counter is open, or any open entry of \a counters (another host's
     * records) that names it.
     */
    bool fileStillNeeded(const QString &folder, const TRVStore &counters, const QString &name,
                         const QString &exceptId = QString()) const;
    //! The ids of every policy left in the inbox at the last load, due or not yet.
    QSet<QString> inboxIds;

    // Stores
    //! Whether \a folder (the user folder, or the shared one) has no link from the shared folder down.
    bool isSafeFolder(const QString &folder) const;
    //! The store at \a path with what this process could not write to it yet laid over it.
    TRVStore readStore(const QString &path) const;
    //! Saves \a store; what it could not write is held in memory for the process and written with its next save.
    bool saveStore(TRVStore &store);
    TRVHeldStores heldStores;

    // Display helpers
    //! The display step's stores under their locks (in the display's source).
    struct DisplayStores;
    //! What the display step's claim gave.
    enum class Claim {
        None,   //!< nothing to show now (the host hears of a hold-back)
        Decode, //!< an image message: its markers wait until the picture is decoded
        Show,   //!< a page: its markers are written, the popup is due
    };
    /*!
     * Under the stores' locks: chooses, steps the counter and, for a page, writes its markers.
     * \a heldBack receives why a chosen message waits; the host hears of it once the locks are
     * released, so that its slot may well cause the next operation.
     */
    Claim claimMessage(const QString &fncode, OperationMessage &chosen, int &index, ITRVWebPopupFactory *&webPopups,
                       QByteArray &keep, QString &heldBack);
    //! Under the stores' locks, once its picture is decoded: whether \a chosen is still due; if so, its markers.
    bool claimDecoded(const OperationMessage &chosen, QByteArray &keep, QString &heldBack);
    //! The closed counter and the broadcast entry of \a chosen, saved; what its file's others need, in \a keep.
    void writeShownMarkers(const OperationMessage &chosen, TRVStore &counters, TRVStore &broadcasts,
                           const QString &broadcastsPath, QByteArray &keep);
    //! Saves the display step's stores; a marker that cannot be written is held and said.
    void saveDisplayStores(TRVStore &counters, TRVStore *broadcasts, const QString &shownId);
    //! The display's end once the chosen record's picture is decoded, or refused.
    void onPictureDecoded(int ticket, const TRVPictureDecoder::Picture &picture);
    //! Shows \a popup for \a chosen (at \a index in messages, which it leaves) and tells of it.
    void presentMessage(const OperationMessage &chosen, int index, QWidget *popup, const QString &file,
                        const QByteArray &keep);
    struct PendingPicture
    {
        OperationMessage record;
        QString folder; //!< the user folder of the choice
    };
    TRVPictureDecoder *pictureDecoder = nullptr; //!< a child
    QHash<int, PendingPicture> pendingPictures;  //!< decoder ticket -> the record it is for
    QSet<QString> decodingIds;                   //!< ids of the records in pendingPictures

    // Push helpers
    //! One pattern request; \a httpStatus receives the answer's HTTP status (0 when none came).
    QHash<QString, QString> requestPatternContent(const QString &patternId, const QString &patternVersion,
                                                  const QString &deviceId, int &httpStatus);
    bool accessTokenDue() const;
    //! Monotonic time (QDeadlineTimer::current()) in ms at which the token is renewed; 0: kept for good.
    qint64 accessTokenRenewAt = 0;

    //! Made last: it reads the records, the fncode table, the held stores and the folders above.
    TRVMessageChooser messageChooser{messages, fncodeTable, heldStores, folders};
};
