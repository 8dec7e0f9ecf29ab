// The library's explanations agree with what it does: for each state of a policy, the
// counters, the broadcast list and the files, the verdict of explainInbox() and
// explainOperation() against what a real click on a tracked button then shows and sends.
#include "DisplayFixture.h"
#include "PopupTestSupport.h"

#include "TRVOperationMessageNotifier.h"

#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace DisplayTest;

// A host form of the form-name table, so the button's key carries its name.
class TRVOptionDialog : public QWidget
{
    Q_OBJECT

public:
    // The button starts without a text; each row sets its own, which gives each row its own
    // operation key in the same window.
    explicit TRVOptionDialog(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        button = new QPushButton(this);
        layout->addWidget(button);
    }
    QPushButton *button = nullptr;
};

namespace {

// For "ready" this gives "%-TRVOptionDialog-QPushButton-ready", which matches the button's key
// "-TRVOptionDialog-QPushButton-ready" as a wildcard.
QString describeOf(const QString &tag)
{
    return QStringLiteral("%-TRVOptionDialog-QPushButton-") + tag;
}

} // namespace

// Qt Test runs the slots in the order they are declared, so everyVerdictReached() must stay after
// the row test that fills m_reached. The rows share one environment, and their distinct tags keep
// the counters of one from affecting another.
class tst_Explain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void verdictAgreesWithDisplay_data();
    void verdictAgreesWithDisplay();
    void everyVerdictReached();

private:
    // Declared before the environment so that it is destroyed after it.
    std::unique_ptr<HttpPeer> m_peer;
    std::unique_ptr<Env> m_env;
    std::unique_ptr<QMainWindow> m_window;
    TRVOptionDialog *m_form = nullptr;
    // Verdicts confirmed so far, collected over all rows.
    QSet<QString> m_reached;
};

void tst_Explain::initTestCase()
{
    m_peer.reset(new HttpPeer);
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    m_peer->setRoute("POST", "/read", ok);
    m_env.reset(new Env(TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                             {{QStringLiteral("OperationMessageServer"), m_peer->url()},
                                              {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("12345")}})));
    // Tracking starts before the window is shown, the same order as in the flow test, so that the
    // tracker finds the button.
    m_env->service->startTracking();
    m_window.reset(new QMainWindow);
    m_form = new TRVOptionDialog;
    m_window->setCentralWidget(m_form);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Also runs after a row that failed halfway, so quiet mode cannot leak into the next one. Removing
// the inbox file leaves the next row with its own policies only; counters and the broadcast list
// stay.
void tst_Explain::cleanup()
{
    closePopups();
    m_env->service->setQuiet(false);
    m_peer->clearRequests();
    QFile::remove(m_env->data.inboxPath());
}

// Each row is a policy that would be ready, changed in as few places as the verdict needs. The
// last column says whether a real click must show a popup.
void tst_Explain::verdictAgreesWithDisplay_data()
{
    QTest::addColumn<QJsonObject>("policy");      // the subject, stored under the key "subject"
    QTest::addColumn<QByteArray>("raw");          // stored instead of the policy when set
    QTest::addColumn<bool>("withFile");           // its file in the user folder
    QTest::addColumn<QByteArray>("fileBytes");    // the file's bytes instead of a small picture
    QTest::addColumn<QStringList>("counter");     // its display counter entry beforehand
    QTest::addColumn<bool>("broadcastShown");     // its messageHash in the broadcast list
    QTest::addColumn<bool>("laterTakesDescribe"); // a later policy binds its describe to another fncode
    QTest::addColumn<bool>("quiet");              // the host is quiet
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("shows");

    // Taken once for all rows; the time windows below lie a whole day off, so the run time of the
    // test cannot change a verdict.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 day = 24 * 3600 * 1000;
    const auto policy = [](const char *tag) {
        // The tag serves as id, as the end of the describe pattern and as fncode, so no two rows
        // bind the same operation.
        return TrvTest::makePolicy(QLatin1String(tag), describeOf(QLatin1String(tag)), QLatin1String(tag));
    };
    // Takes the object by value and returns the changed copy, so calls can be nested to set
    // several fields.
    const auto with = [](QJsonObject object, const char *key, const QJsonValue &value) {
        object.insert(QLatin1String(key), value);
        return object;
    };
    const auto broadcast = [](QJsonObject object) {
        // The nested window comes out as a copy and must be inserted again for the change to
        // count.
        QJsonObject window = object.value(QStringLiteral("window")).toObject();
        window.insert(QStringLiteral("pushType"), QStringLiteral("broadcast"));
        object.insert(QStringLiteral("window"), window);
        return object;
    };
    const QStringList none;
    const QJsonObject noPolicy;
    const QByteArray noRaw;
    // Empty bytes mean the ordinary small picture, which addPolicy() writes when withFile is set.
    const QByteArray picture;

    QTest::newRow("ready") << policy("ready") << noRaw << true << picture << none << false << false << false << "ready"
                           << true;
    // Without a counter entry and with matchCount 2, the message is due at the third operation, so
    // this first click only counts.
    QTest::newRow("counting") << with(policy("counting"), "matchCount", 2) << noRaw << true << picture << none << false
                              << false << false << "counting" << false;
    // The entry has matchCount 3 and count 2, so the next operation brings the count to 3 and the
    // message shows.
    QTest::newRow("counting to its last step")
            << policy("last") << noRaw << true << picture
            << QStringList{QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("last.png")}
            << false << false << false << "ready" << true;
    QTest::newRow("not-due") << with(with(policy("early"), "from", double(now + day)), "end", double(now + 2 * day))
                             << noRaw << true << picture << none << false << false << false << "not-due" << false;
    QTest::newRow("expired") << with(with(policy("expired"), "from", double(now - 2 * day)), "end", double(now - day))
                             << noRaw << true << picture << none << false << false << false << "expired" << false;
    // A missing end is read as already past, not as open-ended.
    QTest::newRow("no end") <<
            [&] {
                QJsonObject p = policy("noend");
                p.remove(QStringLiteral("end"));
                return p;
            }() << noRaw << true
                            << picture << none << false << false << false << "expired" << false;
    // The text breaks off inside the object, so no id can be read from it; the row test uses
    // "broken" as its tag.
    QTest::newRow("not-json") << noPolicy << QByteArray("{\"id\": \"broken\",") << false << picture << none << false
                              << false << false << "not-json" << false;
    // Replaces the whole fncodeList, so the describe has to be given again; the fncode alone is
    // what gets the policy dropped.
    QTest::newRow("dropped-1001") << with(policy("reserved"), "fncodeList",
                                          QJsonObject{{QStringLiteral("describe"), describeOf(QStringLiteral("reserved"))},
                                                      {QStringLiteral("fncode"), QStringLiteral("1001")}})
                                  << noRaw << true << picture << none << false << false << false << "dropped-1001"
                                  << false;
    // The file is absent too, yet the verdict names the missing window: that check comes before
    // the one for the file.
    QTest::newRow("no-window") <<
            [&] {
                QJsonObject p = policy("nowindow");
                p.remove(QStringLiteral("window"));
                return p;
            }() << noRaw << false
                               << picture << none << false << false << false << "no-window" << false;
    // No file is stored here either, so the row also shows that a bad name is reported ahead of a
    // missing file.
    QTest::newRow("bad-file-name") << with(policy("store"), "image",
                                           QStringLiteral("http://127.0.0.1:1/m/operationMessage.ini"))
                                   << noRaw << false << picture << none << false << false << false << "bad-file-name"
                                   << false;
    QTest::newRow("file-missing") << policy("nofile") << noRaw << false << picture << none << false << false << false
                                  << "file-missing" << false;
    // The file exists, but its header declares 20000 by 20000 pixels, 400 million in all. A
    // picture that large is treated as if it were not there.
    QTest::newRow("picture beyond the bound")
            << policy("giant") << noRaw << true << PopupTest::pngDeclaring(QSize(20000, 20000)) << none << false
            << false << false << "file-missing" << false;
    // Count equals matchCount, 0 and 0, which is how an entry looks once its message has been
    // shown.
    QTest::newRow("counter-closed") << policy("closed") << noRaw << true << picture
                                    << QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                                                   QStringLiteral("closed.png")}
                                    << false << false << false << "counter-closed" << false;
    // An entry with too few fields counts as closed; it does not start again from nothing, so a
    // damaged counter cannot bring a message back.
    QTest::newRow("malformed counter") << policy("short") << noRaw << true << picture << QStringList{QStringLiteral("0")}
                                       << false << false << false << "counter-closed" << false;
    QTest::newRow("broadcast-shown") << broadcast(policy("seen")) << noRaw << true << picture << none << true << false
                                     << false << "broadcast-shown" << false;
    // Paired with the row above: the push type alone does not stop a message, only its hash in the
    // broadcast list does.
    QTest::newRow("broadcast not shown yet") << broadcast(policy("fresh")) << noRaw << true << picture << none << false
                                             << false << false << "ready" << true;
    QTest::newRow("describe-taken") << policy("taken") << noRaw << true << picture << none << false << true << false
                                    << "describe-taken" << false;
    QTest::newRow("never: createdAt 0") << with(policy("uncreated"), "createdAt", 0) << noRaw << true << picture << none
                                        << false << false << false << "never" << false;
    QTest::newRow("never: matchCount below 0") << with(policy("negative"), "matchCount", -1) << noRaw << true << picture
                                               << none << false << false << false << "never" << false;
    // The policy itself would be ready; only the host's quiet state changes the verdict.
    QTest::newRow("held-back") << policy("quiet") << noRaw << true << picture << none << false << false << true
                               << "held-back" << false;
    // A window that is a string is not the same as no window: the verdict is file-missing, not
    // no-window. The text "2" as matchCount does not rule the message out as "never" either.
    QTest::newRow("mistyped fields read as the library reads them")
            << with(with(policy("typed"), "matchCount", QStringLiteral("2")), "window", QStringLiteral("image"))
            << noRaw << false << picture << none << false << false << false << "file-missing" << false;
}

// Checks each row in three steps: explainInbox() on the stored inbox, explainOperation() after the
// load, then a real click. The explanations must come before the click, because the click changes
// the counters they report on.
void tst_Explain::verdictAgreesWithDisplay()
{
    QFETCH(QJsonObject, policy);
    QFETCH(QByteArray, raw);
    QFETCH(bool, withFile);
    QFETCH(QByteArray, fileBytes);
    QFETCH(QStringList, counter);
    QFETCH(bool, broadcastShown);
    QFETCH(bool, laterTakesDescribe);
    QFETCH(bool, quiet);
    QFETCH(QString, verdict);
    QFETCH(bool, shows);

    const QString tag = raw.isEmpty() ? policy.value(QStringLiteral("id")).toString() : QStringLiteral("broken");
    const QString id = tag;
    // Must be set before the click, since the text is the last part of the key built below.
    m_form->button->setText(tag);
    const QString key = QStringLiteral("-TRVOptionDialog-QPushButton-") + tag;

    // With bytes of its own, the row asks for no small picture here, and the block below writes
    // those bytes under the name the policy's image has.
    if (raw.isEmpty())
        m_env->addPolicy(QStringLiteral("subject"), policy, withFile && fileBytes.isEmpty());
    else
        m_env->data.addRawPolicy(QStringLiteral("subject"), raw);
    if (!fileBytes.isEmpty())
        QVERIFY(PopupTest::writeFile(m_env->data.userFolder() + Env::imageName(policy), fileBytes));
    if (laterTakesDescribe) {
        // Same describe, different fncode, and a key that sorts after "subject". It has no window,
        // so the click that now belongs to it shows nothing.
        QJsonObject later =
                TrvTest::makePolicy(tag + QStringLiteral("-later"), describeOf(tag), tag + QStringLiteral("-other"));
        later.remove(QStringLiteral("window"));
        m_env->data.addPolicy(QStringLiteral("zz-later"), later);
    }
    if (!counter.isEmpty())
        m_env->setCounter(id, counter);
    if (broadcastShown) {
        // The block ends the life of the QSettings object, whose destructor writes the value to
        // disk before the service reads the list.
        QSettings broadcasts(m_env->data.broadcastPath(), QSettings::IniFormat);
        broadcasts.setValue(policy.value(QStringLiteral("messageHash")).toString(), QStringLiteral("1"));
    }
    m_env->service->setQuiet(quiet);

    // The explanation reads only.
    const QMap<QString, QByteArray> before = TrvTest::fileDigests(m_env->data.organisationFolder());
    // Makes sure the digests really cover the inbox, as comparing a folder without it would prove
    // nothing.
    QVERIFY(before.contains(QDir::cleanPath(m_env->data.inboxPath())));
    const QVariantList entries = m_env->service->explainInbox();
    QCOMPARE(TrvTest::fileDigests(m_env->data.organisationFolder()), before);
    // Counts requests to any path, so explaining must not contact the server at all.
    QCOMPARE(m_peer->requestCount(), 0);

    QVariantMap subject;
    for (const QVariant &entry : entries) {
        const QVariantMap map = entry.toMap();
        // Holds for each entry, not only the subject: even a dropped or unreadable policy carries
        // all these fields and a detail text.
        for (const char *name : {"key", "id", "fncode", "describe", "verdict", "detail", "notes"})
            QVERIFY2(map.contains(QLatin1String(name)), name);
        QVERIFY(!map.value(QStringLiteral("detail")).toString().isEmpty());
        if (map.value(QStringLiteral("key")) == QStringLiteral("subject"))
            subject = map;
    }
    // If the subject had no entry, the map would be empty and this comparison would fail.
    QCOMPARE(subject.value(QStringLiteral("verdict")).toString(), verdict);
    // Reached only when the comparison above passed, because QCOMPARE returns from the function on
    // failure. The set thus holds confirmed verdicts only.
    m_reached.insert(verdict);
    // A dropped policy is named as it names itself, so that its author can tell which one it is.
    if (verdict == QLatin1String("dropped-1001")) {
        QCOMPARE(subject.value(QStringLiteral("id")).toString(), QStringLiteral("reserved"));
        QCOMPARE(subject.value(QStringLiteral("fncode")).toString(), QStringLiteral("1001"));
        QCOMPARE(subject.value(QStringLiteral("describe")).toString(), describeOf(QStringLiteral("reserved")));
    }
    // matchCount 2 means the third operation shows the message. The blank after the 3 keeps a
    // number such as 30 from passing.
    if (verdict == QLatin1String("counting"))
        QVERIFY2(subject.value(QStringLiteral("detail")).toString().contains(QStringLiteral("number 3 ")),
                 qPrintable(subject.value(QStringLiteral("detail")).toString()));
    if (verdict == QLatin1String("held-back"))
        QVERIFY(subject.value(QStringLiteral("detail")).toString().contains(QStringLiteral("quiet")));

    m_env->load();
    // After the load, the operation's explanation of the record says the same, and reads only too.
    const QMap<QString, QByteArray> loaded = TrvTest::fileDigests(m_env->data.organisationFolder());
    const QVariantMap operation = m_env->service->explainOperation(key);
    QCOMPARE(TrvTest::fileDigests(m_env->data.organisationFolder()), loaded);
    // A policy that the load left out has no record here, and the loop then checks nothing for it;
    // the match comparison below covers that case.
    for (const QVariant &record : operation.value(QStringLiteral("records")).toList()) {
        const QVariantMap map = record.toMap();
        if (map.value(QStringLiteral("id")).toString() != id)
            continue;
        QCOMPARE(map.value(QStringLiteral("verdict")).toString(), verdict);
        // Chosen means the operation picks this record, not that it will show: a missing file or
        // quiet mode still stops a chosen one. Closed, already broadcast, overridden and "never"
        // records are passed over.
        QCOMPARE(map.value(QStringLiteral("chosen")).toBool(),
                 verdict == QLatin1String("ready") || verdict == QLatin1String("counting")
                         || verdict == QLatin1String("held-back") || verdict == QLatin1String("file-missing")
                         || verdict == QLatin1String("bad-file-name") || verdict == QLatin1String("no-window"));
        if (map.value(QStringLiteral("chosen")).toBool())
            QCOMPARE(operation.value(QStringLiteral("verdict")).toString(), verdict);
    }
    // Broken, dropped, not yet due and expired policies leave nothing to match, hence "none". A
    // closed or overridden one still matches its pattern, although nothing shows.
    QCOMPARE(operation.value(QStringLiteral("match")).toString(),
             raw.isEmpty() && verdict != QLatin1String("dropped-1001") && verdict != QLatin1String("not-due")
                             && verdict != QLatin1String("expired")
                     ? QStringLiteral("wildcard")
                     : QStringLiteral("none"));

    // What then happens on a real click.
    QSignalSpy held(m_env->service->notifier(), SIGNAL(messageHeldBack(QString, QString)));
    QTest::mouseClick(m_form->button, Qt::LeftButton);
    m_env->settle();
    QCOMPARE(popups().size(), shows ? 1 : 0);
    // When a receipt is due, the wait is up to 5 seconds. Otherwise 300 ms must pass without one,
    // which keeps the many silent rows short.
    QCOMPARE(m_peer->waitForRequests("/read", 1, shows ? 5000 : 300), shows);
    if (shows)
        QVERIFY(m_peer->requests("/read").first().body.startsWith("id=" + id.toUtf8() + "&"));
    // The signal reports a message stopped by quiet mode alone; other reasons for not showing must
    // not raise it.
    QCOMPARE(held.size(), quiet ? 1 : 0);
    // First of the three operations needed, so the count has just started at 0.
    if (verdict == QLatin1String("counting"))
        QCOMPARE(m_env->counter(id).value(2), QStringLiteral("0"));
}

// Compares the sets both ways: a verdict without a passing row fails, and so does a row whose
// verdict is not listed here. A new verdict needs both. It also fails when only some of the rows
// are run.
void tst_Explain::everyVerdictReached()
{
    const QSet<QString> all{
            QStringLiteral("ready"),          QStringLiteral("counting"),        QStringLiteral("not-due"),
            QStringLiteral("expired"),        QStringLiteral("not-json"),        QStringLiteral("dropped-1001"),
            QStringLiteral("no-window"),      QStringLiteral("bad-file-name"),   QStringLiteral("file-missing"),
            QStringLiteral("counter-closed"), QStringLiteral("broadcast-shown"), QStringLiteral("describe-taken"),
            QStringLiteral("never"),          QStringLiteral("held-back")};
    QCOMPARE(m_reached, all);
}

TRV_TEST_MAIN(tst_Explain)
#include "tst_explain.moc"
