#pragma once

#include "OperationMessage.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVector>

#include <functional>

QT_BEGIN_NAMESPACE
class QNetworkAccessManager;
QT_END_NAMESPACE

class TRVCounterStore;
class TRVDiagnosticLog;
class TRVFileDownloader;
class TRVFolders;
class TRVHeldStores;
class TRVStore;

/*!
 * The intake: the user's policy inbox read into records and the fncode table, their display
 * counters made, and their message files found in the user folder or downloaded, a few at a
 * time. It owns the loaded records, which the choice reads and the display takes from.
 *
 * Given the folders, the held stores, the user folder's counters in memory, the diagnostic log
 * and the service's network access manager (made by the first request).
 */
class TRVMessageInbox : public QObject
{
    Q_OBJECT

public:
    //! Most due policies one load takes from the inbox, the first in key order; the rest wait.
    static constexpr int MaxInboxPolicies = 5000;
    //! Most bytes of inbox entries one load parses; of a larger file, its first whole lines within them.
    static constexpr int MaxInboxBytes = 8 * 1024 * 1024;
    //! Longest inbox entry (one line) a load parses; a longer one is left out unread.
    static constexpr int MaxInboxEntryBytes = 4 * 1024 * 1024;
    //! Most bytes of a larger inbox file that one load reads to find the entries within MaxInboxBytes.
    static constexpr int MaxInboxReadBytes = 64 * 1024 * 1024;
    //! A counter entry of a policy gone from the inbox is removed once its end is this long past.
    static constexpr qint64 CounterKeepAfterEndMs = qint64(30) * 24 * 60 * 60 * 1000;
    //! Downloads that run at once; the others wait their turn.
    static constexpr int maxParallelDownloads = 4;

    TRVMessageInbox(const TRVFolders &folders, TRVHeldStores &stores, std::function<TRVCounterStore &()> counterStore,
                    TRVDiagnosticLog &log, std::function<QNetworkAccessManager *()> network, QObject *parent = nullptr);

    void loadStoredPolicies(QList<QJsonDocument> &out);
    void parsePolicies(const QList<QJsonDocument> &policies);
    void initDisplayCounters();
    void prefetchResources();
    //! Whether a loaded web message may show in this process: its file there or coming, its counter open.
    bool hasWebMessageToShow();

    const QList<OperationMessage> &records() const { return messages; }
    const QHash<QString, QString> &fncodes() const { return fncodeTable; }
    //! The record at \a index leaves the loaded ones (it is shown).
    void removeRecord(int index);
    //! The positions in records() of the records of \a fncode, in list order; made again after the records changed.
    const QVector<int> &recordsOf(const QString &fncode) const;
    const QMap<QString, TRVFileDownloader *> &downloadsInFlight() const { return downloads; }
    int downloadsWaiting() const { return int(queuedDownloads.size()); }
    //! The downloads in flight are no longer waited for (the service goes).
    void forgetDownloads() { downloads.clear(); }

    //! How long a download may stall before it counts as failed (default 30 s).
    void setTransferTimeout(int milliseconds) { transferTimeout = milliseconds; }
    //! How long one download may last in all, however steadily it proceeds (default 180 s).
    void setDownloadDeadline(int milliseconds) { downloadDeadline = milliseconds; }

    //! Where \a chosen's file came from: empty (public) unless this process downloaded these very bytes for it.
    QUrl pageSource(const OperationMessage &chosen, const QString &file) const;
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

private Q_SLOTS:
    void slotCreateDownloadFile(const QString &fileName);

private:
    const TRVFolders &folders;
    TRVHeldStores &stores;
    const std::function<TRVCounterStore &()> counterStore;
    TRVDiagnosticLog &log;
    const std::function<QNetworkAccessManager *()> network;

    QList<OperationMessage> messages;
    QHash<QString, QString> fncodeTable;
    mutable QHash<QString, QVector<int>> recordsByFncode;
    mutable bool recordsByFncodeValid = false; //!< false after every change of messages' order or contents
    QMap<QString, TRVFileDownloader *> downloads;
    QHash<QString, QString> downloadFolders; //!< file name in flight -> the user folder it is for
    int transferTimeout = 30000;
    int downloadDeadline = 180000;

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
    //! The ids of every policy left in the inbox at the last load, due or not yet.
    QSet<QString> inboxIds;

    void bindLocalPath(int index, const QString &path);
    //! Writes a downloaded message file into \a folder, if a message still waits for it; \a requested
    //! and \a source (the final address after redirects) are what pageSource() later reads.
    void landDownload(const QString &folder, const QString &fileName, const QByteArray &data, const QString &requested,
                      const QUrl &source);
    void startQueuedDownloads();
};
