#pragma once

#include "ITRVOperationMessageControl.h"
#include "ITRVOperationMessageControl2.h"
#include "ITRVOperationMessageService.h"
#include "OperationMessage.h"
#include "OperationServerConfig.h"
#include "TRVFolders.h"
#include "TRVExplanations.h"
#include "TRVHeldStores.h"
#include "TRVHostControl.h"
#include "TRVMessageChooser.h"
#include "TRVMessageInbox.h"
#include "TRVDiagnosticLog.h"
#include "TRVDisplayClaim.h"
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
#include <QtCore/QVector>

QT_BEGIN_NAMESPACE
class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QSettings;
QT_END_NAMESPACE

class BubbleLauncher;
class ITRVWebPopupFactory;
class TRVControlManger;
class TRVCounterStore;
class TRVOperationMessageNotifier;
class TRVPushClient;
class TRVReceiptOutbox;
class TRVStore;
class TRVWebWarmUp;

/*!
 * The one service of the process, and the one object that implements the host interfaces: a
 * front that owns the configuration it was made with, the user context, the one network access
 * manager, the read receipt outbox, the tracker and the bubble's launcher, and the parts that do
 * the work, each given only what it needs:
 *
 * - the diagnostic log (log/TRVDiagnosticLog);
 * - the inbox: intake, prefetch and the download queue, and the loaded records (inbox/TRVMessageInbox);
 * - the display counters of the user folder, kept in memory between operations
 *   (counters/TRVCounterStore, made here for each user folder; the inbox makes their entries);
 * - the chooser: matching, selection and the counters' steps (chooser/TRVMessageChooser);
 * - the display step's claim under the stores' locks (display/TRVDisplayClaim);
 * - the host control: holds, pacing and the notifier (control/TRVHostControl);
 * - the explanations, by the same rules (explain/TRVExplanations);
 * - the push client: token, pattern and report (push/TRVPushClient).
 *
 * Its own sources: the lifecycle and folders in TRVOperationMessageService.cpp, the display step
 * and read receipts in TRVOperationMessageServiceDisplay.cpp, the bubble in
 * TRVOperationMessageServicePush.cpp and the control interface's entries in
 * TRVOperationMessageServiceControl.cpp.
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
    bool isQuiet() const override { return control.isQuiet(); }
    void triggerOperation(const QString &operationKey) override;
    QObject *notifier() override;
    QVariantList explainInbox() const override { return explanations.explainInbox(); }
    QVariantMap explainOperation(const QString &operationKey) const override
    {
        return explanations.explainOperation(operationKey);
    }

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
    static constexpr int MaxInboxPolicies = TRVMessageInbox::MaxInboxPolicies;
    static constexpr int MaxInboxBytes = TRVMessageInbox::MaxInboxBytes;
    static constexpr int MaxInboxEntryBytes = TRVMessageInbox::MaxInboxEntryBytes;
    static constexpr int MaxInboxReadBytes = TRVMessageInbox::MaxInboxReadBytes;
    //! Whether \a account names one folder of its own below the shared folder; \a why receives why not.
    static bool isAcceptableAccount(const QString &account, QString *why = nullptr);
    //! The inbox's records and fncodes from \a policies; the tracker learns the operations that can match.
    void parsePolicies(const QList<QJsonDocument> &policies);
    //! The intake: records, fncodes, counters made at load, message files and their downloads.
    TRVMessageInbox &inbox() { return messageInbox; }

    // Matching and display
    void showOperationMessage(const QString &fncode);
    //! Matching and selection over the loaded records and the user's counters.
    TRVMessageChooser &chooser() { return messageChooser; }
    //! Writes the counting steps that wait in memory (at most TRVCounterStore::FlushBoundMs) now.
    bool flushCounters();

    //! The network access manager of receipts, reports and the push requests, made by the first
    //! request: making one loads Qt's bearer plugins and D-Bus, which a host's start-up never needs.
    QNetworkAccessManager *networkAccess();

    //! Holds and pacing, and the notifier.
    TRVHostControl &hostControl() { return control; }

    // Read receipt
    void SendReadMessageRequest(const QString &id, int action);
    static QString readActionName(int action);
    QString cloudVersions() const;
    void parseReadMessageReply(const QByteArray &reply);

    //! The requests of precise push: token, pattern and report.
    TRVPushClient &pushClient() { return *precisePush; }

    static constexpr qint64 CounterKeepAfterEndMs = TRVMessageInbox::CounterKeepAfterEndMs;
    static constexpr int maxParallelDownloads = TRVMessageInbox::maxParallelDownloads;

    // Read-only views of the state, for the library's tests and tools
    const QList<OperationMessage> &loadedMessages() const { return messageInbox.records(); }
    const QHash<QString, QString> &fncodes() const { return messageInbox.fncodes(); }
    QString currentUserFolder() const { return folders.user(); }
    QVariantMap currentUserContext() const { return userContext; }
    TRVControlManger *tracker() const { return controlManager; }
    BubbleLauncher *launcher() const { return pushContext; }
    const OperationServerConfig &configuration() const { return config; }
    TRVReceiptOutbox *receiptOutbox() const { return outbox; }

    //! How long a download, receipt or report may stall before it counts as failed (default 30 s).
    void setTransferTimeout(int milliseconds);
    //! How long a message's picture may take to decode, away from the GUI thread (default 2 s).
    void setPictureDeadline(int milliseconds) { pictureDecoder->setDeadline(milliseconds); }
    //! Pictures being decoded for a display now.
    int picturesDecoding() const { return int(pendingPictures.size()); }

private Q_SLOTS:
    void slotReadMessageReadyRead();
    void onControlLogAction(const QDateTime &beginTime, const QDateTime &endTime, const QString &url);
    void slotHandlePopupAction(const QString &id, const QString &action);

private:
    const OperationServerConfig config;
    TRVDiagnosticLog log;
    //! Every request of the service and its parts (receipts, downloads, push); made on first use: see networkAccess().
    QNetworkAccessManager *network = nullptr;
    QMap<QString, QVariant> userContext;
    TRVFolders folders; //!< the shared folder, and the user folder once a context names the account
    TRVHeldStores heldStores;
    mutable TRVCounterStore *counters = nullptr; //!< a child; see counterStore()
    TRVMessageInbox messageInbox{folders, heldStores, [this]() -> TRVCounterStore & { return counterStore(); }, log,
                                 [this] {
                                     return networkAccess();
                                 }};
    const QList<OperationMessage> &messages = messageInbox.records();
    const QHash<QString, QString> &fncodeTable = messageInbox.fncodes();
    TRVControlManger *controlManager = nullptr;
    QString messageServer;
    BubbleLauncher *pushContext = nullptr;
    TRVReceiptOutbox *outbox = nullptr; //!< sends and keeps the read receipts; a child

    //! The start-up summary on the service category.
    void reportStartup(const QString &shared) const;

    // Host control
    TRVOperationMessageNotifier *hostNotifier = nullptr; // a child of the service
    TRVHostControl control{config.quietDuringModal(),
                           config.quietAfterTypingMs(),
                           config.messageMinInterval(),
                           folders,
                           heldStores,
                           hostNotifier};
    //! The popup or bubble shown last, while it lives: where focusMessage() moves the keyboard.
    QPointer<QWidget> lastShownMessage;

    //! Whether a user folder is set; without one \a operation does nothing, and says so.
    bool hasUserFolder(const char *operation) const;
    //! Whether this library's Qt has a QApplication in the process; without one \a operation does nothing, and says so.
    static bool hasApplication(const char *operation);
    TRVWebWarmUp *webWarmUp = nullptr; //!< a child, made by the first load that finds a web message

    // Stores
    //! Whether \a folder (the user folder, or the shared one) has no link from the shared folder down.
    bool isSafeFolder(const QString &folder) const;
    //! The store at \a path with what this process could not write to it yet laid over it.
    TRVStore readStore(const QString &path) const;
    //! Saves \a store; what it could not write is held in memory for the process and written with its next save.
    bool saveStore(TRVStore &store);
    //! The display counters of the user folder, kept in memory between operations; made anew for another folder.
    TRVCounterStore &counterStore() const;

    // Display helpers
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

    TRVPushClient *precisePush = nullptr; //!< a child

    //! Made last: it reads the records, their positions by fncode, the fncode table, the counters, the held stores
    //! and the folders above.
    TRVMessageChooser messageChooser{
            messageInbox.records(),
            [this](const QString &fncode) -> const QVector<int> & { return messageInbox.recordsOf(fncode); },
            messageInbox.fncodes(),
            [this]() -> TRVCounterStore & { return counterStore(); },
            heldStores,
            folders};
    TRVExplanations explanations{messageInbox, messageChooser, control, folders, heldStores};
    TRVDisplayClaim displayClaim{messageChooser, messageInbox, control,
                                 heldStores,     folders,      config.webPageAccessibility()};
};
