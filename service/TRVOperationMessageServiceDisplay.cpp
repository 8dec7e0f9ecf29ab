// Operation matching, message selection and display, and read receipts.
#include "TRVOperationMessageService.h"

#include "TRVIniFormat.h"
#include "TRVLogging.h"
#include "TRVMessageChooser.h"
#include "TRVReceiptOutbox.h"
#include "TRVFileDownloader.h"
#include "ITRVWebPopupFactory.h"
#include "TRVPolicyRules.h"
#include "TRVStore.h"
#include "TRVStoreFile.h"
#include "TRVStoreFiles.h"
#include "TRVStoreLock.h"
#include "TRVOperationGraphPopup.h"
#include "TRVOperationMessageNotifier.h"
#include "TRVOwnWidgets.h"
#include "TRVPageKind.h"
#include "TRVPictureBound.h"
#include "TRVPictureDecoder.h"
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
#include <QtGui/QGuiApplication>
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

} // namespace

void TRVOperationMessageService::onControlLogAction(const QDateTime &beginTime, const QDateTime &endTime, const QString &url)
{
    Q_UNUSED(beginTime)
    Q_UNUSED(endTime)

    QString fncode;
    if (!messageChooser.matchOperation(url, fncode))
        return;
    writeLog(QStringLiteral("action = ") + url + QStringLiteral("    fncode = ") + fncode);
    showOperationMessage(fncode);
}

void TRVOperationMessageService::showOperationMessage(const QString &fncode)
{
    if (!hasUserFolder("the display step"))
        return;
    if (!isSafeFolder(folders.user())) {
        qCDebug(lcDisplay).noquote() << "fncode" << fncode << "- nothing shown: the user folder" << folders.user()
                                     << "is missing or a link";
        return;
    }

    OperationMessage chosen;
    int index = -1;
    ITRVWebPopupFactory *webPopups = nullptr;
    QByteArray keep;
    QString heldBack;
    const TRVDisplayClaim::Claim claim = displayClaim.claimMessage(fncode, chosen, index, webPopups, keep, heldBack);
    if (claim == TRVDisplayClaim::Claim::None) {
        if (!heldBack.isEmpty())
            Q_EMIT hostNotifier->messageHeldBack(chosen.id, heldBack);
        return;
    }
    const QString file = chosen.localPath();
    if (claim == TRVDisplayClaim::Claim::Decode) {
        // The picture is decoded away from the GUI thread; the popup shows, and the counter closes,
        // once it has been, and only if it could be.
        if (decodingIds.contains(chosen.id)) {
            qCDebug(lcDisplay).noquote() << "record" << chosen.id << "not shown again: its picture is being decoded";
            return;
        }
        const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        const int ticket =
                pictureDecoder->decode(file, QSize(TRVMessagePopup::PopupWidth, TRVMessagePopup::PopupHeight) * ratio,
                                       file.endsWith(QLatin1String(".gif")));
        decodingIds.insert(chosen.id);
        pendingPictures.insert(ticket, {chosen, folders.user()});
        return;
    }
    // A page downloaded from a private address may reach private addresses too.
    QWidget *popup = webPopups->createPopup(chosen.id, chosen.window.name, chosen.window.target, file,
                                            messageInbox.pageSource(chosen, file));
    presentMessage(chosen, index, popup, file, keep);
}

void TRVOperationMessageService::onPictureDecoded(int ticket, const TRVPictureDecoder::Picture &picture)
{
    const PendingPicture pending = pendingPictures.take(ticket);
    decodingIds.remove(pending.record.id);
    const OperationMessage &chosen = pending.record;
    if (!picture.ok()) {
        // A plugin missing from the host's folder is the deployment's fault, not the file's.
        const QByteArray missing = TRVPictureBound::missingFormat(picture.path);
        if (!missing.isEmpty()) {
            qCWarning(lcDisplay).noquote() << "record" << chosen.id << "not shown: picture" << picture.path
                                           << TRVPictureBound::missingPluginText(missing);
            return;
        }
        // As a file that is not there: no popup, the counter one step short, tried at the next match.
        qCInfo(lcDisplay).noquote() << "record" << chosen.id << "not shown: picture" << picture.path
                                    << (picture.refusal.isEmpty() ? QStringLiteral("decodes to nothing") : picture.refusal)
                                    << "- a file that cannot be shown, tried again at the next match";
        return;
    }
    // The world may have moved on during the decode: another account, a reload, another display.
    if (pending.folder != folders.user() || folders.user().isEmpty() || !isSafeFolder(folders.user())) {
        qCDebug(lcDisplay).noquote() << "record" << chosen.id << "not shown: the account changed during its decode";
        return;
    }
    int index = -1;
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i).id == chosen.id && messages.at(i).localPath() == chosen.localPath()) {
            index = i;
            break;
        }
    }
    QByteArray keep;
    QString heldBack;
    if (index < 0 || !displayClaim.claimDecoded(chosen, keep, heldBack)) {
        if (index < 0)
            qCDebug(lcDisplay).noquote() << "record" << chosen.id << "not shown: reloaded during its decode";
        if (!heldBack.isEmpty())
            Q_EMIT hostNotifier->messageHeldBack(chosen.id, heldBack);
        return;
    }
    auto *imagePopup = new TRVOperationGraphPopup(chosen.id, picture, chosen.window.target);
    imagePopup->setTexts(chosen.window.name, chosen.window.alt);
    presentMessage(chosen, index, imagePopup, picture.path, keep);
}

void TRVOperationMessageService::presentMessage(const OperationMessage &chosen, int index, QWidget *popup,
                                                const QString &file, const QByteArray &keep)
{
    messageInbox.removeRecord(index);

    // The web module's popups are listed in the module's own copy of the list: the tracker asks this one.
    TRVOwnWidgets::add(popup);
    popup->show();
    lastShownMessage = popup;
    qCDebug(lcDisplay).noquote() << "record" << chosen.id << "shown" << (chosen.window.border ? "as page" : "as image")
                                 << file;

    SendReadMessageRequest(chosen.id, 0);
    // By name: the two kinds of popup share the signal handlePopup(QString, QString), but no
    // class that declares it.
    connect(popup, SIGNAL(handlePopup(QString, QString)), this, SLOT(slotHandlePopupAction(QString, QString)));
    // The popup deletes its file as it goes; what other messages still need is put back.
    connect(popup, &QObject::destroyed, this, [this, file, keep] { messageInbox.releaseDeletedFile(file, keep); });
    control.noteMessageShown(chosen);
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

    // The outbox keeps it, then logs and posts it.
    outbox->send(folders.user(), body, id + QLatin1Char(' ') + type);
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
