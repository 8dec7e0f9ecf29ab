// What scripts/windows.sh deploy assembles is all a host needs: a small host copied into a folder
// that holds only that set, run with nothing else on its search path, shows a PNG, a GIF and a
// JPEG message and sends their receipts over https. Without imageformats/ the GIF and the JPEG
// do not show, and the host's log names the missing plugins.
#include "ChildHost.h"
#include "HttpPeer.h"
#include "TestEnvironment.h"
#include "TestTls.h"
#include "TRVReceiptOutbox.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

namespace {

// A 40 x 30 JPEG and a 1 x 1 GIF, made once with Qt and written here, so that this test
// needs no image plugin of its own.
QByteArray jpegBytes()
{
    return QByteArray::fromHex(
            "ffd8ffe000104a46494600010101006400640000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d"
            "283a333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffdb004301111212181518"
            "2f1a1a2f63423842636363636363636363636363636363636363636363636363636363636363636363636363636363636363"
            "6363636363636363ffc0001108001e002803012200021101031101ffc4001f00000105010101010101000000000000000001"
            "02030405060708090a0bffc400b5100002010303020403050504040000017d01020300041105122131410613516107227114"
            "328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a53545556"
            "5758595a636465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5"
            "b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9faffc4001f010003"
            "0101010101010101010000000000000102030405060708090a0bffc400b51100020102040403040705040400010277000102"
            "031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f11718191a262728292a35"
            "363738393a434445464748494a535455565758595a636465666768696a737475767778797a82838485868788898a92939495"
            "969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9ea"
            "f2f3f4f5f6f7f8f9faffda000c03010002110311003f00a9451457ae78c14514500145145001451450014514500145145007"
            "ffd9");
}

QByteArray gifBytes()
{
    return QByteArray::fromHex("47494638396101000100800000000000ffffff2c00000000010001000002024401003b");
}

// Copies files by their path relative to the source, so the folder layout is kept; a folder
// without files is not created. It stops at the first failure and leaves what it has copied so
// far. leaveOut is a folder relative to the source, and empty leaves nothing out.
bool copyTree(const QString &from, const QString &to, const QString &leaveOut)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = QDir(from).relativeFilePath(file);
        // The added slash ties the match to a whole folder name: "imageformats" leaves out
        // "imageformats/a.dll" but would keep "imageformats2/a.dll".
        if (!leaveOut.isEmpty() && relative.startsWith(leaveOut + QLatin1Char('/')))
            continue;
        const QString target = to + QLatin1Char('/') + relative;
        // QFile::copy makes no folders, so the target's folder has to exist first. It also refuses
        // to overwrite, so a file already at the target makes the whole copy fail.
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

// The message of each picture: its id, the button that shows it and its file.
struct Picture
{
    QString id;
    QString button;
    QString file;
};

// The ids must match those in the rows' "shown" lists, and the file names must match the "/m/"
// routes set in initTestCase(). A new picture needs an entry in all three places.
const QList<Picture> kPictures{{QStringLiteral("msg-png"), QStringLiteral("Png"), QStringLiteral("note.png")},
                               {QStringLiteral("msg-gif"), QStringLiteral("Gif"), QStringLiteral("note.gif")},
                               {QStringLiteral("msg-jpeg"), QStringLiteral("Jpeg"), QStringLiteral("note.jpg")}};

} // namespace

class tst_Deploy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void hostFromItsOwnFolder_data();
    void hostFromItsOwnFolder();

private:
    QString m_set;
    // One server serves all rows, so the requests it has recorded carry over from row to row until
    // they are cleared.
    std::unique_ptr<HttpPeer> m_peer;
};

void tst_Deploy::initTestCase()
{
    m_set = QStringLiteral(TRV_TEST_DEPLOY_SET);
    // A skip in initTestCase() skips the rows as well, so a build without a deploy set does not
    // count as a failure.
    if (m_set.isEmpty())
        QSKIP("no deploy set given (scripts/windows.sh build makes one and names it)");
    QVERIFY2(QFile::exists(m_set + QStringLiteral("/TRVOperationMessage.dll")), qPrintable(m_set));
    m_peer.reset(new HttpPeer(TrvTest::TlsCertificate::Trusted));
    QVERIFY(m_peer->port() > 0);
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    m_peer->setRoute("POST", "/read", ok);
    const QList<QPair<QByteArray, QByteArray>> files{{"note.png", TrvTest::pngBytes(QSize(40, 30), Qt::darkCyan)},
                                                     {"note.gif", gifBytes()},
                                                     {"note.jpg", jpegBytes()}};
    for (const auto &file : files) {
        HttpPeer::Reply picture;
        picture.body = file.second;
        // The header names no picture format, so a picture's type has to come from its name or its
        // bytes.
        picture.contentType = "application/octet-stream";
        m_peer->setRoute("GET", "/m/" + file.first, picture);
    }
}

void tst_Deploy::hostFromItsOwnFolder_data()
{
    QTest::addColumn<QString>("leaveOut");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("missing");
    QTest::newRow("the deploy set") << QString()
                                    << QStringList{QStringLiteral("msg-png"), QStringLiteral("msg-gif"),
                                                   QStringLiteral("msg-jpeg")}
                                    << QStringList();
    // PNG support is built into Qt Gui, while GIF and JPEG are read by plugins in this folder, so
    // the PNG still shows. The missing entries are format names as the log writes them: "jpeg",
    // not the file's "jpg".
    QTest::newRow("without imageformats/") << QStringLiteral("imageformats") << QStringList{QStringLiteral("msg-png")}
                                           << QStringList{QStringLiteral("gif"), QStringLiteral("jpeg")};
}

void tst_Deploy::hostFromItsOwnFolder()
{
    QFETCH(QString, leaveOut);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, missing);
    // Without this the second row would also count the first row's receipts: two for msg-png where
    // one is expected, and one for msg-gif where none is.
    m_peer->clearRequests();

    TrvTest::DataLocation data(QStringLiteral("deploy"));
    ChildHost host(QStringLiteral(TRV_TESTHOST_PATH), QStringLiteral("TRVOperationMessage.dll"));
    QVERIFY(copyTree(m_set, host.folder(), leaveOut));
    // With just the Windows folders on the path, a DLL missing from the set cannot be picked up
    // from a Qt or compiler folder of the build machine.
    host.setSearchPath(QStringLiteral("C:\\windows\\system32;C:\\windows"));
    host.writeConfig({{QStringLiteral("OperationMessageServer"), m_peer->url()},
                      {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("13579")},
                      {QStringLiteral("LogEnable"), QStringLiteral("1")}});
    const QString authority = host.folder() + QStringLiteral("/authority.pem");
    {
        // The inner block closes the file, and so flushes it to disk, before the host starts and
        // reads it.
        QFile file(authority);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(TrvTest::authorityPem());
    }

    QJsonObject policies;
    for (const Picture &picture : kPictures) {
        // For the GIF this gives the key "policy-msg-gif", the describe "--QPushButton-Gif", the
        // code "F-msg-gif" and a picture address ending in "/m/note.gif".
        policies.insert(QStringLiteral("policy-") + picture.id,
                        TrvTest::makePolicy(picture.id, QStringLiteral("--QPushButton-") + picture.button,
                                            QStringLiteral("F-") + picture.id,
                                            m_peer->url(QStringLiteral("/m/") + picture.file)));
    }
    const QString request = host.folder() + QStringLiteral("/inbox.json");
    {
        QFile file(request);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("path"), data.inboxPath()},
                                             {QStringLiteral("policies"), policies}})
                           .toJson());
    }

    // The order matters: the authority is trusted before the load that leads to https downloads,
    // and the files are waited for before tracking starts and the buttons are clicked.
    QStringList commands{QStringLiteral("trust:") + authority, QStringLiteral("inbox:") + request,
                         QStringLiteral("context:deploy"), QStringLiteral("load")};
    for (const Picture &picture : kPictures)
        commands << QStringLiteral("waitfile:") + data.userFolder() + picture.file;
    commands << QStringLiteral("track");
    for (const Picture &picture : kPictures)
        commands << QStringLiteral("click:") + picture.button;
    // Waits for 3 popups with the full set and 1 without the plugins, then for the receipt outbox
    // to empty. The modules are listed last, so that libraries loaded on demand along the way are
    // in the list.
    commands << QStringLiteral("waitpopups:%1").arg(shown.size()) << QStringLiteral("popups")
             << QStringLiteral("waitempty:") + TRVReceiptOutbox::filePath(data.userFolder()) << QStringLiteral("modules");
    const ChildHost::Result result = host.run(commands, 120000);
    const QString output = result.out + result.err;
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(output));
    QVERIFY2(result.out.contains(QStringLiteral("trust=1")), qPrintable(output));
    // Every picture came over https into the user folder.
    QCOMPARE(result.out.count(QStringLiteral("file=1")), kPictures.size());

    // Every module the host loaded is of its own folder or of Windows.
    const QString folder = QDir::fromNativeSeparators(host.folder()).toLower();
    int ownModules = 0;
    for (const QString &line : result.out.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("module ")))
            continue;
        // Drops the seven characters of "module ", so "module C:/Windows/System32/a.dll" becomes
        // "c:/windows/system32/a.dll".
        const QString path = line.mid(7).trimmed().toLower();
        if (path.startsWith(folder + QLatin1Char('/'))) {
            ++ownModules;
            continue;
        }
        QVERIFY2(path.startsWith(QStringLiteral("c:/windows/")), qPrintable(line + QLatin1Char('\n') + output));
    }
    // The lower bound also catches an empty or cut-off module list, which the loop above would
    // pass without checking anything.
    QVERIFY2(ownModules >= 10, qPrintable(output)); // the host, the library, Qt, OpenSSL, the runtime, plugins

    QCOMPARE(result.out.count(QStringLiteral("popup TRVOperationGraphPopup")), shown.size());
    const QList<HttpPeer::Request> receipts = m_peer->requests("/read");
    for (const Picture &picture : kPictures) {
        const bool expected = shown.contains(picture.id);
        int sent = 0;
        // The closing "&" ends the id, so an id that merely begins with this one is not counted.
        // Receipts are counted rather than just looked for, so one sent twice fails too.
        for (const HttpPeer::Request &receipt : receipts)
            sent += receipt.body.contains("id=" + picture.id.toUtf8() + '&') ? 1 : 0;
        QVERIFY2(sent == (expected ? 1 : 0), qPrintable(picture.id + QLatin1Char('\n') + output));
    }
    // The full set has no missing formats, so its row skips this loop.
    for (const QString &format : missing) {
        const QString named = QStringLiteral("no image-format plugin for \"%1\"").arg(format);
        QVERIFY2(result.err.contains(named), qPrintable(named + QLatin1Char('\n') + output));
    }
}

TRV_TEST_MAIN(tst_Deploy)
#include "tst_deploy.moc"
