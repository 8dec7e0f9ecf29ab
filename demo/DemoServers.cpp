/*
 * Plays the five services the library talks to, with replies made up in memory. The constructor
 * draws random credentials, start() binds the addresses, addRoutes() attaches the handlers, and
 * only then do the servers begin to answer. The handlers compare requests with those same
 * credentials, so the configuration has to be written from this very object. Requests seen by each
 * server are passed on through one signal.
 */
#include "DemoServers.h"

#include "DemoArtwork.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>

namespace {

// Picks each character on its own from the system's random source. bounded() excludes its upper
// limit, so the index stays inside the alphabet, which must not be empty.
QString randomText(int length, const QString &alphabet)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text.append(alphabet.at(QRandomGenerator::system()->bounded(alphabet.size())));
    return text;
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Bundles an HTTP status, a JSON body and a verdict. The verdict is kept apart from the body, so
// it is not part of the JSON the client reads.
LocalServer::Reply reply(int status, const QJsonObject &body, const QString &verdict)
{
    LocalServer::Reply r;
    r.status = status;
    r.body = json(body);
    r.verdict = verdict;
    return r;
}

} // namespace

QStringList DemoServers::serverNames()
{
    return {QStringLiteral("receipts"), QStringLiteral("files"), QStringLiteral("token"), QStringLiteral("pattern"),
            QStringLiteral("pushlog")};
}

QString DemoServers::patternDesc()
{
    return QStringLiteral("Prices in this sheet are older than this month's index. Review them now?");
}

// The credentials are new for each object and fixed from here on. They must exist before
// addRoutes(), because several handlers take a copy of the expected header when they are
// registered.
DemoServers::DemoServers(QObject *parent)
    : QObject(parent)
    , m_message(new LocalServer(QStringLiteral("receipts"), this))
    , m_files(new LocalServer(QStringLiteral("files"), this))
    , m_token(new LocalServer(QStringLiteral("token"), this))
    , m_pattern(new LocalServer(QStringLiteral("pattern"), this))
    , m_pushLog(new LocalServer(QStringLiteral("pushlog"), this))
{
    const QString alnum = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    m_clientId = randomText(32, alnum);
    m_clientSecret = randomText(32, alnum);
    m_authCode = randomText(5, QStringLiteral("0123456789"));
    m_accessToken = randomText(40, alnum);
    for (LocalServer *server : all())
        connect(server, &LocalServer::requestReceived, this, &DemoServers::requestReceived);
}

DemoServers::~DemoServers() = default;

// Lists the servers in the order of serverNames(); start() and the status bar summary go through
// them in this order.
QList<LocalServer *> DemoServers::all() const
{
    return {m_message, m_files, m_token, m_pattern, m_pushLog};
}

// Works in two passes, first all the addresses, then all the servers, and stops with false at the
// first failure. The names in dropped are compared exactly with server names, so "token" drops the
// token server and "Token" drops nothing.
bool DemoServers::start(const QStringList &dropped)
{
    // The pages link to the file host: its address must be known before they are written.
    // A dropped server keeps its address in the configuration but refuses connections.
    for (LocalServer *server : all()) {
        if (!(dropped.contains(server->name()) ? server->refuse() : server->bind()))
            return false;
    }
    // The routes are in place before the servers start, so the first request already finds its
    // handler.
    addRoutes();
    for (LocalServer *server : all()) {
        // Dropped servers get this call too, and a false from one of them would also fail the
        // whole start.
        if (!server->start())
            return false;
    }
    return true;
}

QString DemoServers::fileUrl(const QString &fileName) const
{
    return m_files->url(QStringLiteral("/files/") + fileName);
}

// Compares the whole header value, including the word Bearer and its single space, and is
// case-sensitive. A missing header does not match, as the expected value is never empty.
bool DemoServers::bearerOk(const RecordedRequest &request) const
{
    return request.header("Authorization") == "Bearer " + m_accessToken.toLatin1();
}

// Registers the handlers of the five servers. It needs the bound address of the file host for the
// link in the web page. It also appends to m_fileNames, so running it twice would list each file
// twice.
void DemoServers::addRoutes()
{
    // Message server: POST /read with the Base64 access code as Authorization.
    const QByteArray expectedCode = m_authCode.toUtf8().toBase64();
    // The header is expected to be the bare Base64 text without a scheme word: a code of 12345
    // would have to arrive as MTIzNDU=.
    m_message->route("POST", "/read", [expectedCode](const RecordedRequest &r) {
        if (r.header("Authorization") != expectedCode)
            return reply(401, {{QStringLiteral("code"), 401}, {QStringLiteral("msg"), QStringLiteral("bad access code")}},
                         QStringLiteral("refused: wrong access code"));
        QByteArray type;
        // Reads the type from a form body: "id=7&type=click" gives "click", as mid(5) drops
        // "type=". If the field is repeated the last one wins, and if it is absent the receipt is
        // still accepted with an empty type. The value is not percent-decoded.
        for (const QByteArray &field : r.body.split('&')) {
            if (field.startsWith("type="))
                type = field.mid(5);
        }
        return reply(200, {{QStringLiteral("code"), 0}, {QStringLiteral("msg"), QStringLiteral("received")}},
                     QStringLiteral("receipt \"%1\" accepted").arg(QString::fromUtf8(type)));
    });

    // File host: the demo's own artwork.
    struct File
    {
        QString name;
        QByteArray bytes;
        QByteArray type;
    };
    // The pictures and pages are built once, here, and later requests get the stored bytes.
    // Drawing them needs a running GUI application because text is painted with fonts.
    const QList<File> files{
            {QStringLiteral("templates.png"),
             DemoArtwork::messagePng(QStringLiteral("Cost breakdown templates"),
                                     QStringLiteral("Start a new bid from a template and keep your own rates. "
                                                    "This is an image message of the options dialog."),
                                     QColor(240, 150, 60)),
             "image/png"},
            {QStringLiteral("live-totals.gif"), DemoArtwork::animatedGif(), "image/gif"},
            // Drawn with whatever CJK font fontconfig finds (the demo installs WenQuanYi Micro Hei).
            {QStringLiteral("quota-update.png"),
             DemoArtwork::messagePng(QStringLiteral("本月定额已更新"),
                                     QStringLiteral("新的人工和材料价格已经发布。点击查看哪些清单项目受到影响，"
                                                    "以及如何一键更新报价。"),
                                     QColor(220, 90, 80), QStringLiteral("点击查看详情")),
             "image/png"},
            {QStringLiteral("whats-new.html"), DemoArtwork::whatsNewPage(fileUrl(QStringLiteral("release-notes.html"))),
             "text/html; charset=utf-8"},
            {QStringLiteral("maintenance.png"),
             DemoArtwork::messagePng(QStringLiteral("Maintenance on Saturday"),
                                     QStringLiteral("A broadcast message: it shows once on this device, for "
                                                    "whichever user meets it first."),
                                     QColor(110, 170, 90)),
             "image/png"},
            {QStringLiteral("recalc-tip.png"),
             DemoArtwork::messagePng(QStringLiteral("Recalculating often?"),
                                     QStringLiteral("This message waits for the third recalculation (matchCount 2) "
                                                    "before it shows."),
                                     QColor(150, 110, 200)),
             "image/png"},
            {QStringLiteral("project-tips.png"),
             DemoArtwork::messagePng(QStringLiteral("Your project is open"),
                                     QStringLiteral("The host raised the event \"Project opened\" itself. While the "
                                                    "host is quiet, this message waits for the next one."),
                                     QColor(60, 150, 200)),
             "image/png"},
            {QStringLiteral("release-notes.html"), DemoArtwork::landingPage(QStringLiteral("Release notes")),
             "text/html; charset=utf-8"},
            {QStringLiteral("learn-more.html"), DemoArtwork::landingPage(QStringLiteral("Learn more")),
             "text/html; charset=utf-8"},
    };
    for (const File &file : files) {
        m_fileNames.append(file.name);
        // The handler outlives this function, while file refers to an entry of a local list.
        // Capturing these copies keeps the data alive, and since QByteArray shares its contents
        // the pictures are not duplicated.
        const QByteArray bytes = file.bytes;
        const QByteArray type = file.type;
        m_files->route("GET", "/files/" + file.name.toUtf8(), [bytes, type](const RecordedRequest &) {
            LocalServer::Reply r;
            r.body = bytes;
            r.contentType = type;
            r.verdict = QStringLiteral("served %1 bytes").arg(bytes.size());
            return r;
        });
    }

    // Token server: OAuth2 client credentials with Basic authorization.
    const QByteArray basic = "Basic " + (m_clientId + QLatin1Char(':') + m_clientSecret).toUtf8().toBase64();
    const QString token = m_accessToken;
    // The checks run from the credentials to the content type to the body, so a request wrong in
    // several ways is answered with 401. The content type is matched by its beginning, which lets
    // a charset follow. The body must match to the byte, so an extra field such as a scope is
    // refused.
    m_token->route("POST", "/oauth2/token", [basic, token](const RecordedRequest &r) {
        if (r.header("Authorization") != basic)
            return reply(401, {{QStringLiteral("code"), 401}, {QStringLiteral("msg"), QStringLiteral("bad client")}},
                         QStringLiteral("refused: wrong client credentials"));
        if (!r.header("Content-Type").startsWith("application/x-www-form-urlencoded"))
            return reply(400, {{QStringLiteral("code"), 400}, {QStringLiteral("msg"), QStringLiteral("bad content type")}},
                         QStringLiteral("refused: not a form body"));
        if (r.body != "grant_type=client_credentials")
            return reply(400, {{QStringLiteral("code"), 400}, {QStringLiteral("msg"), QStringLiteral("bad grant")}},
                         QStringLiteral("refused: unexpected body"));
        // The token sits inside a data object next to a code of 0, not at the top level as in a
        // plain OAuth2 reply, so a client has to unwrap it first.
        return reply(200,
                     {{QStringLiteral("code"), 0},
                      {QStringLiteral("data"),
                       QJsonObject{{QStringLiteral("access_token"), token},
                                   {QStringLiteral("token_type"), QStringLiteral("bearer")},
                                   {QStringLiteral("expires_in"), 7200}}}},
                     QStringLiteral("token issued"));
    });

    // Pattern server: the content of a precise push, for a valid bearer token.
    m_pattern->route("GET", "/pattern", [this](const RecordedRequest &r) {
        // The token is checked before the query, so a caller without a valid one learns nothing
        // about the pattern.
        if (!bearerOk(r))
            return reply(401, {{QStringLiteral("code"), 401}}, QStringLiteral("refused: wrong bearer token"));
        // A missing patternId is reported inside the body: the HTTP status stays 200 and the code
        // says 404. A client must therefore look at both.
        if (r.queryValue("patternId").isEmpty())
            return reply(200, {{QStringLiteral("code"), 404}}, QStringLiteral("no patternId"));
        // Any non-empty patternId gets this same item; the id changes only the verdict. The item
        // is wrapped in an array because data is a list, here of length one.
        const QJsonObject item{{QStringLiteral("value"), patternValue()},
                               {QStringLiteral("touchChannel"), 1},
                               {QStringLiteral("desc"), patternDesc()}};
        // Success is code 200 here and on the push log server, while the message and token servers
        // use 0.
        return reply(200, {{QStringLiteral("code"), 200}, {QStringLiteral("data"), QJsonArray{item}}},
                     QStringLiteral("pattern %1 sent").arg(QString::fromUtf8(r.queryValue("patternId"))));
    });

    // Push log server: PUT with the same identifiers.
    m_pushLog->route("PUT", "/pushlog", [this](const RecordedRequest &r) {
        // The bearer token alone decides the outcome; the body of the report is not examined.
        if (!bearerOk(r))
            return reply(401, {{QStringLiteral("code"), 401}}, QStringLiteral("refused: wrong bearer token"));
        return reply(200, {{QStringLiteral("code"), 200}}, QStringLiteral("push report stored"));
    });
}
