// The web warm-up: a load that finds a web message that may show gets the web module and
// QtWebEngine ready in idle time, before any click; a load without one loads nothing. A click
// on the message's operation at any point of the warm-up shows its page, and the warm-up's
// blank page is never shown and goes away. QtWebEngine starts once per process, so each case
// with a warm-up runs in a child process of this program (TRV_WARMUP_CHILD names the case).
#include "DisplayFixture.h"
#include "MessageCapture.h"

#include "ITRVEngineWarmUp.h"
#include "OperationServerConfig.h"
#include "TRVWebPopupModule.h"
#include "TRVWebWarmUp.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QScreen>

#include <cstdio>

using namespace DisplayTest;

namespace {

const QString kWebKey = QStringLiteral("Budget-TRVOptionDialog-QPushButton-Page");
const QString kImageKey = QStringLiteral("Budget-TRVOptionDialog-QPushButton-Picture");
const QRgb kPageColour = qRgb(0, 130, 220);
const char kChildVariable[] = "TRV_WARMUP_CHILD";

QJsonObject webPolicy(const QString &id)
{
    QJsonObject policy = TrvTest::makePolicy(id, kWebKey, QStringLiteral("W-Page"));
    QJsonObject window = policy.value(QStringLiteral("window")).toObject();
    window.insert(QStringLiteral("border"), true);
    window.insert(QStringLiteral("name"), QStringLiteral("News"));
    window.insert(QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/pages/%1.html").arg(id));
    policy.insert(QStringLiteral("window"), window);
    return policy;
}

//! A web message \a id with its page in the user folder: a page of one colour, titled "News".
bool addWebMessage(const Env &env, const QString &id)
{
    env.data.addPolicy(id, webPolicy(id));
    QFile page(env.data.userFolder() + id + QStringLiteral(".html"));
    return page.open(QIODevice::WriteOnly)
            && page.write("<html><head><title>News</title></head><body style='margin:0;background:rgb(0,130,220)'>"
                          "<p>What is new</p></body></html>")
            > 0;
}

//! Whether any QtWebEngine library is mapped into this process (Linux tells through /proc).
bool webEngineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("libQt" + QByteArray::number(QT_VERSION_MAJOR) + "WebEngine");
}

//! Whether the screen shows the page's colour below the popup's title bar.
bool pagePainted(QWidget *popup)
{
    const QPoint centre = popup->mapToGlobal(QPoint(popup->width() / 2, popup->height() / 2 + 25));
    const QImage shot = popup->screen()->grabWindow(0, centre.x(), centre.y(), 2, 2).toImage();
    const QRgb seen = shot.isNull() ? 0 : shot.pixel(0, 0);
    return qAbs(qRed(seen) - qRed(kPageColour)) < 8 && qAbs(qGreen(seen) - qGreen(kPageColour)) < 8
            && qAbs(qBlue(seen) - qBlue(kPageColour)) < 8;
}

//! The windows on screen that are not the message popups.
QList<QWidget *> otherWindows()
{
    QList<QWidget *> shown;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && !isPopup(widget))
            shown.append(widget);
    }
    return shown;
}

} // namespace

class tst_WebWarmUp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void nothingWithoutWebMessageToShow_data();
    void nothingWithoutWebMessageToShow();
    void warmUpAndClick_data();
    void warmUpAndClick();

private:
    QTemporaryDir m_folder;
    OperationServerConfig m_config;
};

void tst_WebWarmUp::initTestCase()
{
    QVERIFY(m_folder.isValid());
    m_config = TrvTest::writeConfig(m_folder.path(), {});
    QVERIFY(!TRVWebPopupModule::isLoaded());
    QVERIFY(!webEngineMapped());
}

void tst_WebWarmUp::nothingWithoutWebMessageToShow_data()
{
    QTest::addColumn<QString>("inbox");
    QTest::newRow("empty inbox") << "empty";
    QTest::newRow("an image message only") << "image";
    QTest::newRow("a web message shown before") << "shown";
    QTest::newRow("a web message not due yet") << "early";
    QTest::newRow("a web message without a file to show") << "no file";
    QTest::newRow("a web message, WebWarmUpDisable set") << "disabled";
}

// Nothing is even scheduled: no later turn of the event loop can load the module.
void tst_WebWarmUp::nothingWithoutWebMessageToShow()
{
    QFETCH(QString, inbox);
    const OperationServerConfig config = inbox == QLatin1String("disabled")
            ? TrvTest::writeConfig(m_folder.path(), {{QStringLiteral("WebWarmUpDisable"), QStringLiteral("true")}})
            : m_config;
    QCOMPARE(config.webWarmUpDisable(), inbox == QLatin1String("disabled"));
    Env env(config);
    if (inbox == QLatin1String("image")) {
        env.addPolicy(QStringLiteral("image"), TrvTest::makePolicy(QStringLiteral("i1"), kImageKey, QStringLiteral("I")));
    } else if (inbox == QLatin1String("no file")) {
        // Not an address the library downloads from: the page can never arrive.
        QJsonObject policy = webPolicy(QStringLiteral("w-none"));
        QJsonObject window = policy.value(QStringLiteral("window")).toObject();
        window.insert(QStringLiteral("url"), QStringLiteral("ftp://127.0.0.1:1/pages/w-none.html"));
        policy.insert(QStringLiteral("window"), window);
        env.data.addPolicy(QStringLiteral("w-none"), policy);
    } else if (inbox != QLatin1String("empty")) {
        QVERIFY(addWebMessage(env, QStringLiteral("w1")));
    }
    if (inbox == QLatin1String("shown"))
        env.setCounter(QStringLiteral("w1"),
                       {QString::number(QDateTime::currentMSecsSinceEpoch() + 3600000), QStringLiteral("0"),
                        QStringLiteral("0"), QStringLiteral("w1.html")});
    if (inbox == QLatin1String("early")) {
        QJsonObject policy = webPolicy(QStringLiteral("w1"));
        policy.insert(QStringLiteral("from"), double(QDateTime::currentMSecsSinceEpoch() + 3600000));
        env.data.addPolicy(QStringLiteral("w1"), policy);
    }
    env.load();
    // The rows differ in the inbox alone: the web message is loaded where it is due.
    QCOMPARE(env.loadedIds().contains(QStringLiteral("w1")),
             inbox == QLatin1String("shown") || inbox == QLatin1String("disabled"));
    QCOMPARE(env.service->findChild<TRVWebWarmUp *>(), nullptr);
    QVERIFY(!TRVWebPopupModule::isLoaded());
    QVERIFY(!webEngineMapped());
}

void tst_WebWarmUp::warmUpAndClick_data()
{
    QTest::addColumn<QString>("when"); // when the click comes
    QTest::newRow("after the warm-up") << "idle";
    QTest::newRow("before its first step") << "at once";
    QTest::newRow("after the module loaded") << "module";
    QTest::newRow("while the blank page lives") << "page";
}

void tst_WebWarmUp::warmUpAndClick()
{
#ifndef TRV_WEB_MODULE
    QSKIP("built without the web module");
#else
    QFETCH(QString, when);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable), when);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-maxwarnings"), QStringLiteral("0")});
    QVERIFY(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("PASS   : WarmUpCase::run()")), qPrintable(output));
#endif
}

/*!
 * One case of warmUpAndClick in a process of its own: a service with one web message loads;
 * the click on its operation comes when TRV_WARMUP_CHILD says.
 */
class WarmUpCase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void run();
};

void WarmUpCase::run()
{
    const QString when = qEnvironmentVariable(kChildVariable);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Env env(TrvTest::writeConfig(folder.path(), {}));
    QVERIFY(addWebMessage(env, QStringLiteral("w1")));
    QLoggingCategory::setFilterRules(QStringLiteral("trv.operationmessage.popups.debug=true"));
    TrvTest::MessageCapture popupLines("trv.operationmessage.popups");

    env.load();
    auto *warmUp = env.service->findChild<TRVWebWarmUp *>();
    QVERIFY(warmUp);
    QVERIFY(warmUp->isRunning());
    // Nothing of it inside the load itself.
    QVERIFY(!TRVWebPopupModule::isLoaded());
    QVERIFY(!webEngineMapped());

    if (when == QLatin1String("idle")) {
        QTRY_VERIFY_WITH_TIMEOUT(!warmUp->isRunning(), 60000);
        QVERIFY(TRVWebPopupModule::isLoaded());
        QVERIFY(webEngineMapped());
        QVERIFY(popupLines.contains(QStringLiteral("web module loaded from")));
        QVERIFY(popupLines.contains(QStringLiteral("QtWebEngine started, its blank page dropped")));
        QVERIFY(!TRVWebPopupModule::engineWarmUp()->hasBlankPage());
    } else if (when == QLatin1String("module")) {
        warmUp->step();
        QVERIFY(TRVWebPopupModule::isLoaded());
        QVERIFY(!TRVWebPopupModule::engineWarmUp()->hasBlankPage());
    } else if (when == QLatin1String("page")) {
        warmUp->step();
        warmUp->step();
        QVERIFY(TRVWebPopupModule::engineWarmUp()->hasBlankPage());
        // The blank page is in no window.
        QCOMPARE(otherWindows(), QList<QWidget *>());
        QVERIFY(popups().isEmpty());
    }
    QVERIFY(popups().isEmpty());
    QVERIFY(env.loadedIds().contains(QStringLiteral("w1")));

    env.operate(kWebKey);
    const QList<QWidget *> shown = popups();
    QCOMPARE(shown.size(), 1);
    QWidget *popup = shown.first();
    QVERIFY(isWebPopup(popup));
    // The page popup made the blank page needless: it goes at once.
    QVERIFY(TRVWebPopupModule::engineWarmUp());
    QVERIFY(!TRVWebPopupModule::engineWarmUp()->hasBlankPage());
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    QWidget *view = nullptr;
    for (QWidget *child : popup->findChildren<QWidget *>()) {
        if (child->inherits("QWebEngineView"))
            view = child;
    }
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->property("title").toString(), QStringLiteral("News"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(pagePainted(popup), 30000);

    // What is left of the warm-up finds nothing to do: no blank page after the popup.
    QTRY_VERIFY_WITH_TIMEOUT(!warmUp->isRunning(), 30000);
    QVERIFY(!TRVWebPopupModule::engineWarmUp()->hasBlankPage());
    const bool blankPageMade = popupLines.contains(QStringLiteral("QtWebEngine started, its blank page dropped"));
    QCOMPARE(blankPageMade, when == QLatin1String("idle"));
    QVERIFY(popupLines.contains(QStringLiteral("web warm-up: done")));
    QCOMPARE(popups().size(), 1);
    QCOMPARE(otherWindows(), QList<QWidget *>());
    closePopups();
    QLoggingCategory::setFilterRules(QString());
}

int main(int argc, char **argv)
{
    TrvTest::prepareProcess("tst_WebWarmUp");
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        WarmUpCase child;
        return QTest::qExec(&child, argc, argv);
    }
    tst_WebWarmUp tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_webwarmup.moc"
