// The Qt 5 and the Qt 6 build on one machine: hosts of either build share the stores, so
// what one writes the other reads and carries on with, and both send the same requests.
// Each side is a real host of its build (trv_testhost of that tree) loading that tree's
// library; this test runs in the Qt 6 tree and finds the Qt 5 tree in TRV_OTHER_BUILD_DIR.
#include "ChildHost.h"
#include "HttpPeer.h"
#include "RefusedPort.h"
#include "TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <memory>

namespace {

// Fixed times, so that both builds write the very same bytes.
const double kEnd = 4102444800000.0;       // 2100-01-01
// 100 seconds before kEnd (4102444700000 against 4102444800000 ms), so a policy starting here
// still has a valid window, one that simply lies in the future.
const double kLaterFrom = 4102444700000.0; // not due yet
// Used as a folder name, inside store paths and as the argument of the context command, so
// non-ASCII text has to survive each of those ways, not only the store contents.
const QString kAccount = QString::fromUtf8("用户-é");
const QString kOtherAccount = QStringLiteral("second");

// A default-constructed value, with empty paths and major 0, means that no such build was found.
struct Build
{
    QString host;
    QString library;
    int major = 0;
};

Build thisBuild()
{
    return {QStringLiteral(TRV_TESTHOST_PATH), QStringLiteral(TRV_LIBRARY_PATH), QT_VERSION_MAJOR};
}

// The other tree describes itself in a small text file: host path, library path and Qt major, one
// to a line. The paths are used untrimmed, so each must fill its line exactly. A file that can't
// be opened or is too short gives the empty Build, which initTestCase turns into a failure.
Build otherBuild()
{
    QFile file(QStringLiteral(TRV_OTHER_BUILD_DIR "/trv-testhost.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.readAll().split('\n');
    // A file of three lines splits into three parts, or four with an empty last one if it ends in
    // a newline; both pass.
    if (lines.size() < 3)
        return {};
    return {QString::fromUtf8(lines.at(0)), QString::fromUtf8(lines.at(1)), lines.at(2).toInt()};
}

// Any major that isn't this test's own gives the other tree, whatever major that tree reports. The
// result is right for 5 and 6 only because initTestCase has checked that the two trees differ. The
// other tree's description is read again at each call.
Build buildOf(int major)
{
    return major == QT_VERSION_MAJOR ? thisBuild() : otherBuild();
}

// Times are milliseconds since 1970: the default start of 1000 is long past and the default end
// far ahead, so a policy is due unless the caller says otherwise. The image address names a
// loopback port; the part that matters is the file name at its end, because Machine puts pictures
// of those names into the user folders beforehand.
QJsonObject policy(const QString &id, const QString &describe, const QString &fncode, int matchCount,
                   const QString &pushType, const QString &hash, const QString &file, double from = 1000, double end = kEnd)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("messageHash"), hash},
            {QStringLiteral("matchCount"), matchCount},
            {QStringLiteral("from"), from},
            {QStringLiteral("end"), end},
            {QStringLiteral("createdAt"), 1700000000000.0},
            {QStringLiteral("fncodeList"),
             QJsonObject{{QStringLiteral("describe"), describe}, {QStringLiteral("fncode"), fncode}}},
            {QStringLiteral("window"),
             QJsonObject{{QStringLiteral("pushType"), pushType},
                         {QStringLiteral("name"), QString::fromUtf8("标题 é")},
                         {QStringLiteral("border"), false},
                         {QStringLiteral("target"), QStringLiteral("https://example.invalid/")}}},
            {QStringLiteral("image"), QStringLiteral("http://127.0.0.1:9/m/") + file}};
}

// The inbox of the first user: ASCII, CJK and accented keys, ids, hashes and file names.
QJsonObject firstInbox()
{
    // Three policies are due, one ended at 2000 ms and one hasn't started. The words after the
    // last dash of the describe text (Go, Next, Tab) are the ones the tests pass to the click
    // command, so a renamed button must change in both places. The expected values in
    // storesAcrossBuilds repeat these ids, hashes and file names too.
    return {{QString::fromUtf8("策略-二"),
             policy(QString::fromUtf8("消息-七"), QStringLiteral("--QPushButton-Go"), QStringLiteral("F1"), 0,
                    QStringLiteral("login_user"), QStringLiteral("h-1"), QString::fromUtf8("新功能.png"))},
            {QString::fromUtf8("clé-trois"),
             policy(QString::fromUtf8("crème-brûlée"), QStringLiteral("--QPushButton-Next"), QStringLiteral("F2"), 2,
                    QStringLiteral("specify"), QStringLiteral("h-2"), QString::fromUtf8("café.png"))},
            {QStringLiteral("policy-ascii"),
             policy(QStringLiteral("tpl-broadcast"), QStringLiteral("--QPushButton-Tab"), QStringLiteral("F3"), 0,
                    QStringLiteral("broadcast"), QString::fromUtf8("哈希-é"), QStringLiteral("broadcast.png"))},
            {QString::fromUtf8("策略-过期"),
             policy(QString::fromUtf8("过期"), QStringLiteral("--QPushButton-Old"), QStringLiteral("F4"), 0,
                    QStringLiteral("login_user"), QStringLiteral("h-4"), QStringLiteral("old.png"), 1000, 2000)},
            {QString::fromUtf8("clé-future"),
             policy(QStringLiteral("later"), QStringLiteral("--QPushButton-Later"), QStringLiteral("F5"), 0,
                    QStringLiteral("login_user"), QStringLiteral("h-5"), QStringLiteral("later.png"), kLaterFrom)}};
}

// Exactly the first user's broadcast, with the same id and hash. What the first user's run
// recorded in the shared folder therefore applies to it, while the second user has no counters of
// their own yet.
QJsonObject secondInbox()
{
    return {{QStringLiteral("policy-ascii"), firstInbox().value(QStringLiteral("policy-ascii"))}};
}

// A missing file and an empty one give the same empty result, so callers check for emptiness
// before they draw anything from the bytes.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True for empty input as well, so it says nothing about a file that couldn't be read.
bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        // The cast matters where char is signed: the first UTF-8 byte of "é", 0xC3, would be -61
        // there and pass as smaller than 0x80.
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

// One machine: a data location with the shared folder and two user folders, and the
// pictures of the messages already downloaded.
class Machine
{
public:
    Machine()
    {
        // Creating a user folder also creates the shared folder above it, which must exist before
        // a host writes its broadcast list there.
        QDir().mkpath(userFolder(kAccount));
        QDir().mkpath(userFolder(kOtherAccount));
        for (const QString &account : {kAccount, kOtherAccount}) {
            for (const QString &name :
                 {QString::fromUtf8("新功能.png"), QString::fromUtf8("café.png"), QStringLiteral("broadcast.png")}) {
                // The names match the three due policies of firstInbox. The expired and the future
                // policy get no picture, as neither is meant to be shown.
                QImage picture(784, 430, QImage::Format_RGB32);
                picture.fill(Qt::darkCyan);
                picture.save(userFolder(account) + name);
            }
        }
    }
    // Given to ChildHost::setDataHome. The fixed folders that shared() appends must stay the ones
    // the host's library uses below its data home, or the tests would look at files nobody writes.
    QString home() const { return m_dir.path(); }
    QString shared() const { return m_dir.path() + QStringLiteral("/TRVTests/Morvane/Veltro6/OperationMessage/"); }
    QString userFolder(const QString &account) const
    {
        // shared() already ends in a slash, so the path holds a double one, which file systems
        // read as one. As text it still counts: parseDump looks for the very string sent with the
        // dump command, so both must come from these methods.
        return shared() + QLatin1Char('/') + account + QLatin1Char('/');
    }
    QString inbox(const QString &account) const
    {
        // The store names are spelled out in this class, not taken from TRVStoreFiles, so a file
        // renamed there must be renamed here too.
        return userFolder(account) + QStringLiteral("operationMessage_VKSMSG.ini");
    }
    QString counters() const { return userFolder(kAccount) + QStringLiteral("operationMessage.ini"); }
    QString broadcasts() const { return shared() + QStringLiteral("deviceMessage.ini"); }
    QString outbox() const { return userFolder(kAccount) + QStringLiteral("readReceiptOutbox.ini"); }
    QString pacing() const { return userFolder(kAccount) + QStringLiteral("messagePacing.ini"); }
    // The order is fixed, because sameBytesFromBothBuilds pairs the files of two machines by
    // index. The diagnostic log isn't among them and so is never compared.
    QStringList stores() const { return {inbox(kAccount), counters(), broadcasts(), outbox(), pacing()}; }

    //! A file the host's inbox command takes.
    QString inboxRequest(const QString &account, const QJsonObject &policies) const
    {
        // The hash turns the account into plain digits, which keeps this file name ASCII and gives
        // each account a request of its own. Callers use the returned path and never build the
        // name themselves.
        const QString path =
                m_dir.path() + QStringLiteral("/inbox-") + QString::number(qHash(account)) + QStringLiteral(".json");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("path"), inbox(account)},
                                                 {QStringLiteral("policies"), policies}})
                               .toJson());
        return path;
    }

private:
    // Deletes the whole tree when the Machine goes, so a host working in it must end first. The
    // tests declare the machine before the host, and locals are destroyed in reverse order. It
    // also makes Machine impossible to copy, hence the references everywhere.
    QTemporaryDir m_dir;
};

// Both builds get the same settings, so a difference in the stores comes from the build and not
// from the configuration. The caller chooses the message server, and with it whether receipts are
// answered or stay in the outbox.
std::unique_ptr<ChildHost> hostOf(const Build &build, const Machine &machine, const QString &messageServer)
{
    auto host = std::make_unique<ChildHost>(build.host, build.library);
    host->setDataHome(machine.home());
    // A second between popups, so that the pacing file is kept too.
    host->writeConfig({{QStringLiteral("OperationMessageServer"), messageServer},
                       {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("24680")},
                       {QStringLiteral("MessageMinInterval"), QStringLiteral("1")},
                       {QStringLiteral("LogEnable"), QStringLiteral("1")}});
    return host;
}

// "KEY<TAB>VALUE" lines of the dump command, decoded.
QMap<QString, QJsonValue> parseDump(const QString &out, const QString &path)
{
    QMap<QString, QJsonValue> entries;
    const QStringList lines = out.split(QLatin1Char('\n'));
    const int start = lines.indexOf(QStringLiteral("done dump:") + path);
    // The lines of one dump come before its "done" line.
    int first = start - 1;
    // The "done" line of the dump before has no tab, so the search stops there and entries of two
    // stores can't mix.
    while (first >= 0 && lines.at(first).contains(QLatin1Char('\t')))
        --first;
    for (int i = first + 1; i < start; ++i) {
        // Keys and values are percent-encoded, so a tab or line break inside them can't be taken
        // for a separator. The split is made at the first tab: the key is before it, and all the
        // rest is the value.
        const QString key = QString::fromUtf8(
                QByteArray::fromPercentEncoding(lines.at(i).section(QLatin1Char('\t'), 0, 0).toLatin1()));
        const QByteArray json = QByteArray::fromPercentEncoding(lines.at(i).section(QLatin1Char('\t'), 1).toLatin1());
        // A stored value may be a bare string or number, and QJsonDocument takes only an array or
        // object at the top. Wrapped in brackets, "4102444800000" becomes a one-element array
        // whose first item is the value.
        entries.insert(key, QJsonDocument::fromJson("[" + json + "]").array().first());
    }
    return entries;
}

// One command for each store, in the order of Machine::stores(). Where it stands among the other
// commands decides which state it shows: the writer dumps last, the reader first.
QStringList dumpCommands(const Machine &machine)
{
    QStringList commands;
    for (const QString &store : machine.stores())
        commands << QStringLiteral("dump:") + store;
    return commands;
}

// The receipts' "id" and "type" as the message server received them.
QSet<QString> receiptsOf(const QList<HttpPeer::Request> &requests)
{
    // A set, so neither the order of arrival nor a receipt sent twice changes the result.
    QSet<QString> receipts;
    for (const HttpPeer::Request &request : requests) {
        const QString body = QString::fromUtf8(request.body);
        // The id may open the body or follow an "&", so that a longer field name ending in "id"
        // doesn't match. A body "id=tpl-broadcast&type=open" gives "tpl-broadcast open". Only the
        // id is percent-decoded; the types are plain words.
        const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("(?:^|&)id=([^&]*)")).match(body);
        const QRegularExpressionMatch type = QRegularExpression(QStringLiteral("&type=([^&]*)")).match(body);
        receipts.insert(QUrl::fromPercentEncoding(id.captured(1).toUtf8()) + QLatin1Char(' ') + type.captured(1));
    }
    return receipts;
}

// The dump shows a stored byte array as an object with its hex digits under "bytes". Those bytes
// are text in the local 8-bit encoding, so they are turned into UTF-8 before being parsed as JSON.
// Writing the result in compact form removes differences of spacing, and the caller writes the
// expected policy the same way.
QString byteArrayPolicy(const QJsonValue &stored)
{
    const QByteArray bytes = QByteArray::fromHex(stored.toObject().value(QStringLiteral("bytes")).toString().toLatin1());
    return QString::fromUtf8(QJsonDocument::fromJson(QString::fromLocal8Bit(bytes).toUtf8()).toJson(QJsonDocument::Compact));
}

} // namespace

// Has no data members: each test builds its own Machine and hosts, so the tests don't depend on
// each other's stores. Only initTestCase must run first, which Qt Test guarantees, and its failure
// stops the rest.
class tst_CrossBuild : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storesAcrossBuilds_data();
    void storesAcrossBuilds();
    void sameBytesFromBothBuilds();
    void sameRequestsFromBothBuilds();
    void libraryOfTheOtherMajor_data();
    void libraryOfTheOtherMajor();

private:
    //! The first user's run on a fresh machine: one message shown and closed, one counted, one broadcast shown.
    ChildHost::Result writeStores(const Build &build, const Machine &machine, const QString &messageServer);
};

void tst_CrossBuild::initTestCase()
{
    const Build other = otherBuild();
    // Also catches a description file that is missing or too short, since otherBuild then returns
    // empty paths and an empty path doesn't exist.
    QVERIFY2(QFile::exists(other.host) && QFile::exists(other.library),
             "the other build tree has no test host and library: build it first");
    // buildOf tells the trees apart by major alone. With two trees of one major, a row meant for
    // Qt 5 would quietly run the wrong library.
    QVERIFY2(other.major != QT_VERSION_MAJOR, "TRV_OTHER_BUILD_DIR is a tree of this same Qt major");
}

ChildHost::Result tst_CrossBuild::writeStores(const Build &build, const Machine &machine, const QString &messageServer)
{
    auto host = hostOf(build, machine, messageServer);
    // The second user's inbox is written here as well, though that user isn't active in this run;
    // storesAcrossBuilds needs it at its end. The wait of 1100 ms is longer than the one-second
    // interval hostOf sets, so the popup for Go doesn't hold back the broadcast for Tab.
    QStringList commands{QStringLiteral("inbox:") + machine.inboxRequest(kAccount, firstInbox()),
                         QStringLiteral("inbox:") + machine.inboxRequest(kOtherAccount, secondInbox()),
                         QStringLiteral("context:") + kAccount,
                         QStringLiteral("load"),
                         QStringLiteral("track"),
                         QStringLiteral("click:Go"),
                         QStringLiteral("closepopups"),
                         QStringLiteral("click:Next"),
                         QStringLiteral("wait:1100"),
                         QStringLiteral("click:Tab"),
                         QStringLiteral("closepopups"),
                         QStringLiteral("wait:300")};
    // Added last, so the dumps show the stores as they stand after every step above.
    commands += dumpCommands(machine);
    return host->run(commands);
}

void tst_CrossBuild::storesAcrossBuilds_data()
{
    QTest::addColumn<int>("writer");
    QTest::addColumn<int>("reader");
    QTest::newRow("Qt 5 writes, Qt 6 reads") << 5 << 6;
    QTest::newRow("Qt 6 writes, Qt 5 reads") << 6 << 5;
}

// One machine is handed from a host of the writer's build to one of the reader's build, and then
// to a second user. Later checks rest on what earlier hosts left in the stores, so the order of
// the runs can't change.
void tst_CrossBuild::storesAcrossBuilds()
{
    QFETCH(int, writer);
    QFETCH(int, reader);
    Machine machine;
    HttpPeer server;
    HttpPeer::Reply answer;
    answer.body = R"({"code":0})";
    server.setRoute("POST", "/message/read", answer);
    // Taken before the server stops listening. Both hosts get this same address, so receipts kept
    // by the first can be sent by the second once the server is back.
    const QString messageServer = server.url(QStringLiteral("/message"));

    // The writer's receipts meet no server and wait in the outbox.
    server.stopListening();
    const ChildHost::Result written = writeStores(buildOf(writer), machine, messageServer);
    QVERIFY2(written.finished && written.exitCode == 0, qPrintable(written.out + written.err));
    for (const QString &store : machine.stores()) {
        const QByteArray bytes = readFile(store);
        // Must come before the ASCII check, which an empty or missing file would pass.
        QVERIFY2(!bytes.isEmpty(), qPrintable(store));
        QVERIFY2(isAscii(bytes), bytes.constData()); // Qt 5's layout, whoever wrote it
    }

    // Now the server is there; the reader's host reads the stores first, then carries on.
    server.resumeListening();
    auto host = hostOf(buildOf(reader), machine, messageServer);
    // The dumps stand before context, load and the clicks, so they show what the writer left,
    // before the reader's library has changed a store.
    QStringList commands = dumpCommands(machine);
    // Go and Tab must open nothing, the one being closed and the other broadcast already. The
    // later pause again outlasts the one-second popup interval. The final step waits for the
    // outbox to empty, so that the receipts have reached the server before the host ends and they
    // are counted.
    commands << QStringLiteral("context:") + kAccount << QStringLiteral("load") << QStringLiteral("track")
             << QStringLiteral("click:Go") << QStringLiteral("click:Tab") << QStringLiteral("popups")
             << QStringLiteral("click:Next") << QStringLiteral("popups") << QStringLiteral("wait:1100")
             << QStringLiteral("click:Next") << QStringLiteral("popups") << QStringLiteral("closepopups")
             << QStringLiteral("waitempty:") + machine.outbox();
    const ChildHost::Result read = host->run(commands);
    QVERIFY2(read.finished && read.exitCode == 0, qPrintable(read.out + read.err));

    // Every store reads the same in both builds, entry for entry.
    for (const QString &store : machine.stores())
        QCOMPARE(parseDump(read.out, store), parseDump(written.out, store));

    // The inbox: the host's bytes kept, the expired policy removed by the writer's library.
    const QMap<QString, QJsonValue> inbox = parseDump(read.out, machine.inbox(kAccount));
    // The lists can be compared directly because QJsonObject and QMap both return their keys
    // sorted. The future policy stays in the list: not being due yet is no reason for removal.
    QStringList expectedKeys = firstInbox().keys();
    expectedKeys.removeOne(QString::fromUtf8("策略-过期"));
    QCOMPARE(inbox.keys(), expectedKeys);
    for (const QString &key : expectedKeys) {
        QCOMPARE(byteArrayPolicy(inbox.value(key)),
                 QString::fromUtf8(QJsonDocument(firstInbox().value(key).toObject()).toJson(QJsonDocument::Compact)));
    }
    // The counters: shown and closed, counted once, the broadcast shown.
    const QString end = QStringLiteral("4102444800000");
    const QMap<QString, QJsonValue> counters = parseDump(read.out, machine.counters());
    // The end time is stored first and as text, the picture's file name last.
    QCOMPARE(counters.value(QString::fromUtf8("消息-七")).toArray(),
             QJsonArray({end, QStringLiteral("0"), QStringLiteral("0"), QString::fromUtf8("新功能.png")}));
    QCOMPARE(counters.value(QString::fromUtf8("crème-brûlée")).toArray(),
             QJsonArray({end, QStringLiteral("2"), QStringLiteral("0"), QString::fromUtf8("café.png")}));
    QCOMPARE(counters.value(QStringLiteral("tpl-broadcast")).toArray(),
             QJsonArray({end, QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("broadcast.png")}));
    // Excludes counters for the expired and the future policy, and with them for any id not
    // clicked.
    QCOMPARE(counters.size(), 3);
    const QMap<QString, QJsonValue> broadcasts = parseDump(read.out, machine.broadcasts());
    // The broadcast list is keyed by the message hash, not by the id "tpl-broadcast" that the
    // counters use. That is how one user's run can hold for another.
    QCOMPARE(broadcasts, (QMap<QString, QJsonValue>{{QString::fromUtf8("哈希-é"), end}}));
    const QMap<QString, QJsonValue> outbox = parseDump(read.out, machine.outbox());
    // Two messages were shown and closed, Go and Tab, each leaving an "open" and a "close"
    // receipt. The message for Next was only counted and has none yet.
    QCOMPARE(outbox.size(), 4);
    for (const QJsonValue &entry : outbox)
        QCOMPARE(entry.toArray().size(), 5);
    // Milliseconds since 1970, stored as text: 13 digits cover the years 2001 to 2286. A missing
    // entry or one stored as a number gives an empty string here and fails the match.
    const QString lastShown = parseDump(read.out, machine.pacing()).value(QStringLiteral("lastShown")).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]{13}$")).match(lastShown).hasMatch(), qPrintable(lastShown));

    // The reader carries on: its library counts on from the writer's counter (the
    // second Next shows the message), shows nothing closed or broadcast, and sends the
    // writer's kept receipts.
    const QStringList popups =
            read.out.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^(popup |done popups)")));
    // Each popups command prints a line for every open popup and then its "done" line. The three
    // commands therefore read: none after Go and Tab, none after the first Next, one after the
    // second.
    QCOMPARE(popups,
             QStringList({QStringLiteral("done popups"), QStringLiteral("done popups"),
                          QStringLiteral("popup TRVOperationGraphPopup"), QStringLiteral("done popups")}));
    const QSet<QString> receipts = receiptsOf(server.requests(QByteArrayLiteral("/message/read")));
    // Four of these waited in the writer's outbox; the last two come from the popup the reader
    // opened and closed itself.
    const QSet<QString> expected{QString::fromUtf8("消息-七 open"),      QString::fromUtf8("消息-七 close"),
                                 QStringLiteral("tpl-broadcast open"),   QStringLiteral("tpl-broadcast close"),
                                 QString::fromUtf8("crème-brûlée open"), QString::fromUtf8("crème-brûlée close")};
    QCOMPARE(receipts, expected);

    // The broadcast list holds on another user's first run: the message stays unshown.
    auto second = hostOf(buildOf(reader), machine, messageServer);
    // No inbox command here: this user's inbox was put in place during the writer's run.
    const ChildHost::Result other =
            second->run({QStringLiteral("context:") + kOtherAccount, QStringLiteral("load"), QStringLiteral("track"),
                         QStringLiteral("click:Tab"), QStringLiteral("popups")});
    QVERIFY2(other.finished && other.exitCode == 0, qPrintable(other.out + other.err));
    QVERIFY2(!other.out.contains(QLatin1String("popup TRV")), qPrintable(other.out));
    // Shows that the click did reach the policy. Without this, the missing popup could also mean
    // an inbox that was never read.
    QVERIFY(readFile(machine.userFolder(kOtherAccount) + QStringLiteral("operationMessage.ini")).contains("tpl-broadcast="));
}

// Both builds write the same bytes for the same steps (the outbox and the pacing file up to their times).
void tst_CrossBuild::sameBytesFromBothBuilds()
{
    Machine five;
    Machine six;
    const TrvTest::RefusedPort refused;
    const QString server = refused.url(QStringLiteral("/message"));
    const ChildHost::Result a = writeStores(buildOf(5), five, server);
    const ChildHost::Result b = writeStores(buildOf(6), six, server);
    QVERIFY2(a.finished && a.exitCode == 0, qPrintable(a.out + a.err));
    QVERIFY2(b.finished && b.exitCode == 0, qPrintable(b.out + b.err));
    // Times, and the attempts of a receipt whose refusal one host saw before it ended.
    const QRegularExpression times(QStringLiteral("[0-9]{13}(, [0-9]+(?=, [0-9]{13}))?"));
    for (int i = 0; i < five.stores().size(); ++i) {
        QString fromFive = QString::fromLatin1(readFile(five.stores().at(i)));
        QString fromSix = QString::fromLatin1(readFile(six.stores().at(i)));
        if (five.stores().at(i) == five.outbox() || five.stores().at(i) == five.pacing()) {
            fromFive.replace(times, QStringLiteral("T"));
            fromSix.replace(times, QStringLiteral("T"));
            // A receipt key's sequence starts where each process's chance put it.
            const QRegularExpression sequence(QStringLiteral("^T-[0-9]{5}="), QRegularExpression::MultilineOption);
            fromFive.replace(sequence, QStringLiteral("T-S="));
            fromSix.replace(sequence, QStringLiteral("T-S="));
        }
        QVERIFY(!fromFive.isEmpty());
        QCOMPARE(fromSix, fromFive);
    }
}

// Receipts, token, pattern and report requests as the servers receive them, from each build.
void tst_CrossBuild::sameRequestsFromBothBuilds()
{
    HttpPeer server;
    HttpPeer::Reply answer;
    answer.body = R"({"code":0})";
    server.setRoute("POST", "/message/read", answer);
    server.setRoute("PUT", "/report", answer);
    answer.body = R"({"code":0,"data":{"access_token":"tok-1","expires_in":3600}})";
    server.setRoute("POST", "/token", answer);
    answer.body =
            QString::fromUtf8(R"({"code":200,"data":[{"desc":"推送 é","touchChannel":2,"value":"https://example.invalid/"}]})")
                    .toUtf8();
    server.setRoute("GET", "/pattern", answer);

    // Each kind of request with its expected number; the network may deliver them in any order.
    const QMap<QString, int> expectedKinds{{QStringLiteral("POST /message/read"), 2}, // open and close
                                           {QStringLiteral("POST /token"), 1},
                                           {QStringLiteral("GET /pattern"), 1},
                                           {QStringLiteral("PUT /report"), 1}};
    const auto kindOf = [](const HttpPeer::Request &request) {
        return QString::fromLatin1(request.method + ' ' + request.path);
    };
    QMap<int, QMap<QString, QList<HttpPeer::Request>>> recorded;
    for (const int major : {5, 6}) {
        Machine machine;
        auto host = std::make_unique<ChildHost>(buildOf(major).host, buildOf(major).library);
        host->setDataHome(machine.home());
        host->writeConfig({{QStringLiteral("OperationMessageServer"), server.url(QStringLiteral("/message"))},
                           {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("24680")},
                           {QStringLiteral("OAuth2TokenServer"), server.url(QStringLiteral("/token"))},
                           {QStringLiteral("OAuth2ClientId"), QStringLiteral("abcdefghijklmnopqrstuvwxyz012345")},
                           {QStringLiteral("OAuth2ClientSecret"), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ543210")},
                           {QStringLiteral("PrecisePushServer"), server.url(QStringLiteral("/pattern"))},
                           {QStringLiteral("PrecisePushLogServer"), server.url(QStringLiteral("/report"))}});
        server.clearRequests();
        // The host stays until both receipts and the report have arrived, however slowly.
        const QString arrived = machine.home() + QStringLiteral("/requests-arrived");
        host->start({QStringLiteral("inbox:") + machine.inboxRequest(kAccount, firstInbox()),
                     QStringLiteral("context:") + kAccount, QStringLiteral("load"), QStringLiteral("track"),
                     QStringLiteral("click:Go"), QStringLiteral("closepopups"),
                     // Both receipts answered before the push, so the token request does not race them.
                     QStringLiteral("waitempty:") + machine.outbox(), QStringLiteral("push"), QStringLiteral("report"),
                     QStringLiteral("waitfile:") + arrived});
        const bool receipts = server.waitForRequests("/message/read", 2, 30000);
        const bool report = server.waitForRequests("/report", 1, 30000);
        QFile flag(arrived);
        QVERIFY(flag.open(QIODevice::WriteOnly));
        flag.close();
        const ChildHost::Result result = host->finish();
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.out + result.err));
        QVERIFY2(result.out.contains(QLatin1String("bubble=1")), qPrintable(result.out));
        QVERIFY2(receipts && report, qPrintable(QStringLiteral("Qt %1: receipts or report missing").arg(major)));

        QMap<QString, QList<HttpPeer::Request>> kinds;
        for (const HttpPeer::Request &request : server.requests())
            kinds[kindOf(request)].append(request);
        QStringList counts;
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
            counts << it.key() + QLatin1Char('=') + QString::number(it.value().size());
        QStringList expectedCounts;
        for (auto it = expectedKinds.cbegin(); it != expectedKinds.cend(); ++it)
            expectedCounts << it.key() + QLatin1Char('=') + QString::number(it.value());
        QCOMPARE(counts, expectedCounts);
        // Within a kind, in the order of what they carry (the open and the close receipt).
        for (QList<HttpPeer::Request> &same : kinds)
            std::sort(same.begin(), same.end(), [](const HttpPeer::Request &a, const HttpPeer::Request &b) {
                return a.rawQuery + '?' + a.body < b.rawQuery + '?' + b.body;
            });
        recorded.insert(major, kinds);
    }

    QList<HttpPeer::Request> five;
    QList<HttpPeer::Request> six;
    for (const QString &kind : expectedKinds.keys()) {
        five += recorded.value(5).value(kind);
        six += recorded.value(6).value(kind);
    }
    QCOMPARE(six.size(), five.size());
    for (int i = 0; i < five.size(); ++i) {
        QCOMPARE(six.at(i).method, five.at(i).method);
        QCOMPARE(six.at(i).path, five.at(i).path);
        QCOMPARE(six.at(i).rawQuery, five.at(i).rawQuery);
        QCOMPARE(six.at(i).body, five.at(i).body);
        // Every header the same but, where the library leaves it to Qt, the encodings Qt's
        // transport offers for the answer: Qt 6 adds "zstd" and "br" before Qt 5's "gzip,
        // deflate", and decodes all of them itself. (REMOTE_ and LOCAL_ are the peer's notes
        // of the connection, not headers.)
        const auto withoutEncodings = [](QList<QPair<QByteArray, QByteArray>> headers) {
            headers.erase(std::remove_if(headers.begin(), headers.end(),
                                         [](const QPair<QByteArray, QByteArray> &h) {
                                             return h.first.compare("Accept-Encoding", Qt::CaseInsensitive) == 0
                                                     || h.first.startsWith("REMOTE_") || h.first.startsWith("LOCAL_");
                                         }),
                          headers.end());
            return headers;
        };
        QCOMPARE(withoutEncodings(six.at(i).headers), withoutEncodings(five.at(i).headers));
        const QByteArray encodings5 = five.at(i).header("Accept-Encoding");
        const QByteArray encodings6 = six.at(i).header("Accept-Encoding");
        if (encodings6 != encodings5) {
            QCOMPARE(encodings5, QByteArray("gzip, deflate"));
            QVERIFY(encodings6.endsWith(", gzip, deflate"));
        }
    }
}

void tst_CrossBuild::libraryOfTheOtherMajor_data()
{
    QTest::addColumn<int>("hostMajor");
    QTest::addColumn<int>("libraryMajor");
    QTest::newRow("Qt 6 host, Qt 5 library") << 6 << 5;
    QTest::newRow("Qt 5 host, Qt 6 library") << 5 << 6;
}

// A host that loads the other major's library by mistake: the library finds no application of
// its own Qt, so it neither tracks nor touches the host's widgets, and says why. (Calls that
// hand over Qt values, such as setUserContext, cannot be made safe across two Qts.)
void tst_CrossBuild::libraryOfTheOtherMajor()
{
    QFETCH(int, hostMajor);
    QFETCH(int, libraryMajor);
    const Build hostBuild = buildOf(hostMajor);
    const Build libraryBuild = buildOf(libraryMajor);
    QVERIFY(!hostBuild.host.isEmpty() && !libraryBuild.library.isEmpty());
    Machine machine;
    ChildHost host(hostBuild.host, libraryBuild.library);
    host.setDataHome(machine.home());
    const ChildHost::Result result = host.run({QStringLiteral("track"), QStringLiteral("button"), QStringLiteral("push")});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, qPrintable(result.out + result.err));
    const QString noApplication = QStringLiteral("does nothing: no QApplication of Qt %1.").arg(libraryMajor);
    QVERIFY2(result.err.contains(QStringLiteral("startTracking ") + noApplication), qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("showPrecisePush ") + noApplication), qPrintable(result.err));
    QVERIFY2(result.out.contains(QStringLiteral("bubble=0")), qPrintable(result.out));
}

TRV_TEST_MAIN(tst_CrossBuild)
#include "tst_crossbuild.moc"
