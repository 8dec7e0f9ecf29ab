#include "TRVMessageScheme.h"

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

TRVMessageScheme::TRVMessageScheme(const QByteArray &page, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
    , page(page)
{
}

void TRVMessageScheme::requestStarted(QWebEngineUrlRequestJob *job)
{
    if (!isPageUrl(job->requestUrl()) || job->requestMethod() != QByteArrayLiteral("GET")) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Always HTML: whatever the bytes, the engine parses them as a page, never as SVG or XML.
    auto *body = new QBuffer;
    connect(job, &QObject::destroyed, body, &QObject::deleteLater);
    body->setData(page);
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html"), body);
}
