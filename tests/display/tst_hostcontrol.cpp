// Holding due messages back: the host's quiet time, a modal dialog, typing and the
// pacing interval, each with the keys of this process's configuration, against a
// real message server on 127.0.0.1; and the interval across host processes.
#include "DisplayFixture.h"

#include "ChildHost.h"
#include "OperationServerConfig.h"
#include "TRVControlManger.h"
#include "TestWorkWindow.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QDesktopServices>
#include <QAction>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace DisplayTest;

namespace {

// The same value goes into the configuration and into the waits below, which allow three times as
// long before they fail. A case that types must make both of its held attempts inside this second.
constexpr int kTypingMs = 1000;
// Under Wine the steps between one popup and the next check of the interval take two seconds.
const int kIntervalSeconds = TrvTest::runningUnderWine() ? 6 : 2;
// Relative to the user's data folder. It holds lastShown, the time of the last popup, which is how
// the interval carries over from one process to the next.
const QString kPacingFile = QStringLiteral("messagePacing.ini");

// Receives the addresses the popups open, instead of a browser.
class UrlSink : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    // The address is dropped on purpose: registering a handler is enough to keep QDesktopServices
    // from starting a browser.
    void open(const QUrl &) { }
};

} // namespace

// One message server, one service and one work window serve all cases, so each case uses policy
// ids of its own and init() clears what the previous one left. Only intervalSurvivesRestart()
// works on separate data, with child processes.
class tst_HostControl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void causeHoldsAndReleases_data();
    void causeHoldsAndReleases();
    void keyboardOperationIsNotTyping_data();
    void keyboardOperationIsNotTyping();
    void intervalSurvivesRestart();

private:
    // Borrowed from m_env, which owns the service; the pointer is good only while m_env lives.
    ITRVOperationMessageControl *control() const { return m_env->service.get(); }
    void activateWindow();
    int receipts(const QString &id, const QString &type) const;
    // With matchCount 0 the message is due at the first matching operation, with 1 at the second.
    // The policy counts only after the next m_env->load().
    void addImagePolicy(const QString &id, const QString &describe, int matchCount = 0,
                        const QString &pushType = QStringLiteral("login_user")) const;

    // Members are destroyed in reverse order, so the service in m_env goes before the server it
    // sends its receipts to.
    std::unique_ptr<HttpPeer> m_peer;
    std::unique_ptr<Env> m_env;
    std::unique_ptr<TrvTest::WorkWindow> m_window;
    // The window owns these three widgets and actions, so the pointers dangle once
    // cleanupTestCase() has reset m_window.
    QLineEdit *m_edit = nullptr;
    QAction *m_refresh = nullptr;
    QPushButton *m_apply = nullptr;
    UrlSink m_urls;
};

void tst_HostControl::initTestCase()
{
    // The server has to exist before the configuration is written, because its address goes into
    // it.
    m_peer.reset(new HttpPeer);
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    m_peer->setRoute("POST", "/read", ok);
    const OperationServerConfig config =
            TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                 {{QStringLiteral("OperationMessageServer"), m_peer->url()},
                                  {QStringLiteral("QuietDuringModal"), QStringLiteral("1")},
                                  {QStringLiteral("QuietAfterTypingMs"), QString::number(kTypingMs)},
                                  {QStringLiteral("MessageMinInterval"), QString::number(kIntervalSeconds)},
                                  {QStringLiteral("TrackKeyboardOperations"), QStringLiteral("1")}});
    // Reading the values back makes a key that was not taken over fail here, rather than as a
    // puzzling timeout in a later case.
    QVERIFY(config.quietDuringModal());
    QCOMPARE(config.quietAfterTypingMs(), kTypingMs);
    QCOMPARE(config.messageMinInterval(), kIntervalSeconds);
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");

    m_env.reset(new Env(config));
    // Key presses are seen by the tracker.
    m_env->service->startTracking();

    m_window.reset(new TrvTest::WorkWindow(QStringLiteral("Work")));
    auto *layout = new QVBoxLayout(m_window.get());
    m_edit = new QLineEdit(m_window.get());
    layout->addWidget(m_edit);
    m_apply = new QPushButton(QStringLiteral("Apply"), m_window.get());
    layout->addWidget(m_apply);
    m_refresh = new QAction(QStringLiteral("Refresh"), m_window.get());
    m_refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    // A shortcut works only for an action that belongs to a widget. With the default context it
    // also needs that widget's window to be active, hence activateWindow().
    m_window->addAction(m_refresh);
    m_window->resize(300, 100);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    activateWindow();
}

void tst_HostControl::cleanupTestCase()
{
    // The handler is registered by pointer to m_urls, so it is taken off while that member still
    // exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    m_window.reset();
}

void tst_HostControl::init()
{
    // Each case starts with no popup of the user behind it.
    QFile::remove(m_env->data.userFolder() + kPacingFile);
    // receipts() and requestCount() then count this case's requests alone.
    m_peer->clearRequests();
}

void tst_HostControl::cleanup()
{
    // A failed check leaves the test function at once, possibly before it switched the quiet time
    // off. This runs even then, so the next case does not inherit it.
    control()->setQuiet(false);
    closePopups();
}

void tst_HostControl::activateWindow()
{
    QApplication::setActiveWindow(m_window.get());
    m_window->activateWindow();
    // A failure here returns from this helper only. The caller runs on, though the case is already
    // marked as failed.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

int tst_HostControl::receipts(const QString &id, const QString &type) const
{
    // Receipts are form-encoded posts to /read. Both id and type must match, so a pacer's open
    // receipt never counts for the message under test.
    int count = 0;
    for (const HttpPeer::Request &request : m_peer->requests("/read")) {
        const QMap<QString, QString> fields = formFields(request.body);
        if (fields.value(QStringLiteral("id")) == id && fields.value(QStringLiteral("type")) == type)
            ++count;
    }
    return count;
}

void tst_HostControl::addImagePolicy(const QString &id, const QString &describe, int matchCount, const QString &pushType) const
{
    QJsonObject policy = TrvTest::makePolicy(id, describe, QStringLiteral("F-") + id);
    policy.insert(QStringLiteral("matchCount"), matchCount);
    // toObject() gives a copy, so the changed window object has to be put back into the policy
    // below.
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window.insert(QStringLiteral("pushType"), pushType);
    policy.insert(QStringLiteral("window"), window);
    m_env->addPolicy(id, policy);
}

void tst_HostControl::causeHoldsAndReleases_data()
{
    // The cause is also the reason that messageHeldBack and the log line must carry, so these
    // strings have to equal the service's own words.
    QTest::addColumn<QString>("cause");
    QTest::newRow("host quiet") << QStringLiteral("quiet");
    QTest::newRow("modal dialog") << QStringLiteral("modal");
    QTest::newRow("typing") << QStringLiteral("typing");
    QTest::newRow("interval") << QStringLiteral("interval");
}

void tst_HostControl::causeHoldsAndReleases()
{
    QFETCH(QString, cause);
    const QString id = QStringLiteral("held-") + cause;
    const QString key = QStringLiteral("Work--HostEvent-") + cause;
    // Shown at the second matching operation: the first only counts.
    addImagePolicy(id, key, 1);
    const QString pacer = QStringLiteral("pacer-") + cause;
    // The pacer has matchCount 0, so one operation shows it and starts the interval. The message
    // under test has a different key and is not counted by it.
    if (cause == QLatin1String("interval"))
        addImagePolicy(pacer, QStringLiteral("Work--HostEvent-pacer"), 0, QStringLiteral("broadcast"));
    m_env->load();

    QObject *notifier = control()->notifier();
    QSignalSpy held(notifier, SIGNAL(messageHeldBack(QString, QString)));
    QSignalSpy shown(notifier, SIGNAL(messageShown(QString, QString)));
    // Created before the first operation so that the held-back line checked further down is among
    // those captured.
    DisplayLines lines;

    // Start the cause.
    QDialog dialog;
    if (cause == QLatin1String("quiet")) {
        control()->setQuiet(true);
        QVERIFY(control()->isQuiet());
    } else if (cause == QLatin1String("modal")) {
        // show() with application modality returns at once, where exec() would block the test in a
        // loop of its own. The dialog is on the stack, so a failed check cannot leave it open for
        // later cases.
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        QTRY_COMPARE(QApplication::activeModalWidget(), &dialog);
    } else if (cause == QLatin1String("typing")) {
        // Typed into a line edit with no modifier, this is plain text input, the opposite of the
        // keys in keyboardOperationIsNotTyping().
        QTest::keyClick(m_edit, Qt::Key_A);
        QCOMPARE(m_edit->text().right(1), QStringLiteral("a"));
    } else {
        // A broadcast counts for the interval like any other popup.
        control()->triggerOperation(QStringLiteral("Work--HostEvent-pacer"));
        m_env->settle();
        QCOMPARE(shown.size(), 1);
        // takeFirst() empties the spy, so the later checks on shown concern only the message under
        // test. The popup is closed for the same reason: popups() must be empty while the message
        // is held.
        QCOMPARE(shown.takeFirst(), QVariantList({pacer, QStringLiteral("image")}));
        closePopups();
    }
    // Started once the cause has: its end is measured from here.
    QElapsedTimer started;
    // The key press or pacer popup came slightly earlier, so once this timer has run out the cause
    // has surely ended too.
    started.start();

    // Operations that only count go on counting.
    control()->triggerOperation(key);
    m_env->settle();
    // Field 2 is the running count. It stands at -1 before any match, so the first operation
    // brings it to 0 and the second, if not held back, would bring it to 1 and show the message.
    QCOMPARE(m_env->counter(id).value(2), QStringLiteral("0"));
    QCOMPARE(held.size(), 0);

    // Due now, and held back at every matching operation while the cause lasts: no popup,
    // no receipt, and the counter stays one step short of its limit.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        control()->triggerOperation(key);
        m_env->settle();
        QCOMPARE(held.size(), attempt);
        QCOMPARE(held.last(), QVariantList({id, cause}));
        QVERIFY(popups().isEmpty());
        QCOMPARE(m_env->counter(id).value(1), QStringLiteral("1"));
        QCOMPARE(m_env->counter(id).value(2), QStringLiteral("0"));
        // The policy stays loaded, so a later operation can still show it.
        QVERIFY(m_env->loadedIds().contains(id));
    }
    QVERIFY(shown.isEmpty());
    QVERIFY2(lines.contains(QStringLiteral("record %1 held back: %2").arg(id, cause)),
             qPrintable(lines.texts().join(QLatin1Char('\n'))));
    // The pacer's own receipt must be in before the requests are counted, or it could arrive
    // between the two counts and look like one from the held message.
    if (cause == QLatin1String("interval"))
        QTRY_COMPARE(receipts(pacer, QStringLiteral("open")), 1);
    // Counting, waiting until no receipt is pending and counting again proves that nothing was
    // still on its way; a single count could simply be too early.
    int before = m_peer->requestCount("/read");
    QTRY_VERIFY(m_env->receiptsIdle());
    QCOMPARE(m_peer->requestCount("/read"), before);
    QCOMPARE(receipts(id, QStringLiteral("open")), 0);

    // End the cause.
    if (cause == QLatin1String("quiet")) {
        control()->setQuiet(false);
    } else if (cause == QLatin1String("modal")) {
        // Hiding ends the modal state without destroying the dialog, which goes out of scope at
        // the end of the case.
        dialog.hide();
        QTRY_VERIFY(!QApplication::activeModalWidget());
    } else if (cause == QLatin1String("typing")) {
        // QTRY keeps the event loop running while it waits. No key is sent meanwhile, so the quiet
        // time after typing is not extended.
        QTRY_VERIFY_WITH_TIMEOUT(started.hasExpired(kTypingMs), 3 * kTypingMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(started.hasExpired(kIntervalSeconds * 1000), 3 * kIntervalSeconds * 1000);
    }

    // The first matching operation afterwards shows it, and its open receipt arrives once.
    control()->triggerOperation(key);
    m_env->settle();
    // Still the two from the loop: the operation after the cause was not held back.
    QCOMPARE(held.size(), 2);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first(), QVariantList({id, QStringLiteral("image")}));
    QCOMPARE(popups().size(), 1);
    // The count moves from 0 to 1, its limit, only now that the popup is really shown.
    QCOMPARE(m_env->counter(id).value(2), QStringLiteral("1"));
    QTRY_COMPARE(receipts(id, QStringLiteral("open")), 1);
    // One more matching operation must add neither a popup nor a receipt. The count of all
    // requests also catches a receipt sent under another id or type.
    before = m_peer->requestCount("/read");
    control()->triggerOperation(key);
    m_env->settle();
    QTRY_VERIFY(m_env->receiptsIdle());
    QCOMPARE(m_peer->requestCount("/read"), before);
    QCOMPARE(receipts(id, QStringLiteral("open")), 1);
    QCOMPARE(shown.size(), 1);
}

void tst_HostControl::keyboardOperationIsNotTyping_data()
{
    // Key and modifiers travel as plain int, since these need no metatype, and are cast back where
    // the key is sent.
    QTest::addColumn<QString>("describe");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // The key that triggers a shortcut is taken by the shortcut, and Ctrl alone types nothing.
    QTest::newRow("shortcut") << QStringLiteral("Work--QAction-Refresh") << int(Qt::Key_K) << int(Qt::ControlModifier);
    // Space on a button is the operation itself (keyboard operations are tracked here).
    QTest::newRow("Space on a button") << QStringLiteral("Work--QPushButton-Apply") << int(Qt::Key_Space)
                                       << int(Qt::NoModifier);
}

void tst_HostControl::keyboardOperationIsNotTyping()
{
    QFETCH(QString, describe);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    // A message due at an operation done from the keyboard shows at once, not held back by its own key.
    const QString id = QStringLiteral("keyboard-") + describe.section(QLatin1Char('-'), -1);
    addImagePolicy(id, describe);
    m_env->load();
    // The tracker exists because initTestCase() started tracking. The spy shows that the key
    // really arrived as an operation, without which an empty held list would prove nothing.
    QSignalSpy operations(m_env->service->tracker(), SIGNAL(sendUserActionLog(QDateTime, QDateTime, QString)));
    QSignalSpy shown(control()->notifier(), SIGNAL(messageShown(QString, QString)));
    QSignalSpy held(control()->notifier(), SIGNAL(messageHeldBack(QString, QString)));
    // The typing case above may have left a recent key press, which would rightly hold this
    // message back. A negative value means that nothing has been typed yet.
    QTRY_VERIFY_WITH_TIMEOUT(m_env->service->tracker()->msSinceTyping() < 0
                                     || m_env->service->tracker()->msSinceTyping() >= kTypingMs,
                             3 * kTypingMs);
    activateWindow();

    if (key == Qt::Key_Space) {
        // The button takes the focus first, as it would for a user; keyClick() then sends both
        // press and release, and a button is clicked on the release.
        m_apply->setFocus();
        QTest::keyClick(m_apply, Qt::Key_Space);
        m_env->settle();
    } else {
        QTest::keyClick(m_window.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        m_env->settle();
    }
    // Exactly one: the key press must not be reported a second time beside the action or button it
    // sets off.
    QCOMPARE(operations.size(), 1);
    QCOMPARE(operations.first().at(2).toString(), describe);
    QCOMPARE(held.size(), 0);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().first().toString(), id);
    QTRY_COMPARE(receipts(id, QStringLiteral("open")), 1);
}

void tst_HostControl::intervalSurvivesRestart()
{
    // The name matches the context:pacing command given to each child, so this process and the
    // children look at the same user folder.
    TrvTest::DataLocation data(QStringLiteral("pacing"));
    const QJsonObject first =
            TrvTest::makePolicy(QStringLiteral("first"), QStringLiteral("Work--HostEvent-First"), QStringLiteral("F1"));
    const QJsonObject second =
            TrvTest::makePolicy(QStringLiteral("second"), QStringLiteral("Work--HostEvent-Second"), QStringLiteral("F2"));
    for (const QJsonObject &policy : {first, second}) {
        data.addPolicy(policy.value(QStringLiteral("id")).toString(), policy);
        // The policies are written without Env::addPolicy(), so their pictures have to be put
        // beside them here.
        Env::writeImage(data.userFolder() + Env::imageName(policy));
    }
    ChildHost host;
    host.setDataHome(data.root() + QStringLiteral("/data"));
    // An hour cannot pass during the test, however slow the machine, so only the changed stamp
    // below can end the interval.
    host.writeConfig({{QStringLiteral("OperationMessageServer"), m_peer->url()},
                      {QStringLiteral("MessageMinInterval"), QStringLiteral("3600")}});
    // Order matters: the policies are loaded and the signals connected before the trigger that
    // each run appends.
    const QStringList start{QStringLiteral("context:pacing"), QStringLiteral("load"), QStringLiteral("signals")};
    const QString pacingPath = data.userFolder() + kPacingFile;

    // One process shows the first message and ends.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ChildHost::Result result =
            host.run(start + QStringList{QStringLiteral("trigger:Work--HostEvent-First"), QStringLiteral("wait:300")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(QStringLiteral("signal messageShown first image\n")), qPrintable(result.out));
    const qint64 stamp = QSettings(pacingPath, QSettings::IniFormat).value(QStringLiteral("lastShown")).toLongLong();
    QVERIFY(stamp >= before && stamp <= QDateTime::currentMSecsSinceEpoch());

    // The next process holds the second back: the hour has not passed.
    result = host.run(start + QStringList{QStringLiteral("trigger:Work--HostEvent-Second"), QStringLiteral("wait:300")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(QStringLiteral("signal messageHeldBack second interval\n")), qPrintable(result.out));
    // Neither message may show: the first is not triggered in this run, the second is held back.
    QVERIFY(!result.out.contains(QStringLiteral("messageShown")));
    QCOMPARE(receipts(QStringLiteral("second"), QStringLiteral("open")), 0);

    // Once the hour has passed, the next process shows it, with one open receipt.
    {
        // The braces matter: QSettings writes its changes at the latest when destroyed, and the
        // file must be complete before the next process reads it.
        QSettings pacing(pacingPath, QSettings::IniFormat);
        // 3601 seconds back is one second more than the interval of 3600, so the message is due at
        // once.
        pacing.setValue(QStringLiteral("lastShown"), QString::number(stamp - 3601 * 1000));
    }
    result = host.run(start + QStringList{QStringLiteral("trigger:Work--HostEvent-Second"), QStringLiteral("wait:500")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(QStringLiteral("signal messageShown second image\n")), qPrintable(result.out));
    QTRY_COMPARE(receipts(QStringLiteral("second"), QStringLiteral("open")), 1);
    // Still one after three processes: a restart does not send the first message's receipt again.
    QCOMPARE(receipts(QStringLiteral("first"), QStringLiteral("open")), 1);
}

TRV_TEST_MAIN(tst_HostControl)
#include "tst_hostcontrol.moc"
