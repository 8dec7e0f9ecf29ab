// The host's side of the control interface with none of its configuration keys set and
// tracking never started: host events matched like tracked operations, and the
// notifier's signals for real popups driven by real clicks, beside their receipts.
#include "DisplayFixture.h"

#include "OperationServerConfig.h"
#include "TRVOperationMessage.h"

#include <QtGui/QDesktopServices>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace DisplayTest;

namespace {

// Every signal of a notifier, in order, connected by signature as a host connects.
class SignalLog : public QObject
{
    Q_OBJECT

public:
    // Connections by signature are checked only at run time. A renamed signal or changed argument
    // would still compile and show up as events missing from the list.
    explicit SignalLog(QObject *notifier)
    {
        connect(notifier, SIGNAL(messageShown(QString, QString)), this, SLOT(messageShown(QString, QString)));
        connect(notifier, SIGNAL(messageClicked(QString)), this, SLOT(messageClicked(QString)));
        connect(notifier, SIGNAL(messageClosed(QString)), this, SLOT(messageClosed(QString)));
        connect(notifier, SIGNAL(messageHeldBack(QString, QString)), this, SLOT(messageHeldBack(QString, QString)));
    }
    // One line per signal in order of arrival, such as "shown <id> image". Cases compare the whole
    // list, so an extra signal fails them as surely as a missing one.
    QStringList events;
    //! For each messageShown: how many popups were on screen when it came.
    QList<int> popupsAtShown;

public Q_SLOTS:
    void messageShown(const QString &id, const QString &kind)
    {
        // Counted inside the slot, while the signal is being delivered, to tell whether the popup
        // was already on screen at that moment.
        popupsAtShown.append(popups().size());
        events.append(QStringLiteral("shown %1 %2").arg(id, kind));
    }
    void messageClicked(const QString &id) { events.append(QStringLiteral("clicked ") + id); }
    void messageClosed(const QString &id) { events.append(QStringLiteral("closed ") + id); }
    void messageHeldBack(const QString &id, const QString &reason)
    {
        // No case here expects this line. With no holding configured, a message held back by
        // mistake breaks the comparison of events.
        events.append(QStringLiteral("held %1 %2").arg(id, reason));
    }
};

// Receives the addresses the popups open, instead of a browser.
class UrlSink : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

// All cases share one service and one server, so policies and log lines of earlier rows stay
// around. Ids and keys that differ from row to row keep them apart.
class tst_Notifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void entryGivesTheService();
    void triggerOperation_data();
    void triggerOperation();
    void popupSignals_data();
    void popupSignals();

private:
    QStringList receiptTypes(const QString &id) const;

    // The server is declared first and so destroyed last, after the service that sends to it.
    std::unique_ptr<HttpPeer> m_peer;
    std::unique_ptr<Env> m_env;
    UrlSink m_urls;
};

void tst_Notifier::initTestCase()
{
    m_peer.reset(new HttpPeer);
    m_peer->acceptReceipts();
    // LogEnable is set because triggerOperation() reads the "action =" lines back from the log;
    // the three keys for holding messages back are left out on purpose.
    const OperationServerConfig config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                                              {{QStringLiteral("OperationMessageServer"), m_peer->url()},
                                                               {QStringLiteral("LogEnable"), QStringLiteral("1")}});
    // Unset keys must mean that nothing is held back; the cases below rely on it when they expect
    // popups at once.
    QVERIFY(!config.quietDuringModal());
    QCOMPARE(config.quietAfterTypingMs(), 0);
    QCOMPARE(config.messageMinInterval(), 0);
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
    m_env.reset(new Env(config));
}

void tst_Notifier::cleanupTestCase()
{
    // Done while m_urls still exists, since QDesktopServices keeps only a pointer to it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void tst_Notifier::init()
{
    m_peer->clearRequests();
    // popupSignals() compares the whole list of opened addresses, so one left by an earlier row
    // would fail it.
    m_urls.opened.clear();
}

void tst_Notifier::cleanup()
{
    closePopups();
    // Tracking is never started here: host events work without it.
    QVERIFY(!m_env->service->tracker());
}

QStringList tst_Notifier::receiptTypes(const QString &id) const
{
    // Types are kept in order of arrival and with repeats, so comparing the list checks the
    // sequence and also that no receipt was sent twice.
    QStringList types;
    for (const HttpPeer::Request &request : m_peer->requests("/read")) {
        const QMap<QString, QString> fields = formFields(request.body);
        if (fields.value(QStringLiteral("id")) == id)
            types.append(fields.value(QStringLiteral("type")));
    }
    return types;
}

void tst_Notifier::entryGivesTheService()
{
    ITRVOperationMessageControl *control = getOperationMessageControl();
    QVERIFY(control);
    // A second call must give the same object, since a host may ask again instead of keeping the
    // pointer.
    QCOMPARE(control, getOperationMessageControl());
    auto *service = static_cast<TRVOperationMessageService *>(getOperationMessageService());
    // The service is converted to the interface before comparing, because a base class pointer may
    // differ in address from the object it belongs to.
    QCOMPARE(control, static_cast<ITRVOperationMessageControl *>(service));
    // This works only if the class declares the interface to Qt's meta-object system; a plain C++
    // base would not be enough.
    QCOMPARE(qobject_cast<ITRVOperationMessageControl *>(service), control);
    QVERIFY(control->notifier());
    // As a child of the service, the notifier is deleted with it, so a host must not delete it or
    // use it afterwards.
    QCOMPARE(control->notifier()->parent(), service);
    QVERIFY(!control->isQuiet());
    control->setQuiet(true);
    QVERIFY(control->isQuiet());
    // Switched off again because the object behind the entry outlives this case.
    control->setQuiet(false);
    QVERIFY(!control->isQuiet());
}

void tst_Notifier::triggerOperation_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("describes"); // one policy each, ids "<row>-0", "<row>-1", ...
    QTest::addColumn<int>("matchCount");
    QTest::addColumn<int>("shownIndex"); // the policy shown, or -1

    QTest::newRow("exact key") << QStringLiteral("Budget--HostEvent-Project opened")
                               << QStringList{QStringLiteral("Budget--HostEvent-Project opened")} << 0 << 0;
    QTest::newRow("only a wildcard matches") << QStringLiteral("Budget--HostEvent-File saved")
                                             << QStringList{QStringLiteral("%--HostEvent-File saved")} << 0 << 0;
    // The key begins with "-", with nothing in the place of the work window, so % has to match
    // empty text as well.
    QTest::newRow("no work window, wildcard") << QStringLiteral("-HostForm-HostEvent-Import done")
                                              << QStringList{QStringLiteral("%-HostForm-HostEvent-Import done")} << 0 << 0;
    // The wildcard policy is added first and the exact one is expected, index 1, so the result
    // cannot come from taking the first match.
    QTest::newRow("exact wins over wildcard")
            << QStringLiteral("Budget--HostEvent-Closed")
            << QStringList{QStringLiteral("%--HostEvent-Closed"), QStringLiteral("Budget--HostEvent-Closed")} << 0 << 1;
    QTest::newRow("counted, shown at the third") << QStringLiteral("Budget--HostEvent-Exported")
                                                 << QStringList{QStringLiteral("Budget--HostEvent-Exported")} << 2 << 0;
    // "Print" is the beginning of "Printed", so this row fails if keys are compared by prefix.
    QTest::newRow("other key") << QStringLiteral("Budget--HostEvent-Printed")
                               << QStringList{QStringLiteral("Budget--HostEvent-Print")} << 0 << -1;
}

void tst_Notifier::triggerOperation()
{
    QFETCH(QString, key);
    QFETCH(QStringList, describes);
    QFETCH(int, matchCount);
    QFETCH(int, shownIndex);

    // The row name makes ids unique across rows: "exact wins over wildcard" gives the ids ending
    // in -0 and -1.
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    QStringList ids;
    for (int i = 0; i < describes.size(); ++i) {
        const QString id = row + QLatin1Char('-') + QString::number(i);
        // Each policy has an fncode of its own, so the match alone decides which shows.
        QJsonObject policy = TrvTest::makePolicy(id, describes.at(i), id);
        policy.insert(QStringLiteral("matchCount"), matchCount);
        m_env->addPolicy(id, policy);
        ids.append(id);
    }
    m_env->load();

    ITRVOperationMessageControl *control = m_env->service.get();
    SignalLog log(control->notifier());
    // Runs through the operations that only count. With matchCount 2 that is two without a popup,
    // and the call after the loop is the third; with 0 the loop is skipped.
    for (int operation = 1; operation <= matchCount; ++operation) {
        control->triggerOperation(key);
        m_env->settle();
        QVERIFY(popups().isEmpty());
    }
    control->triggerOperation(key);
    m_env->settle();

    // The spaces after the key belong to the prefix searched for, so a longer key that starts with
    // the same text is not counted.
    const QStringList actions = m_env->logEntriesStartingWith(QStringLiteral("action = ") + key + QStringLiteral("    "));
    if (shownIndex < 0) {
        // An operation that matches no policy leaves no action line either, and the count keeps
        // its starting value of -1.
        QVERIFY(actions.isEmpty());
        QVERIFY(popups().isEmpty());
        QVERIFY(log.events.isEmpty());
        QCOMPARE(m_env->counter(ids.first()).value(2), QStringLiteral("-1"));
        return;
    }
    const QString id = ids.at(shownIndex);
    // The same log line as a tracked operation: the incoming key, and the fncode it matched.
    QCOMPARE(actions.size(), matchCount + 1);
    QCOMPARE(actions.last(), QStringLiteral("action = %1    fncode = %2").arg(key, id));
    QCOMPARE(log.events, QStringList{QStringLiteral("shown %1 image").arg(id)});
    QCOMPARE(popups().size(), 1);
    // Starting from -1, each operation adds one, so three operations end at 2, which equals
    // matchCount.
    QCOMPARE(m_env->counter(id).value(2), QString::number(matchCount));
    QTRY_COMPARE(receiptTypes(id), QStringList{QStringLiteral("open")});
}

void tst_Notifier::popupSignals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("action"); // "click" on the picture or "close" on the button
    QTest::newRow("image, clicked") << QStringLiteral("image") << QStringLiteral("click");
    QTest::newRow("image, closed") << QStringLiteral("image") << QStringLiteral("close");
    QTest::newRow("gif, closed") << QStringLiteral("gif") << QStringLiteral("close");
#ifdef TRV_WITH_WEBENGINE
    QTest::newRow("web, closed by its button") << QStringLiteral("web") << QStringLiteral("close");
#endif
}

void tst_Notifier::popupSignals()
{
    QFETCH(QString, kind);
    QFETCH(QString, action);

    // Kind and action are both part of the id, and the key is built from the id, so a row never
    // triggers the message of another.
    const QString id = QStringLiteral("signals-%1-%2").arg(kind, action);
    const QString key = QStringLiteral("Budget--HostEvent-") + id;
    QJsonObject policy = TrvTest::makePolicy(id, key, id);
    if (kind == QLatin1String("gif")) {
        // Only the file extension differs from the image rows, and that alone must turn the
        // reported kind into "gif".
        policy.insert(QStringLiteral("image"), QStringLiteral("http://127.0.0.1:1/%1.gif").arg(id));
    } else if (kind == QLatin1String("web")) {
        QJsonObject window = policy.value(QStringLiteral("window")).toObject();
        window.insert(QStringLiteral("border"), true);
        window.insert(QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/%1.html").arg(id));
        policy.insert(QStringLiteral("window"), window);
        // The page is stored in the user folder under the file name its url ends in, before load()
        // reads the policy.
        QFile page(m_env->data.userFolder() + id + QStringLiteral(".html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<html><body>What is new</body></html>");
    }
    // The picture file stands in for the GIF too: the kind follows the file name, as the popup's animation does.
    m_env->addPolicy(id, policy, kind != QLatin1String("web"));
    m_env->load();

    ITRVOperationMessageControl *control = m_env->service.get();
    SignalLog log(control->notifier());
    control->triggerOperation(key);
    m_env->settle();
    QCOMPARE(log.events, QStringList{QStringLiteral("shown %1 %2").arg(id, kind)});
    // One popup at the time of the signal: messageShown comes after the popup is on screen, not
    // ahead of it.
    QCOMPARE(log.popupsAtShown, QList<int>{1});
    QCOMPARE(popups().size(), 1);
    QWidget *popup = popups().first();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    // Waiting for the open receipt before the click or close fixes the order in which the two
    // receipts are expected at the end.
    QTRY_COMPARE(receiptTypes(id), QStringList{QStringLiteral("open")});

    // The popup may be deleted when it closes. QPointer then turns null, where the plain pointer
    // would dangle, and the wait below accepts a deleted popup as well as a hidden one.
    const QPointer<QWidget> alive(popup);
    if (action == QLatin1String("click")) {
        QLabel *picture = popup->findChild<QLabel *>();
        QVERIFY(picture);
        QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        // Compared without waiting: the address must have been opened by the time mouseClick()
        // returns.
        QCOMPARE(m_urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/target"))});
    } else {
        QPushButton *close = popup->findChild<QPushButton *>();
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        // Closing must not count as interest in the message, so no address is opened.
        QVERIFY(m_urls.opened.isEmpty());
    }
    QTRY_VERIFY(alive.isNull() || !alive->isVisible());

    // The signals say clicked and closed, while the receipts carry the action itself, click or
    // close. The full list also shows that a click is not reported as a close on top.
    const QString last = action == QLatin1String("click") ? QStringLiteral("clicked ") : QStringLiteral("closed ");
    QCOMPARE(log.events, QStringList({QStringLiteral("shown %1 %2").arg(id, kind), last + id}));
    QTRY_COMPARE(receiptTypes(id), QStringList({QStringLiteral("open"), action}));
}

TRV_TEST_MAIN(tst_Notifier)
#include "tst_notifier.moc"
