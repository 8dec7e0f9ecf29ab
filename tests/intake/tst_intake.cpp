// Message intake against real INI files in a temporary data location and a real
// HTTP peer on 127.0.0.1: the policy inbox, records and the fncode table, display
// counters and the prefetch of message files.
#include "OperationServerConfig.h"
#include "TRVFileDownloader.h"
#include "TRVOperationMessageService.h"

#include "ChildHost.h"
#include "HttpPeer.h"
#include "MessageCapture.h"
#include "RefusedPort.h"
#include "TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtNetwork/QNetworkAccessManager>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// An hour in milliseconds, the unit of now() and of the times in a policy. It is wide enough that
// the seconds between building a data row and running its test do not move a policy over its from
// or end.
const qint64 kHour = 3600 * 1000;
const QString kFrom = QStringLiteral("from");
const QString kEnd = QStringLiteral("end");
#ifdef Q_OS_WIN
// The raw line end of the INI files on this platform. It is needed only where a test reads the
// store's bytes itself instead of going through QSettings, as countersCreatedOnce does.
const QByteArray iniLineEnd("\r\n");
#else
const QByteArray iniLineEnd("\n");
#endif

// Milliseconds since the epoch, directly comparable with a policy's from and end. Those are stored
// as JSON numbers, which are doubles: a present-day value of about 1.7e12 lies far below 2^53, so
// converting it to double and back loses nothing.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Gives the one-line JSON text without spaces. QJsonObject keeps its keys sorted, so equal objects
// give equal bytes; loadLogAsLineByLine relies on that when it predicts what the service logs.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Opens the inbox anew on each call, so the result shows the store as it stands after the last
// load. The keys are the names of the entries, such as "p1", and not the ids inside the policies.
QStringList inboxKeys(const TrvTest::DataLocation &data)
{
    return QSettings(data.inboxPath(), QSettings::IniFormat).allKeys();
}

// One counter entry as its list of fields: 0 is the policy's end, 1 its matchCount, 2 the display
// count that starts at -1, 3 the message file's name. An unknown id gives an empty list, on which
// value(2) yields an empty string rather than reading out of range.
QStringList counterEntry(const TrvTest::DataLocation &data, const QString &id)
{
    return QSettings(data.countersPath(), QSettings::IniFormat).value(id).toStringList();
}

//! A due policy whose image lies on \a peer under \a path.
QJsonObject imagePolicy(const QString &id, const HttpPeer &peer, const QString &path)
{
    // Both halves of the fncode binding are built from the id, so policies with different ids in
    // one test do not overwrite each other's table entry: "m1" gives the describe
    // "W-F-QPushButton-m1" and the fncode "F-m1".
    return TrvTest::makePolicy(id, QStringLiteral("W-F-QPushButton-") + id, QStringLiteral("F-") + id, peer.url(path));
}

// The content type is image/png whatever the status, so the HTML bodies of the 404 and 500 rows
// arrive labelled as pictures too, and the status has to be what rejects them. Callers that need a
// delay or a stall set it on the returned value.
HttpPeer::Reply reply(int status, const QByteArray &body = QByteArray())
{
    HttpPeer::Reply r;
    r.status = status;
    r.body = body;
    r.contentType = "image/png";
    return r;
}

// The location goes into the header as given, so a caller can pass a bare path such as
// "/moved/one.png" as well as a full address. The status is 302 unless the caller changes it, as
// redirectHops does with 307.
HttpPeer::Reply redirect(const QByteArray &location)
{
    HttpPeer::Reply r = reply(302);
    r.headers.append({QByteArray("Location"), location});
    return r;
}

//! Files of \a folder other than the stores, so that leftovers of a failed write show.
QStringList messageFiles(const QString &folder)
{
    // QDir::Hidden is part of the filter because a temporary file may begin with a dot, and it
    // would otherwise go unnoticed as a leftover.
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    // The test is for ".ini" anywhere in the name, so companions of a store such as a lock file
    // "x.ini.lock" are left out as well. It is case-sensitive: a file written as
    // "OperationMessage.INI" stays in the result and makes a comparison fail.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const QString &f) { return f.contains(QLatin1String(".ini")); }),
                files.end());
    return files;
}

/*!
 * Makes a folder unwritable for the life of the object. Permissions do not stop
 * root, so there the immutable flag is set as well where the file system has it.
 */
class ReadOnlyFolder
{
public:
    // The permissions are read before they are changed, so the destructor can put them back. Read
    // and execute stay set for the owner, because messageFiles still has to list the folder while
    // it is locked. The path must end in a slash, as effective() appends a file name to it
    // directly.
    explicit ReadOnlyFolder(const QString &path)
        : m_path(path)
        , m_permissions(QFile::permissions(path))
    {
        QFile::setPermissions(
                path, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
#ifdef Q_OS_LINUX
        // Set after the permissions: once a folder is immutable, its mode can no longer be
        // changed.
        setImmutable(true);
#endif
    }
    // Undoes the constructor in reverse order. The immutable flag has to go first, as
    // setPermissions would fail on a folder that still carries it, and the temporary folder could
    // then not be removed.
    ~ReadOnlyFolder()
    {
#ifdef Q_OS_LINUX
        setImmutable(false);
#endif
        QFile::setPermissions(m_path, m_permissions);
    }

    // Finds out by trying to create a file, since neither the permission bits nor the flag are
    // certain to work on a given system or file system. A probe that does get created is removed
    // at once, so it does not show up in messageFiles. The caller skips its test on false.
    bool effective() const
    {
        QFile probe(m_path + QStringLiteral("probe"));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.remove();
        return false;
    }

private:
#ifdef Q_OS_LINUX
    // Returns at once for an ordinary user, whom the permissions already stop and who may not set
    // the flag anyway. Errors are not reported from here; effective() tells whether the folder
    // really refuses writes.
    void setImmutable(bool on)
    {
        if (geteuid() != 0)
            return;
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return;
        int flags = 0;
        // The flags are read first and written back with a single bit changed, so other attributes
        // of the folder survive. A file system without such flags fails the first call and nothing
        // is written.
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }
#endif
    // The folder with its trailing slash; effective() forms the probe's name by appending to it.
    QString m_path;
    // The mode found at construction, which the destructor restores.
    QFileDevice::Permissions m_permissions;
};

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase first, and calls a test once
// per row of its _data function. A typical test writes policies into the inbox of its own
// DataLocation, creates a service, gives it a user context, calls loadMessages and then compares
// the records, the inbox, the counters and the files on disk. The context has to come before the
// load, which does nothing without one. Since each test has its own data location, the tests share
// nothing but m_config and can run singly.
class tst_Intake : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    // Inbox
    void timing_data();
    void timing();
    void inboxWindow_data();
    void inboxWindow();
    void futurePolicyLoadsOnceDue();

    // Records and the fncode table
    void recordFields();
    void fncodeBinding();
    void fileNames_data();
    void fileNames();
    void pushType_data();
    void pushType();
    void mistypedValues_data();
    void mistypedValues();
    void fncodeTableKeptAcrossLoads();

    // Display counters
    void countersCreatedOnce();
    void earlierCounterEntriesRead();

    // Prefetch
    void presentFileBoundWithoutRequest();
    void sharedFileNameOneDownload();
    void reloadDuringDownloadStartsNone();
    void accountSwitchDuringDownload();
    void failedDownloadWritesNothing_data();
    void failedDownloadWritesNothing();
    void redirectFollowed();
    void redirectRule_data();
    void redirectRule();
    void redirectHops_data();
    void redirectHops();
    void notDownloaded_data();
    void notDownloaded();
    void readOnlyUserFolderLeavesNoFile();
    void downloaderRefuses_data();
    void downloaderRefuses();
    void serviceGoneDuringDownload();

    // Bounds of what one context and one load take
    void accountNames_data();
    void accountNames();
    void inboxBound_data();
    void inboxBound();

    // In a host process of its own
    void logLinePerPolicy();
    void loadLogAsLineByLine_data();
    void loadLogAsLineByLine();
    void messageDisable_data();
    void messageDisable();

private:
    // Filled once by initTestCase and then only read, by the services that live in this process.
    // Tests that need other settings write a configuration for a child host instead of changing
    // this one.
    OperationServerConfig m_config;
};

// A failed check here keeps Qt Test from running the other slots. That is wanted, because with
// MessageDisable on, loads would do nothing and tests that expect an unchanged inbox would pass
// for the wrong reason. LogEnable has to be on for loadLogAsLineByLine, which reads the log of a
// service in this process.
void tst_Intake::initTestCase()
{
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                    {{QStringLiteral("LogEnable"), QStringLiteral("1")}});
    QVERIFY(m_config.logEnable());
    QVERIFY(!m_config.messageDisable());
}

// Both ends of the period belong to it: 1000 and 2000 are due, 999 is early and 2001 is expired.
// The enum travels as int, so that the column needs no metatype of its own.
void tst_Intake::timing_data()
{
    QTest::addColumn<qint64>("now");
    QTest::addColumn<int>("expected");
    using T = OperationMessage::Timing;
    // The period 1000..2000.
    QTest::newRow("before from") << qint64(999) << int(T::Early);
    QTest::newRow("at from") << qint64(1000) << int(T::Due);
    QTest::newRow("just after from") << qint64(1001) << int(T::Due);
    QTest::newRow("inside") << qint64(1500) << int(T::Due);
    QTest::newRow("just before end") << qint64(1999) << int(T::Due);
    QTest::newRow("at end") << qint64(2000) << int(T::Due);
    QTest::newRow("after end") << qint64(2001) << int(T::Expired);
}

// The fetched "now" hides the helper of the same name, so the rows work with fixed numbers and no
// clock. In the reversed period below, 1500 lies before the from of 1800, which alone would mean
// Early; it also lies after the end of 1200, and that decides.
void tst_Intake::timing()
{
    QFETCH(qint64, now);
    QFETCH(int, expected);
    QCOMPARE(int(OperationMessage::timingAt(now, 1000, 2000)), expected);
    // An end before its from has passed whatever the from says.
    QCOMPARE(OperationMessage::timingAt(1500, 1800, 1200), OperationMessage::Timing::Expired);
}

// "kept" says whether the entry is still in the inbox after a load, "loaded" whether it became a
// record. Three combinations occur: due entries are kept and loaded; early ones and texts that do
// not parse are kept but not loaded; expired ones, and JSON without a usable end, are removed. No
// row loads a policy and removes it.
void tst_Intake::inboxWindow_data()
{
    QTest::addColumn<QByteArray>("value"); // the policy text as the host writes it
    QTest::addColumn<bool>("kept");
    QTest::addColumn<bool>("loaded");

    // Undefined stands for "leave the key out". Both keys are removed first, because makePolicy
    // supplies a period of its own that would otherwise show through in the rows "no end" and "no
    // from".
    const auto policy = [](const QJsonValue &from, const QJsonValue &end) {
        QJsonObject p = TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("a-b-c-d"), QStringLiteral("F1"));
        p.remove(kFrom);
        p.remove(kEnd);
        if (!from.isUndefined())
            p.insert(kFrom, from);
        if (!end.isUndefined())
            p.insert(kEnd, end);
        return compact(p);
    };
    // One reading of the clock serves all rows, so the offsets between from and end are exact. The
    // row ending at t - 1 has expired by the time its test runs, however fast that is.
    const double t = double(now());
    const QJsonValue none(QJsonValue::Undefined);

    QTest::newRow("due") << policy(t - kHour, t + kHour) << true << true;
    QTest::newRow("expired") << policy(t - 2 * kHour, t - 1) << false << false;
    QTest::newRow("expired long ago") << policy(1000.0, 2000.0) << false << false;
    QTest::newRow("not yet due") << policy(t + kHour, t + 2 * kHour) << true << false;
    QTest::newRow("no end") << policy(t - kHour, none) << false << false;
    QTest::newRow("no from") << policy(none, t + kHour) << true << true;
    // Format 'f' with no decimals writes all digits; the default format would give something like
    // "1.7e+12". The text is thus a correct future time, and the entry goes only because a string
    // is not accepted as a number, which leaves the policy without a usable end.
    QTest::newRow("end as a string") << policy(t - kHour, QString::number(t + kHour, 'f', 0)) << false << false;
    // Numbers outside qint64 are pulled to its nearest limit. An end of 1e300 becomes the largest
    // qint64 and is never reached, so the policy is due. In the next row from lands on that limit
    // too, which makes the policy early for good; in the one after, both land on the smallest
    // value and it has expired.
    QTest::newRow("end beyond qint64") << policy(t - kHour, 1e300) << true << true;
    QTest::newRow("from beyond qint64") << policy(1e300, 1e301) << true << false;
    QTest::newRow("end below qint64") << policy(-1e300, -1e299) << false << false;
    // A text that cannot be parsed stays in the inbox untouched, whereas the array and the empty
    // object further down parse well and are removed. The number 1e400 has valid syntax but no
    // double can hold it, and its entry is treated like the broken text.
    QTest::newRow("not JSON") << QByteArray("{\"id\": \"m1\", ") << true << false;
    QTest::newRow("number beyond double") << QByteArray("{\"id\":\"m1\",\"end\":1e400}") << true << false;
    QTest::newRow("array") << QByteArray("[1, 2, 3]") << false << false;
    QTest::newRow("empty object") << QByteArray("{}") << false << false;
}

// Writes the row's text as entry "p1" beside a due entry "p2", loads once and checks both: "p2"
// must be kept and loaded in each row, whatever happens to "p1".
void tst_Intake::inboxWindow()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, kept);
    QFETCH(bool, loaded);

    TrvTest::DataLocation data;
    // The row holds UTF-8, while the inbox holds policy texts in the local 8-bit encoding; the
    // same conversion is applied again below to compare what was kept.
    data.addRawPolicy(QStringLiteral("p1"), QString::fromUtf8(value).toLocal8Bit());
    // A due neighbour shows that one entry's fate does not touch another's.
    data.addPolicy(QStringLiteral("p2"),
                   TrvTest::makePolicy(QStringLiteral("m2"), QStringLiteral("x-y-z-w"), QStringLiteral("F2")));

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();

    QCOMPARE(inboxKeys(data).contains(QStringLiteral("p1")), kept);
    QVERIFY(inboxKeys(data).contains(QStringLiteral("p2")));
    QStringList ids;
    for (const OperationMessage &m : service.loadedMessages())
        ids << m.id;
    // Records come in the order of the inbox keys, so "m1" from "p1" stands before "m2" from "p2"
    // when both load.
    QCOMPARE(ids, loaded ? QStringList({QStringLiteral("m1"), QStringLiteral("m2")}) : QStringList{QStringLiteral("m2")});
    if (kept) {
        // What stays is the host's entry as it was.
        QCOMPARE(QSettings(data.inboxPath(), QSettings::IniFormat).value(QStringLiteral("p1")).toByteArray(),
                 QString::fromUtf8(value).toLocal8Bit());
    }
}

// An early policy must leave no trace but its inbox entry: no record and no counter entry. Once
// its from has passed, a later load of the same service picks it up, and its counter is created
// then.
void tst_Intake::futurePolicyLoadsOnceDue()
{
    TrvTest::DataLocation data;
    QJsonObject policy = TrvTest::makePolicy(QStringLiteral("soon"), QStringLiteral("a-b-c-d"), QStringLiteral("F1"));
    // The 1500 ms must outlast the setup and the first load, which has to find the policy early,
    // and must stay well below the 10 seconds that the polling further down allows.
    policy[kFrom] = double(now() + 1500);
    data.addPolicy(QStringLiteral("p1"), policy);

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QVERIFY(service.loadedMessages().isEmpty());
    QVERIFY(!QSettings(data.countersPath(), QSettings::IniFormat).contains(QStringLiteral("soon")));
    QCOMPARE(inboxKeys(data), QStringList{QStringLiteral("p1")});

    // The comma expression loads again at each poll and then looks at the result. Polling the size
    // alone would wait in vain, as this service is not expected to reload by itself here.
    QTRY_VERIFY_WITH_TIMEOUT((service.loadMessages(), service.loadedMessages().size() == 1), 10000);
    QCOMPARE(service.loadedMessages().constFirst().id, QStringLiteral("soon"));
    QCOMPARE(inboxKeys(data), QStringList{QStringLiteral("p1")});
    QCOMPARE(counterEntry(data, QStringLiteral("soon")).value(2), QStringLiteral("-1"));
}

// Fills each field with a value different from its default, so that a field that is not read, or
// is read from the wrong key, shows. The addresses lie under example.invalid, a reserved name that
// does not resolve, so no file can arrive and both local paths have to be empty.
void tst_Intake::recordFields()
{
    TrvTest::DataLocation data;
    const QJsonObject policy{
            {QStringLiteral("id"), QStringLiteral("m1")},
            {QStringLiteral("messageHash"), QStringLiteral("h1")},
            {QStringLiteral("matchCount"), 3},
            {kFrom, 1000.0},
            {kEnd, double(now() + kHour)},
            {QStringLiteral("createdAt"), 1234567890123.0},
            {QStringLiteral("fncodeList"),
             QJsonObject{{QStringLiteral("describe"), QStringLiteral("%-Form-QPushButton-OK")},
                         {QStringLiteral("fncode"), QStringLiteral("F77")}}},
            {QStringLiteral("window"),
             QJsonObject{{QStringLiteral("pushType"), QStringLiteral("specify")},
                         {QStringLiteral("name"), QStringLiteral("新功能上线")},
                         {QStringLiteral("alt"), QStringLiteral("一把尺子量房间")},
                         {QStringLiteral("border"), true},
                         {QStringLiteral("target"), QStringLiteral("https://example.invalid/go")},
                         {QStringLiteral("url"), QStringLiteral("https://example.invalid/pages/intro.html")}}},
            {QStringLiteral("image"), QStringLiteral("https://example.invalid/img/pic.gif")}};
    data.addPolicy(QStringLiteral("p1"), policy);

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();

    QCOMPARE(service.loadedMessages().size(), 1);
    const OperationMessage &m = service.loadedMessages().constFirst();
    QCOMPARE(m.id, QStringLiteral("m1"));
    QCOMPARE(m.messageHash, QStringLiteral("h1"));
    QCOMPARE(m.matchCount, 3);
    QCOMPARE(m.from, qint64(1000));
    // The expected end goes through the same conversion from double to qint64 as the policy's
    // number, so the two agree to the millisecond.
    QCOMPARE(m.end, qint64(policy.value(kEnd).toDouble()));
    QCOMPARE(m.createdAt, qint64(1234567890123));
    QCOMPARE(m.fncode, QStringLiteral("F77"));
    QCOMPARE(m.pushType, OperationMessage::Specify);
    QCOMPARE(m.window.name, QStringLiteral("新功能上线"));
    QCOMPARE(m.window.alt, QStringLiteral("一把尺子量房间"));
    QCOMPARE(m.window.border, true);
    QCOMPARE(m.window.target, QStringLiteral("https://example.invalid/go"));
    QCOMPARE(m.window.url, QStringLiteral("https://example.invalid/pages/intro.html"));
    QCOMPARE(m.window.urlFileName, QStringLiteral("intro.html"));
    // The image address stands at the top level of the policy, beside "window" and not in it, yet
    // the record keeps it in its window part.
    QCOMPARE(m.window.image, QStringLiteral("https://example.invalid/img/pic.gif"));
    QCOMPARE(m.window.imageFileName, QStringLiteral("pic.gif"));
    QVERIFY(m.window.urlLocalPath.isEmpty());
    QVERIFY(m.window.imageLocalPath.isEmpty());
    QCOMPARE(service.fncodes().value(QStringLiteral("%-Form-QPushButton-OK")), QStringLiteral("F77"));
}

// Five policies show what becomes of a binding. With the same describe twice, the later one wins
// in the table ("A", then "B"), while each record keeps its own fncode. The fncode "1001" drops
// the whole policy: no record, no table entry, no counter. Without a describe the record stays but
// its fncode is empty and the table gets nothing.
void tst_Intake::fncodeBinding()
{
    TrvTest::DataLocation data;
    // The binding that makePolicy builds is replaced as a whole, so a key not named by the caller
    // is really absent rather than empty.
    const auto policy = [](const QString &id, const QJsonObject &binding) {
        QJsonObject p = TrvTest::makePolicy(id, QString(), QString());
        p[QStringLiteral("fncodeList")] = binding;
        return p;
    };
    const QString describe = QStringLiteral("W-F-QPushButton-Save");
    const QString dropped = QStringLiteral("W-F-QPushButton-Drop");
    // Keys sort in this order, which is the order in which the policies come.
    data.addPolicy(QStringLiteral("p1"),
                   policy(QStringLiteral("first"),
                          {{QStringLiteral("describe"), describe}, {QStringLiteral("fncode"), QStringLiteral("A")}}));
    data.addPolicy(QStringLiteral("p2"),
                   policy(QStringLiteral("second"),
                          {{QStringLiteral("describe"), describe}, {QStringLiteral("fncode"), QStringLiteral("B")}}));
    data.addPolicy(QStringLiteral("p3"),
                   policy(QStringLiteral("dropped"),
                          {{QStringLiteral("describe"), dropped}, {QStringLiteral("fncode"), QStringLiteral("1001")}}));
    data.addPolicy(QStringLiteral("p4"),
                   policy(QStringLiteral("unbound"), {{QStringLiteral("fncode"), QStringLiteral("C")}}));
    QJsonObject noWindow = policy(QStringLiteral("bare"), {});
    noWindow.remove(QStringLiteral("window"));
    noWindow.remove(QStringLiteral("fncodeList"));
    data.addPolicy(QStringLiteral("p5"), noWindow);

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();

    QStringList ids;
    for (const OperationMessage &m : service.loadedMessages())
        ids << m.id + QLatin1Char('=') + m.fncode;
    QCOMPARE(ids,
             QStringList({QStringLiteral("first=A"), QStringLiteral("second=B"), QStringLiteral("unbound="),
                          QStringLiteral("bare=")}));
    QCOMPARE(service.fncodes().value(describe), QStringLiteral("B"));
    QVERIFY(!service.fncodes().contains(dropped));
    // Five policies leave a single table entry, the describe shared by "first" and "second". A
    // size of 2 would mean that the dropped or the unbound policy had got in.
    QCOMPARE(service.fncodes().size(), 1);
    QVERIFY(!QSettings(data.countersPath(), QSettings::IniFormat).contains(QStringLiteral("dropped")));

    // Without "window" not even the top-level image is read.
    const OperationMessage &bare = service.loadedMessages().constLast();
    QVERIFY(bare.window.image.isEmpty());
    QVERIFY(bare.window.imageFileName.isEmpty());
    QVERIFY(bare.window.name.isEmpty());
}

// The same address is put into the policy as page and as image, so each row tests one rule for
// both names. The name is what follows the last slash of the path: an address ending in a slash
// has none, and one without a slash is a name as a whole.
void tst_Intake::fileNames_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("path") << QStringLiteral("a/b/pic.gif") << QStringLiteral("pic.gif");
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:8/img/pic.png") << QStringLiteral("pic.png");
    QTest::newRow("ends in slash") << QStringLiteral("http://127.0.0.1:8/img/") << QString();
    QTest::newRow("no slash") << QStringLiteral("pic.gif") << QStringLiteral("pic.gif");
    // The name comes from the address's path: query and fragment are not part of it.
    QTest::newRow("query") << QStringLiteral("http://h/p.png?v=2&sig=x:y") << QStringLiteral("p.png");
    QTest::newRow("fragment") << QStringLiteral("http://h/p.png#top") << QStringLiteral("p.png");
    // The codes %E6%96%B0 are the three UTF-8 bytes of one Chinese character and %20 is a space;
    // both belong in a file name and are decoded.
    QTest::newRow("encoded letters") << QStringLiteral("http://h/%E6%96%B0%20a.png") << QStringLiteral("新 a.png");
    // Encoded separators and controls stay encoded inside the name.
    QTest::newRow("encoded slash") << QStringLiteral("http://h/a%2Fb.png") << QStringLiteral("a%2Fb.png");
    QTest::newRow("encoded NUL") << QStringLiteral("http://h/a%00b.png") << QStringLiteral("a%00b.png");
    QTest::newRow("empty") << QString() << QString();
}

// Hands the document to parsePolicies directly, so the address does not pass through the INI file
// and its encoding, and the test depends on the parser alone. The context is still set first, as
// for a load.
void tst_Intake::fileNames()
{
    QFETCH(QString, address);
    QFETCH(QString, fileName);
    QJsonObject policy = TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("a-b-c-d"), QStringLiteral("F1"),
                                             QStringLiteral("x"));
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window[QStringLiteral("url")] = address;
    policy[QStringLiteral("window")] = window;
    policy[QStringLiteral("image")] = address;

    TrvTest::DataLocation data;
    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.parsePolicies({QJsonDocument(policy)});
    QCOMPARE(service.loadedMessages().size(), 1);
    QCOMPARE(service.loadedMessages().constFirst().window.urlFileName, fileName);
    QCOMPARE(service.loadedMessages().constFirst().window.imageFileName, fileName);
}

// The spelling is matched exactly, including its case. A number is not taken as an index into the
// enum either, so 2 gives Broadcast like any other unknown value. The Undefined in the last row
// stands for a policy without the key.
void tst_Intake::pushType_data()
{
    QTest::addColumn<QJsonValue>("spelling");
    QTest::addColumn<int>("expected");
    QTest::newRow("broadcast") << QJsonValue(QStringLiteral("broadcast")) << int(OperationMessage::Broadcast);
    QTest::newRow("login_user") << QJsonValue(QStringLiteral("login_user")) << int(OperationMessage::LoginUser);
    QTest::newRow("specify") << QJsonValue(QStringLiteral("specify")) << int(OperationMessage::Specify);
    // Anything else leaves the initial value.
    QTest::newRow("capitalised") << QJsonValue(QStringLiteral("Specify")) << int(OperationMessage::Broadcast);
    QTest::newRow("number") << QJsonValue(2) << int(OperationMessage::Broadcast);
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << int(OperationMessage::Broadcast);
}

// The value that makePolicy puts in is removed before the row's spelling goes in. Without that,
// the row "absent" would test the helper's default instead of an absent key.
void tst_Intake::pushType()
{
    QFETCH(QJsonValue, spelling);
    QFETCH(int, expected);
    QJsonObject policy = TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("a-b-c-d"), QStringLiteral("F1"));
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window.remove(QStringLiteral("pushType"));
    if (!spelling.isUndefined())
        window.insert(QStringLiteral("pushType"), spelling);
    policy[QStringLiteral("window")] = window;

    TrvTest::DataLocation data;
    data.addPolicy(QStringLiteral("p1"), policy);
    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QCOMPARE(service.loadedMessages().size(), 1);
    QCOMPARE(int(service.loadedMessages().constFirst().pushType), expected);
}

// Rows for values of the wrong kind or size. Strings, objects and NaN give 0; numbers beyond the
// range of the target give its nearest limit. Fractions differ by field: matchCount accepts whole
// numbers only, so 2.5 gives 0, while a time loses its fraction toward zero, so -1500.9 gives
// -1500.
void tst_Intake::mistypedValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<qint64>("expected");
    const qint64 max64 = std::numeric_limits<qint64>::max();
    const qint64 min64 = std::numeric_limits<qint64>::min();
    const QString matchCount = QStringLiteral("matchCount");
    const QString createdAt = QStringLiteral("createdAt");

    QTest::newRow("matchCount 2.5") << matchCount << QJsonValue(2.5) << qint64(0);
    QTest::newRow("matchCount as string") << matchCount << QJsonValue(QStringLiteral("3")) << qint64(0);
    QTest::newRow("matchCount negative") << matchCount << QJsonValue(-4) << qint64(-4);
    // The value 1e12 fits qint64 but not int. It has to come out as 2147483647 and not as whatever
    // the low 32 bits happen to be.
    QTest::newRow("matchCount beyond int") << matchCount << QJsonValue(1e12) << qint64(std::numeric_limits<int>::max());
    QTest::newRow("matchCount below int") << matchCount << QJsonValue(-1e12) << qint64(std::numeric_limits<int>::min());
    QTest::newRow("matchCount NaN") << matchCount << QJsonValue(std::nan("")) << qint64(0);
    QTest::newRow("from as string") << kFrom << QJsonValue(QStringLiteral("1000")) << qint64(0);
    QTest::newRow("from fraction") << kFrom << QJsonValue(-1500.9) << qint64(-1500);
    // The largest qint64 is about 9.22e18, so 1e19 is just beyond it. Converting such a double
    // directly is undefined in C++, which is why the limit has to be applied before the
    // conversion.
    QTest::newRow("from beyond qint64") << kFrom << QJsonValue(1e19) << max64;
    QTest::newRow("from NaN") << kFrom << QJsonValue(std::nan("")) << qint64(0);
    QTest::newRow("end infinite") << kEnd << QJsonValue(std::numeric_limits<double>::infinity()) << max64;
    QTest::newRow("end minus infinite") << kEnd << QJsonValue(-std::numeric_limits<double>::infinity()) << min64;
    QTest::newRow("createdAt below qint64") << createdAt << QJsonValue(-1e19) << min64;
    QTest::newRow("createdAt object") << createdAt << QJsonValue(QJsonObject()) << qint64(0);
    // A time of ordinary size needs 41 bits: too many for an int, but few enough for a double to
    // hold it exactly, so the last digit has to survive.
    QTest::newRow("createdAt exact") << createdAt << QJsonValue(qint64(1700000000123)) << qint64(1700000000123);
}

// Uses parsePolicies because a load would not let these policies through: one whose end is the
// smallest qint64 has long expired and would be removed from the inbox, and NaN and infinity have
// no JSON text to be stored as.
void tst_Intake::mistypedValues()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(qint64, expected);
    QJsonObject policy = TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("a-b-c-d"), QStringLiteral("F1"));
    policy[key] = value;
    // Texts and the flag do not convert from other types either.
    policy[QStringLiteral("messageHash")] = 12;
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window[QStringLiteral("border")] = QStringLiteral("true");
    window[QStringLiteral("name")] = QJsonArray{QStringLiteral("x")};
    window[QStringLiteral("alt")] = 7;
    policy[QStringLiteral("window")] = window;

    TrvTest::DataLocation data;
    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.parsePolicies({QJsonDocument(policy)});
    QCOMPARE(service.loadedMessages().size(), 1);
    const OperationMessage &m = service.loadedMessages().constFirst();
    // Picks the member that belongs to the row's key; createdAt is what remains when none of the
    // other three matches. An int matchCount widens to qint64, so one expected column serves all
    // four.
    const qint64 actual = key == QLatin1String("matchCount") ? m.matchCount
            : key == kFrom                                   ? m.from
            : key == kEnd                                    ? m.end
                                                             : m.createdAt;
    QCOMPARE(actual, expected);
    QVERIFY(m.messageHash.isEmpty());
    QCOMPARE(m.window.border, false);
    QVERIFY(m.window.name.isEmpty());
    QVERIFY(m.window.alt.isEmpty());
}

// The list of records is rebuilt by each load, but the fncode table only grows. After "m1" has
// expired, its record and inbox entry are gone, yet "d-1-x-y" still maps to "F1" beside the new
// "d-2-x-y".
void tst_Intake::fncodeTableKeptAcrossLoads()
{
    TrvTest::DataLocation data;
    data.addPolicy(QStringLiteral("p1"),
                   TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("d-1-x-y"), QStringLiteral("F1")));
    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QCOMPARE(service.loadedMessages().size(), 1);

    // The first policy expires; another arrives.
    QJsonObject expired = TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("d-1-x-y"), QStringLiteral("F1"));
    // Writing the same key "p1" again replaces the host's entry; the end one millisecond in the
    // past makes the next load remove it.
    expired[kEnd] = double(now() - 1);
    data.addPolicy(QStringLiteral("p1"), expired);
    data.addPolicy(QStringLiteral("p2"),
                   TrvTest::makePolicy(QStringLiteral("m2"), QStringLiteral("d-2-x-y"), QStringLiteral("F2")));
    service.loadMessages();

    QCOMPARE(service.loadedMessages().size(), 1);
    QCOMPARE(service.loadedMessages().constFirst().id, QStringLiteral("m2"));
    QCOMPARE(service.fncodes().value(QStringLiteral("d-1-x-y")), QStringLiteral("F1"));
    QCOMPARE(service.fncodes().value(QStringLiteral("d-2-x-y")), QStringLiteral("F2"));
    QCOMPARE(inboxKeys(data), QStringList{QStringLiteral("p2")});
}

// Follows counter entries from their creation through two reloads. A load adds an entry for an id
// that has none and leaves an existing one alone, even if the policy has changed since; otherwise
// a reload would reset how often a message has been shown.
void tst_Intake::countersCreatedOnce()
{
    TrvTest::DataLocation data;
    QJsonObject image = TrvTest::makePolicy(QStringLiteral("img"), QStringLiteral("a-b-c-d"), QStringLiteral("F1"),
                                            QStringLiteral("https://example.invalid/i/pic.png"));
    image[QStringLiteral("matchCount")] = 3;
    QJsonObject page = TrvTest::makePolicy(QStringLiteral("page"), QStringLiteral("a-b-c-e"), QStringLiteral("F2"),
                                           QStringLiteral("https://example.invalid/i/unused.png"));
    // This policy has both an image and a page, with the border set. Its counter entry has to name
    // the page's file, "intro.html", and not "unused.png".
    QJsonObject window = page.value(QStringLiteral("window")).toObject();
    window[QStringLiteral("border")] = true;
    window[QStringLiteral("url")] = QStringLiteral("https://example.invalid/p/intro.html");
    page[QStringLiteral("window")] = window;
    QJsonObject bare = TrvTest::makePolicy(QStringLiteral("bare"), QStringLiteral("a-b-c-f"), QStringLiteral("F3"));
    bare.remove(QStringLiteral("window"));
    data.addPolicy(QStringLiteral("p1"), image);
    data.addPolicy(QStringLiteral("p2"), page);
    data.addPolicy(QStringLiteral("p3"), bare);

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();

    // The end is written as a plain integer. Going through qint64 avoids the exponent form that
    // QString::number gives for a large double.
    const QString end = QString::number(qint64(image.value(kEnd).toDouble()));
    QCOMPARE(counterEntry(data, QStringLiteral("img")),
             QStringList({end, QStringLiteral("3"), QStringLiteral("-1"), QStringLiteral("pic.png")}));
    QCOMPARE(counterEntry(data, QStringLiteral("page")).value(3), QStringLiteral("intro.html"));
    // Without a window there is no file name, but the entry still has four fields, the last one
    // empty, so readers can rely on the positions.
    QCOMPARE(counterEntry(data, QStringLiteral("bare")),
             QStringList({QString::number(qint64(bare.value(kEnd).toDouble())), QStringLiteral("0"),
                          QStringLiteral("-1"), QString()}));

    // The file layout earlier versions read: a string list, one line per id.
    QFile file(data.countersPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Line ends as the settings store writes them: CR LF on Windows.
    QVERIFY(file.readAll().contains("img=" + end.toLatin1() + ", 3, -1, pic.png" + iniLineEnd));
    file.close();

    // The display step has counted twice; reloads keep that, even with a changed policy.
    TrvTest::writeIni(data.countersPath(),
                      {{QStringLiteral("img"),
                        QStringList{end, QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("pic.png")}}});
    // The policy now says 9 while the entry says 3. The entry has to keep 3, because the load does
    // not update an id it already knows.
    image[QStringLiteral("matchCount")] = 9;
    data.addPolicy(QStringLiteral("p1"), image);
    service.loadMessages();
    service.loadMessages();
    QCOMPARE(counterEntry(data, QStringLiteral("img")),
             QStringList({end, QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("pic.png")}));
    // Three policies, three entries: the repeated loads have added none.
    QCOMPARE(QSettings(data.countersPath(), QSettings::IniFormat).allKeys().size(), 3);
}

// Checks that a load tolerates entries it did not write. "old" has no policy in the inbox, "m1"
// has a due one and "other" is not even a list; all three have to survive unchanged, while "m2"
// gets a fresh entry.
void tst_Intake::earlierCounterEntriesRead()
{
    TrvTest::DataLocation data;
    // Written by an earlier version, by hand here, with ids the library has never seen beside it.
    QFile file(data.countersPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Ended, but not so long ago that its entry goes.
    const QByteArray recent = QByteArray::number(QDateTime::currentMSecsSinceEpoch() - qint64(24) * 60 * 60 * 1000);
    // QSettings reads keys under [General] without a group prefix, so value("old") finds the first
    // one. The line for "m1" ends after a comma, which makes its fourth field an empty string and
    // not an absent one.
    file.write("[General]\nold=" + recent + ", 2, 1, old.png\nm1=2000, 5, 4, \nother=7\n");
    file.close();
    data.addPolicy(QStringLiteral("p1"),
                   TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("a-b-c-d"), QStringLiteral("F1")));
    data.addPolicy(QStringLiteral("p2"),
                   TrvTest::makePolicy(QStringLiteral("m2"), QStringLiteral("a-b-c-e"), QStringLiteral("F2")));

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();

    QCOMPARE(counterEntry(data, QStringLiteral("old")),
             QStringList({QString::fromLatin1(recent), QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("old.png")}));
    // The stored end of 2000 lies decades back and differs from the policy's, yet the entry stays
    // as it was. A count of 4 must not fall back to -1.
    QCOMPARE(counterEntry(data, QStringLiteral("m1")),
             QStringList({QStringLiteral("2000"), QStringLiteral("5"), QStringLiteral("4"), QString()}));
    QCOMPARE(counterEntry(data, QStringLiteral("m2")).value(2), QStringLiteral("-1"));
    QCOMPARE(QSettings(data.countersPath(), QSettings::IniFormat).value(QStringLiteral("other")).toString(),
             QStringLiteral("7"));
}

// A file that already lies in the user folder is bound to its record during the load itself,
// without waiting for the event loop. The peer would answer with other content, but no download
// may even be started.
void tst_Intake::presentFileBoundWithoutRequest()
{
    HttpPeer peer;
    peer.setRoute("GET", "/img/here.png", reply(200, "remote"));
    TrvTest::DataLocation data;
    data.addPolicy(QStringLiteral("p1"), imagePolicy(QStringLiteral("m1"), peer, QStringLiteral("/img/here.png")));
    QFile local(data.userFolder() + QStringLiteral("here.png"));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write("local");
    local.close();

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();

    QCOMPARE(service.loadedMessages().constFirst().window.imageLocalPath, data.userFolder() + QStringLiteral("here.png"));
    QVERIFY(service.inbox().downloadsInFlight().isEmpty());
    QCOMPARE(peer.requestCount(), 0);
}

// Two addresses with different paths share the file name "pic.png", and that name is the key of
// the downloads in flight. The first policy's address is therefore fetched, the second starts
// nothing, and the one file serves both records.
void tst_Intake::sharedFileNameOneDownload()
{
    HttpPeer peer;
    peer.setRoute("GET", "/a/pic.png", reply(200, "picture"));
    peer.setRoute("GET", "/b/pic.png", reply(200, "other"));
    TrvTest::DataLocation data;
    data.addPolicy(QStringLiteral("p1"), imagePolicy(QStringLiteral("m1"), peer, QStringLiteral("/a/pic.png")));
    data.addPolicy(QStringLiteral("p2"), imagePolicy(QStringLiteral("m2"), peer, QStringLiteral("/b/pic.png")));
    const QString path = data.userFolder() + QStringLiteral("pic.png");

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QCOMPARE(service.inbox().downloadsInFlight().keys(), QStringList{QStringLiteral("pic.png")});

    QTRY_VERIFY(service.inbox().downloadsInFlight().isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The body tells which address was fetched: "picture" comes from /a, "other" would have come
    // from /b.
    QCOMPARE(file.readAll(), QByteArray("picture"));
    QCOMPARE(peer.requestCount(), 1);
    QCOMPARE(peer.requests().constFirst().path, QByteArray("/a/pic.png"));
    // Both records are bound as the file arrives.
    QCOMPARE(service.loadedMessages().at(0).window.imageLocalPath, path);
    QCOMPARE(service.loadedMessages().at(1).window.imageLocalPath, path);

    // Now the file exists, so the second load binds both records at once and the number of
    // requests stays at 1.
    service.loadMessages();
    QCOMPARE(service.loadedMessages().at(0).window.imageLocalPath, path);
    QCOMPARE(service.loadedMessages().at(1).window.imageLocalPath, path);
    QCOMPARE(peer.requestCount(), 1);
}

// A load rebuilds the records while a download for the former ones is still running. The running
// download must be recognised by its file name, and its result must reach the new record rather
// than one that no longer exists.
void tst_Intake::reloadDuringDownloadStartsNone()
{
    HttpPeer peer;
    HttpPeer::Reply slow = reply(200, "slow body");
    // Holds back the answer long enough for the second load to happen while the first request is
    // open.
    slow.delayMs = 400;
    peer.setRoute("GET", "/slow.png", slow);
    TrvTest::DataLocation data;
    data.addPolicy(QStringLiteral("p1"), imagePolicy(QStringLiteral("m1"), peer, QStringLiteral("/slow.png")));

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    // Makes sure that the request has really reached the peer before the reload; otherwise the
    // test might only show that two loads in a row queue one request.
    QVERIFY(peer.waitForRequests("/slow.png", 1));
    service.loadMessages();
    QCOMPARE(service.inbox().downloadsInFlight().size(), 1);

    // The reply binds its file in the list the second load built.
    QTRY_COMPARE(service.loadedMessages().constFirst().window.imageLocalPath,
                 data.userFolder() + QStringLiteral("slow.png"));
    QVERIFY(service.inbox().downloadsInFlight().isEmpty());
    QCOMPARE(peer.requestCount("/slow.png"), 1);
}

// Covers a change of account between request and answer. The target folder has to be fixed when
// the download starts: if it were looked up when the reply arrives, one user's file would land in
// the folder of another.
void tst_Intake::accountSwitchDuringDownload()
{
    HttpPeer peer;
    HttpPeer::Reply slow = reply(200, "alice's picture");
    slow.delayMs = 400;
    peer.setRoute("GET", "/slow.png", slow);
    TrvTest::DataLocation data;
    data.addPolicy(QStringLiteral("p1"), imagePolicy(QStringLiteral("m1"), peer, QStringLiteral("/slow.png")));
    const QString bobFolder = data.sharedFolder() + QStringLiteral("/bob/");
    // The second account's folder is created beforehand, so that a file written to the wrong place
    // would have somewhere to land and be found.
    QVERIFY(QDir().mkpath(bobFolder));
    QVariantMap bob = data.userContext();
    bob.insert(QStringLiteral("Account"), QStringLiteral("bob"));

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QVERIFY(peer.waitForRequests("/slow.png", 1));
    service.setUserContext(bob);
    service.loadMessages();
    // The new account has no inbox, so the load has to clear the list; a record left here would
    // belong to the former user.
    QVERIFY(service.loadedMessages().isEmpty());

    // The file lands in the folder of the account that asked for it, never in the new one's.
    const QString alicePath = data.userFolder() + QStringLiteral("slow.png");
    // Switching accounts does not abort the download. Its entry has to remain in flight until the
    // file is written, as the checks below read the file as soon as the list is empty.
    QTRY_VERIFY(service.inbox().downloadsInFlight().isEmpty());
    QVERIFY(!QFileInfo::exists(bobFolder + QStringLiteral("slow.png")));
    QFile file(alicePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("alice's picture"));

    // Back to the first account: the file is there, so nothing is requested again.
    service.setUserContext(data.userContext());
    service.loadMessages();
    QCOMPARE(service.loadedMessages().constFirst().window.imageLocalPath, alicePath);
    QCOMPARE(peer.requestCount("/slow.png"), 1);
}

// A row carries just a keyword, because its setup needs the peer's port and size limits that are
// known only inside the test.
void tst_Intake::failedDownloadWritesNothing_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("404") << QStringLiteral("404");
    QTest::newRow("500") << QStringLiteral("500");
    QTest::newRow("304") << QStringLiteral("304");
    QTest::newRow("refused connection") << QStringLiteral("refused");
    QTest::newRow("stalled peer") << QStringLiteral("stall");
    QTest::newRow("redirect loop") << QStringLiteral("loop");
    QTest::newRow("body too large") << QStringLiteral("large");
    QTest::newRow("redirect to a file address") << QStringLiteral("file");
}

// Each row makes the first attempt fail in its own way. Afterwards no file, no temporary leftover
// and no bound path may exist, and the name must have left the downloads in flight. A second load
// then shows that one failure does not block the name: except where the cause persists, it fetches
// the picture.
void tst_Intake::failedDownloadWritesNothing()
{
    QFETCH(QString, failure);
    HttpPeer peer;
    TrvTest::DataLocation data;
    const QByteArray route = "/img/msg.png";
    QString address = peer.url(QString::fromLatin1(route));
    QTemporaryDir elsewhere;
    const TrvTest::RefusedPort closed;
    if (failure == QLatin1String("404")) {
        peer.enqueue("GET", route, reply(404, "<html>not here</html>"));
    } else if (failure == QLatin1String("500")) {
        peer.enqueue("GET", route, reply(500, "<html>broken</html>"));
    } else if (failure == QLatin1String("304")) {
        peer.enqueue("GET", route, reply(304));
    } else if (failure == QLatin1String("refused")) {
        address = closed.url(QString::fromLatin1(route));
    } else if (failure == QLatin1String("stall")) {
        HttpPeer::Reply stalled = reply(200, "half a pic");
        stalled.stall = true;
        peer.enqueue("GET", route, stalled);
    } else if (failure == QLatin1String("large")) {
        // One byte more than the limit, the smallest body that has to be refused.
        peer.enqueue("GET", route, reply(200, QByteArray(int(TRVFileDownloader::maxBodySize) + 1, 'x')));
    } else if (failure == QLatin1String("loop")) {
        // Queued answers are used up before the standing route further down applies. Twenty of
        // them have to last for both attempts, or the second would reach the picture and end the
        // loop.
        for (int i = 0; i < 20; ++i)
            peer.enqueue("GET", route, redirect(route));
    } else if (failure == QLatin1String("file")) {
        // A real file with the expected name and readable content. If the redirect to it were
        // followed, "SECRET" would turn up in the user folder as msg.png.
        QFile secret(elsewhere.filePath(QStringLiteral("msg.png")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("SECRET");
        secret.close();
        peer.enqueue("GET", route, redirect(QUrl::fromLocalFile(secret.fileName()).toEncoded()));
    }
    // The standing answer for the second attempt. In the rows with a single queued failure, the
    // first request takes that failure and the next one gets this picture.
    peer.setRoute("GET", route, reply(200, "the picture"));
    data.addPolicy(QStringLiteral("p1"),
                   TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("a-b-c-d"), QStringLiteral("F1"), address));
    const QString path = data.userFolder() + QStringLiteral("msg.png");

    TRVOperationMessageService service(m_config);
    // Brings the end of the stalled transfer down to a fraction of a second. It is set before the
    // load, so it is in force when the download starts.
    service.setTransferTimeout(300);
    service.setUserContext(data.userContext());
    service.loadMessages();
    // Shows that an attempt was made at all; without this check, the empty folder below would
    // prove nothing.
    QVERIFY(service.inbox().downloadsInFlight().contains(QStringLiteral("msg.png")));
    QTRY_VERIFY_WITH_TIMEOUT(service.inbox().downloadsInFlight().isEmpty(), 10000);

    QVERIFY(!QFile::exists(path));
    QVERIFY(service.loadedMessages().constFirst().window.imageLocalPath.isEmpty());
    QCOMPARE(messageFiles(data.userFolder()), QStringList());

    // The name is free again: the next load tries anew.
    service.loadMessages();
    QVERIFY(service.inbox().downloadsInFlight().contains(QStringLiteral("msg.png")));
    // The address still points to a port that refuses, so this row cannot succeed the second time.
    // It has to fail as the first time did and leave the list again.
    if (failure == QLatin1String("refused")) {
        QTRY_VERIFY_WITH_TIMEOUT(service.inbox().downloadsInFlight().isEmpty(), 10000);
        QVERIFY(!QFile::exists(path));
        return;
    }
    if (failure == QLatin1String("loop")) {
        // Still looping: a few hops, then it gives up again.
        QTRY_VERIFY_WITH_TIMEOUT(service.inbox().downloadsInFlight().isEmpty(), 10000);
        // One attempt makes the first request and at most maxRedirects further ones, so two
        // attempts stay within twice that sum. The count is the message on failure.
        QVERIFY2(peer.requestCount(route) <= 2 * (TRVFileDownloader::maxRedirects + 1),
                 qPrintable(QString::number(peer.requestCount(route))));
        QVERIFY(!QFile::exists(path));
        return;
    }
    QTRY_COMPARE(service.loadedMessages().constFirst().window.imageLocalPath, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the picture"));
}

// Goes through two hops, the first given as a bare path and the second as a full address, so both
// forms have to be resolved against the address before them. The three requests are the original
// and one per hop.
void tst_Intake::redirectFollowed()
{
    HttpPeer peer;
    peer.setRoute("GET", "/old/pic.png", redirect("/moved/one.png"));
    peer.setRoute("GET", "/moved/one.png", redirect(peer.url(QStringLiteral("/final/two.png")).toLatin1()));
    peer.setRoute("GET", "/final/two.png", reply(200, "moved picture"));
    TrvTest::DataLocation data;
    data.addPolicy(QStringLiteral("p1"), imagePolicy(QStringLiteral("m1"), peer, QStringLiteral("/old/pic.png")));

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();

    // The local name stays the one of the address the policy gave.
    const QString path = data.userFolder() + QStringLiteral("pic.png");
    QTRY_COMPARE(service.loadedMessages().constFirst().window.imageLocalPath, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("moved picture"));
    QCOMPARE(peer.requestCount(), 3);
}

// "chain" holds the addresses visited so far, the policy's own first, and "target" is where the
// last of them redirects to. The whole chain counts and not just its last member: private to
// private is allowed, but after one public address in between the same kind of target is refused.
void tst_Intake::redirectRule_data()
{
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("followed");
    const QString pub = QStringLiteral("https://cdn.example.com/a.png");
    const QString lan = QStringLiteral("http://192.168.1.7/a.png");
    QTest::newRow("public to public") << QStringList{pub} << "https://img.example.org/b.png" << true;
    QTest::newRow("public to loopback") << QStringList{pub} << "http://127.0.0.1:8080/b.png" << false;
    QTest::newRow("public to loopback over https") << QStringList{pub} << "https://127.0.0.1/b.png" << false;
    QTest::newRow("public to a private network") << QStringList{pub} << "https://10.0.0.5/b.png" << false;
    QTest::newRow("public to localhost") << QStringList{pub} << "https://localhost/b.png" << false;
    // A name without a dot can only be resolved inside a local network, so it counts as private
    // although it is no IP address.
    QTest::newRow("public to a one-label name") << QStringList{pub} << "https://intranet/b.png" << false;
    QTest::newRow("public to mapped IPv6 loopback") << QStringList{pub} << "https://[::ffff:127.0.0.1]/b.png" << false;
    QTest::newRow("public, public, then private")
            << QStringList{pub, QStringLiteral("https://img.example.org/b.png")} << "https://10.0.0.5/c.png" << false;
    QTest::newRow("private to private") << QStringList{lan} << "http://127.0.0.1:9/b.png" << true;
    QTest::newRow("private to public") << QStringList{lan} << "http://cdn.example.com/b.png" << true;
    QTest::newRow("private, public, then private")
            << QStringList{lan, QStringLiteral("http://cdn.example.com/b.png")} << "http://192.168.1.8/c.png" << false;
    // Both ends are public here, so the loss of encryption is the sole reason for the refusal. The
    // opposite direction, in the next row, is allowed.
    QTest::newRow("https to http") << QStringList{pub} << "http://img.example.org/b.png" << false;
    QTest::newRow("http to https") << QStringList{QStringLiteral("http://cdn.example.com/a.png")}
                                   << "https://cdn.example.com/a.png" << true;
    QTest::newRow("to file") << QStringList{lan} << "file:///etc/passwd" << false;
    QTest::newRow("to file with a host") << QStringList{lan} << "file://192.168.1.7/share/a.png" << false;
    QTest::newRow("to ftp") << QStringList{lan} << "ftp://192.168.1.7/a.png" << false;
    QTest::newRow("to data") << QStringList{lan} << "data:image/png;base64,AAAA" << false;
    QTest::newRow("to no host") << QStringList{lan} << "http:///a.png" << false;
}

// Every hop of a download's redirects: only to http(s), never down to http, never from public to private.
void tst_Intake::redirectRule()
{
    QFETCH(QStringList, chain);
    QFETCH(QString, target);
    QFETCH(bool, followed);
    QList<QUrl> hops;
    for (const QString &hop : chain)
        hops.append(QUrl(hop));
    const QString refusal = TRVFileDownloader::redirectRefusal(hops, QUrl(target));
    QVERIFY2(refusal.isEmpty() == followed, qPrintable(refusal));
}

void tst_Intake::redirectHops_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("followed");
    QTest::newRow("another port of this machine") << "peer" << true;
    QTest::newRow("ftp on this machine") << "ftp" << false;
    QTest::newRow("a data address") << "data" << false;
}

// A 307 from one peer on 127.0.0.1 to another: followed within the machine, to nothing but http(s).
void tst_Intake::redirectHops()
{
    QFETCH(QString, to);
    QFETCH(bool, followed);
    HttpPeer peer;
    HttpPeer other;
    other.setRoute("GET", "/b.png", reply(200, "from the other port"));
    QByteArray location = other.url(QStringLiteral("/b.png")).toUtf8();
    if (to == QLatin1String("ftp"))
        location = "ftp://127.0.0.1:" + QByteArray::number(other.port()) + "/b.png";
    else if (to == QLatin1String("data"))
        location = "data:image/png;base64,AAAA";
    HttpPeer::Reply moved = redirect(location);
    moved.status = 307;
    peer.setRoute("GET", "/a.png", moved);
    TrvTest::DataLocation data;
    data.addPolicy(QStringLiteral("p1"), imagePolicy(QStringLiteral("m1"), peer, QStringLiteral("/a.png")));

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QTRY_VERIFY_WITH_TIMEOUT(service.inbox().downloadsInFlight().isEmpty(), 10000);
    const QString path = data.userFolder() + QStringLiteral("a.png");
    QCOMPARE(peer.requestCount(), 1);
    if (followed) {
        QCOMPARE(other.requestCount("/b.png"), 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("from the other port"));
    } else {
        QCOMPARE(other.requestCount(), 0);
        QVERIFY(!QFile::exists(path));
    }
}

// SECRET and PORT are placeholders that the test replaces, since the folder and the port are known
// only there. Each row also gives the file name that the record still has to show: the name is
// derived although nothing is fetched.
void tst_Intake::notDownloaded_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("fileName");
    // Addresses other than http and https start no request.
    QTest::newRow("file") << QStringLiteral("file:///SECRET/secret.png") << QStringLiteral("secret.png");
    QTest::newRow("FILE") << QStringLiteral("FILE:///SECRET/secret.png") << QStringLiteral("secret.png");
    QTest::newRow("file with a host") << QStringLiteral("file://server/share/secret.png") << QStringLiteral("secret.png");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:PORT/ftp.png") << QStringLiteral("ftp.png");
    // The general rule for names applies to this address too: what follows the last slash is
    // "plain;base64,SGVsbG8=".
    QTest::newRow("data") << QStringLiteral("data:text/plain;base64,SGVsbG8=") << QStringLiteral("plain;base64,SGVsbG8=");
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1/img.png") << QStringLiteral("img.png");
    // Names that are not plain files of the user folder.
    QTest::newRow("dot dot") << QStringLiteral("http://127.0.0.1:PORT/a/..") << QStringLiteral("..");
    QTest::newRow("backslash") << QStringLiteral("http://127.0.0.1:PORT/a\\..\\x.png") << QStringLiteral("a\\..\\x.png");
    // The stores of the user folder are never taken for a message file.
    QTest::newRow("inbox") << QStringLiteral("http://127.0.0.1:PORT/operationMessage_VKSMSG.ini")
                           << QStringLiteral("operationMessage_VKSMSG.ini");
    // Written in other capitals than the store's own name. On a file system that ignores case it
    // is the same file, so the comparison has to ignore case as well.
    QTest::newRow("counters") << QStringLiteral("http://127.0.0.1:PORT/OperationMessage.INI")
                              << QStringLiteral("OperationMessage.INI");
    QTest::newRow("pacing") << QStringLiteral("http://127.0.0.1:PORT/messagePacing.ini")
                            << QStringLiteral("messagePacing.ini");
}

// Loads the row's address together with a control image that can be fetched. Waiting for the
// control gives a wrongly started download time to show; afterwards the control must be the one
// file and the one request.
void tst_Intake::notDownloaded()
{
    QFETCH(QString, address);
    QFETCH(QString, fileName);
    HttpPeer peer;
    peer.setRoute("GET", "/control.png", reply(200, "control"));
    TrvTest::DataLocation data;
    QDir().mkpath(data.root() + QStringLiteral("/SECRET"));
    QFile secret(data.root() + QStringLiteral("/SECRET/secret.png"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("SECRET");
    secret.close();
    address.replace(QStringLiteral("/SECRET"), data.root() + QStringLiteral("/SECRET"));
    address.replace(QStringLiteral("PORT"), QString::number(peer.port()));

    data.addPolicy(QStringLiteral("p1"),
                   TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("a-b-c-d"), QStringLiteral("F1"), address));
    // A download that does start: once it is written, any other would have been too.
    data.addPolicy(QStringLiteral("p2"), imagePolicy(QStringLiteral("m2"), peer, QStringLiteral("/control.png")));

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QCOMPARE(service.loadedMessages().constFirst().window.imageFileName, fileName);
    // Looked at right after the load, before the event loop runs again: the row's address was not
    // even queued.
    QCOMPARE(service.inbox().downloadsInFlight().keys(), QStringList{QStringLiteral("control.png")});

    QTRY_VERIFY(!service.loadedMessages().at(1).window.imageLocalPath.isEmpty());
    QVERIFY(service.loadedMessages().constFirst().window.imageLocalPath.isEmpty());
    QCOMPARE(peer.requestCount(), 1);
    QCOMPARE(messageFiles(data.userFolder()), QStringList{QStringLiteral("control.png")});
    // The file named by the address is still in its place, neither moved nor removed.
    QVERIFY(QFile::exists(secret.fileName()));
}

// The download itself succeeds but its result cannot be stored. No partial file may stay behind,
// the record stays unbound, and the name has to be free for another attempt once the folder is
// writable.
void tst_Intake::readOnlyUserFolderLeavesNoFile()
{
    HttpPeer peer;
    peer.setRoute("GET", "/img/ro.png", reply(200, QByteArray(256 * 1024, 'x')));
    TrvTest::DataLocation data;
    data.addPolicy(QStringLiteral("p1"), imagePolicy(QStringLiteral("m1"), peer, QStringLiteral("/img/ro.png")));
    const QString path = data.userFolder() + QStringLiteral("ro.png");

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    {
        // The inner block limits how long the folder is locked. The destructor unlocks it at the
        // closing brace, and also if a failed check or the skip leaves the function early.
        ReadOnlyFolder readOnly(data.userFolder());
        if (!readOnly.effective())
            QSKIP("the user folder cannot be made read-only here");
        service.loadMessages();
        // Proves that the request went out, so what fails here is the writing and not the
        // connection.
        QVERIFY(peer.waitForRequests("/img/ro.png", 1));
        QTRY_VERIFY(service.inbox().downloadsInFlight().isEmpty());
        QCOMPARE(messageFiles(data.userFolder()), QStringList());
        QVERIFY(service.loadedMessages().constFirst().window.imageLocalPath.isEmpty());
    }

    // Writable again: the name was not left blocked.
    service.loadMessages();
    QTRY_COMPARE(service.loadedMessages().constFirst().window.imageLocalPath, path);
    // The full 262144 bytes have to be there after the second request; a shorter file would be a
    // leftover of an interrupted write.
    QCOMPARE(QFileInfo(path).size(), qint64(256 * 1024));
    QCOMPARE(peer.requestCount(), 2);
}

void tst_Intake::downloaderRefuses_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("file") << QStringLiteral("file:///etc/hostname");
    QTest::newRow("file with a host") << QStringLiteral("file://127.0.0.1/etc/hostname");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x.png");
    QTest::newRow("no host") << QStringLiteral("http:///x.png");
    QTest::newRow("relative") << QStringLiteral("x.png");
}

// A refused address has to end like any other download, with exactly one signal that carries the
// file name, so that callers need no second path for errors. The signal must come from the event
// loop: one emitted inside the constructor would pass before the spy is connected. The manager is
// declared first and so outlives the downloader that uses it.
void tst_Intake::downloaderRefuses()
{
    QFETCH(QString, address);
    QNetworkAccessManager manager;
    TRVFileDownloader downloader(address, &manager, nullptr);
    QSignalSpy ended(&downloader, &TRVFileDownloader::downloaded);
    QVERIFY(ended.wait());
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.constFirst().constFirst().toString(), TRVFileDownloader::fileNameOf(address));
    QVERIFY(!downloader.succeeded());
    QVERIFY(downloader.downloadedData().isEmpty());
}

// Destroys the service while the peer has sent part of a body and then stalled. What remains of
// the transfer must neither touch the destroyed service nor write the part already received.
void tst_Intake::serviceGoneDuringDownload()
{
    HttpPeer peer;
    HttpPeer::Reply stalled = reply(200, "part");
    stalled.stall = true;
    peer.setRoute("GET", "/img/gone.png", stalled);
    TrvTest::DataLocation data;
    data.addPolicy(QStringLiteral("p1"), imagePolicy(QStringLiteral("m1"), peer, QStringLiteral("/img/gone.png")));
    {
        TRVOperationMessageService service(m_config);
        service.setUserContext(data.userContext());
        service.loadMessages();
        QVERIFY(peer.waitForRequests("/img/gone.png", 1));
        QVERIFY(!service.inbox().downloadsInFlight().isEmpty());
    }
    // Objects released with deleteLater are still waiting here. processEvents does not deliver
    // those deletions by itself, so they are sent explicitly, and the call after it handles what
    // they set off.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QVERIFY(!QFile::exists(data.userFolder() + QStringLiteral("gone.png")));
    QCOMPARE(messageFiles(data.userFolder()), QStringList());
}

// The account becomes the name of a folder, so the accepted names are those that form a single
// folder name on each platform. Names that only Windows treats specially are refused everywhere:
// devices such as CON, with or without an extension, a colon that opens a file stream, a trailing
// dot that is dropped, and short names with a tilde. The length limit lies between the rows of 240
// and 241 bytes.
void tst_Intake::accountNames_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << QStringLiteral("alice") << true;
    QTest::newRow("spaces and punctuation") << QStringLiteral("Jane Doe (site 2)") << true;
    QTest::newRow("mail address") << QStringLiteral("bob@example.com") << true;
    QTest::newRow("Chinese") << QStringLiteral("李雷") << true;
    QTest::newRow("240 bytes") << QString(240, QLatin1Char('a')) << true;
    QTest::newRow("traversal") << QStringLiteral("../../../../outside") << false;
    QTest::newRow("one level up") << QStringLiteral("../outside") << false;
    QTest::newRow("slash") << QStringLiteral("a/b") << false;
    QTest::newRow("backslash") << QStringLiteral("DOMAIN\\bob") << false;
    QTest::newRow("dot") << QStringLiteral(".") << false;
    QTest::newRow("dot dot") << QStringLiteral("..") << false;
    QTest::newRow("line feed") << QStringLiteral("a\nb") << false;
    // The NUL is added as a QChar, which makes it an ordinary character in the middle of a QString
    // of length 3 instead of the end of a literal.
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
    QTest::newRow("device") << QStringLiteral("CON") << false;
    QTest::newRow("device with extension") << QStringLiteral("nul.txt") << false;
    QTest::newRow("printer port") << QStringLiteral("LPT1") << false;
    QTest::newRow("stream") << QStringLiteral("alice:hidden") << false;
    QTest::newRow("trailing dot") << QStringLiteral("alice.") << false;
    QTest::newRow("short name of another folder") << QStringLiteral("ALEXAN~1") << false;
    QTest::newRow("241 bytes") << QString(241, QLatin1Char('a')) << false;
}

// An accepted name gives the folder that userFolderOf computes for it. A refused one gives a
// warning and leaves the service without folder or context, so that a following load neither reads
// nor writes anything, not even for the account that was set before.
void tst_Intake::accountNames()
{
    QFETCH(QString, account);
    QFETCH(bool, accepted);

    TrvTest::DataLocation data;
    // A folder outside the user folders, with an inbox of its own: what a traversal would reach.
    const QString outside = QDir(data.sharedFolder()).absoluteFilePath(QStringLiteral("../outside")) + QLatin1Char('/');
    QVERIFY(QDir().mkpath(outside));
    {
        QSettings inbox(outside + QStringLiteral("operationMessage_VKSMSG.ini"), QSettings::IniFormat);
        inbox.setValue(QStringLiteral("planted"),
                       QJsonDocument(TrvTest::makePolicy(QStringLiteral("planted"), QStringLiteral("a-b-c-d"),
                                                         QStringLiteral("F")))
                               .toJson(QJsonDocument::Compact));
    }
    // Digests of the files before the load; the comparison at the end also notices a store that
    // was added or rewritten without any record being loaded.
    const QMap<QString, QByteArray> before = TrvTest::fileDigests(outside);

    TRVOperationMessageService service(m_config);
    // A valid account first: a refused one does not leave the previous folder in place either.
    service.setUserContext(data.userContext());
    QVERIFY(!service.currentUserFolder().isEmpty());
    // Created after the valid context and before the tested one, so the warnings it holds come
    // from the latter alone.
    TrvTest::MessageCapture warnings("trv.operationmessage.service", {QtWarningMsg});
    QVariantMap context = data.userContext();
    context.insert(QStringLiteral("Account"), account);
    service.setUserContext(context);

    const bool refusedSaid = warnings.contains(QStringLiteral("setUserContext refused"));
    QCOMPARE(refusedSaid, !accepted);
    if (accepted) {
        QCOMPARE(service.currentUserFolder(),
                 TRVOperationMessageService::userFolderOf(
                         QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), account));
        return;
    }
    QVERIFY2(warnings.contains(QStringLiteral("is not one folder name")),
             qPrintable(warnings.lines().join(QLatin1Char('\n'))));
    QCOMPARE(service.currentUserFolder(), QString());
    QVERIFY(service.currentUserContext().isEmpty());
    // Nothing is read from or written to any folder: the load does nothing, as before a context.
    service.loadMessages();
    QVERIFY(service.loadedMessages().isEmpty());
    QCOMPARE(TrvTest::fileDigests(outside), before);
}

// The byte row has 40 policies of at least 262144 bytes each, over 10485760 in all and thus beyond
// the 8388608 that one load reads. In the row before it there are 5001 policies, numbered from 0,
// so the first one left out is p05000.
void tst_Intake::inboxBound_data()
{
    QTest::addColumn<int>("policies");
    QTest::addColumn<int>("padBytes"); // of each policy's extra field
    QTest::addColumn<QString>("said"); // on the service category; empty: nothing

    QTest::newRow("at the policy bound") << TRVOperationMessageService::MaxInboxPolicies << 0 << QString();
    QTest::newRow("one beyond the policy bound")
            << TRVOperationMessageService::MaxInboxPolicies + 1 << 0
            << QStringLiteral("1 policies left out, from p05000 on: one load takes the first 5000 due policies");
    QTest::newRow("beyond the byte bound")
            << 40 << 256 * 1024 << QStringLiteral("only its first 8388608 bytes of entries are read");
}

// Checks that a load beyond a bound takes the leading entries, says so in a warning and leaves the
// inbox as it is. At the bound itself nothing is left out and nothing is said.
void tst_Intake::inboxBound()
{
    QFETCH(int, policies);
    QFETCH(int, padBytes);
    QFETCH(QString, said);

    TrvTest::DataLocation data;
    // The numbers in the keys are padded to five digits, so their order as text is their order as
    // numbers. The key doubles as the policy's id, which allows the loaded ids to be compared with
    // the keys directly.
    const QStringList keys = data.addPolicies(policies, 5, [&](int i, const QString &key) {
        QJsonObject policy = TrvTest::makePolicy(key, QStringLiteral("W-F-QPushButton-B%1").arg(i), QStringLiteral("F"));
        if (padBytes > 0)
            policy.insert(QStringLiteral("pad"), QString(padBytes, QLatin1Char('x')));
        return policy;
    });
    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    TrvTest::MessageCapture warnings("trv.operationmessage.service", {QtWarningMsg});
    service.loadMessages();

    QStringList ids;
    for (const OperationMessage &m : service.loadedMessages())
        ids << m.id;
    // The first ones, in the inbox's order, and no more than the bounds allow.
    QVERIFY(!ids.isEmpty());
    QVERIFY(ids.size() <= TRVOperationMessageService::MaxInboxPolicies);
    QCOMPARE(ids, keys.mid(0, ids.size()));
    if (said.isEmpty()) {
        QCOMPARE(ids.size(), policies);
        QCOMPARE(warnings.lines(), QStringList());
        return;
    }
    QVERIFY2(warnings.contains(said), qPrintable(warnings.lines().join(QLatin1Char('\n'))));
    QVERIFY(ids.size() < policies);
    if (padBytes > 0) {
        // As many as the bytes hold: every one read whole, none beyond.
        const qint64 perPolicy = QFileInfo(data.inboxPath()).size() / policies;
        QVERIFY(qint64(ids.size()) * perPolicy <= TRVOperationMessageService::MaxInboxBytes);
        QVERIFY(qint64(ids.size() + 2) * perPolicy > TRVOperationMessageService::MaxInboxBytes);
        // Nothing was rewritten: the inbox is the host's as it was.
        QCOMPARE(QSettings(data.inboxPath(), QSettings::IniFormat).allKeys().size(), policies);
    } else {
        QCOMPARE(ids.size(), TRVOperationMessageService::MaxInboxPolicies);
    }
}

// A child host loads twice, and each policy that reaches the parser is logged once per load, the
// dropped one included. The expected ids are therefore m1, m2, dropped, and the same three again;
// the expired entry and the unreadable one must not appear.
void tst_Intake::logLinePerPolicy()
{
    TrvTest::DataLocation data;
    QStringList ids{QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("dropped")};
    data.addPolicy(QStringLiteral("p1"), TrvTest::makePolicy(ids[0], QStringLiteral("a-b-c-d"), QStringLiteral("F1")));
    data.addPolicy(QStringLiteral("p2"), TrvTest::makePolicy(ids[1], QStringLiteral("a-b-c-e"), QStringLiteral("F2")));
    // Logged before it is dropped.
    data.addPolicy(QStringLiteral("p3"), TrvTest::makePolicy(ids[2], QStringLiteral("a-b-c-f"), QStringLiteral("1001")));
    // Neither expired nor unreadable entries reach the parser.
    QJsonObject expired = TrvTest::makePolicy(QStringLiteral("old"), QStringLiteral("a-b-c-g"), QStringLiteral("F4"));
    expired[kEnd] = 1000.0;
    data.addPolicy(QStringLiteral("p4"), expired);
    data.addRawPolicy(QStringLiteral("p5"), "not json");

    ChildHost host;
    host.writeConfig({{QStringLiteral("LogEnable"), QStringLiteral("1")}});
    // Points the child at the data location filled above, so that its account "alice" finds this
    // inbox.
    host.setDataHome(data.root() + QStringLiteral("/data"));
    const ChildHost::Result result =
            host.run({QStringLiteral("context:alice"), QStringLiteral("load"), QStringLiteral("load")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));

    QFile log(data.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Text));
    // An empty line separates the entries, and the one after the last entry leaves an empty piece
    // that is skipped. The text mode turns Windows line ends into "\n", so the same separator
    // works there.
    const QStringList entries = QString::fromUtf8(log.readAll()).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    QStringList logged;
    const QRegularExpression line(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d MessagePolicyReply: (\\{.*\\})$"));
    for (const QString &entry : entries) {
        const QRegularExpressionMatch match = line.match(entry);
        QVERIFY2(match.hasMatch(), qPrintable(entry));
        const QJsonDocument document = QJsonDocument::fromJson(match.captured(1).toUtf8());
        QVERIFY(document.isObject());
        // Parsing the logged text and writing it out compactly must give the same bytes, which
        // shows that the log holds the compact form, with nothing cut off or added.
        QCOMPARE(match.captured(1).toUtf8(), document.toJson(QJsonDocument::Compact));
        logged << document.object().value(QStringLiteral("id")).toString();
    }
    QCOMPARE(logged, ids + ids);
}

namespace {

// A file that cannot be opened gives empty bytes, the same as an empty file. loadLogAsLineByLine
// therefore checks separately whether the rotated log exists.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The log's bytes with each entry's time of day as "hh:mm:ss": two writers a second apart differ only there.
QByteArray withoutTimes(const QByteArray &log)
{
    static const QRegularExpression time(QStringLiteral("(^|\\n\\n|\\r\\n\\r\\n)\\d\\d:\\d\\d:\\d\\d "));
    return QString::fromUtf8(log).replace(time, QStringLiteral("\\1hh:mm:ss ")).toUtf8();
}

} // namespace

// With about 330 bytes an entry, 30 policies make some 9900 bytes: the limit of 6000 is crossed
// partway through after 2000 existing bytes, and 60 policies cross a limit of 2500 several times.
// In the row with 5990, the existing text comes to 5984 bytes, so the very first entry goes beyond
// the limit.
void tst_Intake::loadLogAsLineByLine_data()
{
    QTest::addColumn<int>("policies");
    QTest::addColumn<int>("limit");        // the log's size bound
    QTest::addColumn<int>("existingSize"); // about, of the entries in the log before the load
    QTest::addColumn<bool>("rotates");

    // An entry of these policies takes about 330 bytes.
    QTest::newRow("below the bound") << 30 << int(TRVOperationMessageService::MaxLogBytes) << 0 << false;
    QTest::newRow("after entries of earlier runs") << 30 << int(TRVOperationMessageService::MaxLogBytes) << 5000 << false;
    QTest::newRow("the bound inside the load") << 30 << 6000 << 2000 << true;
    QTest::newRow("several bounds inside the load") << 60 << 2500 << 0 << true;
    QTest::newRow("the bound before the first entry") << 10 << 6000 << 5990 << true;
    QTest::newRow("each entry larger than the bound") << 8 << 120 << 0 << true;
}

// A load writes its entries at once; the file, and the one the bound moved aside, hold the very
// bytes that the entries written one by one give.
void tst_Intake::loadLogAsLineByLine()
{
    QFETCH(int, policies);
    QFETCH(int, limit);
    QFETCH(int, existingSize);
    QFETCH(bool, rotates);

    TrvTest::DataLocation data;
    QStringList texts;
    // Each seventh policy, starting with number 3, has the fncode that drops it. It still belongs
    // to the expected texts, because a policy is logged before it is dropped.
    data.addPolicies(policies, 3, [&](int i, const QString &key) {
        // Characters of two and three bytes; a dropped policy is logged too.
        QJsonObject policy = TrvTest::makePolicy(key, QStringLiteral("W-F-QPushButton-\u67e5\u770b %1").arg(i),
                                                 i % 7 == 3 ? QStringLiteral("1001") : QStringLiteral("F"));
        QJsonObject window = policy.value(QStringLiteral("window")).toObject();
        window.insert(QStringLiteral("name"), QStringLiteral("Zur\u00fcck \u00e4 %1").arg(i));
        policy.insert(QStringLiteral("window"), window);
        // The inbox holds it in the local 8-bit code page, which under code page 936 has no
        // "\u00e4": what the load logs is what that page kept.
        texts << QStringLiteral("MessagePolicyReply: ")
                        + QString::fromLocal8Bit(QString::fromUtf8(compact(policy)).toLocal8Bit());
        return policy;
    });
    const QString rotated = data.logPath() + QStringLiteral(".1");
    // The repeated text is 22 bytes long, so an existingSize of 5000 gives 227 copies or 4994
    // bytes. That is why the data column calls the size approximate.
    const QByteArray earlier = QByteArray("08:00:00 earlier run\n\n").repeated(existingSize / 22);
    // Puts the log back to the same state before each writer: no rotated file, and just the
    // earlier entries. Writing without text mode keeps the bytes equal on each platform. With no
    // earlier entries the write returns 0, which equals the empty size and counts as success.
    const auto startLog = [&]() {
        QFile::remove(rotated);
        QFile log(data.logPath());
        return log.open(QIODevice::WriteOnly | QIODevice::Truncate) && log.write(earlier) == earlier.size();
    };

    QVERIFY(startLog());
    {
        TRVOperationMessageService service(m_config);
        service.diagnosticLog().setLimit(limit);
        service.setUserContext(data.userContext());
        service.loadMessages();
        // The term (policies + 3) / 7 counts the dropped ones. Of 30 policies these are 3, 10, 17
        // and 24, and 33 / 7 is 4, so 26 are loaded.
        QCOMPARE(service.loadedMessages().size(), policies - (policies + 3) / 7);
    }
    // Both files are read into memory here, before the second startLog overwrites them.
    const QByteArray loaded = fileBytes(data.logPath());
    const QByteArray loadedRotated = fileBytes(rotated);
    QCOMPARE(QFileInfo::exists(rotated), rotates);

    QVERIFY(startLog());
    {
        TRVOperationMessageService service(m_config);
        service.diagnosticLog().setLimit(limit);
        for (const QString &text : qAsConst(texts))
            service.writeLog(text);
    }
    const QByteArray reference = fileBytes(data.logPath());
    QVERIFY(reference.contains("MessagePolicyReply: "));
    // The reference must itself keep to the limit. In the row with 120 bytes, an entry of about
    // 330 can be in the file only in a shortened form, and the load has to shorten it alike.
    QVERIFY(reference.size() <= limit);
    QCOMPARE(loaded.size(), reference.size());
    QCOMPARE(withoutTimes(loaded), withoutTimes(reference));
    QCOMPARE(withoutTimes(loadedRotated), withoutTimes(fileBytes(rotated)));
    // Every entry has its time, as the line-by-line writer gives it.
    QCOMPARE(QString::fromUtf8(withoutTimes(loaded)).count(QStringLiteral("hh:mm:ss MessagePolicyReply: ")),
             QString::fromUtf8(reference).count(QStringLiteral("MessagePolicyReply: ")));
}

// "kept" is about the expired policy: a load that does its work removes it, a disabled one leaves
// the inbox alone.
void tst_Intake::messageDisable_data()
{
    QTest::addColumn<QString>("messageDisable");
    QTest::addColumn<bool>("kept");
    QTest::newRow("disabled") << QStringLiteral("1") << true;
    QTest::newRow("enabled") << QStringLiteral("0") << false;
}

// Runs in a child host because the configuration of this process is fixed with messages enabled.
// The expired "p1" shows whether the load touched the inbox, and the counters file whether it got
// as far as the records; the due "p2" stays in both rows.
void tst_Intake::messageDisable()
{
    QFETCH(QString, messageDisable);
    QFETCH(bool, kept);
    TrvTest::DataLocation data;
    QJsonObject expired = TrvTest::makePolicy(QStringLiteral("m1"), QStringLiteral("a-b-c-d"), QStringLiteral("F1"));
    expired[kEnd] = 1000.0;
    data.addPolicy(QStringLiteral("p1"), expired);
    data.addPolicy(QStringLiteral("p2"),
                   TrvTest::makePolicy(QStringLiteral("m2"), QStringLiteral("a-b-c-e"), QStringLiteral("F2")));

    ChildHost host;
    host.writeConfig({{QStringLiteral("MessageDisable"), messageDisable}});
    host.setDataHome(data.root() + QStringLiteral("/data"));
    const ChildHost::Result result = host.run({QStringLiteral("context:alice"), QStringLiteral("load")});
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));

    QCOMPARE(inboxKeys(data).contains(QStringLiteral("p1")), kept);
    QVERIFY(inboxKeys(data).contains(QStringLiteral("p2")));
    // A working load creates the counters file for "m2". With messages disabled there must be no
    // such file at all, not even an empty one.
    QCOMPARE(QFile::exists(data.countersPath()), !kept);
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included here, after the class.
TRV_TEST_MAIN(tst_Intake)
#include "tst_intake.moc"
