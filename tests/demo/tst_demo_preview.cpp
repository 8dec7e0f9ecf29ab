// The author's preview of the demo program: policy reports, inbox verdicts and the popup on a given file.
#include "TestEnvironment.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

namespace {

// The result of one demo run. The exit code starts at -1, which differs from the 0, 1 and 2 that
// the tests expect, so a run that was cut short cannot pass as a verdict.
struct Run
{
    int exitCode = -1;
    QString output;
};

// Starts the demo as a separate process and blocks until it ends. The exit code tells the outcomes
// apart: -1 when waitForFinished gave up (it also returns false for a process that could not
// start), -2 after a crash, otherwise the program's own code. The output is returned in all of
// these cases, so that a failed check can print it.
Run runDemo(const QStringList &arguments)
{
    QProcess process;
    // With both streams merged, an expected text is found whether the demo writes it to stdout or
    // stderr. The mode has to be set before the start.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A display of its own, so that the preview's window does not take the focus from other tests.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    // Without xvfb-run the demo runs on the current display. With it, "-a" picks a free server
    // number, so that parallel runs do not collide, and the 24-bit screen keeps the exact colours
    // that the screenshot check compares.
    if (xvfb.isEmpty())
        process.start(QStringLiteral(TRV_DEMO_PATH), arguments);
    else
        process.start(xvfb,
                      QStringList{QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1920x1080x24"),
                                  QStringLiteral(TRV_DEMO_PATH)}
                              + arguments);
    Run run;
    if (!process.waitForFinished(120000)) {
        // The second wait lets the killed process end, so the output it left can be read and no
        // running child remains when the QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        run.output = QStringLiteral("timed out: ") + QString::fromUtf8(process.readAll());
        return run;
    }
    // QProcess defines the exit code for a normal exit only, so a crash gets a value of its own.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

// Takes the policy by value, so the caller's object keeps its fields and one base policy can serve
// several rows. A window or image already in it is replaced. The last part of the default URL,
// "tip.png", is the file name that the report of the "good" row must give.
QJsonObject withWindow(QJsonObject policy, const QString &image = QStringLiteral("http://127.0.0.1:9/files/tip.png"))
{
    policy.insert(QStringLiteral("window"),
                  QJsonObject{{QStringLiteral("pushType"), QStringLiteral("login_user")},
                              {QStringLiteral("name"), QStringLiteral("Tip")},
                              {QStringLiteral("border"), false},
                              {QStringLiteral("target"), QStringLiteral("http://127.0.0.1:9/t")}});
    policy.insert(QStringLiteral("image"), image);
    return policy;
}

} // namespace

// Runs the demo's --preview mode on files written for the purpose and judges it by its exit code,
// its output and, for the popup, a screenshot. The demo is another process, so whatever a test
// wants it to see must be on disk or on the command line before runDemo is called.
class TestDemoPreview : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the class and removed with the test object. Files of different tests
    // therefore need different names, unless overwriting is intended.
    QTemporaryDir m_dir;

    // Returns the full path, or a null string if the file cannot be opened. WriteOnly truncates,
    // so each row of policyReport replaces the policy.json of the row before.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        // The bytes reach the disk when the QFile is destroyed on return, which is before the demo
        // opens the path.
        file.write(bytes);
        return path;
    }

private Q_SLOTS:
    void policyReport_data()
    {
        // Exit code 0 stands for a policy that would show, 1 for one that would not, and 2 for a
        // text that cannot be parsed. Most rows copy "good" and change a few fields, so the
        // verdict follows from that change alone.
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("expected");

        // The periods are set relative to the present, so the rows hold whenever the test runs.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 hour = 3600 * 1000;
        QJsonObject good = withWindow(TrvTest::makePolicy(
                QStringLiteral("m1"), QStringLiteral("Budget-TRVOptionDialog-QPushButton-OK"), QStringLiteral("K1")));
        // A match count of 2 lets two operations pass, so the report must name operation number 3.
        good.insert(QStringLiteral("matchCount"), 2);
        QTest::newRow("good") << json(good) << 0
                              << QStringList{QStringLiteral(
                                                     "WOULD SHOW now, login_user, image popup, at matching "
                                                     "operation number 3 of \"Budget-TRVOptionDialog-QPushButton-OK\""),
                                             QStringLiteral("form \"TRVOptionDialog\" (from the form-name table)"),
                                             QStringLiteral("file \"tip.png\" in the user folder")};

        QJsonObject expired = good;
        // JSON numbers are doubles. Millisecond times of about 1.7e12 lie far below 2^53, so they
        // are kept exactly.
        expired.insert(QStringLiteral("from"), double(now - 48 * hour));
        expired.insert(QStringLiteral("end"), double(now - 24 * hour));
        QTest::newRow("expired") << json(expired) << 1
                                 << QStringList{QStringLiteral("NOT SHOWN: expired: its period ended "),
                                                QStringLiteral("removes it at the next load")};

        // Also outside its period, but on the early side: the report must say that the policy
        // stays in the inbox, where the expired one is removed.
        QJsonObject notDue = good;
        notDue.insert(QStringLiteral("from"), double(now + 24 * hour));
        notDue.insert(QStringLiteral("end"), double(now + 48 * hour));
        QTest::newRow("not due") << json(notDue) << 1
                                 << QStringList{QStringLiteral("NOT SHOWN: not due: its period starts"),
                                                QStringLiteral("keeps it in the inbox and loads it once due")};

        QJsonObject reserved = good;
        reserved.insert(QStringLiteral("fncodeList"),
                        QJsonObject{{QStringLiteral("describe"), QStringLiteral("a-b-c-d")},
                                    {QStringLiteral("fncode"), QStringLiteral("1001")}});
        QTest::newRow("fncode 1001") << json(
                reserved) << 1 << QStringList{QStringLiteral("NOT SHOWN: fncode 1001: the library drops the policy")};

        // Written as raw text because QJsonDocument cannot produce malformed JSON. The doubled
        // comma is on the second line, which is the line the message must name.
        QTest::newRow("malformed JSON") << QByteArray("{\"id\": \"m1\",\n \"end\": 12,,}") << 2
                                        << QStringList{QStringLiteral("malformed JSON: "),
                                                       QStringLiteral("at line 2, column"),
                                                       QStringLiteral("leaves it in the inbox")};

        // This policy does not go through withWindow, and the window is removed in any case. The
        // note on the "%" wildcard must still appear, so the report explains the operation even
        // when the policy is refused.
        QJsonObject noWindow = TrvTest::makePolicy(
                QStringLiteral("m2"), QStringLiteral("%-TRVQueryForm-QComboBox-Yearly"), QStringLiteral("K2"));
        noWindow.remove(QStringLiteral("window"));
        QTest::newRow("no window") << json(noWindow) << 1
                                   << QStringList{
                                              QStringLiteral("NOT SHOWN: no window"),
                                              QStringLiteral("wildcard: matches this control in every work window")};

        // Several faults in one policy, each of which must be reported. The URL ends in a slash,
        // which leaves an empty file name, and that is the reason for not showing it.
        QJsonObject clamped = withWindow(good, QStringLiteral("http://127.0.0.1:9/files/"));
        clamped.insert(QStringLiteral("matchCount"), 2.5);
        clamped.insert(QStringLiteral("createdAt"), QStringLiteral("yesterday"));
        clamped.insert(QStringLiteral("colour"), QStringLiteral("red"));
        // value() returns a copy of the nested object, so the changed window has to be inserted
        // again.
        QJsonObject window = clamped.value(QStringLiteral("window")).toObject();
        // The capital letter matters: push types are compared by case, so this is not "broadcast".
        window.insert(QStringLiteral("pushType"), QStringLiteral("Broadcast"));
        clamped.insert(QStringLiteral("window"), window);
        QTest::newRow("clamped and ignored fields")
                << json(clamped) << 1
                << QStringList{QStringLiteral("clamped  matchCount"),
                               QStringLiteral("2.5 is not a 32-bit integer: read as 0"),
                               QStringLiteral("clamped  createdAt            is a string, not a number: read as 0"),
                               QStringLiteral("ignored  colour"),
                               QStringLiteral("\"Broadcast\" is none of broadcast, login_user, specify"),
                               QStringLiteral("NOT SHOWN: empty file name")};

        // The policy is otherwise good. It is refused because its download would take the name of
        // a file that the library keeps for itself.
        QTest::newRow("file name of a store")
                << json(withWindow(good, QStringLiteral("http://127.0.0.1:9/files/readReceiptOutbox.ini"))) << 1
                << QStringList{
                           QStringLiteral("NOT SHOWN: file name \"readReceiptOutbox.ini\" is refused (a file of the "
                                          "library")};
    }
    void policyReport()
    {
        QFETCH(QByteArray, policy);
        QFETCH(int, exitCode);
        QFETCH(QStringList, expected);
        const QString path = writeFile(QStringLiteral("policy.json"), policy);
        const Run run = runDemo({QStringLiteral("--preview"), path});
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.output));
        // The texts are looked for as parts of the output, so times and other lines of the report
        // may vary.
        for (const QString &text : expected)
            QVERIFY2(run.output.contains(text), qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(text, run.output)));
    }

    void inboxReport()
    {
        // A user folder inside its shared folder, as the library lays them out.
        const QString shared = m_dir.filePath(QStringLiteral("OperationMessage/"));
        // The join gives "OperationMessage//alice/". The file system reads the doubled slash as
        // one.
        const QString user = shared + QStringLiteral("/alice/");
        QVERIFY(QDir().mkpath(user));
        // Builds one inbox record whose id also ends its operation key and, unless a file is
        // given, names its picture: "open" gives "Budget--QPushButton-open" and "open.png".
        const auto policy = [](const QString &id, const QString &pushType, const QString &file = QString()) {
            QJsonObject p = withWindow(TrvTest::makePolicy(id, QStringLiteral("Budget--QPushButton-") + id, id));
            QJsonObject w = p.value(QStringLiteral("window")).toObject();
            w.insert(QStringLiteral("pushType"), pushType);
            p.insert(QStringLiteral("window"), w);
            p.insert(QStringLiteral("image"),
                     QStringLiteral("http://127.0.0.1:9/files/") + (file.isEmpty() ? id + QStringLiteral(".png") : file));
            return QString::fromUtf8(QJsonDocument(p).toJson(QJsonDocument::Compact)).toLocal8Bit();
        };
        {
            // The three QSettings objects write their files at the latest when this block closes,
            // so the demo finds them complete.
            QSettings inbox(user + QStringLiteral("operationMessage_VKSMSG.ini"), QSettings::IniFormat);
            inbox.setValue(QStringLiteral("a-open"), policy(QStringLiteral("open"), QStringLiteral("login_user")));
            inbox.setValue(QStringLiteral("b-closed"), policy(QStringLiteral("closed"), QStringLiteral("login_user")));
            inbox.setValue(QStringLiteral("c-shown"), policy(QStringLiteral("shown"), QStringLiteral("broadcast")));
            inbox.setValue(QStringLiteral("d-broken"), QByteArray("{not json"));
            // Once the folder and the query are taken off, this URL also ends in "open.png", so
            // the record shares its file with a-open.
            inbox.setValue(QStringLiteral("e-shared"),
                           policy(QStringLiteral("shared"), QStringLiteral("login_user"),
                                  QStringLiteral("other/open.png?v=2")));
            QSettings counters(user + QStringLiteral("operationMessage.ini"), QSettings::IniFormat);
            // The items are the end of the period, the match count, the operations counted and the
            // file. The count 0 has reached the limit 0, so this message counts as already shown.
            counters.setValue(QStringLiteral("closed"),
                              QStringList{QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0"),
                                          QStringLiteral("closed.png")});
            QSettings broadcasts(shared + QStringLiteral("deviceMessage.ini"), QSettings::IniFormat);
            // The device's list is keyed by the message hash and lies in the shared folder, beside
            // the user's folder and not in it.
            broadcasts.setValue(QStringLiteral("hash-shown"), QStringLiteral("1"));
        }
        // An empty file is enough here, since the report is only asked whether the file exists.
        QFile(user + QStringLiteral("open.png")).open(QIODevice::WriteOnly);

        const Run run = runDemo({QStringLiteral("--preview"), user});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        // The texts run across line breaks, which ties each verdict to the record it belongs to.
        // Only a-open and e-shared would show, hence 2 of 5.
        const QStringList expected{
                QStringLiteral("[a-open] id \"open\" describe \"Budget--QPushButton-open\"\n  WOULD SHOW at matching "
                               "operation number 1"),
                QStringLiteral("[b-closed] id \"closed\" describe \"Budget--QPushButton-closed\"\n  NOT SHOWN: counter "
                               "closed: already shown to this user"),
                QStringLiteral("[c-shown] id \"shown\" describe \"Budget--QPushButton-shown\"\n  NOT SHOWN: broadcast "
                               "already shown on this device"),
                QStringLiteral("[d-broken] id \"\" describe \"\"\n  NOT SHOWN: malformed JSON"),
                QStringLiteral("next load)\n  shares its file \"open.png\" with [e-shared]: one download "
                               "serves all; the first popup to close deletes it"),
                QStringLiteral(
                        "[e-shared] id \"shared\" describe \"Budget--QPushButton-shared\"\n  WOULD SHOW at "
                        "matching operation number 1 (its counter is created at the next load)\n  shares its file "
                        "\"open.png\" with [a-open]"),
                QStringLiteral("2 of 5 policies would show.")};
        for (const QString &text : expected)
            QVERIFY2(run.output.contains(text), qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(text, run.output)));
        QVERIFY2(!run.output.contains(QStringLiteral("open.png\" is not in the user folder")), qPrintable(run.output));
    }

    void popupOnGivenFile()
    {
        // The odd size and colour are unlikely to come from anything but this picture, and PNG
        // keeps both without loss.
        QImage picture(784, 430, QImage::Format_RGB32);
        picture.fill(QColor(10, 200, 30));
        const QString image = m_dir.filePath(QStringLiteral("author.png"));
        QVERIFY(picture.save(image, "PNG"));
        const QString policy = writeFile(
                QStringLiteral("popup.json"),
                json(withWindow(TrvTest::makePolicy(QStringLiteral("p1"), QStringLiteral("a-b-c-d"), QStringLiteral("K")))));
        const QString shot = m_dir.filePath(QStringLiteral("shot.png"));
        // The --file argument supplies the picture from disk in place of the policy's URL. The
        // screenshot and the data folder go into m_dir too.
        const Run run = runDemo({QStringLiteral("--preview"), policy, QStringLiteral("--file"), image,
                                 QStringLiteral("--screenshot"), shot, QStringLiteral("--data"),
                                 m_dir.filePath(QStringLiteral("data"))});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QVERIFY2(run.output.contains(QStringLiteral("showing the TRVOperationGraphPopup")), qPrintable(run.output));
        const QImage saved(shot);
        // The size must match to the pixel, so the popup may neither scale the picture nor add a
        // frame. The pixel checked next is the centre, 784 / 2 by 430 / 2.
        QCOMPARE(saved.size(), QSize(784, 430));
        // The author's picture fills the popup.
        QCOMPARE(QColor(saved.pixel(392, 215)), QColor(10, 200, 30));
    }
};

TRV_TEST_MAIN(TestDemoPreview)
#include "tst_demo_preview.moc"
