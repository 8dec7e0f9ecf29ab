/*
 * Predicts, without changing the files it reads, whether policies would be shown, and prints the
 * reason if not. reportPolicyFile() judges one JSON file by its content and the clock alone;
 * reportInbox() also weighs the policies of an inbox against each other, the user's counters and
 * the broadcasts already shown. Both put blockingReason() first. They return 0 when something
 * would show, 1 when nothing would and 2 when the input cannot be used.
 */
#include "PolicyPreview.h"

#include "PolicyReader.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QJsonParseError>
#include <QtCore/QSettings>
#include <QtCore/QTextStream>

namespace {

QString utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'"));
}

QString verdictName(FieldNote::Verdict v)
{
    // The names are padded to seven characters so that the columns of printNotes() line up.
    switch (v) {
    case FieldNote::Read:
        return QStringLiteral("read   ");
    case FieldNote::Missing:
        return QStringLiteral("missing");
    case FieldNote::Ignored:
        return QStringLiteral("ignored");
    case FieldNote::Clamped:
        return QStringLiteral("clamped");
    case FieldNote::Warning:
        return QStringLiteral("WARNING");
    }
    return QString();
}

QString lineColumn(const QByteArray &bytes, int offset)
{
    const QByteArray before = bytes.left(offset);
    const int line = before.count('\n') + 1;
    const int column = offset - (before.lastIndexOf('\n') + 1) + 1;
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

} // namespace

PolicyPreview::PolicyPreview(QTextStream &out)
    : m_out(out)
{
}

QString PolicyPreview::blockingReason(const PolicyReader &p, qint64 now)
{
    // The first obstacle found is the one reported, and an empty string means there is none. The
    // order matters: a policy whose period has not begun is caught before isDue(), so what fails
    // isDue() can be called expired, and an empty file name is caught before the test for a
    // refused one.
    if (!p.isValid())
        return QStringLiteral("malformed JSON: the library skips the entry and leaves it in the inbox");
    if (now < p.from())
        return QStringLiteral("not due: its period starts %1; the library keeps it in the inbox and loads it once due")
                .arg(utc(p.from()));
    if (!p.isDue(now))
        return QStringLiteral("expired: its period ended %1; the library removes it at the next load").arg(utc(p.end()));
    if (p.droppedAs1001())
        return QStringLiteral("fncode 1001: the library drops the policy, no record and no binding");
    if (!p.hasBinding())
        return QStringLiteral("no binding: fncodeList lacks describe or fncode, so no operation shows it");
    if (!p.hasWindow())
        return QStringLiteral("no window: the record has no file name and is never shown");
    if (p.fileName().isEmpty())
        return QStringLiteral("empty file name: the address in \"%1\" ends in \"/\" or is missing")
                .arg(p.border() ? QStringLiteral("window.url") : QStringLiteral("image"));
    if (!p.hasPlainFileName())
        return QStringLiteral("file name \"%1\" is refused (%2); nothing is downloaded").arg(p.fileName(), p.fileNameRefusal());
    if (p.id().isEmpty())
        return QStringLiteral("no id: no display counter entry, never chosen");
    if (p.createdAt() <= 0)
        return QStringLiteral("createdAt %1: a message created at 0 or before is never chosen").arg(p.createdAt());
    // Zero is allowed and means the first matching operation.
    if (p.matchCount() < 0)
        return QStringLiteral("matchCount %1 below 0: the counter never opens").arg(p.matchCount());
    return QString();
}

void PolicyPreview::printNotes(const PolicyReader &policy)
{
    for (const FieldNote &n : policy.notes())
        m_out << "  " << verdictName(n.verdict) << "  " << n.field.leftJustified(20) << " " << n.detail << "\n";
}

int PolicyPreview::reportPolicyFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_out << "preview: cannot read " << path << ": " << file.errorString() << "\n";
        return 2;
    }
    const QByteArray bytes = file.readAll();
    m_out << "Policy " << path << " (" << bytes.size() << " bytes)\n";
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (document.isNull()) {
        m_out << "  malformed JSON: " << error.errorString() << " at " << lineColumn(bytes, error.offset) << "\n"
              << "Verdict: NOT SHOWN: the library skips an entry that is not valid JSON and leaves it in the inbox "
                 "for ever; it never shows and is never removed.\n";
        return 2;
    }
    bool ascii = true;
    // One byte of 0x80 or more, as in each UTF-8 character beyond ASCII, is enough for the note;
    // it does not affect the verdict.
    for (char c : bytes)
        ascii = ascii && uchar(c) < 0x80;
    if (!ascii)
        m_out << "  note     (encoding)           the host stores policies in the local 8-bit code page: characters "
                 "that code page lacks are lost\n";

    const PolicyReader policy(document);
    printNotes(policy);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Counters and earlier broadcasts are not looked up here, so the verdict holds for a user and
    // device that have not seen the message.
    const QString reason = blockingReason(policy, now);
    if (!reason.isEmpty()) {
        m_out << "Verdict: NOT SHOWN: " << reason << "\n";
        return 1;
    }
    // matchCount is the number of matching operations that pass first: with 2, the message comes
    // at the third. blockingReason() has already turned away negative values.
    const int operations = policy.matchCount() + 1;
    m_out << "Verdict: WOULD SHOW now, " << PolicyReader::pushTypeName(policy.pushType()) << ", "
          << (policy.border() ? "web-content popup" : "image popup") << ", at matching operation number " << operations
          << " of \"" << policy.describe() << "\" (fncode " << policy.fncode() << ")";
    if (policy.pushType() == PolicyReader::Broadcast)
        m_out << "; once per device";
    m_out << ", once its file \"" << policy.fileName() << "\" has been downloaded.\n";
    return 0;
}

int PolicyPreview::reportInbox(const QString &inboxPath, const QString &broadcastPath)
{
    if (!QFileInfo::exists(inboxPath)) {
        m_out << "preview: no inbox at " << inboxPath << "\n";
        return 2;
    }
    const QString userFolder = QFileInfo(inboxPath).absolutePath() + QLatin1Char('/');
    const QString broadcasts = broadcastPath.isEmpty()
            ? QFileInfo(QFileInfo(inboxPath).absolutePath()).absolutePath() + QStringLiteral("/deviceMessage.ini")
            : broadcastPath;
    m_out << "Inbox " << inboxPath << "\n  counters:  " << userFolder
          << "operationMessage.ini\n  broadcasts: " << broadcasts << "\n";

    struct Entry
    {
        QString key;
        PolicyReader policy;
    };
    QList<Entry> entries;
    QHash<QString, QString> table; // describe -> fncode, later policies win
    {
        QSettings inbox(inboxPath, QSettings::IniFormat);
        for (const QString &key : inbox.allKeys()) {
            // The stored text is in the local 8-bit code page, while QJsonDocument::fromJson()
            // expects UTF-8. An entry that fails to parse still joins the list, so that it is
            // reported and counted.
            const QByteArray bytes = QString::fromLocal8Bit(inbox.value(key).toByteArray()).toUtf8();
            entries.append({key, PolicyReader(QJsonDocument::fromJson(bytes))});
        }
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const Entry &e : qAsConst(entries)) {
        // insert() overwrites, so for one describe with fncode 7 and later 9 the table keeps 9,
        // and the first policy is reported as taken over below. The filter is looser than
        // blockingReason(): a policy that is itself blocked, say for lack of an id, can still take
        // over a describe.
        if (e.policy.isValid() && e.policy.isDue(now) && e.policy.hasBinding())
            table.insert(e.policy.describe(), e.policy.fncode());
    }
    // Files lie flat in the user folder: policies whose files have one name share one file.
    QHash<QString, QStringList> keysByFile;
    for (const Entry &e : qAsConst(entries)) {
        // Policies that are not due or are blocked for other reasons count here too, as the name
        // alone decides which file they use.
        if (e.policy.isValid() && e.policy.hasPlainFileName())
            keysByFile[e.policy.fileName()].append(e.key);
    }
    QSettings counters(userFolder + QStringLiteral("operationMessage.ini"), QSettings::IniFormat);
    QSettings shown(broadcasts, QSettings::IniFormat);
    const QStringList shownHashes = shown.allKeys();

    int showing = 0;
    for (const Entry &e : qAsConst(entries)) {
        const PolicyReader &p = e.policy;
        QString reason = blockingReason(p, now);
        QString when;
        if (reason.isEmpty() && table.value(p.describe()) != p.fncode())
            reason = QStringLiteral("its describe now maps to fncode %1 (a later policy took it over)")
                             .arg(table.value(p.describe()));
        if (reason.isEmpty() && p.pushType() == PolicyReader::Broadcast && shownHashes.contains(p.messageHash()))
            reason = QStringLiteral("broadcast already shown on this device");
        if (reason.isEmpty()) {
            const QStringList entry = counters.value(p.id()).toStringList();
            // An id without an entry is not an error: it falls through to the last branch, which
            // counts from matchCount instead.
            if (counters.contains(p.id()) && entry.size() < 4) {
                reason = QStringLiteral("counter closed: its entry is malformed");
            } else if (counters.contains(p.id())) {
                // The second value is the limit and the third the count so far. Limit 3 and
                // counter 1 give operation number 2 from now, limit 3 and counter 2 the next one,
                // and limit 3 and counter 3 a closed counter. Text that is not a number reads as
                // 0.
                const int limit = entry.at(1).toInt();
                const int counter = entry.at(2).toInt();
                if (limit <= counter)
                    reason = QStringLiteral("counter closed: already shown to this user");
                else if (limit - counter == 1)
                    when = QStringLiteral("at the next matching operation");
                else
                    when = QStringLiteral("at matching operation number %1 from now").arg(limit - counter);
            } else {
                when = QStringLiteral("at matching operation number %1 (its counter is created at the next load)")
                               .arg(p.matchCount() + 1);
            }
        }
        if (reason.isEmpty()) {
            // The newest due message of the same fncode wins first.
            for (const Entry &other : qAsConst(entries)) {
                const PolicyReader &o = other.policy;
                // Only a strictly newer message goes ahead, so two with the same createdAt do not
                // wait for each other. The first one found is named, even if there are more.
                if (&other != &e && blockingReason(o, now).isEmpty() && o.fncode() == p.fncode()
                    && o.createdAt() > p.createdAt()) {
                    when += QStringLiteral(", after \"%1\" (newer, same fncode) has been shown").arg(other.key);
                    break;
                }
            }
            // A file that is not there yet only adds a remark; the policy still counts as showing.
            if (!QFile::exists(userFolder + p.fileName()))
                when += QStringLiteral("; its file is not in the user folder yet (downloaded at the next load)");
        }
        m_out << "\n[" << e.key << "] id \"" << p.id() << "\" describe \"" << p.describe() << "\"\n";
        if (reason.isEmpty()) {
            ++showing;
            m_out << "  WOULD SHOW " << when << "\n";
        } else {
            m_out << "  NOT SHOWN: " << reason << "\n";
        }
        QStringList sharing = keysByFile.value(p.fileName());
        // The list includes this policy's own key, so without removing it each policy would be
        // said to share its file with itself.
        sharing.removeAll(e.key);
        if (p.isValid() && !sharing.isEmpty())
            m_out << "  shares its file \"" << p.fileName() << "\" with [" << sharing.join(QStringLiteral("], ["))
                  << "]: one download serves all; the first popup to close deletes it, and the others download it "
                     "again at the next load\n";
    }
    m_out << "\n" << showing << " of " << entries.size() << " policies would show.\n";
    // One policy that would show is enough for 0; an empty inbox gives 1.
    return showing > 0 ? 0 : 1;
}
