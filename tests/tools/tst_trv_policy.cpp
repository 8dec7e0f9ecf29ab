// trv-policy, run as authors and their pipelines run it: headless checks of a policy, an inbox
// or a user folder (the library's own verdicts, the exit codes, the JSON document), a user
// folder left as it was, and the real popup on the author's picture.
#include "TestEnvironment.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

namespace {

// What one run of the tool leaves behind. The checks read it as data, so a run that hung or
// crashed fails through its exit code, not by an exception or a null.
struct Run
{
    // Stays -1 when the tool did not finish in time. runTool stores -2 for a crash, so neither can
    // pass for the 0, 1 or 2 that the tests expect.
    int exitCode = -1;
    // Standard output alone, empty for a run that was killed. The tests print it when a check
    // fails.
    QByteArray output;
};

//! \a headless: without a display, as in a pipeline.
Run runTool(const QStringList &arguments, bool headless = true)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (headless) {
        // The platform variable goes together with the two display variables: an inherited choice
        // such as "offscreen" would let a check that needs a screen pass here and fail in a real
        // pipeline.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }
    process.setProcessEnvironment(environment);
    // Keeps standard error out of the captured output. A Qt warning mixed into it would break the
    // parsing of the JSON document.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(TRV_POLICY_PATH), arguments);
    Run run;
    // Also answers false at once when the program cannot be started, so a missing tool ends here
    // as well, with -1 and no output.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process to be gone, since a QProcess must not be destroyed while
        // its process is still running.
        process.waitForFinished();
        return run;
    }
    // exitCode() means something only after a normal exit, hence the separate value for a crash.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.output = process.readAllStandardOutput();
    return run;
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

// Builds on the shared test policy and gives it a describe of its own, so policy("open") answers
// to "Budget--QPushButton-open". Without an image argument the picture is named after the id: "m1"
// gives "m1.png", the file name that the "good" row expects to read back.
QJsonObject policy(const QString &id, const QString &pushType = QStringLiteral("login_user"),
                   const QString &image = QString())
{
    QJsonObject p = TrvTest::makePolicy(
            id, QStringLiteral("Budget--QPushButton-") + id, id,
            image.isEmpty() ? QStringLiteral("http://127.0.0.1:9/files/") + id + QStringLiteral(".png") : image);
    // toObject() answers a copy, so the changed window has to be put back below. Without that the
    // push type would be lost silently.
    QJsonObject window = p.value(QStringLiteral("window")).toObject();
    window.insert(QStringLiteral("pushType"), pushType);
    p.insert(QStringLiteral("window"), window);
    return p;
}

} // namespace

// The tests share one temporary directory, removed with the object. They keep apart by using
// different file names in it, and a new test has to do the same.
class TestTrvPolicy : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Answers the full path, or an empty string when the file cannot be opened. Opening for
    // writing truncates, so checkPolicy can use one name for all its rows, and the file is closed
    // on return, before the tool is started on it.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(bytes);
        return path;
    }

private Q_SLOTS:
    // Each row gives the policy's bytes, the exit code and fragments that must all appear in the
    // output. The codes differ by cause: 0 when the policy can show, 1 when it is readable but
    // cannot show, 2 when it cannot be read as JSON.
    void checkPolicy_data()
    {
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("expected");

        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // 24 * 3600 * 1000 is 86400000 and still fits an int, and the qint64 keeps the sums with
        // the current time wide. Periods a whole day away do not depend on how long the rows take
        // to run.
        const qint64 day = 24 * 3600 * 1000;
        QJsonObject good = policy(QStringLiteral("m1"));
        // Two matching operations are only counted and the third one shows the policy, which is
        // the "number 3" in the expected text.
        good.insert(QStringLiteral("matchCount"), 2);
        QTest::newRow("good") << json(good) << 0
                              << QStringList{
                                         QStringLiteral("counting: Shown at the matching operation number 3 from now"),
                                         QStringLiteral("image: read, its file is \"m1.png\" in the user folder"),
                                         QStringLiteral("1 of 1 policies can show.")};

        QJsonObject expired = good;
        // JSON numbers are doubles. A time in milliseconds is far below 2^53, so the conversion
        // loses nothing.
        expired.insert(QStringLiteral("from"), double(now - 2 * day));
        expired.insert(QStringLiteral("end"), double(now - day));
        QTest::newRow("expired") << json(expired) << 1 << QStringList{QStringLiteral("expired: Its period ended ")};

        QTest::newRow("malformed JSON") << QByteArray("{\"id\": \"m1\",\n \"end\": 12,,}") << 2
                                        << QStringList{QStringLiteral("is not valid JSON"),
                                                       QStringLiteral("at line 2, column")};

        // Notes about fields do not block a policy: four of them are wrong and the exit code is
        // still 0. Because 2.5 is read as 0, the count of two from "good" no longer applies and
        // the very next matching operation shows it.
        QJsonObject mistyped = good;
        mistyped.insert(QStringLiteral("matchCount"), 2.5);
        mistyped.insert(QStringLiteral("colour"), QStringLiteral("red"));
        QJsonObject window = mistyped.value(QStringLiteral("window")).toObject();
        window.insert(QStringLiteral("pushType"), QStringLiteral("Broadcast"));
        window.insert(QStringLiteral("border"), QStringLiteral("no"));
        mistyped.insert(QStringLiteral("window"), window);
        QTest::newRow("mistyped and unknown fields")
                << json(mistyped) << 0
                << QStringList{QStringLiteral("matchCount: clamped, 2.5 is not a whole number: read as 0"),
                               QStringLiteral("colour: ignored, not a field the library reads"),
                               QStringLiteral("window.pushType: ignored, \"Broadcast\" is none of broadcast"),
                               QStringLiteral("window.border: clamped, is a string, not a boolean"),
                               QStringLiteral("ready: The next matching operation shows it.")};

        QJsonObject described = good;
        // Nested objects are copies, so the window is taken out, changed and inserted again, as in
        // policy().
        QJsonObject describedWindow = described.value(QStringLiteral("window")).toObject();
        describedWindow.insert(QStringLiteral("alt"), QStringLiteral("A ruler across a plan"));
        described.insert(QStringLiteral("window"), describedWindow);
        QTest::newRow("alternative text")
                << json(described) << 0 << QStringList{QStringLiteral("window.alt: read, \"A ruler across a plan\"")};

        // The file name comes from the end of the image address. Here it equals the name of a file
        // the library keeps for itself, so a readable policy is refused with 1.
        QTest::newRow("file name of a store")
                << json(policy(QStringLiteral("m2"), QStringLiteral("login_user"),
                               QStringLiteral("http://127.0.0.1:9/files/readReceiptOutbox.ini")))
                << 1
                << QStringList{QStringLiteral(
                           "bad-file-name: Its file name \"readReceiptOutbox.ini\" is a file of the library")};
    }
    void checkPolicy()
    {
        QFETCH(QByteArray, policy);
        QFETCH(int, exitCode);
        QFETCH(QStringList, expected);
        const QString path = writeFile(QStringLiteral("policy.json"), policy);
        const Run run = runTool({QStringLiteral("check"), path});
        // The exit code is compared inside QVERIFY2 so that a failure prints the tool's whole
        // output, which tells more than two numbers.
        QVERIFY2(run.exitCode == exitCode, run.output.constData());
        for (const QString &text : expected)
            QVERIFY2(QString::fromUtf8(run.output).contains(text),
                     qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(text, QString::fromUtf8(run.output))));
    }

    // Puts five policies into one inbox, one for each verdict under test. The keys begin with a to
    // e because the settings file lists its keys sorted, and the check by position further down
    // relies on that order.
    void checkUserFolderAsJson()
    {
        // A user folder inside its shared folder, as the library lays them out.
        const QString shared = m_dir.filePath(QStringLiteral("OperationMessage/"));
        const QString user = shared + QStringLiteral("/alice/");
        QVERIFY(QDir().mkpath(user));
        const auto stored = [](const QJsonObject &p) {
            return QString::fromUtf8(QJsonDocument(p).toJson(QJsonDocument::Compact)).toLocal8Bit();
        };
        {
            // The settings objects live in a block of their own: their destructors write the
            // files, which must be complete before the digests are taken and the tool reads them.
            QSettings inbox(user + QStringLiteral("operationMessage_VKSMSG.ini"), QSettings::IniFormat);
            inbox.setValue(QStringLiteral("a-open"), stored(policy(QStringLiteral("open"))));
            inbox.setValue(QStringLiteral("b-closed"), stored(policy(QStringLiteral("closed"))));
            inbox.setValue(QStringLiteral("c-shown"), stored(policy(QStringLiteral("shown"), QStringLiteral("broadcast"))));
            inbox.setValue(QStringLiteral("d-broken"), QByteArray("{not json"));
            QJsonObject dropped = policy(QStringLiteral("dropped"));
            // Replaces the whole list of the policy. The code given here comes back twice, in the
            // verdict "dropped-1001" and in the entry's own fncode.
            dropped.insert(QStringLiteral("fncodeList"),
                           QJsonObject{{QStringLiteral("describe"), QStringLiteral("Budget--QPushButton-dropped")},
                                       {QStringLiteral("fncode"), QStringLiteral("1001")}});
            inbox.setValue(QStringLiteral("e-dropped"), stored(dropped));
            QSettings counters(user + QStringLiteral("operationMessage.ini"), QSettings::IniFormat);
            // Counters are stored under the policy's id, "closed", and not under its inbox key,
            // "b-closed".
            counters.setValue(QStringLiteral("closed"),
                              QStringList{QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0"),
                                          QStringLiteral("closed.png")});
            QSettings broadcasts(shared + QStringLiteral("deviceMessage.ini"), QSettings::IniFormat);
            // This list lies in the shared folder, not in the user's. The entry is what turns
            // c-shown into "broadcast-shown"; the run with another shared folder proves it.
            broadcasts.setValue(QStringLiteral("hash-shown"), QStringLiteral("1"));
        }
        // The three policies that get past parsing and dropping have their pictures in place, so a
        // missing file cannot be what decides their verdicts.
        for (const char *name : {"open.png", "closed.png", "shown.png"}) {
            QImage picture(16, 16, QImage::Format_RGB32);
            picture.fill(Qt::darkCyan);
            QVERIFY(picture.save(user + QLatin1String(name), "PNG"));
        }
        // Covers the shared folder and the user folder inside it. It is compared at the end, after
        // three runs of the tool over these files.
        const QMap<QString, QByteArray> before =
                TrvTest::fileDigests(m_dir.filePath(QStringLiteral("OperationMessage")));

        const Run run = runTool({QStringLiteral("check"), user, QStringLiteral("--json")});
        // One ready entry does not carry the folder: a-open could show, yet with four others
        // blocked the run answers 1 and the document's canShow is false.
        QCOMPARE(run.exitCode, 1);
        QJsonParseError error;
        const QJsonObject document = QJsonDocument::fromJson(run.output, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, run.output.constData());
        QCOMPARE(document.value(QStringLiteral("tool")).toString(), QStringLiteral("trv-policy"));
        QCOMPARE(document.value(QStringLiteral("format")).toInt(), 1);
        QCOMPARE(document.value(QStringLiteral("kind")).toString(), QStringLiteral("folder"));
        QCOMPARE(document.value(QStringLiteral("library")).toString(), QStringLiteral(TRV_PROJECT_VERSION));
        QCOMPARE(document.value(QStringLiteral("canShow")).toBool(), false);
        QMap<QString, QString> verdicts;
        for (const QJsonValue &value : document.value(QStringLiteral("entries")).toArray()) {
            const QJsonObject entry = value.toObject();
            // Collected by key, so the comparison below fails for a missing entry, a surplus one
            // or a wrong verdict, whatever the order.
            verdicts.insert(entry.value(QStringLiteral("key")).toString(),
                            entry.value(QStringLiteral("verdict")).toString());
            QVERIFY(entry.value(QStringLiteral("notes")).isArray());
            QCOMPARE(entry.value(QStringLiteral("canShow")).toBool(),
                     entry.value(QStringLiteral("verdict")).toString() == QLatin1String("ready"));
            // A dropped policy is named as it names itself, so that its author can tell which it is.
            if (entry.value(QStringLiteral("key")) == QLatin1String("e-dropped")) {
                QCOMPARE(entry.value(QStringLiteral("id")).toString(), QStringLiteral("dropped"));
                QCOMPARE(entry.value(QStringLiteral("fncode")).toString(), QStringLiteral("1001"));
                QCOMPARE(entry.value(QStringLiteral("describe")).toString(), QStringLiteral("Budget--QPushButton-dropped"));
            }
        }
        const QMap<QString, QString> expected{{QStringLiteral("a-open"), QStringLiteral("ready")},
                                              {QStringLiteral("b-closed"), QStringLiteral("counter-closed")},
                                              {QStringLiteral("c-shown"), QStringLiteral("broadcast-shown")},
                                              {QStringLiteral("d-broken"), QStringLiteral("not-json")},
                                              {QStringLiteral("e-dropped"), QStringLiteral("dropped-1001")}};
        QVERIFY2(verdicts == expected, run.output.constData());

        // Another device's broadcast list, named with --shared: the broadcast shows there.
        const QString otherDevice = m_dir.filePath(QStringLiteral("other-device"));
        // The folder is left empty. With no broadcast list in it, nothing says that the broadcast
        // was shown already.
        QVERIFY(QDir().mkpath(otherDevice));
        const Run elsewhere = runTool(
                {QStringLiteral("check"), user, QStringLiteral("--json"), QStringLiteral("--shared"), otherDevice});
        const QJsonArray entries =
                QJsonDocument::fromJson(elsewhere.output).object().value(QStringLiteral("entries")).toArray();
        QCOMPARE(entries.size(), 5);
        // Position 2 is c-shown, third in the sorted keys. Its verdict changes from
        // "broadcast-shown" to "ready" though the inbox is the same.
        QCOMPARE(entries.at(2).toObject().value(QStringLiteral("verdict")).toString(), QStringLiteral("ready"));

        // The inbox file alone, its counters beside it.
        const Run inboxOnly = runTool({QStringLiteral("check"), user + QStringLiteral("operationMessage_VKSMSG.ini")});
        QCOMPARE(inboxOnly.exitCode, 1);
        QVERIFY2(inboxOnly.output.contains("[b-closed] id \"closed\"") && inboxOnly.output.contains("counter-closed: "),
                 inboxOnly.output.constData());

        QCOMPARE(TrvTest::fileDigests(m_dir.filePath(QStringLiteral("OperationMessage"))), before);
        // A folder that does not exist answers 2, like malformed JSON: there was nothing to judge.
        QCOMPARE(runTool({QStringLiteral("check"), m_dir.filePath(QStringLiteral("missing-folder/"))}).exitCode, 2);
    }

    // Runs with the inherited environment, since the popup needs a platform to draw on. The tool
    // has to end by itself once the screenshot is taken; otherwise runTool kills it after a minute
    // and the exit code is -1.
    void showOnGivenFile()
    {
        QImage picture(784, 430, QImage::Format_RGB32);
        // One flat colour stored as PNG, which is lossless, so the screenshot can be compared
        // exactly.
        picture.fill(QColor(10, 200, 30));
        const QString image = m_dir.filePath(QStringLiteral("author.png"));
        QVERIFY(picture.save(image, "PNG"));
        // The policy names a picture "p1.png" of its own; --file puts the local one in its place.
        const QString policyPath = writeFile(QStringLiteral("popup.json"), json(policy(QStringLiteral("p1"))));
        const QString shot = m_dir.filePath(QStringLiteral("shot.png"));
        const Run run = runTool({QStringLiteral("show"), policyPath, QStringLiteral("--file"), image,
                                 QStringLiteral("--screenshot"), shot},
                                false);
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QVERIFY2(run.output.contains("showing the TRVOperationGraphPopup"), run.output.constData());
        // A screenshot that was not written loads as a null image of size 0 x 0, so the size is
        // checked before a pixel is read. The pixel at 392, 215 is the centre: 784 / 2 and 430 /
        // 2.
        const QImage saved(shot);
        QCOMPARE(saved.size(), QSize(784, 430));
        // The author's picture fills the popup.
        QCOMPARE(QColor(saved.pixel(392, 215)), QColor(10, 200, 30));

        // The same command with a valid picture but no window in the policy: the refusal can come
        // only from the policy, and it answers 1 with the verdict's name.
        QJsonObject noWindow = policy(QStringLiteral("p2"));
        noWindow.remove(QStringLiteral("window"));
        const Run refused = runTool({QStringLiteral("show"), writeFile(QStringLiteral("nowindow.json"), json(noWindow)),
                                     QStringLiteral("--file"), image},
                                    false);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.output.contains("no-window"), refused.output.constData());
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included after it, or the link fails.
TRV_TEST_MAIN(TestTrvPolicy)
#include "tst_trv_policy.moc"
