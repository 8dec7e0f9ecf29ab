// The message popups and the host's keyboard, under a window manager that activates every new
// window, as Windows does: a popup that appears while the user types must leave the keys to the host.
#include "PopupTestSupport.h"
#include "TestEnvironment.h"
#include "TRVDragableLabel.h"
#include "TRVOperationGraphPopup.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#ifdef TRV_WITH_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineView>
#endif
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <memory>

using PopupTest::UrlCatcher;

namespace {

// A key typed by the user: it goes to whichever window has the keyboard. A popup that takes
// the key may close on the press, so the release goes only where a window is left; with no
// window active the key is lost, as a real one would be.
void typeKey(Qt::Key key)
{
    QPointer<QWindow> window = QGuiApplication::focusWindow();
    if (!window)
        return;
    QTest::keyPress(window, key);
    if (window)
        QTest::keyRelease(window, key);
}

} // namespace

class TestPopupFocus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void hostKeepsTheKeyboard_data();
    void hostKeepsTheKeyboard();
    void keyboardRulesOnceActivated();

private:
    QWidget *showPopup(bool page);

    QTemporaryDir dir;
    std::unique_ptr<UrlCatcher> catcher;
    std::unique_ptr<QWidget> host;
    QLineEdit *editor = nullptr;
    QPointer<QWidget> popup;
};

void TestPopupFocus::initTestCase()
{
    QVERIFY(dir.isValid());
    catcher.reset(new UrlCatcher);

    host.reset(new QWidget);
    host->setWindowTitle(QStringLiteral("Host"));
    host->setGeometry(40, 40, 400, 120);
    editor = new QLineEdit(host.get());
    auto layout = new QVBoxLayout(host.get());
    layout->addWidget(editor);

    // The premise: a window that is only shown becomes active, so the window manager
    // really hands new windows the keyboard, as Windows does with a plain show().
    host->show();
    QVERIFY2(QTest::qWaitForWindowActive(host.get(), 10000),
             "no window manager activated a new window (run with TRV_TEST_WINDOW_MANAGER=openbox)");
}

void TestPopupFocus::cleanup()
{
    delete popup.data();
    QCOMPARE(catcher->otherUrls, QList<QUrl>());
    catcher->clear();
}

// Created and shown as the display step does it; the web popup comes from the web module.
QWidget *TestPopupFocus::showPopup(bool page)
{
    if (page) {
#ifdef TRV_WITH_WEBENGINE
        const QString path = dir.filePath(QStringLiteral("note.html"));
        if (!PopupTest::writeFile(path, "<html><body><a href='http://127.0.0.1:9/link'>Read more</a></body></html>"))
            return nullptr;
        QWidget *text = PopupTest::newWebPopup(QStringLiteral("msg-1"), QStringLiteral("Notice"),
                                               QStringLiteral("http://127.0.0.1:9/target"), path);
        if (!text)
            return nullptr;
        popup = text;
        QSignalSpy loaded(text->findChild<QWebEngineView *>()->page(), SIGNAL(loadFinished(bool)));
        text->show();
        // A page that has loaded has had every chance to take the focus.
        if (!QTest::qWaitForWindowExposed(text) || !loaded.wait(30000))
            return nullptr;
#else
        return nullptr;
#endif
    } else {
        const QString path = dir.filePath(QStringLiteral("note.png"));
        if (!PopupTest::plainImage(QSize(200, 100), Qt::red).save(path, "PNG"))
            return nullptr;
        popup = new TRVOperationGraphPopup(QStringLiteral("msg-1"), path, QStringLiteral("http://127.0.0.1:9/target"));
        popup->show();
        if (!QTest::qWaitForWindowExposed(popup))
            return nullptr;
    }
    return popup;
}

void TestPopupFocus::hostKeepsTheKeyboard_data()
{
    QTest::addColumn<bool>("page");
    QTest::newRow("image") << false;
#ifdef TRV_WITH_WEBENGINE
    // The web popup comes from the web module, which a build without QtWebEngine has not.
    QTest::newRow("web page") << true;
#endif
}

void TestPopupFocus::hostKeepsTheKeyboard()
{
    QFETCH(bool, page);
    host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.get()));
    editor->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), editor);
    editor->clear();

    QWidget *shown = showPopup(page);
    QVERIFY(shown);
    QSignalSpy actions(shown, SIGNAL(handlePopup(QString, QString)));
    QSignalSpy returns(editor, &QLineEdit::returnPressed);
    // Activation follows the map at once when it comes; a second is plenty to see it.
    const bool activated = QTest::qWaitFor([shown] { return shown->isActiveWindow(); }, 1000);

    // Wine passes the window manager's focus on to every new window, even one shown with
    // SW_SHOWNOACTIVATE, which Windows itself honours (Qt shows the popup so): there the
    // popup takes the keys. Expected to fail, so that a Wine that mends it shows as a pass.
    if (TrvTest::runningUnderWine() && !page && activated)
        QEXPECT_FAIL("image", "Wine activates a window shown without activation (SW_SHOWNOACTIVATE)", Abort);
    QVERIFY(!activated);

    // The user goes on typing.
    typeKey(Qt::Key_A);
    typeKey(Qt::Key_Return);
    typeKey(Qt::Key_Space);

    QCOMPARE(actions.count(), 0);
    QVERIFY(catcher->webUrls.isEmpty());
    QCOMPARE(QApplication::focusWidget(), editor);
    QCOMPARE(editor->text(), QStringLiteral("a "));
    QCOMPARE(returns.count(), 1);
    QVERIFY(popup && shown->isVisible());
}

// Once the user brings the popup to the front, its own keyboard rules apply.
void TestPopupFocus::keyboardRulesOnceActivated()
{
    QWidget *shown = showPopup(false);
    QVERIFY(shown);
    QSignalSpy actions(shown, SIGNAL(handlePopup(QString, QString)));
    shown->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(shown));
    QTRY_COMPARE(QApplication::focusWidget(), shown->findChild<TRVDragableLabel *>());
    typeKey(Qt::Key_Return);
    QCOMPARE(actions.count(), 1);
    QCOMPARE(actions.at(0), QVariantList() << QStringLiteral("msg-1") << QStringLiteral("click"));
    QCOMPARE(catcher->webUrls, QList<QUrl>() << QUrl(QStringLiteral("http://127.0.0.1:9/target")));
}

TRV_TEST_MAIN(TestPopupFocus)
#include "tst_popupfocus.moc"
