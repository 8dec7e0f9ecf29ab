/*
 * Judges a single policy file, an inbox file or a user's whole folder by copying it into the
 * host's folders and asking the library to explain the entries it finds there. run() drives the
 * sequence: copyInputs() fills the folders first, then the host loads and starts, and the
 * explained entries go to printText() or printJson(). Failures go through fail(), which picks its
 * output form from m_json, so run() sets that before anything can fail. canShow() alone decides
 * which verdicts count as showing, which keeps the printed results and the exit code in agreement.
 */
#include "PolicyCheck.h"

#include "ITRVOperationMessageControl.h"
#include "PolicyHost.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonParseError>
#include <QtCore/QSettings>
#include <QtCore/QTextStream>
#include <QtGui/QImage>

namespace {

// The inbox gets this name in the host's folder whatever the given .ini file was called.
const QString kInbox = QStringLiteral("operationMessage_VKSMSG.ini");
const QString kBroadcasts = QStringLiteral("deviceMessage.ini");
const QString kPolicyKey = QStringLiteral("policy");

// Turns a byte offset into a position counted from 1. Columns count bytes, so a multi-byte
// character before the offset moves the column by more than one.
QString lineColumn(const QByteArray &bytes, int offset)
{
    const QByteArray before = bytes.left(offset);
    const int line = before.count('\n') + 1;
    const int column = offset - (before.lastIndexOf('\n') + 1) + 1;
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

// Every file of a folder, not its subfolders: the library's files lie flat in it.
bool copyFiles(const QString &from, const QString &to)
{
    // Both paths are joined to file names as they are, so "to" must end with a separator. Hidden
    // files are included.
    const QFileInfoList files = QDir(from).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &file : files) {
        // QFile::copy() never overwrites, so a name already present in the target ends the copy
        // with false; files copied before it stay.
        if (!QFile::copy(file.absoluteFilePath(), to + file.fileName()))
            return false;
    }
    return true;
}

} // namespace

PolicyCheck::PolicyCheck(PolicyHost &host, QTextStream &out)
    : m_host(host)
    , m_out(out)
{
}

// Any other verdict, an empty one from an entry without that key included, counts as not showing.
bool PolicyCheck::canShow(const QString &verdict)
{
    return verdict == QLatin1String("ready") || verdict == QLatin1String("counting")
            || verdict == QLatin1String("held-back");
}

// Returns the exit code for "could not judge", so run() can return the call directly; copyInputs()
// ignores it and returns an empty string instead.
int PolicyCheck::fail(const QString &message)
{
    if (m_json)
        m_out << QJsonDocument(QJsonObject{{QStringLiteral("tool"), QStringLiteral("trv-policy")},
                                           {QStringLiteral("format"), 1},
                                           {QStringLiteral("error"), message}})
                         .toJson();
    else
        m_out << "trv-policy: " << message << "\n";
    return 2;
}

// Returns the account to start the host with and sets kind to "folder", "inbox" or "policy". An
// empty result means failure, and run() then stops without printing anything more.
QString PolicyCheck::copyInputs(const QString &input, const QString &shared, QString &kind)
{
    const QFileInfo info(input);
    if (!info.exists()) {
        fail(QStringLiteral("%1 does not exist").arg(input));
        return QString();
    }
    if (info.isDir() || input.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive)) {
        kind = info.isDir() ? QStringLiteral("folder") : QStringLiteral("inbox");
        const QString folder = info.isDir() ? QDir(input).absolutePath() : info.absolutePath();
        const QString inbox = info.isDir() ? folder + QLatin1Char('/') + kInbox : info.absoluteFilePath();
        QFile readable(inbox);
        if (!readable.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("cannot read the inbox %1").arg(inbox));
            return QString();
        }
        // The account is the name of the folder that holds the inbox: "/data/alice/test.ini" gives
        // "alice".
        const QString account = QFileInfo(folder).fileName();
        const QString user = m_host.userFolder(account);
        // The inbox given replaces the one of its folder; the counters and files beside it come along.
        if (!copyFiles(folder + QLatin1Char('/'), user)
            || ((QFile::exists(user + kInbox) && !QFile::remove(user + kInbox)) || !QFile::copy(inbox, user + kInbox))) {
            fail(QStringLiteral("cannot copy %1 into the scratch folder").arg(folder));
            return QString();
        }
        // Without a shared folder given, the parent of the user's folder is taken: "/data" for
        // "/data/alice".
        const QString sharedFolder = shared.isEmpty() ? QFileInfo(folder).absolutePath() : shared;
        const QString broadcasts = sharedFolder + QLatin1Char('/') + kBroadcasts;
        // A missing broadcast file is accepted; one that exists but cannot be copied is an error.
        if (QFileInfo(broadcasts).isFile() && !QFile::copy(broadcasts, m_host.sharedFolder() + kBroadcasts)) {
            fail(QStringLiteral("cannot copy %1").arg(broadcasts));
            return QString();
        }
        return account;
    }

    kind = QStringLiteral("policy");
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read %1: %2").arg(input, file.errorString()));
        return QString();
    }
    const QByteArray bytes = file.readAll();
    QJsonParseError error;
    // Parsed only to report a syntax error with its position; the text stored below is the file's
    // own, not a re-serialised document.
    if (QJsonDocument::fromJson(bytes, &error).isNull()) {
        fail(QStringLiteral("%1 is not valid JSON: %2 at %3").arg(input, error.errorString(), lineColumn(bytes, error.offset)));
        return QString();
    }
    const QString account = QStringLiteral("author");
    // Stored as the host's inbox component stores it: the text in the local 8-bit code page.
    QSettings inbox(m_host.userFolder(account) + kInbox, QSettings::IniFormat);
    inbox.setValue(kPolicyKey, QString::fromUtf8(bytes).toLocal8Bit());
    // Writes the value to disk now, before the host is started on this folder.
    inbox.sync();
    return account;
}

// Returns 0 when no entry is kept from showing, which includes an inbox without entries, 1 when at
// least one cannot show, and 2 when the input could not be judged.
int PolicyCheck::run(const QString &input, const QString &shared, bool json)
{
    m_json = json;
    QString kind;
    const QString account = copyInputs(input, shared, kind);
    if (account.isEmpty())
        return 2;
    QString error;
    if (!m_host.load(&error))
        return fail(error);
    m_host.start(account);
    QVariantList entries = m_host.control()->explainInbox();

    if (kind == QLatin1String("policy")) {
        // A policy alone has not been downloaded: judged as once its file is in place.
        bool placed = false;
        // The entries are only read here: the files are put in place first, and the library is
        // asked again afterwards.
        for (const QVariant &entry : qAsConst(entries)) {
            const QVariantMap map = entry.toMap();
            if (map.value(QStringLiteral("verdict")).toString() == QLatin1String("file-missing")) {
                // The smallest picture; a page is judged by its name alone.
                QImage picture(1, 1, QImage::Format_RGB32);
                picture.fill(Qt::white);
                // The format is named because the file's extension need not be .png. save() stands
                // left of the || so that it runs for each missing file even after an earlier one
                // succeeded.
                placed = picture.save(m_host.userFolder(account) + map.value(QStringLiteral("file")).toString(), "PNG")
                        || placed;
            }
        }
        if (placed) {
            // The first answers still say "file-missing", so they are replaced as a whole; without
            // a placed file they stand.
            entries = m_host.control()->explainInbox();
            for (QVariant &entry : entries) {
                QVariantMap map = entry.toMap();
                QStringList notes = map.value(QStringLiteral("notes")).toStringList();
                notes.append(QStringLiteral("(file): assumed, judged as once \"%1\" has been downloaded")
                                     .arg(map.value(QStringLiteral("file")).toString()));
                map.insert(QStringLiteral("notes"), notes);
                // toMap() returned a copy, so the changed map must be written back into the list.
                entry = map;
            }
        }
    }

    if (json)
        printJson(input, kind, entries);
    else
        printText(entries);
    // Runs after printing, so the full report is written even when the exit code is 1.
    for (const QVariant &entry : qAsConst(entries)) {
        if (!canShow(entry.toMap().value(QStringLiteral("verdict")).toString()))
            return 1;
    }
    return 0;
}

void PolicyCheck::printText(const QVariantList &entries)
{
    int showing = 0;
    for (const QVariant &value : entries) {
        const QVariantMap entry = value.toMap();
        const QString verdict = entry.value(QStringLiteral("verdict")).toString();
        showing += canShow(verdict) ? 1 : 0;
        m_out << "[" << entry.value(QStringLiteral("key")).toString() << "] id \""
              << entry.value(QStringLiteral("id")).toString() << "\" fncode \""
              << entry.value(QStringLiteral("fncode")).toString() << "\" describe \""
              << entry.value(QStringLiteral("describe")).toString() << "\"\n"
              << "  " << verdict << ": " << entry.value(QStringLiteral("detail")).toString() << "\n";
        for (const QString &note : entry.value(QStringLiteral("notes")).toStringList())
            m_out << "    " << note << "\n";
    }
    m_out << showing << " of " << entries.size() << " policies can show.\n";
}

void PolicyCheck::printJson(const QString &input, const QString &kind, const QVariantList &entries)
{
    QJsonArray list;
    // Stays true for an empty list, in line with the exit code 0 that run() gives then.
    bool all = true;
    for (const QVariant &value : entries) {
        const QVariantMap entry = value.toMap();
        const bool shows = canShow(entry.value(QStringLiteral("verdict")).toString());
        all = all && shows;
        QJsonObject object;
        // A key the entry lacks is written as an empty string, so a reader finds the same fields
        // in each object.
        for (const char *key : {"key", "id", "fncode", "describe", "verdict", "detail", "file"})
            object.insert(QLatin1String(key), entry.value(QLatin1String(key)).toString());
        object.insert(QStringLiteral("notes"),
                      QJsonArray::fromStringList(entry.value(QStringLiteral("notes")).toStringList()));
        object.insert(QStringLiteral("canShow"), shows);
        list.append(object);
    }
    // Shares "tool" and "format" with the object fail() writes; a reader tells the two apart by
    // "error".
    const QJsonObject document{{QStringLiteral("tool"), QStringLiteral("trv-policy")},
                               {QStringLiteral("format"), 1},
                               {QStringLiteral("library"), m_host.libraryVersion()},
                               {QStringLiteral("input"), input},
                               {QStringLiteral("kind"), kind},
                               {QStringLiteral("canShow"), all},
                               {QStringLiteral("entries"), list}};
    m_out << QJsonDocument(document).toJson();
}
