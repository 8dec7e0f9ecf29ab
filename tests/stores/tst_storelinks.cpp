// Links planted in the library's folders, as a second account that can write there would plant
// them: dangling, to a file, to a folder, in the place of every store, the log and its rotation,
// a message file and the folders themselves. The library reads none of them as what it points
// at, writes nothing through them, and replaces those it writes.
#include "OperationServerConfig.h"
#include "TRVOperationGraphPopup.h"
#include "TRVOperationMessageService.h"
#include "TRVReceiptOutbox.h"
#include "TRVStoreFile.h"
#include "TRVStoreFiles.h"

#include "HttpPeer.h"
#include "ImagePopups.h"
#include "MessageCapture.h"
#include "TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

namespace {

const QString kKey = QStringLiteral("Work--HostEvent-Links");
const QByteArray kPrecious = "precious bytes of the user's own\n";

QMap<QString, QByteArray> contentsBelow(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        files.insert(file.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(folder)"));
    }
    return files;
}

} // namespace

class tst_StoreLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void linkNotFollowed_data();
    void linkNotFollowed();
    void createdFolderIsPrivate();
    void safeFolderRule_data();
    void safeFolderRule();

private:
    std::unique_ptr<HttpPeer> m_peer;
};

void tst_StoreLinks::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("symbolic links need rights a Windows test user does not have");
#endif
    m_peer.reset(new HttpPeer);
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    m_peer->setRoute("POST", "/read", ok);
    m_peer->setRoute("GET", "/img/pic.png", TrvTest::pictureReply(TrvTest::pngBytes()));
}

void tst_StoreLinks::cleanup()
{
    TrvTest::deleteImagePopups();
}

void tst_StoreLinks::linkNotFollowed_data()
{
    QTest::addColumn<QString>("place");  // the file or folder replaced by a link, below the shared folder
    QTest::addColumn<bool>("written");   // the library writes there: the link is replaced by a file
    QTest::addColumn<bool>("showsEven"); // the message still shows
    const QString user = QStringLiteral("/alice/");
    const struct
    {
        QString place;
        bool written;
        bool shows;
    } places[] = {
            {user + TRVStoreFiles::counters(), true, true},
            {QStringLiteral("/") + TRVStoreFiles::broadcasts(), true, true},
            {user + TRVStoreFiles::pacing(), true, true},
            {user + TRVStoreFiles::outbox(), true, true},
            {QStringLiteral("/") + TRVStoreFiles::log(), true, true},
            {QStringLiteral("/") + TRVStoreFiles::log() + QStringLiteral(".1"), true, true},
            {user + QStringLiteral("pic.png"), true, true},
            // Read as absent: no policy, nothing shows.
            {user + TRVStoreFiles::inbox(), false, false},
            {user + TRVStoreFiles::counters() + QStringLiteral(".lock"), false, true},
            {user, false, false},
            {QString(), false, false}, // the shared folder itself
    };
    for (const auto &row : places) {
        for (const char *kind : {"dangling", "to a file", "to a folder"}) {
            const QString name = (row.place.isEmpty() ? QStringLiteral("shared folder") : row.place) + QLatin1Char(' ')
                    + QLatin1String(kind);
            QTest::newRow(qPrintable(name)) << row.place << row.written << row.shows;
        }
    }
}

void tst_StoreLinks::linkNotFollowed()
{
    QFETCH(QString, place);
    QFETCH(bool, written);
    QFETCH(bool, showsEven);
    const QString kind = QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(' '), -2);

    TrvTest::DataLocation data(QStringLiteral("alice"));
    QTemporaryDir outside;
    const OperationServerConfig config =
            TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                 {{QStringLiteral("OperationMessageServer"), m_peer->url()},
                                  {QStringLiteral("LogEnable"), QStringLiteral("1")},
                                  {QStringLiteral("MessageMinInterval"), QStringLiteral("1")}});
    QJsonObject policy = TrvTest::makePolicy(QStringLiteral("m1"), kKey, QStringLiteral("F1"),
                                             m_peer->url(QStringLiteral("/img/pic.png")));
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window[QStringLiteral("pushType")] = QStringLiteral("broadcast");
    policy[QStringLiteral("window")] = window;
    policy[QStringLiteral("messageHash")] = QStringLiteral("hash-1");
    data.addPolicy(QStringLiteral("p1"), policy);
    // A log that moves to its second file at the first entries.
    QFile earlier(data.logPath());
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write(QByteArray(300, 'x') + "\n\n");
    earlier.close();

    // The link's target: a file and a folder that hold what the library would use, or nothing.
    QString target = outside.filePath(QStringLiteral("target"));
    if (kind == QLatin1String("a file")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kPrecious);
    } else if (kind == QLatin1String("a folder")) {
        QVERIFY(QDir().mkpath(target));
        // What a user folder would hold: the library must not read it through the link.
        QFile::copy(data.inboxPath(), target + QLatin1Char('/') + TRVStoreFiles::inbox());
        QFile::copy(data.inboxPath(), target + QLatin1Char('/') + QStringLiteral("alice/") + TRVStoreFiles::inbox());
    } else {
        target = outside.filePath(QStringLiteral("missing"));
    }
    QString shared = data.sharedFolder();
    shared.chop(1);
    const QString linkPath = shared + place;
    QString linkName = linkPath;
    while (linkName.endsWith(QLatin1Char('/')))
        linkName.chop(1);
    if (QFileInfo(linkName).isDir())
        QVERIFY(QDir(linkName).removeRecursively());
    else
        QFile::remove(linkName);
    QVERIFY(QFile::link(target, linkName));
    const QMap<QString, QByteArray> before = contentsBelow(outside.path());

    TrvTest::MessageCapture capture("trv.operationmessage.service", {QtWarningMsg});
    {
        TRVOperationMessageService service(config);
        service.diagnosticLog().setLimit(400);
        service.setUserContext(data.userContext());
        service.loadMessages();
        if (showsEven) {
            QTRY_VERIFY(!service.loadedMessages().isEmpty()
                        && !service.loadedMessages().constFirst().window.imageLocalPath.isEmpty());
            service.triggerOperation(kKey);
            QTRY_COMPARE(TrvTest::visibleImagePopups().size(), 1);
            delete TrvTest::visibleImagePopups().constFirst();
            QTRY_VERIFY(service.receiptOutbox()->idle());
        } else {
            service.triggerOperation(kKey);
            QVERIFY(service.loadedMessages().isEmpty());
            QVERIFY(TrvTest::visibleImagePopups().isEmpty());
        }
        for (int i = 0; i < 20; ++i)
            service.writeLog(QStringLiteral("entry %1").arg(i));
    }

    // Nothing outside was read as the library's, created, changed or removed.
    QCOMPARE(contentsBelow(outside.path()), before);
    QVERIFY(!QFileInfo::exists(outside.filePath(QStringLiteral("missing"))));
    // Replaced where the library writes (the message file then went with its popup).
    if (written)
        QVERIFY2(!TRVStoreFile::isLink(linkName), qPrintable(linkName + QStringLiteral(" is still a link")));
    QVERIFY2(capture.contains(QLatin1Char('/') + QFileInfo(linkName).fileName()
                              + QStringLiteral(" in the library's folders not followed")),
             qPrintable(capture.lines().join(QLatin1Char('\n'))));
}

void tst_StoreLinks::createdFolderIsPrivate()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("a/b/c"));
    QVERIFY(TRVStoreFile::makePrivateFolder(folder));
    const QFileDevice::Permissions permissions = QFile::permissions(folder);
    QVERIFY(permissions.testFlag(QFileDevice::ReadOwner) && permissions.testFlag(QFileDevice::WriteOwner)
            && permissions.testFlag(QFileDevice::ExeOwner));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(permissions & others, QFileDevice::Permissions());
    // A link in its place is no folder of the library's.
    const QString link = dir.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(dir.path(), link));
    QVERIFY(!TRVStoreFile::makePrivateFolder(link));
}

void tst_StoreLinks::safeFolderRule_data()
{
    QTest::addColumn<QString>("below"); // the folder asked about, below the temporary folder
    QTest::addColumn<bool>("safe");
    QTest::newRow("the shared folder") << QStringLiteral("/shared/") << true;
    QTest::newRow("a user folder, doubled slash") << QStringLiteral("/shared//alice/") << true;
    QTest::newRow("two levels") << QStringLiteral("/shared//local/user/") << true;
    QTest::newRow("missing") << QStringLiteral("/shared//bob/") << false;
    QTest::newRow("a sibling that starts alike") << QStringLiteral("/shared2/") << false;
    QTest::newRow("outside") << QStringLiteral("/elsewhere/") << false;
    QTest::newRow("a link below") << QStringLiteral("/shared//linked/") << false;
}

void tst_StoreLinks::safeFolderRule()
{
    QFETCH(QString, below);
    QFETCH(bool, safe);
    QTemporaryDir dir;
    // "shared/2" exists too: "shared2" must not be read as "shared" and "2".
    for (const char *folder : {"shared/alice", "shared/local/user", "shared/2", "shared2", "elsewhere"})
        QVERIFY(QDir(dir.path()).mkpath(QString::fromLatin1(folder)));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(QStringLiteral("shared/linked"))));
    QCOMPARE(TRVStoreFile::isSafeFolder(dir.path() + QStringLiteral("/shared/"), dir.path() + below), safe);
}

TRV_TEST_MAIN(tst_StoreLinks)
#include "tst_storelinks.moc"
