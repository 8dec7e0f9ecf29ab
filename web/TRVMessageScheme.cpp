#include "TRVMessageScheme.h"

#include "TRVDocumentRelay.h"
#include "TRVLogging.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QByteArray TRVMessageScheme::name()
{
    return QByteArrayLiteral("trv-message");
}

bool TRVMessageScheme::registerScheme()
{
    // Asked once: once the engine has started it refuses with a warning, and says so at every try.
    static const bool registered = [] {
        if (QWebEngineUrlScheme::schemeByName(name()).name() == name())
            return true;
        // A host and no port: the page's origin is trv-message://page, a tuple like a web site's, so
        // its storage works. Secure as a local page was, so that the library, not the engine, refuses
        // what the page asks for (http pictures still show: only https restricts mixed content); no flag
        // that grants it local files or lets other origins read it.
        QWebEngineUrlScheme scheme(name());
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
        QWebEngineUrlScheme::registerScheme(scheme);
        const bool known = QWebEngineUrlScheme::schemeByName(name()).name() == name();
        if (!known)
            qCInfo(lcPopups) << "web popup: the engine started before the library could register its page scheme";
        return known;
    }();
    return registered;
}

QUrl TRVMessageScheme::pageUrl()
{
    return QUrl(QString::fromLatin1(name()) + QStringLiteral("://page/"));
}

bool TRVMessageScheme::isPageUrl(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment) == pageUrl();
}

QByteArray TRVMessageScheme::readPage(const QString &path, qint64 maxBytes, QString *error)
{
    QFile file;
#ifdef Q_OS_UNIX
    // Not through a link, and not waiting on a pipe someone put in the file's place.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        *error = QStringLiteral("not a file");
        return QByteArray();
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return QByteArray();
    }
#else
    file.setFileName(path);
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("not a file");
        return QByteArray();
    }
#endif
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes) {
        *error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return QByteArray();
    }
    return bytes;
}

QByteArray TRVMessageScheme::contentPolicy()
{
    // Frames may ask for web addresses, which the page's request filter hands to the relay; no data:
    // or blob: frame, whose document the page itself could make an SVG one.
    return QByteArrayLiteral("connect-src http: https: data: blob:; worker-src 'none'; object-src 'none';"
                             " frame-src http: https: ")
            + name() + ':';
}

QByteArray TRVMessageScheme::withPolicy(const QByteArray &html, const QByteArray &head)
{
    QByteArray text = html;
    QByteArray bom;
    if (text.size() >= 2
        && ((uchar(text.at(0)) == 0xFF && uchar(text.at(1)) == 0xFE)
            || (uchar(text.at(0)) == 0xFE && uchar(text.at(1)) == 0xFF))) {
        // The policy's markup is ASCII: UTF-16 goes on as UTF-8, which its mark then names.
        const bool little = uchar(text.at(0)) == 0xFF;
        QString decoded;
        decoded.reserve(text.size() / 2);
        for (int i = 2; i + 1 < text.size(); i += 2) {
            const uchar low = uchar(little ? text.at(i) : text.at(i + 1));
            const uchar high = uchar(little ? text.at(i + 1) : text.at(i));
            decoded.append(QChar(ushort(high << 8 | low)));
        }
        text = decoded.toUtf8();
        bom = QByteArrayLiteral("\xEF\xBB\xBF");
    } else if (text.startsWith("\xEF\xBB\xBF")) {
        bom = text.left(3);
        text = text.mid(3);
    }
    // Behind a doctype at the start, so that the document keeps its mode; the first '>' ends a
    // doctype for the parser, wherever it stands. Anything else, a comment too, comes after the policy.
    int at = 0;
    while (at < text.size()
           && (text.at(at) == ' ' || text.at(at) == '\t' || text.at(at) == '\n' || text.at(at) == '\r' || text.at(at) == '\f'))
        ++at;
    int insert = 0;
    if (text.mid(at, 9).toLower() == "<!doctype") {
        const int end = text.indexOf('>', at);
        if (end >= 0)
            insert = end + 1;
    }
    const QByteArray policy = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + contentPolicy() + "\">" + head;
    return bom + text.left(insert) + policy + text.mid(insert);
}

TRVMessageScheme::TRVMessageScheme(const QByteArray &page, TRVDocumentRelay *relay, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
    , page(withPolicy(page))
    , relay(relay)
{
}

void TRVMessageScheme::requestStarted(QWebEngineUrlRequestJob *job)
{
    if (relay && TRVDocumentRelay::isRelayUrl(job->requestUrl())) {
        relay->serve(job);
        return;
    }
    if (!isPageUrl(job->requestUrl()) || job->requestMethod() != QByteArrayLiteral("GET")) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Always HTML: whatever the bytes, the engine parses them as a page, never as SVG or XML, and
    // the policy in front of them holds from the start.
    auto *body = new QBuffer;
    connect(job, &QObject::destroyed, body, &QObject::deleteLater);
    body->setData(page);
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html"), body);
}
