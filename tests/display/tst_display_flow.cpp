// The operation-message feature from end to end: a real button tracked by the
// real tracker, the real popups, and the read receipts on a peer on 127.0.0.1.
#include "DisplayFixture.h"

#include "OperationServerConfig.h"
#include "TRVControlManger.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QDesktopServices>
#include <QWebEngineView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace DisplayTest;

// A host form of the form-name table, so the button's key carries its name.
class TRVOptionDialog : public QWidget
{
    Q_OBJECT

public:
    // The class name and the button's text both end up in the key the tracker reports,
    // "-TRVOptionDialog-QPushButton-OK". Renaming either breaks the policy pattern and the key
    // comparison in operationShowsMessage().
    explicit TRVOptionDialog(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        ok = new QPushButton(QStringLiteral("OK"), this);
        layout->addWidget(ok);
    }
    QPushButton *ok = nullptr;
};

// Receives the addresses the popups open, instead of a browser.
class UrlSink : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    // QDesktopServices calls this by its name, "open", so it must stay a slot that takes a single
    // QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

// All rows share one environment, one window and one peer, set up once. Display counters therefore
// carry over from row to row, which is why each row uses an id of its own.
class tst_DisplayFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void operationShowsMessage_data();
    void operationShowsMessage();

private:
    QByteArray expectedBody(const QString &id, const char *type) const;
    //! Asks the page whether it has loaded; true once an earlier answer said so.
    static bool pageReady(QWebEngineView *view, QString &state);

    // Members are destroyed in reverse order, so the environment goes before the application
    // folder and the peer it was configured with.
    std::unique_ptr<HttpPeer> m_peer;
    QTemporaryDir m_appRoot;
    std::unique_ptr<Env> m_env;
    std::unique_ptr<QMainWindow> m_window;
    // Owned by m_window as its central widget, so it is valid only as long as the window is.
    TRVOptionDialog *m_form = nullptr;
    UrlSink m_urls;
};

void tst_DisplayFlow::initTestCase()
{
    m_peer.reset(new HttpPeer);
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    m_peer->setRoute("POST", "/read", ok);

    // The trailing slash matters: the relative paths below are appended directly, and the
    // configuration must return the very same string.
    const QString appFolder = m_appRoot.path() + QStringLiteral("/APP/");
    QVERIFY(QDir().mkpath(appFolder + QStringLiteral("Pricing")));
    QFile desc(appFolder + QStringLiteral("Pricing/App.desc"));
    QVERIFY(desc.open(QIODevice::WriteOnly));
    // expectedBody() expects this same version, 1.0, as cloudVer in each receipt.
    desc.write("<App><Version>1.0</Version></App>");
    desc.close();
    // The receipts' Authorization header is compared with the Base64 form of this auth code:
    // "12345" becomes "MTIzNDU=".
    const OperationServerConfig config =
            TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                 {{QStringLiteral("OperationMessageServer"), m_peer->url()},
                                  {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("12345")},
                                  {QStringLiteral("LogEnable"), QStringLiteral("1")},
                                  {QStringLiteral("ApplicationFolder"), appFolder}});
    QCOMPARE(config.applicationFolder(), appFolder);

    // From here on, http addresses passed to QDesktopServices::openUrl() land in m_urls, so a test
    // can compare them and no browser starts.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "open");

    m_env.reset(new Env(config));
    m_env->service->startTracking();
    QVERIFY(m_env->service->tracker());

    // Shown after tracking started, so the tracker finds the button.
    m_window.reset(new QMainWindow);
    m_form = new TRVOptionDialog;
    m_window->setCentralWidget(m_form);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_DisplayFlow::cleanupTestCase()
{
    // The handler points at a member of this object, so it is unregistered before that member goes
    // away.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    m_window.reset();
}

// Runs after each row, failed ones included. Clearing the requests lets the next row count
// receipts from zero; the counters on disk are left as they are.
void tst_DisplayFlow::cleanup()
{
    closePopups();
    m_peer->clearRequests();
}

// The script's answer arrives later through the event loop, so a call can only report what an
// earlier call learned. It is meant to be polled with the same state string: the first call asks
// and returns false, and a later one sees "complete" and returns true.
bool tst_DisplayFlow::pageReady(QWebEngineView *view, QString &state)
{
    if (state == QLatin1String("complete"))
        return true;
    view->page()->runJavaScript(QStringLiteral("document.readyState"),
                                [&state](const QVariant &result) { state = result.toString(); });
    return false;
}

// Compared byte for byte, so the order of the fields counts. For "image0" and "open" the body
// starts "id=image0&gid=user-1&type=open&client=".
QByteArray tst_DisplayFlow::expectedBody(const QString &id, const char *type) const
{
    return "id=" + id.toUtf8() + "&gid=user-1&type=" + type
            + "&client={\"clientVer\":\"6.0.1\",\"cloudVer\":\"1.0\",\"location\":\"Hangzhou\"}&vks=true";
}

// matchCount is the number of operations that pass before the message shows: 0 shows at the first
// click, 2 at the third. The rows cover both popup kinds, each once closed and once clicked.
void tst_DisplayFlow::operationShowsMessage_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("matchCount");
    QTest::addColumn<bool>("page");
    QTest::addColumn<QString>("action");

    QTest::newRow("image at the first operation, click") << "image0" << 0 << false << "click";
    QTest::newRow("image at the third operation, close") << "image2" << 2 << false << "close";
    QTest::newRow("page at the second operation, close") << "page1" << 1 << true << "close";
    QTest::newRow("page at the first operation, link click") << "page0" << 0 << true << "click";
}

void tst_DisplayFlow::operationShowsMessage()
{
    QFETCH(QString, id);
    QFETCH(int, matchCount);
    QFETCH(bool, page);
    QFETCH(QString, action);

    // Two different addresses tell the two kinds of click apart: a picture opens the window's
    // target, a page opens the link inside it.
    const QString target = m_peer->url(QStringLiteral("/target/") + id);
    const QString link = m_peer->url(QStringLiteral("/link/") + id);

    // The same button in every work window: the policy binds the pattern. The messages of the
    // earlier rows share the fncode; they were shown and their closed counters keep them out.
    QJsonObject policy = TrvTest::makePolicy(id, QStringLiteral("%-TRVOptionDialog-QPushButton-OK"), QStringLiteral("F"));
    policy.insert(QStringLiteral("matchCount"), matchCount);
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window.insert(QStringLiteral("target"), target);
    QString fileName = id + QStringLiteral(".png");
    if (page) {
        fileName = id + QStringLiteral(".html");
        window.insert(QStringLiteral("border"), true);
        window.insert(QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/pages/") + fileName);
        // The page is stored under the file name its address ends in, and before load(), so that
        // the message has its file when the policy is read.
        QFile html(m_env->data.userFolder() + fileName);
        QVERIFY(html.open(QIODevice::WriteOnly));
        // Without a margin and with a link as wide as the page and 400 pixels high, the click at
        // (100, 100) below is sure to hit the link.
        html.write("<html><body style='margin:0'><a href='" + link.toUtf8()
                   + "' style='display:block;width:100%;height:400px'>more</a></body></html>");
    }
    // The object edited above is a copy, so it has to be put back into the policy.
    policy.insert(QStringLiteral("window"), window);
    m_env->addPolicy(id, policy, !page);
    m_env->load();
    QVERIFY(m_env->loadedIds().contains(id));
    // Goes through qint64 because QString::number() on a double would give exponent notation,
    // which would not equal the counter's text.
    const QString end = QString::number(qint64(policy.value(QStringLiteral("end")).toDouble()));

    QSignalSpy operations(m_env->service->tracker(), SIGNAL(sendUserActionLog(QDateTime, QDateTime, QString)));
    // The third counter field is 0 after the first operation and rises by one with each further
    // one. With matchCount 2 it reads "0", then "1", with no popup; the click after the loop
    // brings it to "2" and shows the message.
    for (int click = 1; click <= matchCount; ++click) {
        QTest::mouseClick(m_form->ok, Qt::LeftButton);
        m_env->settle();
        QCOMPARE(m_env->counter(id).value(2), QString::number(click - 1));
        QVERIFY(popups().isEmpty());
    }
    // Waits for pending receipts first, as a late one would otherwise slip past the check for
    // zero.
    QTRY_VERIFY(m_env->receiptsIdle());
    QCOMPARE(m_peer->requestCount("/read"), 0);

    QTest::mouseClick(m_form->ok, Qt::LeftButton);
    m_env->settle();
    QCOMPARE(operations.size(), matchCount + 1);
    QCOMPARE(operations.last().at(2).toString(), QStringLiteral("-TRVOptionDialog-QPushButton-OK"));

    const QList<QWidget *> shown = popups();
    QCOMPARE(shown.size(), 1);
    QWidget *popup = shown.first();
    QCOMPARE(isWebPopup(popup), page);
    // The entry holds end, matchCount, count and file name; for "image2" that is end, "2", "2",
    // "image2.png". Count equal to matchCount is the state after showing, and the record is no
    // longer loaded.
    QCOMPARE(m_env->counter(id), QStringList({end, QString::number(matchCount), QString::number(matchCount), fileName}));
    QVERIFY(!m_env->loadedIds().contains(id));
    QVERIFY(!m_env->broadcastKeys().contains(policy.value(QStringLiteral("messageHash")).toString()));

    QVERIFY(m_peer->waitForRequests("/read", 1));
    const HttpPeer::Request open = m_peer->requests("/read").first();
    QCOMPARE(open.body, expectedBody(id, "open"));
    QCOMPARE(open.header("Authorization"), QByteArray("MTIzNDU="));
    QCOMPARE(open.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

    // The operation and the receipt in the diagnostic log.
    QVERIFY(m_env->logEntries().contains(QStringLiteral("action = -TRVOptionDialog-QPushButton-OK    fncode = F")));

    // The next operations find nothing more to show.
    QTest::mouseClick(m_form->ok, Qt::LeftButton);
    m_env->settle();
    QCOMPARE(popups().size(), 1);

    // Becomes null when the popup is deleted, so the checks below can tell a deleted popup from a
    // hidden one without touching freed memory.
    const QPointer<QWidget> alive(popup);
    m_urls.opened.clear();
    if (action == QLatin1String("close")) {
        QPushButton *close = popup->findChild<QPushButton *>();
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(m_urls.opened.isEmpty());
    } else if (!page) {
        QWidget *picture = popup->findChild<QLabel *>();
        QVERIFY(picture);
        QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        QCOMPARE(m_urls.opened, QList<QUrl>({QUrl(target)}));
    } else {
        auto *view = popup->findChild<QWebEngineView *>();
        QVERIFY(view);
        QString state;
        QTRY_VERIFY_WITH_TIMEOUT(pageReady(view, state), 20000);
        // Chromium takes input once it has painted; click again until the link is followed.
        QElapsedTimer sinceClick;
        const auto followLink = [&]() {
            // Tested before the view is used, because the view is a child of the popup and goes
            // with it.
            if (!m_urls.opened.isEmpty() || alive.isNull())
                return true;
            // The web view takes its mouse input through its focus proxy, which may not exist yet.
            // The first click goes out at once, as the timer is not valid yet; later ones follow
            // more than a second apart.
            if (view->focusProxy() && (!sinceClick.isValid() || sinceClick.elapsed() > 1000)) {
                QTest::mouseClick(view->focusProxy(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
                sinceClick.start();
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(followLink(), 20000);
        // Exactly one address, so repeated clicks must not open the link twice.
        QCOMPARE(m_urls.opened, QList<QUrl>({QUrl(link)}));
    }
    QTRY_VERIFY(alive.isNull() || !alive->isVisible());
    // The popup's end also removes its file from the user folder, for a picture and a page alike.
    QTRY_VERIFY(!QFile::exists(m_env->data.userFolder() + fileName));

    QVERIFY(m_peer->waitForRequests("/read", 2));
    const QList<HttpPeer::Request> receipts = m_peer->requests("/read");
    // One receipt for showing and one for how the popup ended. A click that closes the popup must
    // not add a "close", and the extra operation above must not add an "open".
    QCOMPARE(receipts.size(), 2);
    QCOMPARE(receipts.at(1).body, expectedBody(id, action == QLatin1String("click") ? "click" : "close"));
    QCOMPARE(receipts.at(1).header("Authorization"), QByteArray("MTIzNDU="));
    // The peer has a request before its reply is logged, so the entries are waited for.
    QTRY_COMPARE(m_env->logEntriesStartingWith(QStringLiteral("ReadMessageReply: ")).size() >= 2, true);
}

TRV_TEST_MAIN(tst_DisplayFlow)
#include "tst_display_flow.moc"
