// The web module as the library loads it. While it cannot load (absent, not a
// module, built for another version, or planted only where the library never
// looks) a web message waits with its counter untouched, image popups still
// show, no QtWebEngine is mapped, the display category says why once and the
// host's notifier says "web-module" at every attempt. Put
// back in the library's folder, the module loads and the waiting message shows,
// its clicks and closes reported through the module boundary.
#include "DisplayFixture.h"
#include "MessageCapture.h"

#include "OperationServerConfig.h"
#include "TRVLibraryLocation.h"
#include "TRVWebPopupModule.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtWidgets/QPushButton>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace DisplayTest;

namespace {

const QString kImageKey = QStringLiteral("Budget-TRVOptionDialog-QPushButton-Picture");
const QString kWebKey = QStringLiteral("Budget-TRVOptionDialog-QPushButton-Page");
const QString kReason = QStringLiteral("web messages wait until the web module can be loaded");

QJsonObject webPolicy(const QString &id, const QString &url = QString(), const QString &key = kWebKey)
{
    QJsonObject policy = TrvTest::makePolicy(id, key, QStringLiteral("W-") + key.section(QLatin1Char('-'), -1));
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window.insert(QStringLiteral("border"), true);
    window.insert(QStringLiteral("name"), QStringLiteral("News"));
    window.insert(QStringLiteral("url"), url.isEmpty() ? QStringLiteral("http://127.0.0.1:1/pages/%1.html").arg(id) : url);
    policy.insert(QStringLiteral("window"), window);
    return policy;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to);
}

//! Whether any QtWebEngine library is mapped into this process (Linux tells through /proc).
bool webEngineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("libQt" + QByteArray::number(QT_VERSION_MAJOR) + "WebEngine");
}

int linesWith(const DisplayLines &lines, const QString &text)
{
    int count = 0;
    for (const QString &line : lines.lines())
        count += line.contains(text) ? 1 : 0;
    return count;
}

} // namespace

class tst_WebModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void libraryLocation();
    void heldWhileModuleCannotLoad_data();
    void heldWhileModuleCannotLoad();
    void shownOnceModuleIsBack();
    void sandboxRule_data();
    void sandboxRule();
    void pageOriginFollowsTheBytes_data();
    void pageOriginFollowsTheBytes();
    void pageThatIsNotHtmlIsNotShown();
    void asksForSharedContexts_data();
    void asksForSharedContexts();

private:
    //! A service with one image and one web message of matchCount 0, both files in place.
    std::unique_ptr<Env> messagesOfBothKinds(const QString &webId);

    //! An empty folder of its own, which the library now takes as its own folder.
    QString freshLibraryFolder();

    std::unique_ptr<HttpPeer> m_peer;
    OperationServerConfig m_config;
    QTemporaryDir m_folders;
    int m_folderCount = 0;
};

void tst_WebModule::initTestCase()
{
    m_peer.reset(new HttpPeer);
    HttpPeer::Reply ok;
    ok.body = "{\"code\":0}";
    m_peer->setRoute("POST", "/read", ok);
    m_config = TrvTest::writeConfig(QCoreApplication::applicationDirPath(),
                                    {{QStringLiteral("OperationMessageServer"), m_peer->url()},
                                     {QStringLiteral("ReadMessageAuthCode"), QStringLiteral("12345")}});
    QCOMPARE(m_config.operationMessageServer(), m_peer->url());
    QVERIFY(m_folders.isValid());
    QVERIFY(!freshLibraryFolder().isEmpty());
    QVERIFY(!TRVWebPopupModule::isLoaded());
    QVERIFY(!webEngineMapped());
}

QString tst_WebModule::freshLibraryFolder()
{
    const QString folder = m_folders.filePath(QString::number(++m_folderCount));
    if (!QDir().mkpath(folder))
        return QString();
    TRVWebPopupModule::setLibraryFolder(folder);
    return folder;
}

void tst_WebModule::cleanup()
{
    closePopups();
    m_peer->clearRequests();
}

// The library's objects are linked into this program, so its own file is the program.
void tst_WebModule::libraryLocation()
{
    QCOMPARE(QFileInfo(TRVLibraryLocation::binaryPath()).canonicalFilePath(),
             QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    QCOMPARE(TRVLibraryLocation::folder(), QFileInfo(TRVLibraryLocation::binaryPath()).absolutePath());
    const QString folder = freshLibraryFolder();
    const QString file = TRVWebPopupModule::fileName();
    QCOMPARE(TRVWebPopupModule::candidatePaths(),
             QStringList({folder + QLatin1Char('/') + file,
                          folder + QLatin1Char('/') + TRVWebPopupModule::installedFolderName() + QLatin1Char('/') + file}));
    // Not the library's own name: QLibrary(folder + "/TRVOperationMessage", 1) would stop at such a folder.
    QVERIFY(TRVWebPopupModule::installedFolderName().compare(QLatin1String("TRVOperationMessage"), Qt::CaseInsensitive));
}

std::unique_ptr<Env> tst_WebModule::messagesOfBothKinds(const QString &webId)
{
    auto env = std::make_unique<Env>(m_config);
    env->addPolicy(QStringLiteral("image"),
                   TrvTest::makePolicy(QStringLiteral("i1"), kImageKey, QStringLiteral("I"),
                                       QStringLiteral("http://127.0.0.1:1/files/i1.png")));
    env->data.addPolicy(QStringLiteral("page"), webPolicy(webId));
    if (!writeFile(env->data.userFolder() + webId + QStringLiteral(".html"), "<html><body><p>News</p></body></html>"))
        return nullptr;
    env->load();
    return env;
}

void tst_WebModule::heldWhileModuleCannotLoad_data()
{
    QTest::addColumn<QString>("plant");  // what lies where
    QTest::addColumn<QString>("reason"); // a part of the explanation
    const QString file = TRVWebPopupModule::fileName();
    QTest::newRow("absent") << QString() << QStringLiteral("no web module at ");
    QTest::newRow("not a module") << QStringLiteral("garbage:") + file << QStringLiteral("is not a web module");
    QTest::newRow("a library, no module") << QStringLiteral("library:") + file << QStringLiteral("is not a web module");
    QTest::newRow("another version") << QStringLiteral("other:") + file
                                     << QStringLiteral("belongs to version 0.9.0 of the library, not to");
    QTest::newRow("another version, installed folder")
            << QStringLiteral("other:") + TRVWebPopupModule::installedFolderName() + QLatin1Char('/') + file
            << QStringLiteral("belongs to version 0.9.0");
    // Found through neither: the library looks by full path in its own folder only.
    QTest::newRow("planted in the working directory and the library paths")
            << QStringLiteral("planted:") + file << QStringLiteral("no web module at ");
    // QtWebEngine would end the host at its first page: the module is not even loaded.
    QTest::newRow("root, sandbox on") << QStringLiteral("root:") + file << QStringLiteral("the host runs as root");
}

void tst_WebModule::heldWhileModuleCannotLoad()
{
    QFETCH(QString, plant);
    QFETCH(QString, reason);
    const QString folder = freshLibraryFolder() + QLatin1Char('/');
    QVERIFY(folder.size() > 1);

    const QString kind = plant.section(QLatin1Char(':'), 0, 0);
    const QString where = plant.section(QLatin1Char(':'), 1);
    QTemporaryDir elsewhere;
    const QString previousDirectory = QDir::currentPath();
    if (kind == QLatin1String("garbage")) {
        QVERIFY(writeFile(folder + where,
                          "MZ\x7f"
                          "ELF not a module"));
    } else if (kind == QLatin1String("library")) {
        QVERIFY(copyFile(QStringLiteral(TRV_LIBRARY_PATH), folder + where));
    } else if (kind == QLatin1String("other")) {
#ifndef TRV_OTHER_VERSION_MODULE
        QSKIP("built without the web module");
#else
        QVERIFY(copyFile(QStringLiteral(TRV_OTHER_VERSION_MODULE), folder + where));
#endif
    } else if (kind == QLatin1String("root")) {
#ifndef TRV_WEB_MODULE
        QSKIP("built without the web module");
#else
#ifdef Q_OS_UNIX
        if (geteuid() != 0)
            QSKIP("needs root");
#endif
        QVERIFY(copyFile(QStringLiteral(TRV_WEB_MODULE), folder + where));
#endif
    } else if (kind == QLatin1String("planted")) {
#ifndef TRV_WEB_MODULE
        QSKIP("built without the web module");
#else
        QVERIFY(copyFile(QStringLiteral(TRV_WEB_MODULE), elsewhere.filePath(where)));
        QVERIFY(copyFile(QStringLiteral(TRV_WEB_MODULE),
                         elsewhere.filePath(TRVWebPopupModule::installedFolderName() + QLatin1Char('/') + where)));
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        QCoreApplication::addLibraryPath(elsewhere.path());
#endif
    }

    DisplayLines lines(false); // the category as a host has it: nothing switched on
    const QString webId = QStringLiteral("w%1").arg(m_folderCount);
    const bool sandboxSet = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    const QByteArray sandbox = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (kind == QLatin1String("root"))
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const auto restoreSandbox = qScopeGuard([sandboxSet, sandbox] {
        if (sandboxSet)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", sandbox);
    });
    TrvTest::MessageCapture popupLines("trv.operationmessage.popups", {QtWarningMsg});
    std::unique_ptr<Env> env = messagesOfBothKinds(webId);
    QVERIFY(env);
    // Said as the service starts, long before the first web message.
    QCOMPARE(popupLines.contains(QStringLiteral("the host runs as root")), kind == QLatin1String("root"));
    const QStringList counterBefore = env->counter(webId);
    QCOMPARE(counterBefore.value(2), QStringLiteral("-1"));
    QSignalSpy heldBack(env->service->notifier(), SIGNAL(messageHeldBack(QString, QString)));

    for (int attempt = 0; attempt < 3; ++attempt) {
        env->operate(kWebKey);
        QVERIFY(popups().isEmpty());
        QCOMPARE(env->counter(webId), counterBefore);
        QVERIFY(env->loadedIds().contains(webId));
    }
    QVERIFY(!TRVWebPopupModule::isLoaded());
    QVERIFY(!webEngineMapped());
    QCOMPARE(linesWith(lines, kReason), 1);
    QCOMPARE(linesWith(lines, reason), 1);
    // The host hears of every attempt.
    QCOMPARE(heldBack.count(), 3);
    for (const QList<QVariant> &signal : qAsConst(heldBack))
        QCOMPARE(signal, (QVariantList{webId, QStringLiteral("web-module")}));

    // Image popups show as before.
    env->operate(kImageKey);
    const QList<QWidget *> shown = popups();
    QCOMPARE(shown.size(), 1);
    QVERIFY(qobject_cast<TRVOperationGraphPopup *>(shown.first()));
    QVERIFY(m_peer->waitForRequests("/read", 1));
    QCOMPARE(formFields(m_peer->requests("/read").first().body).value(QStringLiteral("id")), QStringLiteral("i1"));
    QVERIFY(!m_peer->waitForRequests("/read", 2, 200));

    QCoreApplication::removeLibraryPath(elsewhere.path());
    QVERIFY(QDir::setCurrent(previousDirectory));
}

// Runs last of the cases that need the module absent: from here on it is loaded.
void tst_WebModule::shownOnceModuleIsBack()
{
#ifndef TRV_WEB_MODULE
    QSKIP("built without the web module");
#else
    const QString folder = freshLibraryFolder() + QLatin1Char('/');
    QVERIFY(folder.size() > 1);
    DisplayLines lines(false);
    std::unique_ptr<Env> env = messagesOfBothKinds(QStringLiteral("w-back"));
    QVERIFY(env);
    env->operate(kWebKey);
    env->operate(kWebKey);
    QVERIFY(popups().isEmpty());
    QCOMPARE(env->counter(QStringLiteral("w-back")).value(2), QStringLiteral("-1"));
    QCOMPARE(linesWith(lines, kReason), 1);

    // Put back where an installation keeps it: the library's subfolder.
    QVERIFY(copyFile(QStringLiteral(TRV_WEB_MODULE),
                     folder + TRVWebPopupModule::installedFolderName() + QLatin1Char('/') + TRVWebPopupModule::fileName()));
    env->operate(kWebKey);
    QVERIFY(TRVWebPopupModule::isLoaded());
    QVERIFY(webEngineMapped());
    const QList<QWidget *> shown = popups();
    QCOMPARE(shown.size(), 1);
    QVERIFY(isWebPopup(shown.first()));
    QCOMPARE(shown.first()->windowTitle(), QStringLiteral("News"));
    QCOMPARE(env->counter(QStringLiteral("w-back")).mid(1),
             (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("w-back.html")}));
    QVERIFY(!env->loadedIds().contains(QStringLiteral("w-back")));
    QCOMPARE(linesWith(lines, kReason), 1);

    // The popup's handlePopup reaches the service across the module: open, then close.
    QPointer<QWidget> popup = shown.first();
    QPushButton *close = popup->findChild<QPushButton *>();
    QVERIFY(close);
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(m_peer->waitForRequests("/read", 2));
    // Two requests in flight at once may arrive in either order.
    QStringList receipts;
    for (const HttpPeer::Request &request : m_peer->requests("/read")) {
        const QMap<QString, QString> fields = formFields(request.body);
        receipts.append(fields.value(QStringLiteral("id")) + QLatin1Char(' ') + fields.value(QStringLiteral("type")));
    }
    receipts.sort();
    QCOMPARE(receipts, (QStringList{QStringLiteral("w-back close"), QStringLiteral("w-back open")}));
    QTRY_VERIFY(popup.isNull());
    QVERIFY(!QFile::exists(env->data.userFolder() + QStringLiteral("w-back.html")));

    // Image popups are unchanged with the module loaded.
    env->operate(kImageKey);
    QCOMPARE(popups().size(), 1);
    QVERIFY(qobject_cast<TRVOperationGraphPopup *>(popups().first()));
#endif
}

void tst_WebModule::sandboxRule_data()
{
    QTest::addColumn<bool>("root");
    QTest::addColumn<bool>("variable"); // QTWEBENGINE_DISABLE_SANDBOX set
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("flags"); // QTWEBENGINE_CHROMIUM_FLAGS
    QTest::addColumn<bool>("refused");
    const QStringList host{QStringLiteral("host")};
    QTest::newRow("a user") << false << false << host << QByteArray() << false;
    QTest::newRow("root") << true << false << host << QByteArray("--disable-gpu") << true;
    QTest::newRow("root, variable set") << true << true << host << QByteArray() << false;
    QTest::newRow("root, --no-sandbox argument")
            << true << false << (QStringList(host) << QStringLiteral("--no-sandbox")) << QByteArray() << false;
    QTest::newRow("root, --no-sandbox in the flags")
            << true << false << host << QByteArray("--disable-gpu  --no-sandbox") << false;
    QTest::newRow("root, a longer flag") << true << false << host << QByteArray("--no-sandboxing") << true;
}

void tst_WebModule::sandboxRule()
{
    QFETCH(bool, root);
    QFETCH(bool, variable);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, flags);
    QFETCH(bool, refused);
    const QString problem = TRVWebPopupModule::sandboxProblem(root, variable, arguments, flags);
    QCOMPARE(!problem.isEmpty(), refused);
    if (refused)
        QVERIFY2(problem.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1")), qPrintable(problem));
}

void tst_WebModule::pageOriginFollowsTheBytes_data()
{
    QTest::addColumn<QString>("how"); // how the page came to be in the user folder
    QTest::addColumn<bool>("privateAllowed");
    QTest::newRow("downloaded for the record from 127.0.0.1") << "downloaded" << true;
    QTest::newRow("already there") << "planted" << false;
    QTest::newRow("downloaded for another record of that file name") << "other record" << false;
    QTest::newRow("changed after the download") << "changed" << false;
}

// Message files are shared by name: only the bytes this process downloaded for the record itself,
// from a private address and unchanged since, keep that address's exemption.
void tst_WebModule::pageOriginFollowsTheBytes()
{
#ifndef TRV_WEB_MODULE
    QSKIP("built without the web module");
#else
    QFETCH(QString, how);
    QFETCH(bool, privateAllowed);
    QVERIFY(TRVWebPopupModule::factory());
    HttpPeer::Reply page;
    page.contentType = "text/html";
    page.body = "<html><body><p>News</p></body></html>";
    m_peer->setRoute("GET", "/pages/shared.html", page);
    const QString shownKey = QStringLiteral("Budget-TRVOptionDialog-QPushButton-Shown");
    const QString ownUrl = m_peer->url(QStringLiteral("/pages/shared.html"));
    // Nothing listens there: its bytes can only have come from elsewhere.
    const QString otherUrl = QStringLiteral("http://127.0.0.1:1/x/shared.html");

    Env env(m_config);
    const QString file = env.data.userFolder() + QStringLiteral("shared.html");
    if (how == QLatin1String("planted"))
        QVERIFY(writeFile(file, page.body));
    if (how == QLatin1String("other record"))
        env.data.addPolicy(QStringLiteral("downloader"), webPolicy(QStringLiteral("p-dl"), ownUrl));
    else
        env.data.addPolicy(QStringLiteral("shown"), webPolicy(QStringLiteral("p-shown"), ownUrl, shownKey));
    env.load();
    QTRY_VERIFY(QFile::exists(file) && env.service->inbox().downloadsInFlight().isEmpty());
    if (how == QLatin1String("other record")) {
        env.data.addPolicy(QStringLiteral("shown"), webPolicy(QStringLiteral("p-shown"), otherUrl, shownKey));
        env.load();
    }
    if (how == QLatin1String("changed"))
        QVERIFY(writeFile(file, "<html><body><p>Planted</p></body></html>"));

    env.operate(shownKey);
    const QList<QWidget *> shown = popups();
    QCOMPARE(shown.size(), 1);
    QVERIFY(isWebPopup(shown.first()));
    QCOMPARE(shown.first()->property("privateNetworkAllowed").toBool(), privateAllowed);
#endif
}

// An SVG under an .html name is a file that cannot be shown: no popup, the counter stays, the display category says why.
void tst_WebModule::pageThatIsNotHtmlIsNotShown()
{
#ifndef TRV_WEB_MODULE
    QSKIP("built without the web module");
#else
    QVERIFY(TRVWebPopupModule::factory());
    DisplayLines lines;
    Env env(m_config);
    env.data.addPolicy(QStringLiteral("page"), webPolicy(QStringLiteral("svg-page")));
    QVERIFY(writeFile(
            env.data.userFolder() + QStringLiteral("svg-page.html"),
            "<svg xmlns='http://www.w3.org/2000/svg'><script>new WebSocket('ws://127.0.0.1:1/')</script></svg>"));
    env.load();
    env.operate(kWebKey);
    QVERIFY(popups().isEmpty());
    QCOMPARE(env.counter(QStringLiteral("svg-page")).value(2), QStringLiteral("-1"));
    QCOMPARE(linesWith(lines, QStringLiteral("is an SVG document, not an HTML page")), 1);
    QVERIFY(env.loadedIds().contains(QStringLiteral("svg-page")));
#endif
}

void tst_WebModule::asksForSharedContexts_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("set before the application") << true;
    QTest::newRow("missing") << false;
}

// QtWebEngine loaded after the application object needs shared GL contexts; the popups
// category says so when the host did not ask for them. A child process of this program,
// which starts without the attribute when told to.
void tst_WebModule::asksForSharedContexts()
{
#ifndef TRV_WEB_MODULE
    QSKIP("built without the web module");
#else
    QFETCH(bool, shared);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TRV_WEBMODULE_CHILD"),
                       shared ? QStringLiteral("shared") : QStringLiteral("unshared"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    QVERIFY2(child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("child: module loaded")), qPrintable(output));
    QCOMPARE(output.contains(QLatin1String("trv.operationmessage.popups: Qt::AA_ShareOpenGLContexts was not set")), !shared);
#endif
}

namespace {

// The child of asksForSharedContexts: loads the module with or without shared contexts.
int runChild(int argc, char **argv, bool shared)
{
    TrvTest::prepareProcess("tst_WebModule");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, shared);
    qputenv("QT_MESSAGE_PATTERN", "%{category}: %{message}");
    QApplication app(argc, argv);
    const bool loaded = TRVWebPopupModule::factory() != nullptr;
    std::printf("child: module %s\n", loaded ? "loaded" : "not loaded");
    return loaded ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray child = qgetenv("TRV_WEBMODULE_CHILD");
    if (!child.isEmpty())
        return runChild(argc, argv, child == "shared");
    TrvTest::prepareProcess("tst_WebModule");
    QApplication app(argc, argv);
    tst_WebModule tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_webmodule.moc"
