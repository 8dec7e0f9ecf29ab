// Operation matching, message selection and display, and read receipts.
#include "TRVOperationMessageService.h"

#include "TRVIniFormat.h"
#include "TRVLogging.h"
#include "TRVReceiptOutbox.h"
#include "TRVFileDownloader.h"
#include "ITRVWebPopupFactory.h"
#include "TRVPolicyRules.h"
#include "TRVStoreFiles.h"
#include "TRVOperationGraphPopup.h"
#include "TRVOperationMessageNotifier.h"
#include "TRVPageKind.h"
#include "TRVPictureBound.h"
#include "TRVWebPopupModule.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QSettings>
#include <QtCore/QStringBuilder>
#include <QtCore/QUrl>
#include <QtCore/QVarLengthArray>
#include <QtNetwork/QNetworkReply>
#include <QtXml/QDomDocument>

namespace {

const QString kAppDescFile = QStringLiteral("App.desc");

// A form value as the message server has always read it: only what would change the form's
// structure or its decoding is percent-encoded ("&" and "=" split fields, "%" and "+" decode,
// "#" ends an address, control characters break lines); every other character goes as it is,
// non-ASCII text as raw UTF-8.
QString formValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar ch : value) {
        const ushort u = ch.unicode();
        const bool structural = u == '&' || u == '=' || u == '%' || u == '+' || u == '#';
        const bool control = u < 0x20 || (u >= 0x7f && u <= 0x9f);
        if (structural || control)
            out += QString::fromLatin1(QString(ch).toUtf8().toPercentEncoding());
        else
            out += ch;
    }
    return out;
}

// An answer as one log entry: cut at the bound (on a character's boundary), control
// characters and line separators escaped, so that no answer can end its entry or forge another.
QString loggableAnswer(const QByteArray &answer, int maxBytes)
{
    int cut = answer.size();
    if (cut > maxBytes) {
        cut = maxBytes;
        while (cut > 0 && (uchar(answer.at(cut)) & 0xC0) == 0x80)
            --cut;
    }
    const QString text = QString::fromUtf8(answer.constData(), cut);
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const ushort u = ch.unicode();
        if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else if (ch.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    if (cut < answer.size())
        out += QStringLiteral("... [cut at %1 bytes]").arg(maxBytes);
    return out;
}

// The text of a JSON string literal without its quotes.
QString jsonEscaped(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar ch : value) {
        switch (ch.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (ch.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += ch;
        }
    }
    return out;
}

QString describeCounter(const QSettings &counters, const QString &id)
{
    if (!counters.contains(id))
        return QStringLiteral("(no entry)");
    const QStringList items = counters.value(id).toStringList();
    return QStringLiteral("(entry: %1)").arg(items.join(QLatin1String(", ")));
}

} // namespace

void TRVOperationMessageService::onControlLogAction(const QDateTime &beginTime, const QDateTime &endTime, const QString &url)
{
    Q_UNUSED(beginTime)
    Q_UNUSED(endTime)

    // Runs for every operation of the user: two lookups at most, nothing else unless one hits.
    QString fncode;
    QString pattern;
    switch (TRVPolicyRules::matchOperation(fncodeTable, url, fncode, &pattern)) {
    case TRVPolicyRules::Match::None:
        return;
    case TRVPolicyRules::Match::Wildcard:
        qCDebug(lcDisplay).noquote() << "operation" << url << "matched pattern" << pattern << "fncode" << fncode;
        break;
    case TRVPolicyRules::Match::Exact:
        qCDebug(lcDisplay).noquote() << "operation" << url << "matched fncode" << fncode;
        break;
    }
    writeLog(QStringLiteral("action = ") + url + QStringLiteral("    fncode = ") + fncode);
    showOperationMessage(fncode);
}

void TRVOperationMessageService::showOperationMessage(const QString &fncode)
{
    if (!hasUserFolder("the display step"))
        return;
    // One counter file object for the whole step: the choice reads it, the display writes it,
    // and the write reaches the disk when the step ends.
    QSettings counters(userFolder + TRVStoreFiles::counters(), TRVIniFormat::format());

    OperationMessage chosen;
    int index = -1;
    if (!chooseMessage(fncode, chosen, index, counters))
        return;

    const QString file = chosen.localPath();
    if (file.isEmpty() || !QFile::exists(file)) {
        qCDebug(lcDisplay).noquote() << "record" << chosen.id << "not shown: file missing"
                                     << (file.isEmpty() ? QStringLiteral("(not downloaded)") : file)
                                     << "- tried again at the next match";
        return;
    }
    // A picture beyond the bound counts as a file that cannot be shown.
    QString refusal;
    if (!chosen.window.border && !TRVPictureBound::canShow(file, &refusal)) {
        qCDebug(lcDisplay).noquote() << "record" << chosen.id << "not shown: picture" << file << refusal;
        return;
    }
    // So is a page that is not HTML, whatever its name: an SVG or XML document escapes the page's content policy.
    if (chosen.window.border && !TRVPageKind::canShow(file, &refusal)) {
        qCDebug(lcDisplay).noquote() << "record" << chosen.id << "not shown: page" << file << "is" << refusal;
        return;
    }
    if (holdMessageBack(chosen))
        return;

    // The web module loads with the first web message due; while it cannot, the message waits
    // with its counter one step short, as for a missing file.
    ITRVWebPopupFactory *webPopups = nullptr;
    if (chosen.window.border) {
        webPopups = TRVWebPopupModule::factory();
        if (!webPopups) {
            qCDebug(lcDisplay).noquote() << "record" << chosen.id
                                         << "not shown: no web module - tried again at the next match";
            Q_EMIT hostNotifier->messageHeldBack(chosen.id, QStringLiteral("web-module"));
            return;
        }
    }

    counters.setValue(chosen.id, TRVPolicyRules::counterEntry(chosen, chosen.matchCount));
    if (index >= 0 && index < messages.size())
        messages.removeAt(index);

    QWidget *popup = nullptr;
    if (webPopups) {
        // A page downloaded from a private address may reach private addresses too.
        popup = webPopups->createPopup(chosen.id, chosen.window.name, chosen.window.target, file, pageSource(chosen, file));
    } else {
        popup = new TRVOperationGraphPopup(chosen.id, file, chosen.window.target);
    }
    popup->show();
    qCDebug(lcDisplay).noquote() << "record" << chosen.id << "shown" << (chosen.window.border ? "as page" : "as image")
                                 << file;

    SendReadMessageRequest(chosen.id, 0);
    // By name: the two kinds of popup share the signal handlePopup(QString, QString), but no
    // class that declares it.
    connect(popup, SIGNAL(handlePopup(QString, QString)), this, SLOT(slotHandlePopupAction(QString, QString)));
    // The popup deletes its file as it goes; records that share the file must not stay bound to nothing.
    connect(popup, &QObject::destroyed, this, [this, file] { releaseDeletedFile(file); });

    const QString shared = sharedFolder();
    if (chosen.pushType == OperationMessage::Broadcast && !shared.isEmpty()) {
        QSettings broadcasts(shared + TRVStoreFiles::broadcasts(), TRVIniFormat::format());
        broadcasts.setValue(chosen.messageHash, QString::number(chosen.end));
    }
    // On disk before the host hears of it: its slot may well cause the next operation.
    counters.sync();
    noteMessageShown(chosen);
}

QUrl TRVOperationMessageService::pageSource(const OperationMessage &chosen, const QString &file) const
{
    // Files are shared by name: a planted file, one that was there before this process, one fetched
    // for another address or changed since it was written counts as public.
    const auto written = writtenFiles.constFind(file);
    if (written == writtenFiles.constEnd() || written->requested != chosen.window.url)
        return QUrl();
    QFile bytes(file);
    if (!QFileInfo(file).isFile() || !bytes.open(QIODevice::ReadOnly) || bytes.size() > TRVFileDownloader::maxBodySize)
        return QUrl();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&bytes) || hash.result() != written->sha256)
        return QUrl();
    return written->source;
}

bool TRVOperationMessageService::chooseMessage(const QString &fncode, OperationMessage &chosen, int &index)
{
    index = -1;
    if (!hasUserFolder("chooseMessage"))
        return false;
    QSettings counters(userFolder + TRVStoreFiles::counters(), TRVIniFormat::format());
    return chooseMessage(fncode, chosen, index, counters);
}

bool TRVOperationMessageService::chooseMessage(const QString &fncode, OperationMessage &chosen, int &index,
                                               QSettings &counters)
{
    index = -1;

    const QSet<QString> shown = shownBroadcasts();

    // The chosen record is the first of the newest among those that pass every test. The cheap tests
    // run on every record; the counter, which costs a settings lookup, is read newest first, and only
    // until one is open.
    QVarLengthArray<TRVPolicyRules::Candidate, 32> candidates;

    qCDebug(lcDisplay).noquote() << "fncode" << fncode << "- choosing among" << messages.size() << "records";
    for (int i = 0; i < messages.size(); ++i) {
        const OperationMessage &record = messages.at(i);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        switch (TRVPolicyRules::candidateTest(record, fncode, shown, now)) {
        case TRVPolicyRules::Skip::None:
            break;
        case TRVPolicyRules::Skip::BroadcastShown:
            qCDebug(lcDisplay).noquote() << "record" << record.id << "skipped: broadcast" << record.messageHash
                                         << "already shown on this device";
            continue;
        case TRVPolicyRules::Skip::OtherFncode:
            qCDebug(lcDisplay).noquote() << "record" << record.id << "skipped: other fncode" << record.fncode;
            continue;
        case TRVPolicyRules::Skip::OutsidePeriod:
            qCDebug(lcDisplay).noquote() << "record" << record.id << "skipped: outside its period" << record.from
                                         << "to" << record.end << "at" << now;
            continue;
        case TRVPolicyRules::Skip::NeverCreated:
            qCDebug(lcDisplay).noquote() << "record" << record.id << "skipped: createdAt" << record.createdAt
                                         << "not newer than 0";
            continue;
        }
        candidates.append({record.createdAt, i});
    }
    TRVPolicyRules::newestFirst(candidates.begin(), candidates.end());

    int next = 0;
    for (; next < candidates.size(); ++next) {
        const OperationMessage &record = messages.at(candidates.at(next).index);
        if (isDisplayCounterOpen(record, counters)) {
            chosen = record;
            index = candidates.at(next).index;
            ++next;
            break;
        }
        qCDebug(lcDisplay).noquote() << "record" << record.id << "skipped: counter closed"
                                     << describeCounter(counters, record.id);
    }

    if (index < 0) {
        qCDebug(lcDisplay).noquote() << "fncode" << fncode << "- no record chosen";
        return false;
    }
    if (lcDisplay().isDebugEnabled()) {
        for (; next < candidates.size(); ++next) {
            const OperationMessage &record = messages.at(candidates.at(next).index);
            qCDebug(lcDisplay).noquote() << "record" << record.id << "skipped: createdAt" << record.createdAt
                                         << "not newer than" << chosen.createdAt << "of" << chosen.id;
        }
    }
    qCDebug(lcDisplay).noquote() << "fncode" << fncode << "- chose record" << chosen.id << "at" << index;
    return advanceDisplayCounter(chosen, counters);
}

QSet<QString> TRVOperationMessageService::shownBroadcasts() const
{
    const QSettings broadcasts(sharedFolder() + TRVStoreFiles::broadcasts(), TRVIniFormat::format());
    const QStringList keys = broadcasts.allKeys();
    return QSet<QString>(keys.cbegin(), keys.cend());
}

bool TRVOperationMessageService::isDisplayCounterOpen(const OperationMessage &message)
{
    if (!hasUserFolder("isDisplayCounterOpen"))
        return false;
    const QSettings counters(userFolder + TRVStoreFiles::counters(), TRVIniFormat::format());
    return isDisplayCounterOpen(message, counters);
}

bool TRVOperationMessageService::isDisplayCounterOpen(const OperationMessage &message, const QSettings &counters)
{
    int limit = 0;
    int counter = 0;
    return readDisplayCounter(counters, message.id, limit, counter)
            && TRVPolicyRules::counterStep(limit, counter) != TRVPolicyRules::CounterStep::Closed;
}

bool TRVOperationMessageService::advanceDisplayCounter(const OperationMessage &message)
{
    if (!hasUserFolder("advanceDisplayCounter"))
        return false;
    QSettings counters(userFolder + TRVStoreFiles::counters(), TRVIniFormat::format());
    return advanceDisplayCounter(message, counters);
}

bool TRVOperationMessageService::advanceDisplayCounter(const OperationMessage &message, QSettings &counters)
{
    int limit = 0;
    int counter = 0;
    if (!readDisplayCounter(counters, message.id, limit, counter)) {
        qCDebug(lcDisplay).noquote() << "counter of" << message.id << "not advanced: no valid entry";
        return false;
    }
    switch (TRVPolicyRules::counterStep(limit, counter)) {
    case TRVPolicyRules::CounterStep::Closed:
        qCDebug(lcDisplay).noquote() << "counter of" << message.id << "not advanced: closed at" << counter << "of" << limit;
        return false;
    case TRVPolicyRules::CounterStep::ShowNow:
        qCDebug(lcDisplay).noquote() << "counter of" << message.id << "reaches" << limit << ": show now";
        return true;
    case TRVPolicyRules::CounterStep::Advance:
        break;
    }
    // The record's own matchCount is written, as earlier installations did.
    counters.setValue(message.id, TRVPolicyRules::counterEntry(message, counter + 1));
    qCDebug(lcDisplay).noquote() << "counter of" << message.id << "advanced to" << counter + 1 << "of" << limit
                                 << ": not shown yet";
    return false;
}

bool TRVOperationMessageService::readDisplayCounter(const QSettings &counters, const QString &id, int &limit, int &counter)
{
    return TRVPolicyRules::readCounter(counters.value(id), limit, counter);
}

void TRVOperationMessageService::slotHandlePopupAction(const QString &id, const QString &action)
{
    if (action == QLatin1String("click")) {
        SendReadMessageRequest(id, 1);
        Q_EMIT hostNotifier->messageClicked(id);
    } else if (action == QLatin1String("close")) {
        SendReadMessageRequest(id, 2);
        Q_EMIT hostNotifier->messageClosed(id);
    }
}

void TRVOperationMessageService::SendReadMessageRequest(const QString &id, int action)
{
    const QString type = readActionName(action);
    if (outbox->address().isEmpty()) {
        // Not queued either: it could never be delivered.
        qCWarning(lcDisplay).noquote() << "read receipt" << id << type << "not sent:" << outbox->unavailableReason();
        return;
    }

    // One substitution pass over the fixed skeleton: a value holding "%5" is not substituted again.
    // The values inside client={...} are JSON-escaped first, and every value is form-encoded
    // where it would change the form, so no value can add or change a field.
    const auto context = [this](const char *key) {
        return userContext.value(QLatin1String(key)).toString();
    };
    const QString body =
            QStringLiteral("id=%1&gid=%2&type=%3&client={\"clientVer\":\"%4\",\"cloudVer\":\"%5\",\"location\":\"%6\"}"
                           "&vks=true")
                    .arg(formValue(id), formValue(context("MrvID")), formValue(type),
                         formValue(jsonEscaped(context("Version"))), formValue(jsonEscaped(cloudVersions())),
                         formValue(jsonEscaped(context("Location"))));

    writeLog(QStringLiteral("SendReadMessageRequest: ") + outbox->address().toString(QUrl::RemovePassword)
             + QLatin1Char('?') + body);
    outbox->send(userFolder, body, id + QLatin1Char(' ') + type);
}

QString TRVOperationMessageService::readActionName(int action)
{
    switch (action) {
    case 0:
        return QStringLiteral("open");
    case 1:
        return QStringLiteral("click");
    case 2:
        return QStringLiteral("close");
    default:
        return QString();
    }
}

QString TRVOperationMessageService::cloudVersions() const
{
    const QString folder = config.applicationFolder();
    const QStringList applications = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);

    QStringList versions;
    for (const QString &application : applications) {
        QFile file(folder + application + QLatin1Char('/') + kAppDescFile);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QDomDocument document;
        if (!document.setContent(&file))
            continue;
        for (QDomNode node = document.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
            if (node.isElement() && node.nodeName() == QLatin1String("Version")) {
                versions.append(node.toElement().text());
                break;
            }
        }
    }
    return versions.join(QLatin1Char(','));
}

void TRVOperationMessageService::slotReadMessageReadyRead()
{
    // The outbox reads every receipt's answer, within its bound; the slot keeps its place.
    if (auto *reply = qobject_cast<QNetworkReply *>(sender()))
        outbox->collect(reply);
}

void TRVOperationMessageService::parseReadMessageReply(const QByteArray &reply)
{
    writeLog(QStringLiteral("ReadMessageReply: ") + loggableAnswer(reply, MaxLoggedAnswerBytes));
}
