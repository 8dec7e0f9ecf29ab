// Message files against the library's own files: the name rule, downloads whose names
// would take a store's place, present files that alias one, files two messages share,
// the download limit, and file access before a user folder exists.
#include "OperationServerConfig.h"
#include "TRVMessageFileName.h"
#include "TRVOperationGraphPopup.h"
#include "TRVOperationMessageService.h"
#include "TRVStoreFiles.h"

#include "HttpPeer.h"
#include "ImagePopups.h"
#include "MessageCapture.h"
#include "TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <memory>

namespace {

using Verdict = TRVMessageFileName::Verdict;

// The policy and the simulated control action have to carry the same key. policyFor() writes this
// string into the policy and operate() reports it as the operated control, so keyOf("m1") gives
// "W-F-QPushButton-m1" on both sides. Change the format here only, never in one of the two
// callers.
QString keyOf(const QString &id)
{
    return QStringLiteral("W-F-QPushButton-") + id;
}

// The function code is "F-" plus the id, so the policy of "m1" answers to "F-m1", which
// nothingBeforeUserFolder() passes to the chooser as a literal.
QJsonObject policyFor(const QString &id, const QString &imageUrl)
{
    return TrvTest::makePolicy(id, keyOf(id), QStringLiteral("F-") + id, imageUrl);
}

//! Every file below \a folder with its content.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    // The map is sorted by path, so two snapshots compare as whole values and report an added, a
    // removed or a changed file alike. Only files are recorded: an empty folder that appears or
    // goes makes no difference.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A file that can't be opened still gets an entry, with a marker in place of its content,
        // so that it isn't taken for a missing or an empty file.
        files.insert(file.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
    }
    return files;
}

// Answers every request with a long body that arrives one byte at a time, never stalling.
class TricklePeer : public QObject
{
public:
    // The sockets and timers are driven by lambdas, so the peer answers only while the test's
    // event loop runs, as it does inside the QTRY macros.
    TricklePeer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several pending connections, hence the loop
            // until the queue is empty.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // The server hands out sockets as its own children. Reparenting moves them to the
                // peer, which then deletes them with its other children.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // A request can arrive in several pieces, each with its own readyRead. The
                    // property limits the reply to one header and one timer for each connection; a
                    // second timer would double the byte rate.
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    // At one byte every 50 ms, the announced 1,000,000 bytes would take 50,000
                    // seconds, so the reply can't complete within a test, while the gap between
                    // bytes stays far below the 1000 ms transfer timeout used against it.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000000\r\n\r\n");
                    // As a child of the socket, the timer stops when the socket is deleted and
                    // can't write to it afterwards.
                    auto *timer = new QTimer(socket);
                    connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                    timer->start(50);
                });
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    QTcpServer m_server;
};

} // namespace

// Qt Test runs the slots in the order declared here, not in the order they are defined below, and
// calls each _data slot before the test of the same name. The tests share only the receipt server
// and the configuration; each one that runs a service builds its own service and data location.
class tst_MessageFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void nameRule_data();
    void nameRule();
    void storeNameNotDownloaded_data();
    void storeNameNotDownloaded();
    void presentStoreNotShown_data();
    void presentStoreNotShown();
    void addressWithQueryShown();
    void sharedFile_data();
    void sharedFile();
    void refusedNameNotRequestedAgain_data();
    void refusedNameNotRequestedAgain();
    void downloadsWaitTheirTurn();
    void tricklingDownloadsGiveWay();
    void nothingBeforeUserFolder();
    void storesWrittenAreListed();

private:
    void operate(TRVOperationMessageService &service, const QString &id);

    // Receives the read receipts of the tests that use m_config, on a server apart from the ones
    // that serve pictures, so receipts don't disturb their request counts.
    std::unique_ptr<HttpPeer> m_receipts;
    OperationServerConfig m_config;
};

void tst_MessageFiles::initTestCase()
{
    // The receipt server has to exist before the configuration is written, since its address, with
    // a port known only at run time, goes into it.
    m_receipts.reset(new HttpPeer);
    m_receipts->acceptReceipts();
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                    {{QStringLiteral("OperationMessageServer"), m_receipts->url()},
                                     {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("24680")}});
    // Confirms that the written file was really read back; with a configuration that lacks the
    // server, later tests would fail for reasons hard to trace.
    QCOMPARE(m_config.operationMessageServer(), m_receipts->url());
}

// Qt Test calls this after each test function and each data row, also after a failed one. A popup
// left open would otherwise be counted by the next row, which expects none or exactly one.
void tst_MessageFiles::cleanup()
{
    TrvTest::deleteImagePopups();
}

// Stands in for the user operating the control. The slot is called by name through the
// meta-object, so its name and parameter types must match exactly, or invokeMethod returns false.
// The direct connection makes the slot finish before operate() returns. A failed check leaves only
// this helper; the calling test is marked failed but runs on.
void tst_MessageFiles::operate(TRVOperationMessageService &service, const QString &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(QMetaObject::invokeMethod(&service, "onControlLogAction", Qt::DirectConnection, Q_ARG(QDateTime, now),
                                      Q_ARG(QDateTime, now), Q_ARG(QString, keyOf(id))));
}

void tst_MessageFiles::nameRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("verdict");

    // The stores by their literal names, and every form of each that reaches it, its lock or its
    // temporary files on Linux or on Windows.
    const QStringList stores{QStringLiteral("operationMessage_VKSMSG.ini"), QStringLiteral("operationMessage.ini"),
                             QStringLiteral("deviceMessage.ini"),           QStringLiteral("readReceiptOutbox.ini"),
                             QStringLiteral("messagePacing.ini"),           QStringLiteral("messageLog.txt")};
    // The names are spelled out rather than taken from the library, so a store that is added,
    // renamed or reordered fails here until this list is adapted; the loop below then gives it the
    // full set of rows.
    QCOMPARE(TRVStoreFiles::all(), stores);
    for (const QString &store : stores) {
        const auto row = [&store](const char *form, const QString &name, Verdict verdict) {
            // The verdict travels as an int, which the data table can hold without registering the
            // enum as a metatype.
            QTest::addRow("%s %s", qPrintable(store), form) << name << int(verdict);
        };
        // For "readReceiptOutbox.ini" the stem is "readReceiptOutbox" and the extension "ini". The
        // rows below are assembled from these two parts.
        const QString stem = store.section(QLatin1Char('.'), 0, 0);
        const QString extension = store.section(QLatin1Char('.'), 1);
        row("itself", store, Verdict::LibraryFile);
        row("upper case", store.toUpper(), Verdict::LibraryFile);
        row("lower case", store.toLower(), Verdict::LibraryFile);
        row("lock", store + QStringLiteral(".lock"), Verdict::LibraryFile);
        row("stale lock removal", store + QStringLiteral(".lock.rmlock"), Verdict::LibraryFile);
        // Saving atomically means writing a temporary file beside the target and renaming it; the
        // six letters stand for the random suffix of such a file.
        row("atomic save", store + QStringLiteral(".aB3xYz"), Verdict::LibraryFile);
        row("rotation", store + QStringLiteral(".1"), Verdict::LibraryFile);
        // The number sits before the extension here, as in "messageLog.1.txt", whereas the row
        // above appends it, as in "messageLog.txt.1". Both have to be recognised.
        row("numbered", stem + QStringLiteral(".1.") + extension, Verdict::LibraryFile);
        // The stem alone is enough for the verdict: "messagePacing.png" is refused although no
        // store has that extension.
        row("other extension", stem + QStringLiteral(".png"), Verdict::LibraryFile);
        // Windows drops dots and spaces at the end of a name, so "messagePacing.ini." would open
        // messagePacing.ini. The expected verdict also fixes the order of the checks: such a name
        // is reported as NotPlain, not as LibraryFile.
        row("trailing dot", store + QLatin1Char('.'), Verdict::NotPlain);
        row("trailing space", store + QLatin1Char(' '), Verdict::NotPlain);
        row("trailing dots and spaces", store + QStringLiteral(" . ."), Verdict::NotPlain);
        // On NTFS a colon separates the file from a stream inside it, and "::$DATA" names the
        // file's main content itself. The character is reported before the store's name is.
        row("stream", store + QStringLiteral(":evil"), Verdict::ReservedCharacter);
        row("data stream", store + QStringLiteral("::$DATA"), Verdict::ReservedCharacter);
        // Builds the 8.3 form that Windows may give a long name: six letters of the stem, "~1" and
        // three of the extension, all in capitals. "readReceiptOutbox.ini" becomes "READRE~1.INI".
        // Both operationMessage stores yield "OPERAT~1.INI"; the row titles still differ, since
        // they start with the store.
        row("short name", stem.left(6).toUpper() + QStringLiteral("~1.") + extension.left(3).toUpper(),
            Verdict::ShortNameAlias);
    }
    // Letters that upper-case to ASCII, as NTFS compares them.
    QTest::newRow("long s") << QStringLiteral("me\u017F\u017FageLog.txt") << int(Verdict::LibraryFile);
    // U+0131 is already lower case, so lower-casing both names before comparing would miss this
    // row. Upper-casing turns it into "I" and gives "DEVICEMESSAGE", the same as the store's stem.
    QTest::newRow("dotless i") << QStringLiteral("dev\u0131ceMessage.png") << int(Verdict::LibraryFile);
    // Settings, lock and temporary files of any store the library may add.
    QTest::newRow("another ini") << QStringLiteral("settings.ini") << int(Verdict::LibraryFile);
    // An "ini" between two dots counts wherever it stands and in any case. The counterpart is
    // "x.ini-notes.png" among the accepted names below, where the part between the dots is
    // "ini-notes".
    QTest::newRow("ini in the middle") << QStringLiteral("banner.INI.png") << int(Verdict::LibraryFile);
    QTest::newRow("a lock") << QStringLiteral("pic.png.lock") << int(Verdict::LibraryFile);
    QTest::newRow("a temporary file") << QStringLiteral("upload.tmp") << int(Verdict::LibraryFile);

    // Devices, with or without extension.
    for (const char *device : {"CON", "con", "PRN", "AUX", "NUL", "nul.png", "CON.png", "Con.tar.gz", "COM1",
                               "com9.gif", "COM0", "LPT1.html", "lpt9", "PRN .png", "CONIN$", "CONOUT$.txt"})
        QTest::addRow("device %s", device) << QString::fromLatin1(device) << int(Verdict::DeviceName);
    // Windows takes the superscript digits one, two and three as digits in COM and LPT names, so a
    // check for 0 to 9 alone would not be enough.
    QTest::newRow("device COM superscript one") << QStringLiteral("COM\u00B9.png") << int(Verdict::DeviceName);
    QTest::newRow("device LPT superscript three") << QStringLiteral("lpt\u00B3") << int(Verdict::DeviceName);
    for (const char *lookalike : {"CONSOLE.png", "COM10.png", "icon.png", "nul-banner.png", "LPT.png", "auxiliary.gif"})
        QTest::addRow("not a device %s", lookalike) << QString::fromLatin1(lookalike) << int(Verdict::Acceptable);

    // Short names of any file.
    QTest::newRow("short name of a picture") << QStringLiteral("BANNER~2.PNG") << int(Verdict::ShortNameAlias);
    // A tilde makes a short name only together with a digit after it, so ordinary names with a
    // tilde stay usable.
    QTest::newRow("tilde without digit") << QStringLiteral("a~b.png") << int(Verdict::Acceptable);

    // Characters Windows refuses or reads as syntax, and control characters.
    for (const char *reserved : {"a<b.png", "a>b.png", "a:b.png", "a\"b.png", "a|b.png", "a?b.png", "a*b.png",
                                 "a\nb.png", "a\tb.png", "a\x01.png", "a\x7f.png"})
        QTest::addRow("reserved %s", QByteArray(reserved).toPercentEncoding().constData())
                << QString::fromLatin1(reserved) << int(Verdict::ReservedCharacter);
    QTest::newRow("C1 control") << QStringLiteral("a\u0085b.png") << int(Verdict::ReservedCharacter);
    // Half of a surrogate pair is no character and has no valid UTF-8 form, so it couldn't be
    // written to disk unchanged under a UTF-8 file name.
    QTest::newRow("lone surrogate") << (QStringLiteral("a") + QChar(0xD800) + QStringLiteral(".png"))
                                    << int(Verdict::ReservedCharacter);

    // Paths and hidden or aliasing forms.
    QTest::newRow("empty") << QString() << int(Verdict::Empty);
    QTest::newRow("dot") << QStringLiteral(".") << int(Verdict::NotPlain);
    QTest::newRow("dot dot") << QStringLiteral("..") << int(Verdict::NotPlain);
    QTest::newRow("hidden") << QStringLiteral(".hidden.png") << int(Verdict::NotPlain);
    QTest::newRow("slash") << QStringLiteral("a/b.png") << int(Verdict::NotPlain);
    // On Linux a backslash is an ordinary character in a file name. The rows have no platform
    // condition, so the verdict has to be the same there as on Windows.
    QTest::newRow("backslash") << QStringLiteral("..\\b.png") << int(Verdict::NotPlain);
    QTest::newRow("picture, trailing dot") << QStringLiteral("pic.png.") << int(Verdict::NotPlain);
    QTest::newRow("picture, trailing space") << QStringLiteral("pic.png ") << int(Verdict::NotPlain);

    // Length: bytes of UTF-8, so that a CJK name fits the disk too.
    const QString cjk = QStringLiteral("新");
    // The limit is inclusive: 236 letters and the 4 characters of ".png" make 240 bytes and pass,
    // and one letter more is refused.
    QTest::newRow("240 bytes") << QString(236, QLatin1Char('a')) + QStringLiteral(".png") << int(Verdict::Acceptable);
    QTest::newRow("241 bytes") << QString(237, QLatin1Char('a')) + QStringLiteral(".png") << int(Verdict::TooLong);
    // This character takes 3 bytes in UTF-8, so 80 of them are exactly 240 bytes. With 81 the name
    // has 243 bytes and is refused, though it is far shorter than 240 characters.
    QTest::newRow("80 CJK letters") << cjk.repeated(80) << int(Verdict::Acceptable);
    QTest::newRow("81 CJK letters") << cjk.repeated(81) << int(Verdict::TooLong);
    QTest::newRow("304 letters") << QString(300, QLatin1Char('x')) + QStringLiteral(".png") << int(Verdict::TooLong);

    // Names servers use.
    for (const QString &name :
         {QStringLiteral("新功能上线.png"), QStringLiteral("新功能 介绍.html"), QStringLiteral("spring-sale-2024.gif"),
          QStringLiteral("a b c.png"), QStringLiteral("Ünïcødé.jpg"), QStringLiteral("ファイル.gif"),
          QStringLiteral("banner_01.png"), QStringLiteral("50%25off.png"), QStringLiteral("pic.png;v=2"),
          QStringLiteral("x.ini-notes.png"), QStringLiteral("3f2a9c0d1e.PNG"), QStringLiteral("page(1)[2].html"),
          QStringLiteral("operation.png"), QStringLiteral("message.png")})
        QTest::addRow("accepted %s", qPrintable(name)) << name << int(Verdict::Acceptable);
}

void tst_MessageFiles::nameRule()
{
    QFETCH(QString, name);
    QFETCH(int, verdict);
    QCOMPARE(int(TRVMessageFileName::check(name)), verdict);
    // The two entry points must agree on each row, so that a caller of isAcceptable() can't let
    // through what check() refuses.
    QCOMPARE(TRVMessageFileName::isAcceptable(name), verdict == int(Verdict::Acceptable));
}

// The list the name rule guards is the library's: every file a real run leaves in the data
// location (a load with a download, a broadcast shown, its receipt held for a refusing server,
// the pacing and the log) is on it, but for the message's own file.
void tst_MessageFiles::storesWrittenAreListed()
{
    HttpPeer server;
    server.setRoute("GET", "/m1/seen.png", TrvTest::pictureReply(TrvTest::pngBytes()));
    // The refusal keeps the receipt pending, so that the outbox file has something to hold when
    // the folder is examined.
    HttpPeer::Reply refused;
    refused.status = 503;
    server.setRoute("POST", "/read", refused);
    // This test needs logging and a pacing interval, so it writes a configuration of its own and
    // leaves the shared m_config as it is.
    QTemporaryDir configFolder;
    QVERIFY(configFolder.isValid());
    const OperationServerConfig config =
            TrvTest::writeConfig(configFolder.path(),
                                 {{QStringLiteral("OperationMessageServer"), server.url()},
                                  {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("24680")},
                                  {QStringLiteral("LogEnable"), QStringLiteral("1")},
                                  {QStringLiteral("MessageMinInterval"), QStringLiteral("1")}});
    QVERIFY(config.logEnable());

    TrvTest::DataLocation data;
    QJsonObject policy = policyFor(QStringLiteral("m1"), server.url(QStringLiteral("/m1/seen.png")));
    // QJsonObject hands out values as copies. The window has to be taken out, changed and put
    // back; changing the copy alone would leave the policy without the push type.
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window.insert(QStringLiteral("pushType"), QStringLiteral("broadcast"));
    policy.insert(QStringLiteral("window"), window);
    data.addPolicy(QStringLiteral("p1"), policy);
    // Taken after addPolicy(), so that the inbox counts as written by the host. What appears later
    // comes from the service.
    const QStringList hostWritten = snapshot(data.organisationFolder()).keys();
    const QString messageFile = data.userFolder() + QStringLiteral("seen.png");
    // Collects bare file names from the whole organisation folder, subfolders included. The
    // downloaded picture is left out by its full path, so a copy of it elsewhere would still show
    // up.
    const auto written = [&]() {
        QStringList names;
        for (const QString &path : snapshot(data.organisationFolder()).keys()) {
            if (!hostWritten.contains(path) && path != messageFile)
                names.append(QFileInfo(path).fileName());
        }
        names.sort();
        return names;
    };
    // With the inbox removed, five of the six stores remain. Both lists are sorted because the
    // comparison depends on order.
    QStringList listed = TRVStoreFiles::all();
    listed.removeOne(TRVStoreFiles::inbox()); // the host's, written above
    listed.sort();
    {
        // The inner block destroys the service before the last comparison, so files written or
        // left behind by its destruction are noticed too.
        TRVOperationMessageService service(config);
        service.setUserContext(data.userContext());
        service.loadMessages();
        // value(0) yields a default message when the list is empty, where at(0) would assert. The
        // macro repeats the check until the download is bound or the time is up.
        QTRY_COMPARE(service.loadedMessages().value(0).window.imageLocalPath, messageFile);
        operate(service, QStringLiteral("m1"));
        QTRY_COMPARE(TrvTest::visibleImagePopups().size(), 1);
        QPushButton *close = TrvTest::visibleImagePopups().constFirst()->findChild<QPushButton *>();
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY(TrvTest::visibleImagePopups().isEmpty());
        // Refused: the receipt waits in the outbox for its next attempt.
        QVERIFY(server.waitForRequests("/read", 1));
        // Repeated rather than checked once, because lock and temporary files may exist for a
        // moment while a store is saved. One that stays behind makes the lists differ for good and
        // fails the test.
        QTRY_COMPARE(written(), listed);
    }
    // Nothing more when the service goes.
    QCOMPARE(written(), listed);
}

void tst_MessageFiles::storeNameNotDownloaded_data()
{
    // Besides the store's exact name, the rows use other spellings that reach it or a file beside
    // it. With "present" set, a file of that name exists before the load and has to survive it.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("present");
    QTest::newRow("outbox") << QStringLiteral("readReceiptOutbox.ini") << false;
    QTest::newRow("outbox, present") << QStringLiteral("readReceiptOutbox.ini") << true;
    QTest::newRow("outbox in capitals") << QStringLiteral("READRECEIPTOUTBOX.INI") << false;
    QTest::newRow("outbox, trailing dot") << QStringLiteral("readReceiptOutbox.ini.") << false;
    QTest::newRow("outbox stream") << QStringLiteral("readReceiptOutbox.ini:x") << false;
    QTest::newRow("outbox short name") << QStringLiteral("READRE~1.INI") << false;
    QTest::newRow("outbox lock") << QStringLiteral("readReceiptOutbox.ini.lock") << false;
    QTest::newRow("counters lock") << QStringLiteral("operationMessage.ini.lock") << false;
    QTest::newRow("counters short name") << QStringLiteral("OPERAT~1.INI") << false;
    QTest::newRow("inbox") << QStringLiteral("operationMessage_VKSMSG.ini") << true;
    QTest::newRow("log") << QStringLiteral("messageLog.txt") << false;
    QTest::newRow("log rotation") << QStringLiteral("messageLog.txt.1") << false;
    QTest::newRow("device") << QStringLiteral("CON.png") << false;
}

// The attack: a policy whose image is named like the outbox, served as an outbox entry that
// sends the auth code to the attacker at the next load.
void tst_MessageFiles::storeNameNotDownloaded()
{
    QFETCH(QString, name);
    QFETCH(bool, present);
    HttpPeer attacker;
    TrvTest::DataLocation data;

    QByteArray planted;
    {
        QTemporaryDir scratch;
        const QString path = scratch.filePath(QStringLiteral("planted.ini"));
        const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
        // The temporary QSettings object writes the file when it is destroyed at the end of the
        // statement, so it can be read right after. Using QSettings gives the content the real ini
        // syntax, including the way lists are stored.
        QSettings(path, QSettings::IniFormat)
                .setValue(QStringLiteral("0000000000001-00001"),
                          QStringList{now, QStringLiteral("0"), QStringLiteral("0"),
                                      attacker.url(QStringLiteral("/steal")), QStringLiteral("x=1")});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        planted = file.readAll();
    }
    // The peer would really deliver the planted content if asked, so a missing file shows that no
    // request was made, not that one failed.
    attacker.setRoute("GET", "/m/" + name.toUtf8(), TrvTest::pictureReply(planted));
    attacker.setRoute("GET", "/m/control.png", TrvTest::pictureReply(TrvTest::pngBytes()));
    if (present) {
        QFile existing(data.userFolder() + name);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("[General]\n");
    }
    // Taken before the policies are added. The inbox therefore differs afterwards in any case,
    // which is why the comparison below skips it.
    const QMap<QString, QByteArray> before = snapshot(data.organisationFolder());

    data.addPolicy(QStringLiteral("p1"), policyFor(QStringLiteral("m1"), attacker.url(QStringLiteral("/m/")) + name));
    // A download that does start: once it is written, the other would have been too.
    data.addPolicy(QStringLiteral("p2"), policyFor(QStringLiteral("m2"), attacker.url(QStringLiteral("/m/control.png"))));

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    // The message is loaded and keeps the name from its address; only the download is withheld.
    QCOMPARE(service.loadedMessages().constFirst().window.imageFileName, name);
    QTRY_VERIFY(!service.loadedMessages().at(1).window.imageLocalPath.isEmpty());
    // The second load is the one that would pick up a planted outbox entry. It also shows that a
    // refused name isn't queued later and that the control picture isn't fetched again.
    service.loadMessages();
    QTRY_VERIFY(service.inbox().downloadsInFlight().isEmpty());

    // Exactly one request in two loads, for the control picture. Receipts go to the server in
    // m_config and don't count here.
    QCOMPARE(attacker.requestCount(), 1);
    QCOMPARE(attacker.requests().constFirst().path, QByteArray("/m/control.png"));
    QCOMPARE(attacker.requestCount("/steal"), 0);
    QVERIFY(service.loadedMessages().constFirst().window.imageLocalPath.isEmpty());
    // Files that were there are as they were, but for the stores the load itself writes.
    const QMap<QString, QByteArray> after = snapshot(data.organisationFolder());
    // A file that has vanished yields an empty value, which differs from the "[General]" line
    // written above, so deletion is noticed as well as change.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!it.key().endsWith(TRVStoreFiles::inbox()) && !it.key().endsWith(TRVStoreFiles::counters()))
            QCOMPARE(after.value(it.key()), it.value());
    }
    // Looks at the content of each file, whatever its name, so the planted entry would also be
    // found if it had been saved under an altered name.
    for (const QByteArray &content : after)
        QVERIFY(!content.contains("/steal"));
}

void tst_MessageFiles::presentStoreNotShown_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("outbox") << QStringLiteral("readReceiptOutbox.ini");
    QTest::newRow("outbox in other case") << QStringLiteral("ReadReceiptOutbox.INI");
    QTest::newRow("inbox") << QStringLiteral("operationMessage_VKSMSG.ini");
    QTest::newRow("counters") << QStringLiteral("operationMessage.ini");
}

// A store already present under the message's file name is neither bound, nor shown, nor deleted.
void tst_MessageFiles::presentStoreNotShown()
{
    QFETCH(QString, name);
    TrvTest::DataLocation data;
    const QString path = data.userFolder() + name;
    // The policy has to be added before the check for the file: in the inbox row that call creates
    // the very file the message names, and it must not be overwritten with a receipt.
    data.addPolicy(QStringLiteral("p1"), policyFor(QStringLiteral("m1"), QStringLiteral("http://127.0.0.1:1/x/") + name));
    if (!QFile::exists(path)) {
        // A pending receipt, as the outbox keeps it.
        QSettings(path, QSettings::IniFormat)
                .setValue(QStringLiteral("0000000000001-00001"),
                          QStringList{QString::number(QDateTime::currentMSecsSinceEpoch()), QStringLiteral("1"),
                                      QStringLiteral("0"), m_receipts->url(QStringLiteral("/read")),
                                      QStringLiteral("id=old&type=open")});
    }

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QVERIFY(service.loadedMessages().constFirst().window.imageLocalPath.isEmpty());
    // No event loop has run since the load, so a download that had been started would still be
    // listed as in flight here.
    QVERIFY(service.inbox().downloadsInFlight().isEmpty());

    // Read after the load, because loading may itself write the stores. The later comparison thus
    // covers only the attempt to show the message.
    const QByteArray content = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    operate(service, QStringLiteral("m1"));
    // Gives queued work a chance to run, so that a popup or a deletion that was merely postponed
    // would show in the checks below.
    QCoreApplication::processEvents();
    QVERIFY(TrvTest::visibleImagePopups().isEmpty());
    QCOMPARE(service.loadedMessages().size(), 1);
    // Checked apart from the content, since a failed read above yields an empty array and a
    // missing file should be reported as such.
    QVERIFY(QFile::exists(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

void tst_MessageFiles::addressWithQueryShown()
{
    HttpPeer files;
    files.setRoute("GET", "/img/a.png", TrvTest::pictureReply(TrvTest::pngBytes()));
    TrvTest::DataLocation data;
    // The query contains "&" and a colon, and the name rule refuses a colon. The message can be
    // shown only if the name is cut at the question mark before it is checked, leaving "a.png".
    data.addPolicy(QStringLiteral("p1"),
                   policyFor(QStringLiteral("m1"), files.url(QStringLiteral("/img/a.png?v=2&sig=x:y"))));

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    const QString path = data.userFolder() + QStringLiteral("a.png");
    QTRY_COMPARE(service.loadedMessages().constFirst().window.imageLocalPath, path);
    // The address is requested as given; only the local name leaves the query out.
    QCOMPARE(files.requests().constFirst().rawQuery, QByteArray("v=2&sig=x:y"));
    QVERIFY(!QImage(path).isNull());

    operate(service, QStringLiteral("m1"));
    QTRY_COMPARE(TrvTest::visibleImagePopups().size(), 1);
    // A new QSettings object reads the counters from disk. The entry is stored under the message
    // id, and its fourth value is the file name.
    QCOMPARE(QSettings(data.countersPath(), QSettings::IniFormat).value(QStringLiteral("m1")).toStringList().value(3),
             QStringLiteral("a.png"));
}

void tst_MessageFiles::sharedFile_data()
{
    // The first four rows combine both inbox orders with both orders of showing, so the result
    // can't depend on which message started the download. The last one covers a file that needs no
    // download.
    QTest::addColumn<QStringList>("inboxOrder"); // the ids in the order of their inbox keys
    QTest::addColumn<QString>("shownFirst");
    QTest::addColumn<bool>("present"); // the file is on disk before the first load
    const QString m1 = QStringLiteral("m1");
    const QString m2 = QStringLiteral("m2");
    QTest::newRow("m1 first, m1 shown first") << QStringList{m1, m2} << m1 << false;
    QTest::newRow("m1 first, m2 shown first") << QStringList{m1, m2} << m2 << false;
    QTest::newRow("m2 first, m1 shown first") << QStringList{m2, m1} << m1 << false;
    QTest::newRow("m2 first, m2 shown first") << QStringList{m2, m1} << m2 << false;
    QTest::newRow("present, m2 shown first") << QStringList{m1, m2} << m2 << true;
}

// Two messages whose files have one name: both are bound, either shows, and the file stays
// until the last message that names it has shown.
void tst_MessageFiles::sharedFile()
{
    QFETCH(QStringList, inboxOrder);
    QFETCH(QString, shownFirst);
    QFETCH(bool, present);
    const QString other = shownFirst == QLatin1String("m1") ? QStringLiteral("m2") : QStringLiteral("m1");

    HttpPeer files;
    files.setRoute("GET", "/m1/shared.png", TrvTest::pictureReply(TrvTest::pngBytes()));
    files.setRoute("GET", "/m2/shared.png", TrvTest::pictureReply(TrvTest::pngBytes()));
    TrvTest::DataLocation data;
    for (int i = 0; i < inboxOrder.size(); ++i) {
        const QString &id = inboxOrder.at(i);
        // The position gives the key and the id gives the address: for the order m2, m1 the key
        // "p1" holds m2 with "/m2/shared.png". The addresses differ, only their last part is the
        // same.
        data.addPolicy(QStringLiteral("p%1").arg(i + 1),
                       policyFor(id, files.url(QLatin1Char('/') + id + QStringLiteral("/shared.png"))));
    }
    const QString path = data.userFolder() + QStringLiteral("shared.png");
    if (present) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(TrvTest::pngBytes());
    }

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    // A message that is missing gives a text of its own instead of an empty path, so a failed
    // comparison tells "not loaded" from "not yet bound".
    const auto boundPath = [&service](const QString &id) {
        for (const OperationMessage &message : service.loadedMessages()) {
            if (message.id == id)
                return message.window.imageLocalPath;
        }
        return QStringLiteral("(not loaded)");
    };
    QTRY_COMPARE(boundPath(QStringLiteral("m1")), path);
    QTRY_COMPARE(boundPath(QStringLiteral("m2")), path);
    // One request serves both messages, and none is made when the file was there already.
    QCOMPARE(files.requestCount(), present ? 0 : 1);

    const auto showAndClose = [&](const QString &id) {
        operate(service, id);
        QTRY_COMPARE(TrvTest::visibleImagePopups().size(), 1);
        // QPointer turns null when the widget is destroyed, which lets the wait at the end tell a
        // deleted popup from a hidden one.
        const QPointer<QWidget> popup = TrvTest::visibleImagePopups().constFirst();
        QPushButton *close = popup->findChild<QPushButton *>();
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        // Gone, not only hidden: the file it leaves is settled once it is destroyed.
        QTRY_VERIFY(!popup);
    };
    showAndClose(shownFirst);
    // The other message still names the file: it stays, bound, and shows without a new download.
    QVERIFY(QFile::exists(path));
    QCOMPARE(boundPath(other), path);
    showAndClose(other);
    QCOMPARE(files.requestCount(), present ? 0 : 1);
    const QStringList counter = QSettings(data.countersPath(), QSettings::IniFormat).value(other).toStringList();
    // The first value of the entry is left out of the comparison; the other three must be "0", "0"
    // and the shared name, also for the message that didn't come first.
    QCOMPARE(counter.mid(1), QStringList({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("shared.png")}));
    // No message waits for it any more: it goes with the last popup.
    QTRY_VERIFY(!QFile::exists(path));
}

void tst_MessageFiles::refusedNameNotRequestedAgain_data()
{
    // A folder in the way isn't visible from the name, so one request is allowed before the
    // failure is known. The other name has 304 bytes, over the limit of 240, and is refused
    // without a request.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folderInTheWay"); // a folder of that name in the user folder
    QTest::addColumn<int>("requests");
    QTest::newRow("folder in the way") << QStringLiteral("taken.png") << true << 1;
    QTest::newRow("name too long for the disk") << QString(300, QLatin1Char('x')) + QStringLiteral(".png") << false << 0;
}

void tst_MessageFiles::refusedNameNotRequestedAgain()
{
    QFETCH(QString, name);
    QFETCH(bool, folderInTheWay);
    QFETCH(int, requests);
    HttpPeer files;
    const QByteArray route = "/img/" + name.toLatin1();
    files.setRoute("GET", route, TrvTest::pictureReply(QByteArray(8 * 1024 * 1024, 'x')));
    files.setRoute("GET", "/img/control.png", TrvTest::pictureReply(TrvTest::pngBytes()));
    TrvTest::DataLocation data;
    if (folderInTheWay)
        QVERIFY(QDir().mkpath(data.userFolder() + name));
    data.addPolicy(QStringLiteral("p1"), policyFor(QStringLiteral("m1"), files.url(QString::fromLatin1(route))));

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    // If a failed name were tried again at each load, three loads would make three requests.
    // Waiting for the downloads to end inside the loop makes sure that a repeat isn't prevented
    // merely because the first one is still running.
    for (int load = 0; load < 3; ++load) {
        service.loadMessages();
        QTRY_VERIFY(service.inbox().downloadsInFlight().isEmpty());
        QVERIFY(service.loadedMessages().constFirst().window.imageLocalPath.isEmpty());
    }
    QCOMPARE(files.requestCount(QByteArray(route)), requests);

    // Other names still download.
    data.addPolicy(QStringLiteral("p2"), policyFor(QStringLiteral("m2"), files.url(QStringLiteral("/img/control.png"))));
    service.loadMessages();
    QTRY_COMPARE(service.loadedMessages().at(1).window.imageLocalPath, data.userFolder() + QStringLiteral("control.png"));
    // The route has now been through a fourth load, together with a name that does download, and
    // its count is still the same.
    QCOMPARE(files.requestCount(QByteArray(route)), requests);
}

void tst_MessageFiles::downloadsWaitTheirTurn()
{
    const int count = 10;
    HttpPeer files;
    TrvTest::DataLocation data;
    for (int i = 0; i < count; ++i) {
        files.setRoute("GET", QStringLiteral("/img/%1.png").arg(i).toLatin1(),
                       TrvTest::pictureReply(TrvTest::pngBytes(), 300));
        data.addPolicy(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')),
                       policyFor(QStringLiteral("m%1").arg(i), files.url(QStringLiteral("/img/%1.png").arg(i))));
    }

    TRVOperationMessageService service(m_config);
    service.setUserContext(data.userContext());
    service.loadMessages();
    // Both counts are read before the event loop runs: the load itself has to fill the slots and
    // queue the rest. With a limit of 4, the ten messages split into 4 in flight and 6 waiting.
    QCOMPARE(service.inbox().downloadsInFlight().size(), TRVOperationMessageService::maxParallelDownloads);
    QCOMPARE(service.inbox().downloadsWaiting(), count - TRVOperationMessageService::maxParallelDownloads);
    // The peer answers after 300 ms: until then no fifth request can have gone out.
    QVERIFY(files.waitForRequests(QByteArray(), TRVOperationMessageService::maxParallelDownloads));
    QCOMPARE(files.requestCount(), TRVOperationMessageService::maxParallelDownloads);
    // A reload while they wait queues nothing twice.
    service.loadMessages();
    QCOMPARE(service.inbox().downloadsWaiting(), count - TRVOperationMessageService::maxParallelDownloads);

    int most = 0;
    const auto allBound = [&] {
        // The sample is taken before the loop, which returns early while a message is unbound;
        // placed after it, only the last poll would be counted.
        most = qMax(most, service.inbox().downloadsInFlight().size());
        for (const OperationMessage &message : service.loadedMessages()) {
            if (message.window.imageLocalPath.isEmpty())
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allBound(), 20000);
    // Equality shows both that the limit was reached and that no poll saw more downloads than it
    // allows.
    QCOMPARE(most, TRVOperationMessageService::maxParallelDownloads);
    QCOMPARE(service.inbox().downloadsWaiting(), 0);
    // Ten requests for ten messages: the reload in between caused no second download of a file.
    QCOMPARE(files.requestCount(), count);
}

// Downloads that never stall still end, so that those waiting behind them get their turn.
void tst_MessageFiles::tricklingDownloadsGiveWay()
{
    TricklePeer trickle;
    HttpPeer files;
    files.setRoute("GET", "/img/waiting.png", TrvTest::pictureReply(TrvTest::pngBytes()));
    TrvTest::DataLocation data;
    for (int i = 0; i < TRVOperationMessageService::maxParallelDownloads; ++i)
        data.addPolicy(QStringLiteral("p%1").arg(i),
                       policyFor(QStringLiteral("slow%1").arg(i), trickle.url(QStringLiteral("/slow%1.png").arg(i))));
    // The key "p9" sorts after the slow ones, so these take the slots and this message has to
    // wait. The checks with constLast() and at(i) below rely on the same order.
    data.addPolicy(QStringLiteral("p9"),
                   policyFor(QStringLiteral("waiting"), files.url(QStringLiteral("/img/waiting.png"))));

    TRVOperationMessageService service(m_config);
    // The transfer timeout ends a download only when no data arrives for that long, and a byte
    // every 50 ms keeps resetting it. The deadline of 1500 ms, which counts the whole download, is
    // what ends the slow ones. Both are set before the load that starts them.
    service.setTransferTimeout(1000);
    service.inbox().setDownloadDeadline(1500);
    service.setUserContext(data.userContext());
    service.loadMessages();
    QCOMPARE(service.inbox().downloadsWaiting(), 1);
    QCOMPARE(files.requestCount(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(service.loadedMessages().constLast().window.imageLocalPath,
                              data.userFolder() + QStringLiteral("waiting.png"), 10000);
    QTRY_VERIFY(service.inbox().downloadsInFlight().isEmpty());
    // A download that was cut off must leave neither a bound path nor a partial file under its
    // final name.
    for (int i = 0; i < TRVOperationMessageService::maxParallelDownloads; ++i) {
        QVERIFY(service.loadedMessages().at(i).window.imageLocalPath.isEmpty());
        QVERIFY(!QFile::exists(data.userFolder() + QStringLiteral("slow%1.png").arg(i)));
    }
}

// Before setUserContext no file is read or written, least of all in the working directory.
void tst_MessageFiles::nothingBeforeUserFolder()
{
    TrvTest::DataLocation data;
    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    // Declared after the temporary folder and so run before its removal: the process leaves the
    // folder first, since Windows doesn't remove a current directory. It also runs when a check
    // fails and the test returns early.
    const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });

    // An inbox in the working directory, with a due policy and an expired one.
    QJsonObject expired = policyFor(QStringLiteral("old"), QString());
    // 1000 lies in January 1970 whether it is read as seconds or as milliseconds, so the policy is
    // expired in either case.
    expired[QStringLiteral("end")] = 1000.0;
    TrvTest::writeIni(work.filePath(TRVStoreFiles::inbox()),
                      {{QStringLiteral("p1"), QJsonDocument(policyFor(QStringLiteral("m1"), QString())).toJson()},
                       {QStringLiteral("p2"), QJsonDocument(expired).toJson()}});
    const QMap<QString, QByteArray> before = snapshot(work.path());
    const QMap<QString, QByteArray> userBefore = snapshot(data.userFolder());

    // The capture has to exist before the load, or the line that is checked below would be missed.
    const TrvTest::MessageCapture serviceLines("trv.operationmessage.service");
    TRVOperationMessageService service(m_config);
    service.loadMessages();
    operate(service, QStringLiteral("m1"));
    OperationMessage chosen;
    int index = 0;
    // The chooser is asked directly as well, since it could otherwise reach the files without
    // going through the load.
    QVERIFY(!service.chooser().chooseMessage(QStringLiteral("F-m1"), chosen, index));
    QCoreApplication::processEvents();

    QVERIFY(service.loadedMessages().isEmpty());
    QVERIFY(service.fncodes().isEmpty());
    QCOMPARE(snapshot(work.path()), before);
    QCOMPARE(snapshot(data.userFolder()), userBefore);
    QVERIFY2(serviceLines.contains(QStringLiteral("loadMessages does nothing: no user folder")),
             qPrintable(serviceLines.lines().join(QLatin1Char('\n'))));

    // Once the context is set, the files of the user folder are used, and still none of the working directory.
    data.addPolicy(QStringLiteral("p1"), policyFor(QStringLiteral("m1"), QString()));
    service.setUserContext(data.userContext());
    service.loadMessages();
    QCOMPARE(service.loadedMessages().size(), 1);
    // The counters file shows that the load now works in the user folder, so the unchanged working
    // directory isn't merely the result of a service that still does nothing.
    QVERIFY(QFile::exists(data.countersPath()));
    QCOMPARE(snapshot(work.path()), before);
}

TRV_TEST_MAIN(tst_MessageFiles)
#include "tst_messagefiles.moc"
