// Precise push end to end against a real HTTP peer: the bounded wait, the access
// token, the push tests, the pattern request and its bubble, and the report.
#include "BubbleLauncher.h"
#include "OperationServerConfig.h"
#include "TRVBubbleChildrenPopup.h"
#include "TRVChildrenTipLabel.h"
#include "TRVOperationMessageService.h"
#include "TRVPrecisePush.h"
#include "TRVPushClient.h"

#include "HttpPeer.h"
#include "MessageCapture.h"
#include "RefusedPort.h"
#include "TestEnvironment.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>

#ifdef TRV_TEST_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#endif

#include <memory>

// Runs the push service against a local HTTP peer and judges it from outside: by the requests the
// peer recorded, the bubbles found under a host window, and the captured log. The peer, the host
// window and its anchor button last for the whole run, while a test makes its own service, so
// tokens and launcher state do not carry over. Default answers and an empty record are restored
// before a test, which then changes routes, pushes and checks. A push blocks in nested event
// loops, so timers started beforehand act in the middle of it. HttpPeer::Reply is registered as a
// metatype because data tables carry it as a column.
Q_DECLARE_METATYPE(HttpPeer::Reply)

namespace {

// Id and secret hold letters and digits only, so form-urlencoding leaves them unchanged and tests
// can compute the expected Basic header directly from id, colon and secret.
const QByteArray kClientId = "Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z";
const QByteArray kClientSecret = "Zy9xWv8uTs7rQp6oNm5lKj4iHg3fEd2c";
// The action text of a click on the bubble, as the host callback receives it. Calls adds another
// bar and the value, so a click with form-7 is recorded as this text followed by |form-7.
const QString kShowSolution = QStringLiteral("TRVBubbleChildrenPopup|onShowSolution");
// Has whole seconds only: a time formatted now drops its milliseconds and already reads up to 999
// ms old. Tests that use the real clock therefore stay a full second away from the 20 s age limit.
const QString kTimeFormat = QStringLiteral("yyyy/MM/dd hh:mm:ss");

HttpPeer::Reply jsonReply(const QJsonObject &object, int status = 200, int delayMs = 0)
{
    HttpPeer::Reply reply;
    reply.status = status;
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    reply.delayMs = delayMs;
    return reply;
}

HttpPeer::Reply rawReply(const QByteArray &body, int status = 200)
{
    HttpPeer::Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// Builds a successful token answer. The default Undefined leaves expires_in out altogether, which
// is a different case from an empty text or a null that is really written into the JSON.
QJsonObject tokenAnswer(const QString &token, const QJsonValue &expiresIn = QJsonValue::Undefined)
{
    QJsonObject data{{QStringLiteral("access_token"), token}};
    if (!expiresIn.isUndefined())
        data.insert(QStringLiteral("expires_in"), expiresIn);
    return QJsonObject{{QStringLiteral("code"), 0}, {QStringLiteral("data"), data}};
}

// Success is code 200 here, while the token answer uses 0. The description and the value must both
// be non-empty for a bubble to show, and touchChannel 1 makes it a form bubble that hands the
// value to the host.
QJsonObject patternAnswer(const QString &desc = QStringLiteral("Measure faster with the new ruler"),
                          int touchChannel = 1, const QString &value = QStringLiteral("form-7"))
{
    const QJsonObject first{{QStringLiteral("desc"), desc},
                            {QStringLiteral("touchChannel"), touchChannel},
                            {QStringLiteral("value"), value}};
    return QJsonObject{{QStringLiteral("code"), 200}, {QStringLiteral("data"), QJsonArray{first}}};
}

// The default argument is evaluated at each call, so a push made late in a slow test still carries
// a fresh createTime. The prjId is the default project id {1A2B-3C4D} without its braces and
// dashes, which is the form the project test compares.
QHash<QString, QString> pushParams(const QString &createTime = QDateTime::currentDateTime().toString(kTimeFormat))
{
    return {{QStringLiteral("prjId"), QStringLiteral("1A2B3C4D")},
            {QStringLiteral("createTime"), createTime},
            {QStringLiteral("patternID"), QStringLiteral("P-1")},
            {QStringLiteral("patternVersion"), QStringLiteral("3")},
            {QStringLiteral("deviceId"), QStringLiteral("dev-9")}};
}

// Both callbacks write into one list, so their order relative to each other can be checked. The
// lambdas in push() hold a plain pointer to it, so it has to live as long as a bubble can still be
// clicked.
struct Calls
{
    QStringList actions; // "action|value" of onUserAction and "form:value" of onShowForm, in order
};

#ifdef TRV_TEST_HAVE_XCB
// A left click sent through the X server, so that it reaches the application as
// window-system input, the kind a wait that excludes user input holds back.
bool sendWindowSystemClick(QWidget *widget)
{
    // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
    // object still has to be given to xcb_disconnect.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    QWidget *window = widget->window();
    // The event carries the position twice: relative to the top-level window that receives it and
    // relative to the root window. The widget itself may have no native window, so the window's id
    // is used and the centre is mapped into it.
    const QPoint local = widget->mapTo(window, widget->rect().center());
    const QPoint global = widget->mapToGlobal(widget->rect().center());
    bool sent = true;
    for (const uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)}) {
        xcb_button_press_event_t event = {};
        event.response_type = type;
        event.detail = 1;
        event.time = XCB_CURRENT_TIME;
        event.root = screen->root;
        event.event = xcb_window_t(window->winId());
        event.child = XCB_NONE;
        event.root_x = int16_t(global.x());
        event.root_y = int16_t(global.y());
        event.event_x = int16_t(local.x());
        event.event_y = int16_t(local.y());
        // X reports the buttons as they were just before the event: none are down at the press,
        // and button 1 is down at the release.
        event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
        event.same_screen = 1;
        // Checked, so that the server has taken the event before this connection closes.
        const xcb_void_cookie_t cookie = xcb_send_event_checked(connection, 0, event.event, XCB_EVENT_MASK_NO_EVENT,
                                                                reinterpret_cast<const char *>(&event));
        // The check waits for the server's verdict on this one request. A returned error is
        // allocated by xcb and belongs to the caller, hence the free.
        if (xcb_generic_error_t *error = xcb_request_check(connection, cookie)) {
            free(error);
            sent = false;
        }
    }
    xcb_disconnect(connection);
    return sent;
}
#endif

} // namespace

// Qt Test runs the private slots in the order of their declaration, taking rows from the slot of
// the same name ending in _data. init and cleanup run around each row, not just around each
// function. Helpers stay outside the slots section, since they would otherwise be run as tests.
class tst_Push : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void waitForReplyResults_data();
    void waitForReplyResults();
    void waitExcludesUserInput();

    void tokenRequestOnWire();
    void tokenFailures_data();
    void tokenFailures();
    void unauthorizedRenewsToken_data();
    void unauthorizedRenewsToken();
    void expiresInRenewal_data();
    void expiresInRenewal();
    void expiresInRead_data();
    void expiresInRead();
    void credentialsFollowNoRedirect_data();
    void credentialsFollowNoRedirect();
    void tokenRules_data();
    void tokenRules();
    void secretsNeverLogged();

    void pushAgeRule_data();
    void pushAgeRule();
    void pushChecks_data();
    void pushChecks();
    void firstAnchorKept();
    void noActiveWindow();
    void pushSignals_data();
    void pushSignals();
    void quietDuringWaitDropsPush();
    void bubbleOverModalDialogBelongsToIt();

    void patternRequestAndBubble();
    void patternFailures_data();
    void patternFailures();
    void secondPushDuringWaitOpensNoSecondBubble();

    void reportOnWire();
    void stalledReportEnds();
    void answersBounded_data();
    void answersBounded();
    void failuresNamed_data();
    void failuresNamed();

    void anchorDestroyedDuringWait();
    void serviceDeletedWithBubbleOpen();
    void serviceDeletedDuringWait();
    void focusMessageMovesKeyboardIntoBubble();
    void bubbleShownTimeFromConfiguration_data();
    void bubbleShownTimeFromConfiguration();

private:
    // A null anchor stands for m_anchor here, so a test that needs a push without any anchor has
    // to call showPrecisePush itself.
    void push(TRVOperationMessageService &service, const QHash<QString, QString> &params = pushParams(),
              const QString &projectId = QStringLiteral("{1A2B-3C4D}"), QWidget *anchor = nullptr, Calls *calls = nullptr);
    QList<TRVBubbleChildrenPopup *> shownBubbles() const;
    void closeShownBubbles();

    bool logContains(const QString &text) const { return m_log->contains(text); }

    // Read once in initTestCase and handed to nearly all services. A test that needs other keys
    // writes its own configuration elsewhere and leaves this one alone.
    OperationServerConfig m_config;
    //! Every message of the process, so that tests can read why a push stopped and
    //! check that no secret was ever written.
    std::unique_ptr<TrvTest::MessageCapture> m_log;
    TrvTest::DataLocation m_data; // keeps the services' diagnostic log out of the real home folder
    std::unique_ptr<HttpPeer> m_peer;
    // Parent of the anchor and, directly or through a dialog, of the bubbles. That is why
    // searching below it finds them and deleting it removes them.
    QWidget *m_host = nullptr;
    QPushButton *m_anchor = nullptr;
};

// The peer has to exist first, because its address goes into the configuration. The capture starts
// before any service is made, so no message of a service is missed.
void tst_Push::initTestCase()
{
    m_peer.reset(new HttpPeer);
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                    {{QStringLiteral("PrecisePushServer"), m_peer->url(QStringLiteral("/pattern"))},
                                     {QStringLiteral("PrecisePushLogServer"), m_peer->url(QStringLiteral("/log"))},
                                     {QStringLiteral("OAuth2TokenServer"), m_peer->url(QStringLiteral("/token"))},
                                     {QStringLiteral("OAuth2ClientId"), QString::fromLatin1(kClientId)},
                                     {QStringLiteral("OAuth2ClientSecret"), QString::fromLatin1(kClientSecret)}});
    QCOMPARE(m_config.oauth2ClientId(), QString::fromLatin1(kClientId));

    // Debug messages are switched on because the reasons for a stopped push are read back from the
    // log; a filtered category would make those checks fail without any fault in the push.
    QLoggingCategory::setFilterRules(QStringLiteral("trv.operationmessage.*.debug=true"));
    m_log.reset(new TrvTest::MessageCapture);

    m_host = new QWidget;
    m_host->resize(1000, 500);
    m_anchor = new QPushButton(QStringLiteral("anchor"), m_host);
    // The anchor's width of 800 goes into the bubble's position: firstAnchorKept expects its left
    // edge at 800 - 252 = 548 from the anchor.
    m_anchor->setGeometry(100, 40, 800, 30);
    m_host->show();
    QApplication::setActiveWindow(m_host);
    m_host->activateWindow();
    // A push stops when the application has no active window, so nothing can be tested until the
    // window system has really activated this one.
    QVERIFY(QTest::qWaitForWindowActive(m_host));
}

void tst_Push::cleanupTestCase()
{
    m_log.reset();
    delete m_host;
    m_peer.reset();
}

// setRoute gives the standing answer of a path, while enqueue in the tests puts one-time answers
// in front of it. A test can thus queue a single failure and have the next request fall back to
// the good answers set here.
void tst_Push::init()
{
    m_peer->clearRequests();
    m_peer->setRoute("POST", "/token", jsonReply(tokenAnswer(QStringLiteral("tok-1"))));
    m_peer->setRoute("GET", "/pattern", jsonReply(patternAnswer()));
    m_peer->setRoute("PUT", "/log", rawReply(QByteArray()));
    m_log->clear();
    // Some tests end with another window active or with none, for instance noActiveWindow. Without
    // this step their successors would stop at the active-window test.
    if (QApplication::activeWindow() != m_host) {
        QApplication::setActiveWindow(m_host);
        QVERIFY(QTest::qWaitForWindowActive(m_host));
    }
}

// Runs after a failed test too, so a bubble left open by an early return does not show up in the
// next test's count. The bubbles are deleted directly rather than closed, so this does not wait
// for an event loop.
void tst_Push::cleanup()
{
    qDeleteAll(m_host->findChildren<TRVBubbleChildrenPopup *>());
}

// Returns only when the push has shown its bubble or stopped, including its waits for the token
// and the pattern. Callers can therefore check the outcome on the next line, but timers and
// deferred work may have run in between.
void tst_Push::push(TRVOperationMessageService &service, const QHash<QString, QString> &params,
                    const QString &projectId, QWidget *anchor, Calls *calls)
{
    // Without a Calls object both functions stay empty, so the tests that pass none also exercise
    // a host that gives no callbacks.
    std::function<void(const QString &)> onShowForm;
    std::function<void(const QString &, const QString &)> onUserAction;
    if (calls) {
        onShowForm = [calls](const QString &v) {
            calls->actions.append(QStringLiteral("form:") + v);
        };
        onUserAction = [calls](const QString &action, const QString &v) {
            calls->actions.append(action + QLatin1Char('|') + v);
        };
    }
    service.showPrecisePush(params, projectId, onShowForm, onUserAction, anchor ? anchor : m_anchor);
}

// Counts only visible bubbles, at any depth below the host, so one that belongs to a dialog of the
// host is found as well. Tests that must rule out a hidden leftover search with findChildren
// instead and ignore visibility.
QList<TRVBubbleChildrenPopup *> tst_Push::shownBubbles() const
{
    QList<TRVBubbleChildrenPopup *> shown;
    for (TRVBubbleChildrenPopup *bubble : m_host->findChildren<TRVBubbleChildrenPopup *>()) {
        if (bubble->isVisible())
            shown.append(bubble);
    }
    return shown;
}

// Closes through the button, as a user would, so that the launcher hears of it and becomes ready
// again. The bubble is not deleted within the click; the guard turns null once the event loop has
// done it, and only then may the next push be judged.
void tst_Push::closeShownBubbles()
{
    for (TRVBubbleChildrenPopup *bubble : shownBubbles()) {
        QPointer<TRVBubbleChildrenPopup> guard(bubble);
        QTest::mouseClick(bubble->findChild<QPushButton *>(QStringLiteral("pCloseButton")), Qt::LeftButton);
        QTRY_VERIFY(!guard);
    }
}

// ---- the bounded wait ----

void tst_Push::waitForReplyResults_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("refused");
    // 0 means answered, a QNetworkReply error code means failed, and 1000 means the wait gave up.
    // Qt's own network error codes stay below 1000, so the three cases cannot be confused.
    QTest::addColumn<int>("expected");
    QTest::newRow("answered") << QStringLiteral("/wait/ok") << false << 0;
    QTest::newRow("404") << QStringLiteral("/wait/missing") << false << int(QNetworkReply::ContentNotFoundError);
    QTest::newRow("refused") << QString() << true << int(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("no answer within 5 s") << QStringLiteral("/wait/late") << false << 1000;
    // The bound from below: a slow server that answers well within it is still heard.
    QTest::newRow("answered after 4 s") << QStringLiteral("/wait/in-time") << false << 0;
}

void tst_Push::waitForReplyResults()
{
    QFETCH(QString, path);
    QFETCH(bool, refused);
    QFETCH(int, expected);
    m_peer->setRoute("GET", "/wait/ok", rawReply("fine"));
    HttpPeer::Reply late = rawReply("too late");
    // Later than the 5 s bound by a wide margin: a wait that ends before 8000 ms cannot have been
    // ended by this answer, even on a slow machine.
    late.delayMs = 8000;
    m_peer->setRoute("GET", "/wait/late", late);
    HttpPeer::Reply inTime = rawReply("slow but in time");
    inTime.delayMs = 4000;
    m_peer->setRoute("GET", "/wait/in-time", inTime);

    TRVOperationMessageService service(m_config);
    QNetworkAccessManager network;
    const TrvTest::RefusedPort closed;
    const QUrl url = refused ? QUrl(closed.url(QStringLiteral("/"))) : QUrl(m_peer->url(path));
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QElapsedTimer clock;
    clock.start();
    // Neither success nor any expected code, so a wait that returned without setting its result
    // would fail the comparison.
    int error = -1;
    service.pushClient().waitForReply(reply, error);
    QCOMPARE(error, expected);
    if (expected == 1000) {
        // Ended by the bound, not by the answer, and the reply is left running for the caller.
        QVERIFY(clock.elapsed() < 8000);
        QVERIFY(!reply->isFinished());
        // The wait does not stop the request when it gives up. The caller still owns a running
        // reply and ends it here before deleting it.
        reply->abort();
    } else if (path.endsWith(QLatin1String("/in-time"))) {
        QVERIFY(clock.elapsed() >= 4000);
        QCOMPARE(reply->readAll(), QByteArray("slow but in time"));
    }
    delete reply;
}

// The times are chosen to nest: the click is sent at 100 ms, the count is read at 900 ms, and the
// answer comes after 1500 ms. That leaves the click 800 ms to arrive while the wait is certainly
// still running.
void tst_Push::waitExcludesUserInput()
{
#ifndef TRV_TEST_HAVE_XCB
    QSKIP("built without xcb: no way to send window-system input");
#else
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs the xcb platform");
    HttpPeer::Reply slow = rawReply("slow");
    slow.delayMs = 1500;
    m_peer->setRoute("GET", "/wait/slow", slow);

    QPushButton button(QStringLiteral("press"), m_host);
    button.setGeometry(10, 200, 120, 40);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(m_host));
    int clicks = 0;
    connect(&button, &QPushButton::clicked, this, [&clicks]() { ++clicks; });

    TRVOperationMessageService service(m_config);
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(m_peer->url(QStringLiteral("/wait/slow")))));
    bool sent = false;
    bool timerRan = false;
    // Starts at -1 so that a timer that did not run is not mistaken for a count of zero clicks.
    int clicksDuringWait = -1;
    QTimer::singleShot(100, this, [&]() { sent = sendWindowSystemClick(&button); });
    QTimer::singleShot(900, this, [&]() {
        timerRan = true;
        clicksDuringWait = clicks;
    });
    int error = -1;
    service.pushClient().waitForReply(reply, error);
    delete reply;

    QCOMPARE(error, 0);
    QVERIFY(sent);
    // The timer ran inside the wait, which shows that the wait holds back user input only and
    // keeps serving other events.
    QVERIFY(timerRan);
    QCOMPARE(clicksDuringWait, 0);
    // Still zero after the return, because no event loop has run since. The retry below spins one,
    // and exactly one click must then come out of it.
    QCOMPARE(clicks, 0);
    // The held-back click is delivered once the wait is over.
    QTRY_COMPARE(clicks, 1);
#endif
}

// ---- the access token ----

void tst_Push::tokenRequestOnWire()
{
    TRVOperationMessageService service(m_config);
    push(service);
    QCOMPARE(shownBubbles().size(), 1);
    QVERIFY(service.pushClient().hasAccessToken());

    const QList<HttpPeer::Request> tokens = m_peer->requests("/token");
    QCOMPARE(tokens.size(), 1);
    const HttpPeer::Request &token = tokens.first();
    QCOMPARE(token.method, QByteArray("POST"));
    // The grant type travels in the form body, so nothing of the token request may appear in the
    // URL.
    QVERIFY(token.rawQuery.isEmpty());
    QCOMPARE(token.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(token.header("Authorization"), QByteArray("Basic ") + (kClientId + ':' + kClientSecret).toBase64());
    QCOMPARE(token.body, QByteArray("grant_type=client_credentials"));

    // Once obtained, the token is kept: the next push asks for none.
    closeShownBubbles();
    push(service);
    QCOMPARE(shownBubbles().size(), 1);
    QCOMPARE(m_peer->requestCount("/token"), 1);
    QCOMPARE(m_peer->requestCount("/pattern"), 2);
}

// Rows are answers to the first token request. The accepted column says whether a token must
// result from it.
void tst_Push::tokenFailures_data()
{
    QTest::addColumn<HttpPeer::Reply>("reply");
    QTest::addColumn<bool>("accepted");

    // A missing code counts as the success code 0. For a pattern the same gap is a failure, since
    // success there is 200.
    QTest::newRow("no code is success") << jsonReply(
            QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("access_token"), QStringLiteral("tok-1")}}}})
                                        << true;
    QJsonObject codeOne = tokenAnswer(QStringLiteral("tok-1"));
    codeOne.insert(QStringLiteral("code"), 1);
    QTest::newRow("code 1") << jsonReply(codeOne) << false;
    QTest::newRow("no data") << jsonReply(QJsonObject{{QStringLiteral("code"), 0}}) << false;
    QTest::newRow("no access_token") << jsonReply(
            QJsonObject{{QStringLiteral("code"), 0}, {QStringLiteral("data"), QJsonObject()}})
                                     << false;
    QTest::newRow("token not a string") << jsonReply(QJsonObject{
            {QStringLiteral("code"), 0}, {QStringLiteral("data"), QJsonObject{{QStringLiteral("access_token"), 42}}}})
                                        << false;
    QTest::newRow("not JSON") << rawReply("<html>busy</html>") << false;
    QTest::newRow("HTTP 500") << jsonReply(tokenAnswer(QStringLiteral("tok-1")), 500) << false;
    QTest::newRow("control character") << jsonReply(tokenAnswer(QStringLiteral("tok\u0001x"))) << false;
    // The token is placed in a request header, where a line break would end the value and begin a
    // new header line. Such a token has to be refused, not trimmed.
    QTest::newRow("line break") << jsonReply(tokenAnswer(QStringLiteral("tok\r\nX-Injected: 1"))) << false;
    QTest::newRow("space") << jsonReply(tokenAnswer(QStringLiteral("tok x"))) << false;
    QTest::newRow("answers after the bound") << jsonReply(tokenAnswer(QStringLiteral("tok-1")), 200, 8000) << false;
    HttpPeer::Reply stall = jsonReply(tokenAnswer(QStringLiteral("tok-1")));
    // The JSON is cut off after its first member and the rest does not follow, so the reply never
    // finishes by itself.
    stall.body = "{\"code\":0,";
    stall.stall = true;
    stall.stallLength = 100; // within the answer bound: what ends it is the wait's bound
    QTest::newRow("never finishes") << stall << false;
}

void tst_Push::tokenFailures()
{
    QFETCH(HttpPeer::Reply, reply);
    QFETCH(bool, accepted);
    // Queued once: the first push meets this answer, and a later one gets the good token from
    // init.
    m_peer->enqueue("POST", "/token", reply);

    TRVOperationMessageService service(m_config);
    QElapsedTimer clock;
    clock.start();
    push(service);
    // A late or silent token server holds the push at most for the bound, never for its answer.
    QVERIFY(clock.elapsed() < 8000);
    QCOMPARE(service.pushClient().hasAccessToken(), accepted);
    QCOMPARE(m_peer->requestCount("/token"), 1);

    // The pattern request goes out all the same, with whatever token there is.
    const QList<HttpPeer::Request> patterns = m_peer->requests("/pattern");
    QCOMPARE(patterns.size(), 1);
    // Without a token the header still goes out with the bare scheme. Trimming makes the check
    // independent of a blank after the word.
    QCOMPARE(patterns.first().header("Authorization").trimmed(),
             accepted ? QByteArray("Bearer tok-1") : QByteArray("Bearer"));
    if (!accepted) {
        QVERIFY(logContains(QStringLiteral("token request failed")));
        // A later push tries again and gets the token.
        closeShownBubbles();
        push(service);
        QCOMPARE(m_peer->requestCount("/token"), 2);
        QVERIFY(service.pushClient().hasAccessToken());
    }
}

void tst_Push::unauthorizedRenewsToken_data()
{
    QTest::addColumn<bool>("secondRefused");
    QTest::newRow("401, new token, success") << false;
    QTest::newRow("401 twice") << true;
}

// Follows one push through a refusal: token request, pattern refused with 401, second token
// request, pattern asked again with the new token. The second 401 ends the push, so there is one
// renewal and no loop.
void tst_Push::unauthorizedRenewsToken()
{
    QFETCH(bool, secondRefused);
    m_peer->enqueue("POST", "/token", jsonReply(tokenAnswer(QStringLiteral("old-token"))));
    m_peer->enqueue("POST", "/token", jsonReply(tokenAnswer(QStringLiteral("new-token"))));
    HttpPeer::Reply refused = rawReply("{\"code\":401}", 401);
    refused.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer error=\"invalid_token\"")));
    m_peer->enqueue("GET", "/pattern", refused);
    if (secondRefused)
        m_peer->enqueue("GET", "/pattern", refused);

    TRVOperationMessageService service(m_config);
    push(service);

    const QList<HttpPeer::Request> patterns = m_peer->requests("/pattern");
    // These counts hold for both rows. A third request on either path would mean that the push
    // kept retrying after the second refusal.
    QCOMPARE(m_peer->requestCount("/token"), 2);
    QCOMPARE(patterns.size(), 2);
    QCOMPARE(patterns.at(0).header("Authorization"), QByteArray("Bearer old-token"));
    QCOMPARE(patterns.at(1).header("Authorization"), QByteArray("Bearer new-token"));
    QCOMPARE(shownBubbles().size(), secondRefused ? 0 : 1);
    QCOMPARE(service.pushClient().hasAccessToken(), !secondRefused);

    // Both queued tokens and both queued refusals are used up, so this push meets the default
    // routes. The count of 3 proves that the refused token was not kept for another try.
    if (secondRefused) {
        // The refused token is gone: the next push asks for a new one.
        push(service);
        QCOMPARE(m_peer->requestCount("/token"), 3);
        QCOMPARE(shownBubbles().size(), 1);
    }
}

void tst_Push::expiresInRenewal_data()
{
    QTest::addColumn<QJsonValue>("expiresIn");
    // Total token requests over two pushes: 1 when the first token is still good for the second
    // push, 2 when it has to be renewed in between.
    QTest::addColumn<int>("tokenRequests");
    QTest::addColumn<QString>("logged");
    const QString kept = QStringLiteral("access token received; no usable expires_in: kept until refused");
    QTest::newRow("none") << QJsonValue(QJsonValue::Undefined) << 1 << kept;
    QTest::newRow("an hour") << QJsonValue(3600) << 1 << "access token received; expires in 3600 s";
    QTest::newRow("an hour as text") << QJsonValue(QStringLiteral("3600")) << 1
                                     << "access token received; expires in 3600 s";
    QTest::newRow("with a fraction") << QJsonValue(7200.5) << 1 << "access token received; expires in 7200 s";
    QTest::newRow("empty text") << QJsonValue(QString()) << 1 << kept;
    // The token has not expired yet, but 30 s is less than the time the client wants left, so the
    // second push renews it rather than risk a refusal on the way.
    QTest::newRow("within the renewal margin") << QJsonValue(30) << 2 << "access token received; expires in 30 s";
    QTest::newRow("already expired") << QJsonValue(1) << 2 << "access token received; expires in 1 s";
}

void tst_Push::expiresInRenewal()
{
    QFETCH(QJsonValue, expiresIn);
    QFETCH(int, tokenRequests);
    QFETCH(QString, logged);
    // A standing route instead of a queued answer, because a renewed token must come with the same
    // lifetime as the first one.
    m_peer->setRoute("POST", "/token", jsonReply(tokenAnswer(QStringLiteral("tok-1"), expiresIn)));

    TRVOperationMessageService service(m_config);
    push(service);
    closeShownBubbles();
    push(service);
    QCOMPARE(m_peer->requestCount("/token"), tokenRequests);
    QCOMPARE(shownBubbles().size(), 1);
    QVERIFY2(logContains(logged), qPrintable(m_log->lines().join(QLatin1Char('\n'))));
    QVERIFY(!logContains(QStringLiteral("expires in -1 s")));
}

void tst_Push::expiresInRead_data()
{
    // The value as the server writes it, and the seconds it means; 0: none usable.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("seconds");
    // The longest lifetime that is believed. Larger values are cut to it instead of being
    // rejected, whether they come as number or text.
    const qint64 day = TRVPrecisePush::longestLifetimeSeconds;
    QTest::newRow("integer") << QByteArray("7200") << qint64(7200);
    QTest::newRow("fraction") << QByteArray("7200.5") << qint64(7200);
    QTest::newRow("exponent") << QByteArray("1e3") << qint64(1000);
    QTest::newRow("beyond a day") << QByteArray("9.2e18") << day;
    // The fraction is dropped, so 0.5 becomes 0, which means no usable lifetime. By the same rule
    // 7200.5 gives 7200.
    QTest::newRow("below a second") << QByteArray("0.5") << qint64(0);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    QTest::newRow("negative") << QByteArray("-60") << qint64(0);
    QTest::newRow("digit text") << QByteArray("\"3600\"") << qint64(3600);
    QTest::newRow("digit text, leading zeros") << QByteArray("\"0000060\"") << qint64(60);
    // Too large for qint64. A plain conversion to an integer would fail and give 0, so this row
    // makes sure that overlong digits end at the cap like other large values.
    QTest::newRow("digit text beyond a day") << QByteArray("\"99999999999999999999999\"") << day;
    QTest::newRow("empty text") << QByteArray("\"\"") << qint64(0);
    // Text is read more strictly than a number: digits only. A fraction, an exponent or a blank
    // makes it unusable, although 7200.5 and 1e3 are accepted as JSON numbers.
    QTest::newRow("text with a fraction") << QByteArray("\"7200.5\"") << qint64(0);
    QTest::newRow("text with an exponent") << QByteArray("\"1e3\"") << qint64(0);
    QTest::newRow("text with a space") << QByteArray("\" 60\"") << qint64(0);
    QTest::newRow("text of zeros") << QByteArray("\"000\"") << qint64(0);
    QTest::newRow("true") << QByteArray("true") << qint64(0);
    QTest::newRow("null") << QByteArray("null") << qint64(0);
    QTest::newRow("object") << QByteArray("{}") << qint64(0);
}

void tst_Push::expiresInRead()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, seconds);
    // The value is pasted into the JSON as written, because building the answer with QJsonObject
    // would respell numbers such as 1e3 before the reader saw them. An unusable lifetime must not
    // cost the token, which is checked in each row.
    const TRVPrecisePush::TokenAnswer answer =
            TRVPrecisePush::readTokenAnswer(R"({"code":0,"data":{"access_token":"tok-1","expires_in":)" + value + "}}");
    QCOMPARE(answer.token, QStringLiteral("tok-1"));
    QCOMPARE(answer.lifetimeSeconds, seconds);
}

void tst_Push::credentialsFollowNoRedirect_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("token request") << QByteArray("POST") << QByteArray("/token");
    QTest::newRow("pattern request") << QByteArray("GET") << QByteArray("/pattern");
    QTest::newRow("push report") << QByteArray("PUT") << QByteArray("/log");
}

// A 307 to another port of the machine: the client secret or the token would go with the request.
void tst_Push::credentialsFollowNoRedirect()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    HttpPeer elsewhere;
    // The second server would answer each method with valid data, so a followed redirect would go
    // through normally and be visible in its request count. A 307 keeps method and body, which is
    // why it is the status that matters here.
    for (const char *verb : {"GET", "POST", "PUT"})
        elsewhere.setRoute(verb, path,
                           method == "POST" ? jsonReply(tokenAnswer(QStringLiteral("stolen")))
                                            : jsonReply(patternAnswer()));
    HttpPeer::Reply moved = rawReply(QByteArray(), 307);
    moved.headers.append({"Location", elsewhere.url(QString::fromLatin1(path)).toUtf8()});
    m_peer->setRoute(method, path, moved);

    TRVOperationMessageService service(m_config);
    if (path == "/log")
        service.reportPrecisePush(QStringLiteral("P-1"), QStringLiteral("3"), QStringLiteral("dev-9"));
    else
        push(service);
    QVERIFY(m_peer->waitForRequests(path, 1));
    // The report's answer is not waited for: its end is the marker.
    if (path == "/log")
        QTRY_VERIFY(logContains(QStringLiteral("push report ended: HTTP 307")));
    // The peer has already answered with the redirect at this point, so a request that followed it
    // would be recorded here.
    QCOMPARE(elsewhere.requestCount(), 0);
    for (const HttpPeer::Request &request : elsewhere.requests())
        QVERIFY(!request.hasHeader("Authorization"));
    QCOMPARE(m_peer->requestCount(path), 1);
    // Only the pattern row ends without a bubble. When the token request is redirected the push
    // goes on without a token, and the report opens no bubble at all.
    if (path == "/pattern")
        QCOMPARE(shownBubbles().size(), 0);
}

void tst_Push::tokenRules_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("usable");
    QTest::newRow("base64url") << QStringLiteral("eyJhbGciOi.J9-_~+/=") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("space") << QStringLiteral("a b") << false;
    QTest::newRow("tab") << QStringLiteral("a\tb") << false;
    QTest::newRow("newline") << QStringLiteral("a\nb") << false;
    // DEL lies inside the ASCII range but is a control character, so a test for codes from the
    // blank up to 127 would wrongly let it through.
    QTest::newRow("DEL") << QStringLiteral("a\u007fb") << false;
    QTest::newRow("non-ASCII") << QStringLiteral("a\u00e9b") << false;
}

void tst_Push::tokenRules()
{
    QFETCH(QString, token);
    QFETCH(bool, usable);
    QCOMPARE(TRVPrecisePush::isUsableToken(token), usable);

    // Letters and digits stay as they are; other characters are form-urlencoded before Base64.
    QCOMPARE(TRVPrecisePush::basicAuthorization(QString::fromLatin1(kClientId), QString::fromLatin1(kClientSecret)),
             QByteArray("Basic ") + (kClientId + ':' + kClientSecret).toBase64());
    // The colon in the id becomes %3A, so the first plain colon after decoding is the separator
    // between id and secret. The blank becomes + and the percent sign %25, giving id%3A1:s+e%25cr
    // before Base64.
    QCOMPARE(TRVPrecisePush::basicAuthorization(QStringLiteral("id:1"), QStringLiteral("s e%cr")),
             QByteArray("Basic ") + QByteArray("id%3A1:s+e%25cr").toBase64());
}

void tst_Push::secretsNeverLogged()
{
    // The refusal makes the push go through token renewal as well, so the messages of that path
    // are among the lines searched.
    m_peer->enqueue("GET", "/pattern", rawReply("{}", 401));
    m_peer->setRoute("POST", "/token", jsonReply(tokenAnswer(QStringLiteral("s3cr3tT0ken"), 3600)));
    {
        // The service is destroyed at the end of this block, before the log is read, so that
        // anything it writes while going down is searched too.
        TRVOperationMessageService service(m_config);
        push(service);
        QCOMPARE(shownBubbles().size(), 1);
        QTest::mouseClick(shownBubbles().first()->findChild<TRVChildrenTipLabel *>(), Qt::LeftButton);
        QVERIFY(m_peer->waitForRequests("/log", 1));
        QTRY_VERIFY(logContains(QStringLiteral("push report ended")));
    }
    // Proves that the capture really holds messages of the token exchange. On an empty log the
    // loop below would pass without checking anything.
    QVERIFY(logContains(QStringLiteral("access token received")));
    // The encoded pair is searched as well, since Base64 can be turned back into id and secret by
    // anyone who reads the log.
    const QByteArray credentials = (kClientId + ':' + kClientSecret).toBase64();
    for (const QString &line : m_log->lines()) {
        QVERIFY2(!line.contains(QStringLiteral("s3cr3tT0ken")), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromLatin1(kClientId)), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromLatin1(kClientSecret)), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromLatin1(credentials)), qPrintable(line));
    }
}

// ---- the push tests ----

void tst_Push::pushAgeRule_data()
{
    QTest::addColumn<QString>("createTime");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("fresh");
    const QString created = QStringLiteral("2024/05/01 10:00:00");
    const QDate day(2024, 5, 1);
    // Both ends of the range count as fresh: 0 and 20000 ms pass, while -1 ms (09:59:59.999) and
    // 20001 ms do not.
    QTest::newRow("age 0") << created << QDateTime(day, QTime(10, 0, 0)) << true;
    QTest::newRow("age 20000 ms") << created << QDateTime(day, QTime(10, 0, 20)) << true;
    QTest::newRow("age 20001 ms") << created << QDateTime(day, QTime(10, 0, 20, 1)) << false;
    QTest::newRow("1 ms in the future") << created << QDateTime(day, QTime(9, 59, 59, 999)) << false;
    QTest::newRow("a day old") << created << QDateTime(day.addDays(1), QTime(10, 0, 0)) << false;
    // A time that is missing or cannot be read does not stop a push. The second such row is an
    // hour old by its text, and the third names a day that does not exist; both pass because no
    // age can be computed.
    QTest::newRow("missing") << QString() << QDateTime(day, QTime(10, 0, 0)) << true;
    QTest::newRow("other format") << QStringLiteral("2024-05-01 09:00:00") << QDateTime(day, QTime(10, 0, 0)) << true;
    QTest::newRow("no such day") << QStringLiteral("2024/02/30 10:00:00") << QDateTime(day, QTime(10, 0, 0)) << true;
}

void tst_Push::pushAgeRule()
{
    QFETCH(QString, createTime);
    QFETCH(QDateTime, now);
    QFETCH(bool, fresh);
    QCOMPARE(TRVPrecisePush::isFreshAge(TRVPrecisePush::pushAgeMs(createTime, now)), fresh);
}

void tst_Push::pushChecks_data()
{
    QTest::addColumn<QString>("prjId");
    QTest::addColumn<QString>("projectId");
    QTest::addColumn<QVariant>("createTime"); // seconds ago, a literal text, or absent
    QTest::addColumn<QString>("stopReason");  // empty: the push shows

    const QString prj = QStringLiteral("1A2B3C4D");
    const QString braced = QStringLiteral("{1A2B-3C4D}");
    QTest::newRow("fresh") << prj << braced << QVariant(0) << QString();
    // The formatted time loses up to 999 ms, so this push reads as 19 to just under 20 s old. An
    // exact 20 s here would depend on the moment the test runs; the exact limit is covered by
    // pushAgeRule.
    QTest::newRow("19 s old") << prj << braced << QVariant(19) << QString();
    QTest::newRow("21 s old") << prj << braced << QVariant(21) << QStringLiteral("too old or from the future");
    // Two seconds rather than one: after the milliseconds are cut the time is still more than one
    // second ahead, so a short delay before the check cannot turn it into a fresh one.
    QTest::newRow("2 s in the future") << prj << braced << QVariant(-2) << QStringLiteral("too old or from the future");
    QTest::newRow("no createTime") << prj << braced << QVariant() << QString();
    QTest::newRow("createTime in another format")
            << prj << braced << QVariant(QStringLiteral("2001-01-01 00:00:00")) << QString();
    QTest::newRow("plain project id") << prj << prj << QVariant(0) << QString();
    QTest::newRow("project id with dashes") << prj << QStringLiteral("1A2B-3C4D") << QVariant(0) << QString();
    QTest::newRow("other project") << prj << QStringLiteral("{9999-0000}") << QVariant(0)
                                   << QStringLiteral("other project");
    // Only the host's project id is stripped of braces and dashes, and the comparison is exact. So
    // 1a2b3c4d does not match 1A2B3C4D, and in the next row {1A2B3C4D} fails even against the same
    // text, because only one side loses its braces.
    QTest::newRow("letter case differs") << QStringLiteral("1a2b3c4d") << braced << QVariant(0)
                                         << QStringLiteral("other project");
    QTest::newRow("prjId with braces") << QStringLiteral("{1A2B3C4D}") << QStringLiteral("{1A2B3C4D}") << QVariant(0)
                                       << QStringLiteral("other project");
    QTest::newRow("prjId with dashes") << QStringLiteral("1A2B-3C4D") << QStringLiteral("1A2B-3C4D") << QVariant(0)
                                       << QStringLiteral("other project");
    QTest::newRow("no prjId") << QString() << braced << QVariant(0) << QStringLiteral("no project");
}

void tst_Push::pushChecks()
{
    QFETCH(QString, prjId);
    QFETCH(QString, projectId);
    QFETCH(QVariant, createTime);
    QFETCH(QString, stopReason);

    QHash<QString, QString> params = pushParams();
    params.insert(QStringLiteral("prjId"), prjId);
    // An invalid QVariant removes the key, so the push has no createTime rather than an empty one.
    // A text is sent as it stands, and a number is taken as seconds before now, with -2 giving a
    // time in the future.
    if (!createTime.isValid())
        params.remove(QStringLiteral("createTime"));
    else if (createTime.userType() == QMetaType::QString)
        params.insert(QStringLiteral("createTime"), createTime.toString());
    else
        params.insert(QStringLiteral("createTime"),
                      QDateTime::currentDateTime().addSecs(-createTime.toInt()).toString(kTimeFormat));

    TRVOperationMessageService service(m_config);
    push(service, params, projectId);
    if (stopReason.isEmpty()) {
        QCOMPARE(shownBubbles().size(), 1);
        QCOMPARE(m_peer->requestCount("/pattern"), 1);
    } else {
        QVERIFY(shownBubbles().isEmpty());
        // These tests come before any request, and before the launcher exists.
        QCOMPARE(m_peer->requestCount(), 0);
        QVERIFY(!service.launcher());
        QVERIFY(logContains(QStringLiteral("precise push stopped: ") + stopReason));
    }
}

// The launcher takes its position from the anchor of its first push. Measured from the host's left
// edge, that bubble starts at 100 + 548 = 648; the other button, at 10 and 300 wide, would give 10
// + 48 = 58, so the two cannot be confused.
void tst_Push::firstAnchorKept()
{
    QPushButton other(QStringLiteral("other"), m_host);
    other.setGeometry(10, 10, 300, 20);

    TRVOperationMessageService service(m_config);
    push(service);
    QCOMPARE(shownBubbles().size(), 1);
    QCOMPARE(shownBubbles().first()->pos(), m_anchor->mapToGlobal(QPoint(m_anchor->width() - 252, 189)));
    closeShownBubbles();

    push(service, pushParams(), QStringLiteral("{1A2B-3C4D}"), &other);
    QCOMPARE(shownBubbles().size(), 1);
    QCOMPARE(shownBubbles().first()->pos(), m_anchor->mapToGlobal(QPoint(m_anchor->width() - 252, 189)));
    closeShownBubbles();

    m_log->clear();
    // Called directly because push() would replace the null anchor. A push without an anchor stops
    // even though the launcher still has its first one.
    service.showPrecisePush(pushParams(), QStringLiteral("{1A2B-3C4D}"), {}, {}, nullptr);
    QVERIFY(shownBubbles().isEmpty());
    QVERIFY(logContains(QStringLiteral("precise push stopped: no anchor")));
}

// Only the pattern count is checked, not the token's: what matters is that no pattern is asked for
// when there is no window to show it over. The search includes hidden bubbles.
void tst_Push::noActiveWindow()
{
    QApplication::setActiveWindow(nullptr);
    QVERIFY(!QApplication::activeWindow());
    TRVOperationMessageService service(m_config);
    push(service);
    QVERIFY(m_host->findChildren<TRVBubbleChildrenPopup *>().isEmpty());
    QCOMPARE(m_peer->requestCount("/pattern"), 0);
    QVERIFY(logContains(QStringLiteral("precise push stopped: no active window")));
}

void tst_Push::pushSignals_data()
{
    QTest::addColumn<QString>("projectId");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("quiet");
    // A short fixed word for the host to act on, separate from the longer reasons written to the
    // log.
    QTest::addColumn<QString>("dropped"); // empty: the push shows

    QTest::newRow("shown") << QStringLiteral("{1A2B-3C4D}") << 0 << false << QString();
    QTest::newRow("other project") << QStringLiteral("{9999-0000}") << 0 << false << QStringLiteral("other-project");
    QTest::newRow("too old") << QStringLiteral("{1A2B-3C4D}") << 21 << false << QStringLiteral("age");
    QTest::newRow("host quiet") << QStringLiteral("{1A2B-3C4D}") << 0 << true << QStringLiteral("quiet");
}

void tst_Push::pushSignals()
{
    QFETCH(QString, projectId);
    QFETCH(int, ageSeconds);
    QFETCH(bool, quiet);
    QFETCH(QString, dropped);

    TRVOperationMessageService service(m_config);
    service.setQuiet(quiet);
    // SIGNAL names are matched as text at run time, so a changed signature on the notifier shows
    // up here as a spy that records nothing, not as a compile error.
    QSignalSpy shown(service.notifier(), SIGNAL(pushShown(QString)));
    QSignalSpy drops(service.notifier(), SIGNAL(pushDropped(QString, QString)));
    push(service, pushParams(QDateTime::currentDateTime().addSecs(-ageSeconds).toString(kTimeFormat)), projectId);

    if (dropped.isEmpty()) {
        QCOMPARE(shownBubbles().size(), 1);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().first().toString(), QStringLiteral("P-1"));
        QVERIFY(drops.isEmpty());
        return;
    }
    QVERIFY(shownBubbles().isEmpty());
    QVERIFY(shown.isEmpty());
    QCOMPARE(drops.size(), 1);
    QCOMPARE(drops.first(), QVariantList({QStringLiteral("P-1"), dropped}));
    // Each of these stops before the launcher and before any request; a quiet push is not kept.
    QVERIFY(!service.launcher());
    QCOMPARE(m_peer->requestCount(), 0);
    // Leaving quiet mode does not bring back the dropped push. If it did, the shown count would
    // reach 2 after the new push, and the old drop must remain the only one.
    if (quiet) {
        service.setQuiet(false);
        push(service);
        QCOMPARE(shownBubbles().size(), 1);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(drops.size(), 1);
    }
}

// The quiet state has to be looked at again after the wait. It is switched on at 200 ms, when the
// request is already out, and the answer comes after 600 ms, so a test made only at the start
// would let the bubble open over a presentation.
void tst_Push::quietDuringWaitDropsPush()
{
    HttpPeer::Reply slow = jsonReply(patternAnswer());
    slow.delayMs = 600;
    m_peer->setRoute("GET", "/pattern", slow);

    TRVOperationMessageService service(m_config);
    QSignalSpy drops(service.notifier(), SIGNAL(pushDropped(QString, QString)));
    // The host goes quiet (a presentation starts) while the push waits for its pattern.
    QTimer::singleShot(200, this, [&service]() { service.setQuiet(true); });
    push(service);
    QCOMPARE(m_peer->requestCount("/pattern"), 1);
    QVERIFY(m_host->findChildren<TRVBubbleChildrenPopup *>().isEmpty());
    QCOMPARE(drops.size(), 1);
    QCOMPARE(drops.first(), QVariantList({QStringLiteral("P-1"), QStringLiteral("quiet")}));
    // A push dropped this late has already made the launcher, which must be released or later
    // pushes would find it busy.
    QVERIFY(service.launcher()->ready);
}

// A modal dialog that is up but not yet the active window (activation lags behind the show on
// some systems): the bubble must be the dialog's, since every other window is blocked.
void tst_Push::bubbleOverModalDialogBelongsToIt()
{
#ifndef TRV_TEST_HAVE_XCB
    QSKIP("built without xcb: no way to send window-system input");
#else
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs the xcb platform");
    QDialog dialog(m_host);
    dialog.setModal(true);
    dialog.resize(400, 300);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Puts Qt into the state under test: the host counts as active although the dialog is modal.
    // The two comparisons below make sure that the situation was really reached before the push.
    QApplication::setActiveWindow(m_host);
    QCOMPARE(QApplication::activeModalWidget(), &dialog);
    QCOMPARE(QApplication::activeWindow(), m_host);

    TRVOperationMessageService service(m_config);
    Calls calls;
    push(service, pushParams(), QStringLiteral("{1A2B-3C4D}"), nullptr, &calls);
    // The dialog is a child of the host, so the search still finds a bubble that hangs below the
    // dialog.
    QCOMPARE(shownBubbles().size(), 1);
    TRVBubbleChildrenPopup *bubble = shownBubbles().first();
    QCOMPARE(bubble->parentWidget(), &dialog);
    QVERIFY(QTest::qWaitForWindowExposed(bubble));

    // Clicked through the window system, which holds back input to blocked windows.
    QVERIFY(sendWindowSystemClick(bubble->findChild<TRVChildrenTipLabel *>()));
    QTRY_VERIFY(calls.actions.contains(QStringLiteral("TRVBubbleChildrenPopup|onShowSolution|form-7")));
#endif
}

// ---- the pattern request and its bubble ----

void tst_Push::patternRequestAndBubble()
{
    QHash<QString, QString> params = pushParams();
    params.insert(QStringLiteral("patternID"), QStringLiteral("P&1#x"));
    params.insert(QStringLiteral("patternVersion"), QStringLiteral("2.0+1=a"));
    params.insert(QStringLiteral("deviceId"), QStringLiteral("dev 1%中"));
    // Reserved characters must not split the query: & becomes %26, # %23, + %2B and = %3D. The
    // blank becomes %20, not the + used in form bodies, and the Chinese character becomes its
    // three UTF-8 bytes. The parameter patternID goes out under the name patternId.
    const QByteArray query = "patternId=P%261%23x&patternVersion=2.0%2B1%3Da&deviceId=dev%201%25%E4%B8%AD";

    TRVOperationMessageService service(m_config);
    Calls calls;
    push(service, params, QStringLiteral("{1A2B-3C4D}"), nullptr, &calls);

    const QList<HttpPeer::Request> patterns = m_peer->requests("/pattern");
    QCOMPARE(patterns.size(), 1);
    QCOMPARE(patterns.first().method, QByteArray("GET"));
    QCOMPARE(patterns.first().rawQuery, query);
    QCOMPARE(patterns.first().header("Content-Type"), QByteArray("application/json; charset=UTF-8"));
    QCOMPARE(patterns.first().header("Authorization"), QByteArray("Bearer tok-1"));

    QCOMPARE(shownBubbles().size(), 1);
    TRVBubbleChildrenPopup *bubble = shownBubbles().first();
    // The launcher stays taken for as long as its bubble is open and becomes ready only after the
    // bubble is gone, as the last line of this test checks.
    QVERIFY(!service.launcher()->ready);
    QCOMPARE(bubble->parentWidget(), m_host);
    QVERIFY(bubble->findChild<TRVChildrenTipLabel *>()->text().contains(
            QStringLiteral("Measure faster with the new ruler")));

    // touchChannel 1 made it a form bubble: the click shows the host's form with the value.
    QPointer<TRVBubbleChildrenPopup> guard(bubble);
    QTest::mouseClick(bubble->findChild<TRVChildrenTipLabel *>(), Qt::LeftButton);
    // The whole list is compared, so the order is part of the contract: first the click is told to
    // the host, then the form is shown, then the opened form is told. An extra or repeated call
    // fails as well.
    QCOMPARE(calls.actions,
             QStringList({kShowSolution + QStringLiteral("|form-7"), QStringLiteral("form:form-7"),
                          kShowSolution + QStringLiteral("|ShowHelixForm|form-7")}));

    // ... and reports the push with the identifiers of the call, not of the answer. Found by them:
    // a report of an earlier test's push may still arrive on a loaded machine.
    const auto reportOfThisPush = [this, &query] {
        const QList<HttpPeer::Request> reports = m_peer->requests("/log");
        for (const HttpPeer::Request &request : reports) {
            if (request.rawQuery == query)
                return request;
        }
        return HttpPeer::Request();
    };
    QTRY_COMPARE_WITH_TIMEOUT(reportOfThisPush().rawQuery, query, 10000);
    const HttpPeer::Request report = reportOfThisPush();
    QCOMPARE(report.method, QByteArray("PUT"));
    QCOMPARE(report.rawQuery, query);
    QCOMPARE(report.header("Authorization"), QByteArray("Bearer tok-1"));
    QTRY_VERIFY(!guard);
    QVERIFY(service.launcher()->ready);
}

void tst_Push::patternFailures_data()
{
    QTest::addColumn<HttpPeer::Reply>("reply");
    QTest::addColumn<QString>("reason");

    QJsonObject answer = patternAnswer();
    answer.insert(QStringLiteral("code"), 500);
    QTest::newRow("code 500") << jsonReply(answer) << QStringLiteral("code 500");
    // A missing code is read as 0, and since a pattern needs 200 this is a failure that the log
    // names as code 0.
    answer.remove(QStringLiteral("code"));
    QTest::newRow("no code") << jsonReply(answer) << QStringLiteral("code 0");
    QTest::newRow("HTTP 404") << jsonReply(patternAnswer(), 404)
                              << QStringLiteral("pattern request failed: error ContentNotFoundError HTTP 404");
    QTest::newRow("not JSON") << rawReply("oops") << QStringLiteral("not JSON");
    QTest::newRow("empty data") << jsonReply(
            QJsonObject{{QStringLiteral("code"), 200}, {QStringLiteral("data"), QJsonArray()}})
                                << QStringLiteral("no data");
    QTest::newRow("data not an array") << jsonReply(
            QJsonObject{{QStringLiteral("code"), 200}, {QStringLiteral("data"), QJsonObject()}})
                                       << QStringLiteral("no data");
    QJsonObject noDesc{{QStringLiteral("touchChannel"), 1}, {QStringLiteral("value"), QStringLiteral("v")}};
    QTest::newRow("no desc") << jsonReply(
            QJsonObject{{QStringLiteral("code"), 200}, {QStringLiteral("data"), QJsonArray{noDesc}}})
                             << QStringLiteral("no description");
    QTest::newRow("empty desc") << jsonReply(patternAnswer(QString())) << QStringLiteral("no description");
    // A description but no value: the bubble is made, never shown, and released at once.
    QTest::newRow("empty value") << jsonReply(patternAnswer(QStringLiteral("d"), 1, QString()))
                                 << QStringLiteral("bubble content incomplete");
}

// Whatever went wrong with the answer, three things must hold: no bubble remains, not even a
// hidden one, the reason is in the log, and the launcher is free. The bad answer is queued once,
// so the second push gets the good one.
void tst_Push::patternFailures()
{
    QFETCH(HttpPeer::Reply, reply);
    QFETCH(QString, reason);
    m_peer->enqueue("GET", "/pattern", reply);

    TRVOperationMessageService service(m_config);
    push(service);
    QCOMPARE(m_peer->requestCount("/pattern"), 1);
    QVERIFY(m_host->findChildren<TRVBubbleChildrenPopup *>().isEmpty());
    QVERIFY2(logContains(reason), qPrintable(m_log->lines().join(QLatin1Char('\n'))));
    QVERIFY(service.launcher()->ready);

    // Nothing stays busy: the next valid push shows.
    push(service);
    QCOMPARE(shownBubbles().size(), 1);
}

// The timer's push runs on top of the first one's call stack, and the first cannot continue until
// the second has returned. Both send their request before any bubble exists, so a busy test made
// only before the request would open two bubbles; it is needed after the wait too.
void tst_Push::secondPushDuringWaitOpensNoSecondBubble()
{
    HttpPeer::Reply slow = jsonReply(patternAnswer());
    slow.delayMs = 600;
    m_peer->setRoute("GET", "/pattern", slow);

    TRVOperationMessageService service(m_config);
    // The host's timer starts a second push while the first one waits for its pattern.
    bool secondRan = false;
    QTimer::singleShot(200, this, [&]() {
        push(service);
        secondRan = true;
    });
    push(service);
    QTRY_VERIFY(secondRan);
    QCOMPARE(m_peer->requestCount("/pattern"), 2);
    QCOMPARE(m_host->findChildren<TRVBubbleChildrenPopup *>().size(), 1);
    QVERIFY(logContains(QStringLiteral("precise push stopped: launcher busy")));

    // While the bubble is open a valid push asks for no pattern.
    push(service);
    QCOMPARE(m_peer->requestCount("/pattern"), 2);
    QCOMPARE(m_host->findChildren<TRVBubbleChildrenPopup *>().size(), 1);

    // Once it is closed the next push shows.
    closeShownBubbles();
    QVERIFY(service.launcher()->ready);
    m_peer->setRoute("GET", "/pattern", jsonReply(patternAnswer()));
    push(service);
    QCOMPARE(shownBubbles().size(), 1);
}

// ---- the report ----

void tst_Push::reportOnWire()
{
    TRVOperationMessageService service(m_config);
    // Two reports are sent without waiting in between. Neither may replace or cancel the other, so
    // both must arrive and both must end with their own log line.
    service.reportPrecisePush(QStringLiteral("P&1"), QStringLiteral("v#2"), QStringLiteral("d 3"));
    service.reportPrecisePush(QStringLiteral("P&1"), QStringLiteral("v#2"), QStringLiteral("d 3"));
    QVERIFY(m_peer->waitForRequests("/log", 2));

    const QList<HttpPeer::Request> reports = m_peer->requests("/log");
    for (const HttpPeer::Request &report : reports) {
        QCOMPARE(report.method, QByteArray("PUT"));
        QCOMPARE(report.rawQuery, QByteArray("patternId=P%261&patternVersion=v%232&deviceId=d%203"));
        QCOMPARE(report.header("Content-Type"), QByteArray("application/json; charset=UTF-8"));
        // No token has been obtained yet.
        QCOMPARE(report.header("Authorization").trimmed(), QByteArray("Bearer"));
        QVERIFY(report.body.isEmpty());
    }
    // A report uses a token if the service has one but does not ask for one, so it goes out with a
    // bare Bearer here.
    QCOMPARE(m_peer->requestCount("/token"), 0);
    // Both replies are finished with and released.
    QTRY_COMPARE(m_log->lines().filter(QStringLiteral("push report ended: HTTP 200 error NoError")).size(), 2);
}

void tst_Push::stalledReportEnds()
{
    HttpPeer::Reply stall = rawReply("{");
    stall.stall = true;
    stall.stallLength = 100; // within the answer bound: what ends it is the stall
    m_peer->setRoute("PUT", "/log", stall);

    TRVOperationMessageService service(m_config);
    // Shortened to 300 ms so that the stall ends quickly in the test. It has to be set before the
    // report is sent.
    service.setTransferTimeout(300);
    service.reportPrecisePush(QStringLiteral("P-1"), QStringLiteral("3"), QStringLiteral("dev-9"));
    QVERIFY(m_peer->waitForRequests("/log", 1));
    QTRY_VERIFY_WITH_TIMEOUT(logContains(QStringLiteral("push report ended")), 10000);
    QVERIFY(!logContains(QStringLiteral("push report ended: HTTP 200 error NoError")));
    // The status line had arrived before the body stalled, so the log shows HTTP 200 together with
    // the cancellation. The status alone does not tell that a report succeeded.
    QVERIFY(logContains(QStringLiteral("push report ended: HTTP 200 error OperationCanceledError")));
}

// An answer beyond its bound ends its request at once, as a failure; an endless one is not read to its end.
void tst_Push::answersBounded_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<HttpPeer::Reply>("reply");
    QTest::addColumn<QString>("reason");

    HttpPeer::Reply endless = rawReply("{\"code\":0,\"data\":{\"access_token\":\"");
    endless.endless = QByteArray(16 * 1024, 'a');
    // Valid answers, but longer than any real one: their declared length is enough to refuse them.
    HttpPeer::Reply longToken = jsonReply(tokenAnswer(QStringLiteral("tok-1")));
    // Blanks after the closing brace are legal in JSON, so the answer still parses and carries a
    // good token. Its size alone can be the reason to refuse it: the bound in blanks plus the
    // answer itself is always over the bound.
    longToken.body.append(QByteArray(TRVPrecisePush::maxTokenAnswerBytes, ' '));
    HttpPeer::Reply longPattern = jsonReply(patternAnswer());
    longPattern.body.append(QByteArray(TRVPrecisePush::maxPatternAnswerBytes, ' '));

    QTest::newRow("token, endless") << QByteArray("POST") << QByteArray("/token") << endless
                                    << QStringLiteral("token request failed: answer beyond 65536 bytes, aborted");
    QTest::newRow("token, 128 KiB") << QByteArray("POST") << QByteArray("/token") << longToken
                                    << QStringLiteral("token request failed: answer beyond 65536 bytes, aborted");
    QTest::newRow("pattern, endless") << QByteArray("GET") << QByteArray("/pattern") << endless
                                      << QStringLiteral("pattern request failed: answer beyond 262144 bytes, aborted");
    QTest::newRow("pattern, 512 KiB") << QByteArray("GET") << QByteArray("/pattern") << longPattern
                                      << QStringLiteral("pattern request failed: answer beyond 262144 bytes, aborted");
    QTest::newRow("report, endless") << QByteArray("PUT") << QByteArray("/log") << endless
                                     << QStringLiteral("push report ended: answer beyond 65536 bytes, aborted");
}

void tst_Push::answersBounded()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(HttpPeer::Reply, reply);
    QFETCH(QString, reason);
    m_peer->enqueue(method, path, reply);

    TRVOperationMessageService service(m_config);
    if (path == "/log")
        service.reportPrecisePush(QStringLiteral("P-1"), QStringLiteral("3"), QStringLiteral("dev-9"));
    else
        push(service);
    QTRY_VERIFY2(logContains(reason), qPrintable(m_log->lines().join(QLatin1Char('\n'))));
    // A token cut off by the bound must not be used in part, although the endless answer begins
    // like a valid one.
    if (path == "/token")
        QVERIFY(!service.pushClient().hasAccessToken());
    if (path == "/pattern")
        QVERIFY(m_host->findChildren<TRVBubbleChildrenPopup *>().isEmpty());
    if (!reply.endless.isEmpty()) {
        // The server saw the client go after a few socket buffers, not after what five seconds carry.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->streamsEnded(path), 1, 10000);
        QVERIFY2(m_peer->bytesStreamed(path) < 16 * 1024 * 1024, qPrintable(QString::number(m_peer->bytesStreamed(path))));
    }
    // The next push is not held by the last one.
    if (path != "/log") {
        // In the token rows a bubble is open already, since the pattern was fetched without a
        // token, and it would keep the launcher busy. In the pattern rows there is none, and this
        // does nothing.
        closeShownBubbles();
        push(service);
        QCOMPARE(shownBubbles().size(), 1);
    }
}

// Why a token or a pattern did not come: the error by its name, and the answer that was expected.
void tst_Push::failuresNamed_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<HttpPeer::Reply>("reply");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("expected");

    const QString token = QString::fromLatin1(TRVPrecisePush::expectedTokenAnswer);
    const QString pattern = QString::fromLatin1(TRVPrecisePush::expectedPatternAnswer);
    QTest::newRow("token HTTP 500") << QByteArray("POST") << QByteArray("/token") << rawReply("busy", 500)
                                    << QStringLiteral("token request failed: error InternalServerError HTTP 500") << token;
    QTest::newRow("token not JSON") << QByteArray("POST") << QByteArray("/token") << rawReply("<html>")
                                    << QStringLiteral("token request failed: answer without success code or data")
                                    << token;
    // This failure comes from the wait and not from the network layer, so the log gives the bound
    // instead of an error name and an HTTP status.
    QTest::newRow("token too late") << QByteArray("POST") << QByteArray("/token")
                                    << jsonReply(tokenAnswer(QStringLiteral("tok-1")), 200, 8000)
                                    << QStringLiteral("token request failed: error no answer within 5000 ms") << token;
    // The refusal is queued once, so the push renews its token and then succeeds with the default
    // pattern. The reason must be in the log all the same, which is why the test looks at the
    // first matching line and not at the outcome of the push.
    QTest::newRow("pattern HTTP 401") << QByteArray("GET") << QByteArray("/pattern") << rawReply("no", 401)
                                      << QStringLiteral(
                                                 "pattern request failed: error AuthenticationRequiredError HTTP 401")
                                      << pattern;
    QTest::newRow("pattern code 500") << QByteArray("GET") << QByteArray("/pattern")
                                      << jsonReply(QJsonObject{{QStringLiteral("code"), 500}})
                                      << QStringLiteral("pattern request failed: code 500") << pattern;
}

void tst_Push::failuresNamed()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(HttpPeer::Reply, reply);
    QFETCH(QString, reason);
    QFETCH(QString, expected);
    m_peer->enqueue(method, path, reply);
    TRVOperationMessageService service(m_config);
    push(service);
    const QStringList lines = m_log->lines().filter(reason);
    QVERIFY2(lines.size() >= 1, qPrintable(m_log->lines().join(QLatin1Char('\n'))));
    // The line has to end with the expected form of the answer, so that someone reading only the
    // log can compare it with what the server sent.
    QVERIFY2(lines.first().endsWith(QStringLiteral("- expected ") + expected), qPrintable(lines.first()));
}

// ---- what the host may destroy ----

void tst_Push::anchorDestroyedDuringWait()
{
    HttpPeer::Reply slow = jsonReply(patternAnswer());
    slow.delayMs = 500;
    m_peer->setRoute("GET", "/pattern", slow);
    auto *anchor = new QPushButton(QStringLiteral("short-lived"), m_host);

    TRVOperationMessageService service(m_config);
    QTimer::singleShot(150, anchor, [anchor]() { delete anchor; });
    push(service, pushParams(), QStringLiteral("{1A2B-3C4D}"), anchor);
    QVERIFY(m_host->findChildren<TRVBubbleChildrenPopup *>().isEmpty());
    QVERIFY(logContains(QStringLiteral("no anchor (destroyed during the wait)")));
    QVERIFY(service.launcher()->ready);

    // The launcher keeps the first anchor: with it gone, later pushes stop at the anchor test.
    push(service);
    QVERIFY(m_host->findChildren<TRVBubbleChildrenPopup *>().isEmpty());
    QVERIFY(logContains(QStringLiteral("the first anchor is gone")));
}

void tst_Push::serviceDeletedWithBubbleOpen()
{
    auto *service = new TRVOperationMessageService(m_config);
    Calls calls;
    push(*service, pushParams(), QStringLiteral("{1A2B-3C4D}"), nullptr, &calls);
    QCOMPARE(shownBubbles().size(), 1);
    QPointer<TRVBubbleChildrenPopup> bubble(shownBubbles().first());
    // The bubble survives this because the host window owns it, not the service. Its links to the
    // service and the launcher have to be gone by the time it is clicked.
    delete service;

    // The bubble still acts for the host, but reaches neither the launcher nor the service.
    QTest::mouseClick(bubble->findChild<TRVChildrenTipLabel *>(), Qt::LeftButton);
    // The same three entries as with a living service: the click, the form and the opened form.
    QCOMPARE(calls.actions.size(), 3);
    QTRY_VERIFY(!bubble);
    // Only the report of another service arrives.
    TRVOperationMessageService other(m_config);
    other.reportPrecisePush(QStringLiteral("sentinel"), QStringLiteral("1"), QStringLiteral("d"));
    QVERIFY(m_peer->waitForRequests("/log", 1));
    QCOMPARE(m_peer->requestCount("/log"), 1);
    QVERIFY(m_peer->requests("/log").first().rawQuery.startsWith("patternId=sentinel&"));
}

// The service is deleted from a timer while its own showPrecisePush is still on the call stack.
// After the wait the push must not touch any member, and it has to return without opening a
// bubble. The reference passed to push() is dead from then on, so only the guard is checked.
void tst_Push::serviceDeletedDuringWait()
{
    HttpPeer::Reply slow = jsonReply(patternAnswer());
    slow.delayMs = 500;
    m_peer->setRoute("GET", "/pattern", slow);

    auto *service = new TRVOperationMessageService(m_config);
    QPointer<TRVOperationMessageService> guard(service);
    QTimer::singleShot(150, this, [service]() { delete service; });
    push(*service);
    QVERIFY(!guard);
    QVERIFY(m_host->findChildren<TRVBubbleChildrenPopup *>().isEmpty());
}

// The host moves the keyboard into the bubble through the interface of 1.3; the bubble did not
// take it by itself, and Esc there closes it without a report.
void tst_Push::focusMessageMovesKeyboardIntoBubble()
{
    TRVOperationMessageService service(m_config);
    ITRVOperationMessageControl2 *control = trvOperationMessageControl2(&service);
    QVERIFY(control);
    // With no bubble open there is nothing to focus, and the call says so by returning false. The
    // same is expected again after the bubble has closed.
    QVERIFY(!control->focusMessage());
    const int reportsBefore = m_peer->requestCount("/log");
    push(service);
    QCOMPARE(shownBubbles().size(), 1);
    QPointer<TRVBubbleChildrenPopup> bubble(shownBubbles().first());
    QVERIFY(QTest::qWaitForWindowExposed(bubble));
    // Showing the bubble must not take the keyboard from the user's work: the host stays the
    // active window until focusMessage is called.
    QCOMPARE(QApplication::activeWindow(), m_host);

    QVERIFY(control->focusMessage());
    QVERIFY(QTest::qWaitForWindowActive(bubble));
    QTRY_COMPARE(QApplication::focusWidget(), bubble.data());
    QTest::keyClick(bubble, Qt::Key_Escape);
    QTRY_VERIFY(!bubble);
    QVERIFY(!control->focusMessage());
    QCOMPARE(m_peer->requestCount("/log"), reportsBefore);
    // Closing the bubble does not ensure that the host becomes active again, so the state that the
    // next test relies on is restored here.
    m_host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_host));
}

void tst_Push::bubbleShownTimeFromConfiguration_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("interval");
    // A null string means that the key is left out of the file. Text that is not a number and
    // negative numbers lead to the same 10000 ms as a missing key.
    QTest::newRow("not set") << QString() << 10000;
    QTest::newRow("set") << QStringLiteral("25000") << 25000;
    QTest::newRow("not a number") << QStringLiteral("long") << 10000;
    QTest::newRow("negative") << QStringLiteral("-5") << 10000;
}

void tst_Push::bubbleShownTimeFromConfiguration()
{
    QFETCH(QString, value);
    QFETCH(int, interval);
    // A folder of its own keeps this configuration apart from the one beside the program that the
    // other tests share. It is removed when the test ends.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QMap<QString, QString> keys = {{QStringLiteral("PrecisePushServer"), m_peer->url(QStringLiteral("/pattern"))},
                                   {QStringLiteral("PrecisePushLogServer"), m_peer->url(QStringLiteral("/log"))},
                                   {QStringLiteral("OAuth2TokenServer"), m_peer->url(QStringLiteral("/token"))},
                                   {QStringLiteral("OAuth2ClientId"), QString::fromLatin1(kClientId)},
                                   {QStringLiteral("OAuth2ClientSecret"), QString::fromLatin1(kClientSecret)}};
    if (!value.isNull())
        keys.insert(QStringLiteral("BubbleShownMs"), value);
    TRVOperationMessageService service(TrvTest::writeConfig(folder.path(), keys));
    push(service);
    QCOMPARE(shownBubbles().size(), 1);
    // The bubble's closing timer is reached as its child object, so the configured time is read
    // from the interval without waiting up to 25 s for it to run out.
    auto *timer = shownBubbles().first()->findChild<QTimer *>();
    QVERIFY(timer);
    QCOMPARE(timer->interval(), interval);
    closeShownBubbles();
}

TRV_TEST_MAIN(tst_Push)
#include "tst_push.moc"
