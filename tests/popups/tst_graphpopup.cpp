// The image popup on real windows: still pictures, animated GIFs, clicks, drags,
// the close button, and the link policy of its target; where it opens, its keys and what
// it tells a screen reader; plus the embedded artwork.

#include "PopupTestSupport.h"
#include "Contrast.h"
#include "TestEnvironment.h"
#include "TRVDragableLabel.h"
#include "TRVOperationGraphPopup.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAccessible>
#include <QtGui/QMovie>
#include <QtGui/QScreen>
#include <QtGui/QPixmap>
#include <QtGui/QWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

using PopupTest::UrlCatcher;

// Drives the image popup on real windows with mouse and key events and checks what it shows,
// reports, opens and leaves behind. A test writes a picture into the temporary directory,
// showPopup() opens it and records it in popups, and the outcome is then read from the handlePopup
// signal, the URL catcher and whether the picture file still exists. QtTest runs init() and
// cleanup() around each data row, so the directory is fresh and the catcher empty every time,
// while the catcher itself lives for the whole run. A slot ending in _data fills the rows that the
// slot of the same name fetches.
class TestGraphPopup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void resourcesLoad_data();
    void resourcesLoad();
    void bubbleStyleSheet();
    void bubbleBackgroundColours_data();
    void bubbleBackgroundColours();

    void window();
    void stillPicture();
    void animatedGif();
    void upperCaseGifIsStill();
    void brokenPictureLeavesCloseButton_data();
    void brokenPictureLeavesCloseButton();

    void clickOpensTarget_data();
    void clickOpensTarget();
    void closeButton();
    void dragMovesWindow_data();
    void dragMovesWindow();

    void centredOnScreen();
    void accessibleNames();
    void announcedWhenShown();
    void tabReachesCloseButton();
    void escapeActsAsCloseButton();
    void enterOnPicture_data();
    void enterOnPicture();
    void focusRingVisible_data();
    void focusRingVisible();

private:
    // Returns null when the popup is not exposed or not activated in time, so callers check the
    // result before using it.
    TRVOperationGraphPopup *focusedPopup(const QString &target = QString());
    QString writePng(const QString &name, const QColor &color);
    QString writeGif(const QString &name);
    TRVOperationGraphPopup *showPopup(const QString &path, const QString &target = QString());
    static TRVDragableLabel *label(TRVOperationGraphPopup *popup);

    // Replaced by init(), not emptied by cleanup(): the last test's directory stays until the next
    // init() or the end of the run.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<UrlCatcher> catcher;
    // Guarded pointers, because many tests let the popup close and delete itself; its entry then
    // turns null instead of dangling.
    QList<QPointer<TRVOperationGraphPopup>> popups;
};

void TestGraphPopup::initTestCase()
{
    catcher.reset(new UrlCatcher);
}

void TestGraphPopup::init()
{
    // Destroys the previous test's directory with whatever is left in it. cleanup() has deleted
    // that test's popups by then, so none of them is still using a file there.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    catcher->clear();
}

void TestGraphPopup::cleanup()
{
    // An entry is null if the popup already deleted itself, and deleting null does nothing.
    // qAsConst keeps the loop from detaching the list.
    for (const auto &p : qAsConst(popups))
        delete p.data();
    popups.clear();
    // Links of any other scheme never reach the desktop, whatever the test did.
    QCOMPARE(catcher->otherUrls, QList<QUrl>());
}

// The picture is 2:1 on purpose, unlike the window's 784 x 430: scaled with its aspect ratio kept
// it would be 784 x 392, so the size check in stillPicture() can tell the two ways of scaling
// apart. An empty path means the save failed.
QString TestGraphPopup::writePng(const QString &name, const QColor &color)
{
    const QString path = dir->filePath(name);
    if (!PopupTest::plainImage(QSize(200, 100), color).save(path, "PNG"))
        return QString();
    return path;
}

// Three frames, red, green and blue, a twentieth of a second each.
QString TestGraphPopup::writeGif(const QString &name)
{
    // Each frame has a colour of its own, so a single pixel tells which frame is on screen.
    const QList<QImage> frames = {PopupTest::plainImage(QSize(120, 80), Qt::red),
                                  PopupTest::plainImage(QSize(120, 80), Qt::green),
                                  PopupTest::plainImage(QSize(120, 80), Qt::blue)};
    const QString path = dir->filePath(name);
    // GIF delays count hundredths of a second, so 5 is 50 ms and the three frames take 150 ms. As
    // in writePng(), an empty path means failure.
    return PopupTest::writeFile(path, PopupTest::animatedGif(frames, 5)) ? path : QString();
}

TRVOperationGraphPopup *TestGraphPopup::showPopup(const QString &path, const QString &target)
{
    // No parent: the popup is a window of its own, deleted by its own closing or by cleanup(). The
    // id "msg-1" is what the tests expect back as the first argument of handlePopup.
    auto popup = new TRVOperationGraphPopup(QStringLiteral("msg-1"), path, target);
    // Recorded before the wait below, so that cleanup() also deletes a popup that was never
    // exposed and for which the caller gets only null.
    popups << popup;
    popup->show();
    if (!QTest::qWaitForWindowExposed(popup))
        return nullptr;
    return popup;
}

TRVDragableLabel *TestGraphPopup::label(TRVOperationGraphPopup *popup)
{
    return popup->findChild<TRVDragableLabel *>();
}

void TestGraphPopup::resourcesLoad_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("clearCorner");
    // Builds the resource path from the row's name, so "close-bubble" is looked up as
    // :/Icons/close-bubble.png. clearCorner selects which of the two background checks
    // resourcesLoad() applies.
    const auto row = [](const char *name, QSize size, bool clearCorner = true) {
        QTest::newRow(name) << QStringLiteral(":/Icons/%1.png").arg(QLatin1String(name)) << size << clearCorner;
    };
    for (const char *name : {"bubbleBackground", "bubbleBackground-hover", "bubbleBackground-pressed"})
        row(name, QSize(504, 182));
    for (const char *name : {"close-bubble", "close-bubble-hover", "close-bubble-pressed"})
        row(name, QSize(24, 24));
    for (const char *name : {"close-normal-graph", "close-hover-graph", "close-pressed-graph"})
        row(name, QSize(35, 35));
    row("close-normal-graphtext", QSize(26, 26));
    // Hovered and pressed, the cross sits on a faint square filling the icon.
    row("close-hover-graphtext", QSize(26, 26), false);
    row("close-pressed-graphtext", QSize(26, 26), false);
}

// The resources are compiled into the library's objects and load without Q_INIT_RESOURCE.
void TestGraphPopup::resourcesLoad()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(bool, clearCorner);
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    // A transparent or at most faint ground, and ink somewhere.
    if (clearCorner) {
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    } else {
        // Sampled halfway down the left side, which is (0, 13) in a 26 px icon. The alpha has to
        // be 1 to 63: something is drawn there, but at less than a quarter of full opacity.
        const int edge = qAlpha(image.pixel(0, image.height() / 2));
        QVERIFY(edge > 0 && edge < 64);
    }
    bool ink = false;
    // Both loops stop at the first fully opaque pixel. One is enough to rule out an image that
    // loads with the right size but is blank.
    for (int y = 0; y < image.height() && !ink; ++y) {
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = qAlpha(image.pixel(x, y)) == 255;
    }
    QVERIFY(ink);
}

void TestGraphPopup::bubbleStyleSheet()
{
    QFile qss(QStringLiteral(":/QSS/QSS/bubbleChildrenPopup.qss"));
    QVERIFY(qss.open(QIODevice::ReadOnly));
    // Takes out line breaks, indentation and spaces, so the layout of the style sheet may change
    // freely while its content may not.
    const QString text = QString::fromUtf8(qss.readAll()).simplified().remove(QLatin1Char(' '));
    const QStringList rules = {
            QStringLiteral("QWidget#TRVBubbleChildrenPopup{border-image:url(://Icons/bubbleBackground.png);}"),
            QStringLiteral(
                    "QWidget#TRVBubbleChildrenPopup:hover{border-image:url(://Icons/bubbleBackground-hover.png);}"),
            QStringLiteral(
                    "QWidget#TRVBubbleChildrenPopup:pressed{border-image:url(://Icons/bubbleBackground-pressed.png);}"),
            QStringLiteral("QPushButton#pCloseButton{border-radius:12px;border-image:url(://Icons/close-bubble.png);}"),
            QStringLiteral("QPushButton#pCloseButton:hover{border-image:url(://Icons/close-bubble-hover.png);}"),
            QStringLiteral("QPushButton#pCloseButton:pressed{border-image:url(://Icons/close-bubble-pressed.png);}"),
            // No font: the text follows the font the bubble inherits.
            QStringLiteral("QLabel#m_pMessageLabel{color:#262626;}")};
    // An exact match of the whole text: a rule added, dropped or moved in the style sheet, or even
    // a comment put there, has to be matched in the list above.
    QCOMPARE(text, rules.join(QString()));
    // The file names in the style sheet resolve.
    QVERIFY(!QImage(QStringLiteral("://Icons/bubbleBackground-pressed.png")).isNull());
}

void TestGraphPopup::bubbleBackgroundColours_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QColor>("fill");
    // The other two fills are this one at 95% and 90%, rounded down. For the blue channel, 202 *
    // 0.95 = 191.9 gives 191 and 202 * 0.90 = 181.8 gives 181.
    QTest::newRow("normal") << QStringLiteral(":/Icons/bubbleBackground.png") << QColor(255, 231, 202);
    QTest::newRow("hover") << QStringLiteral(":/Icons/bubbleBackground-hover.png") << QColor(242, 219, 191);
    QTest::newRow("pressed") << QStringLiteral(":/Icons/bubbleBackground-pressed.png") << QColor(229, 207, 181);
}

void TestGraphPopup::bubbleBackgroundColours()
{
    QFETCH(QString, path);
    QFETCH(QColor, fill);
    const QImage image(path);
    // The panel where the text goes, at both ends of the text area.
    QCOMPARE(image.pixelColor(40, 110), fill);
    QCOMPARE(image.pixelColor(330, 150), fill);
    // Transparent above the panel on the left, and around it.
    QCOMPARE(qAlpha(image.pixel(100, 20)), 0);
    QCOMPARE(qAlpha(image.pixel(2, 110)), 0);
    // The figure at the right end reaches the top edge.
    int topInk = 0;
    // Goes along the second pixel row from x = 380 to the last column, 503, and keeps the highest
    // alpha found. A single pixel that is not fully transparent is enough, so the exact outline
    // may vary.
    for (int x = 380; x < 504; ++x)
        topInk = qMax(topInk, qAlpha(image.pixel(x, 1)));
    QVERIFY(topInk > 0);
}

void TestGraphPopup::window()
{
    TRVOperationGraphPopup *popup = showPopup(writePng(QStringLiteral("a.png"), Qt::red));
    QVERIFY(popup);
    QCOMPARE(popup->size(), QSize(784, 430));
    // Equal minimum and maximum sizes mean that the user cannot resize the window, which the
    // hard-coded positions in these tests rely on.
    QCOMPARE(popup->minimumSize(), popup->maximumSize());
    QVERIFY(popup->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(popup->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(popup->testAttribute(Qt::WA_TranslucentBackground));
    // Tests that wait for their guarded pointer to turn null after a click or a key depend on this
    // attribute: closing the popup is what destroys it.
    QVERIFY(popup->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(label(popup)->geometry(), QRect(0, 0, 784, 430));
    auto button = popup->findChild<QPushButton *>();
    QVERIFY(button);
    // The button ends at x = 734 + 35 = 769, 15 px short of the right side. Clicks meant for the
    // picture have to stay out of this square.
    QCOMPARE(button->geometry(), QRect(734, 8, 35, 35));
    QVERIFY(button->isVisible());
    // The button shows its icon over the picture: its centre is the icon's, not the picture's red.
    const QImage shot = popup->grab().toImage();
    const QImage icon(QStringLiteral(":/Icons/close-normal-graph.png"));
    // The button's corner plus the middle pixel of a 35 px icon, 35 / 2 = 17, gives (751, 25) in
    // the window.
    QCOMPARE(shot.pixelColor(734 + 17, 8 + 17).rgb(), QColor(77, 77, 77).rgb());
    // The same pixel read from the artwork itself. If the icon is ever redrawn, this line fails
    // too and shows that the expected grey has to change, not the stacking of button and picture.
    QCOMPARE(icon.pixelColor(17, 17).rgb(), QColor(77, 77, 77).rgb());
}

void TestGraphPopup::stillPicture()
{
    TRVOperationGraphPopup *popup = showPopup(writePng(QStringLiteral("a.png"), QColor(0, 130, 220)));
    QVERIFY(popup);
    TRVDragableLabel *l = label(popup);
    // A label holds either a movie or a pixmap, so this tells which of the two ways the popup took
    // for the file.
    QVERIFY(!l->movie());
    QVERIFY(!l->pixmap(Qt::ReturnByValue).isNull());
    // Stretched to the whole window, ignoring the aspect ratio.
    QCOMPARE(l->pixmap(Qt::ReturnByValue).size(), QSize(784, 430));
    // The samples below are the middle of the window, 784 / 2 and 430 / 2, and a point one pixel
    // in from its left side.
    const QImage shot = popup->grab().toImage();
    QCOMPARE(shot.pixelColor(392, 215).rgb(), QColor(0, 130, 220).rgb());
    QCOMPARE(shot.pixelColor(1, 215).rgb(), QColor(Qt::white).rgb());
}

void TestGraphPopup::animatedGif()
{
    TRVOperationGraphPopup *popup = showPopup(writeGif(QStringLiteral("anim.gif")));
    QVERIFY(popup);
    TRVDragableLabel *l = label(popup);
    QMovie *movie = l->movie();
    QVERIFY(movie);
    QVERIFY(movie->isValid());
    // As a child of the popup the movie needs no deletion of its own, which the end of this test
    // confirms.
    QCOMPARE(movie->parent(), popup);
    QCOMPARE(movie->frameCount(), 3);
    // Retried rather than compared once, so the movie may also start a little after the window is
    // exposed.
    QTRY_COMPARE(movie->state(), QMovie::Running);
    // Played at its own size, and the frames advance on screen.
    QCOMPARE(movie->currentPixmap().size(), QSize(120, 80));
    // The label shows the movie at its left, centred vertically.
    QSet<QRgb> seen;
    // The comma expression runs again on every retry: it grabs the label, adds one pixel's colour
    // to the set and then tests the set's size, so colours gather over time. x = 60 is the middle
    // of the 120 px frame at the label's left. A full cycle lasts 150 ms, so 5 seconds leave room
    // for many cycles on a slow machine. The outer parentheses keep the comma from splitting the
    // macro's arguments.
    QTRY_VERIFY_WITH_TIMEOUT((seen << l->grab().toImage().pixel(60, l->height() / 2), seen.size() >= 3), 5000);
    QVERIFY(seen.contains(QColor(Qt::green).rgb()));
    QVERIFY(seen.contains(QColor(Qt::blue).rgb()));

    // The movie goes with the popup.
    QPointer<QMovie> guard(movie);
    // Deleted directly, without closing. The entry in popups turns null by itself, so cleanup()
    // does not delete it a second time.
    delete popup;
    QVERIFY(guard.isNull());
    // The picture file has to go even when the popup is destroyed without having been closed or
    // clicked.
    QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("anim.gif"))));
}

void TestGraphPopup::upperCaseGifIsStill()
{
    // The bytes are the same as in animatedGif(); only the case of the suffix differs, and that
    // alone decides between movie and still picture.
    const QString path = writeGif(QStringLiteral("anim.GIF"));
    TRVOperationGraphPopup *popup = showPopup(path);
    QVERIFY(popup);
    TRVDragableLabel *l = label(popup);
    QVERIFY(!l->movie());
    QVERIFY(!l->pixmap(Qt::ReturnByValue).isNull());
    // A played GIF keeps its own 120 x 80, so the window's size here is a second sign of the still
    // path.
    QCOMPARE(l->pixmap(Qt::ReturnByValue).size(), QSize(784, 430));
    // The first frame, scaled, and it stays: played as a movie, the file shows its next frame by
    // the time a movie of it started after the popup's has moved on.
    const QImage first = popup->grab().toImage();
    QCOMPARE(first.pixelColor(392, 215).rgb(), QColor(Qt::red).rgb());
    QMovie played(path);
    QVERIFY(played.isValid());
    played.start();
    // Frames count from 0, so 1 is the green one. This second movie serves as a clock, in place of
    // a wait of a guessed length.
    QTRY_VERIFY(played.currentFrameNumber() >= 1);
    QCOMPARE(popup->grab().toImage().pixelColor(392, 215).rgb(), QColor(Qt::red).rgb());
}

void TestGraphPopup::brokenPictureLeavesCloseButton_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("garbage png") << QStringLiteral("broken.png") << QByteArray("not a picture at all");
    // A correct GIF signature followed by a single byte: the file looks like a GIF at its start
    // but ends before its header is complete.
    QTest::newRow("garbage gif") << QStringLiteral("broken.gif") << QByteArray("GIF89a\x01");
    // Empty content is a marker: the test then writes no file, and the path points at nothing.
    QTest::newRow("missing file") << QStringLiteral("missing.png") << QByteArray();
    // Beyond the picture bound: not decoded at all.
    QTest::newRow("PNG declaring 20000 x 20000")
            << QStringLiteral("bomb.png") << PopupTest::pngDeclaring(QSize(20000, 20000));
    // Decoded at 4 bytes a pixel, 16000 x 16000 would take about 1 GB, and the PNG above 1.6 GB.
    QTest::newRow("GIF declaring a 16000 x 16000 screen")
            << QStringLiteral("bomb.gif") << PopupTest::gifDeclaring(QSize(16000, 16000));
}

void TestGraphPopup::brokenPictureLeavesCloseButton()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString path = dir->filePath(name);
    if (!content.isEmpty())
        QVERIFY(PopupTest::writeFile(path, content));
    TRVOperationGraphPopup *popup = showPopup(path);
    QVERIFY(popup);
    const QImage shot = popup->grab().toImage();
    // With no picture the translucent window shows nothing of its own: both samples are fully
    // transparent, and only the close button, sampled at its centre below, is opaque.
    QCOMPARE(qAlpha(shot.pixel(392, 215)), 0);
    QCOMPARE(qAlpha(shot.pixel(10, 10)), 0);
    QCOMPARE(qAlpha(shot.pixel(734 + 17, 8 + 17)), 255);
    // It still closes normally.
    QSignalSpy spy(popup, SIGNAL(handlePopup(QString, QString)));
    QTest::mouseClick(popup->findChild<QPushButton *>(), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
}

void TestGraphPopup::clickOpensTarget_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("opened");
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:9/offer?id=7") << true;
    QTest::newRow("https") << QStringLiteral("https://127.0.0.1:9/offer") << true;
    // QUrl lower-cases the scheme when it parses, so the address expected by the test compares
    // equal to one starting with http.
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTP://127.0.0.1:9/offer") << true;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    // A host does not make a file address a web one: on Windows this is a UNC path.
    QTest::newRow("file with a host") << QStringLiteral("file://server/share/setup.exe") << false;
    QTest::newRow("file with a loopback host") << QStringLiteral("FILE://127.0.0.1/etc/passwd") << false;
    QTest::newRow("custom scheme") << QStringLiteral("trvx://run?cmd=calc") << false;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("mailto") << QStringLiteral("mailto:someone@127.0.0.1") << false;
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1/offer") << false;
    // A popup without a target is still clickable: it reports the click and closes, and opens
    // nothing.
    QTest::newRow("empty") << QString() << false;
}

void TestGraphPopup::clickOpensTarget()
{
    QFETCH(QString, target);
    QFETCH(bool, opened);
    const QString path = writePng(QStringLiteral("a.png"), Qt::red);
    // A guarded pointer, since the click makes the popup close and delete itself while the test is
    // still looking at it.
    QPointer<TRVOperationGraphPopup> popup = showPopup(path, target);
    QVERIFY(popup);
    QSignalSpy spy(popup.data(), SIGNAL(handlePopup(QString, QString)));

    // (300, 200) lies well away from the close button, whose square runs from (734, 8) to (768,
    // 42).
    QTest::mouseClick(label(popup), Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));

    // Compared without waiting: the signal has to be emitted while the click is being handled. The
    // report is the same whether or not the target may be opened.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("msg-1"));
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("click"));
    // For a refused target this shows only that no web address was opened. That nothing of another
    // scheme got through is checked by cleanup(), which runs after every row.
    if (opened)
        QCOMPARE(catcher->webUrls, QList<QUrl>() << QUrl(target, QUrl::TolerantMode));
    else
        QCOMPARE(catcher->webUrls, QList<QUrl>());
    // Deletion on close is deferred to the event loop, hence the retry.
    QTRY_VERIFY(popup.isNull());
    QVERIFY(!QFile::exists(path));
    // Counted again now that the popup is gone: closing after a click must not add a "close"
    // report. The spy keeps its record after the object it watched is destroyed.
    QCOMPARE(spy.count(), 1);
}

void TestGraphPopup::closeButton()
{
    const QString path = writePng(QStringLiteral("a.png"), Qt::red);
    // The target is one that a click on the picture would open, so the empty list checked at the
    // end shows that the button leaves it alone.
    QPointer<TRVOperationGraphPopup> popup = showPopup(path, QStringLiteral("http://127.0.0.1:9/offer"));
    QVERIFY(popup);
    QSignalSpy spy(popup.data(), SIGNAL(handlePopup(QString, QString)));
    QTest::mouseClick(popup->findChild<QPushButton *>(), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0), QVariantList() << QStringLiteral("msg-1") << QStringLiteral("close"));
    QTRY_VERIFY(popup.isNull());
    QVERIFY(catcher->webUrls.isEmpty());
    QVERIFY(!QFile::exists(path));
}

void TestGraphPopup::dragMovesWindow_data()
{
    QTest::addColumn<bool>("releaseAtPressPoint");
    QTest::newRow("released elsewhere") << false;
    QTest::newRow("released back at the press point") << true;
}

// Mouse events go through the window, as the window system delivers them.
void TestGraphPopup::dragMovesWindow()
{
    QFETCH(bool, releaseAtPressPoint);
    QPointer<TRVOperationGraphPopup> popup =
            showPopup(writePng(QStringLiteral("a.png"), Qt::red), QStringLiteral("http://127.0.0.1:9/offer"));
    QVERIFY(popup);
    popup->move(200, 150);
    QWindow *window = popup->windowHandle();
    // The calculations below start from this position, so the window system must have applied the
    // move before the press point is mapped.
    QTRY_COMPARE(window->position(), QPoint(200, 150));
    QSignalSpy spy(popup.data(), SIGNAL(handlePopup(QString, QString)));

    const QPoint press(100, 100);
    // Taken before the drag, while the window is at (200, 150): the press at (100, 100) is (300,
    // 250) on the screen.
    const QPoint pressGlobal = window->mapToGlobal(press);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, press);
    QTest::mouseMove(window, press + QPoint(60, 40));
    // The pointer went 60 right and 40 down, and the window follows by the same amount: 200 + 60
    // and 150 + 40. The native window and the widget have to agree on it.
    QTRY_COMPARE(window->position(), QPoint(260, 190));
    QCOMPARE(popup->pos(), QPoint(260, 190));

    // The window moved under the pointer: the local point of the press is now elsewhere.
    const QPoint release = releaseAtPressPoint ? window->mapFromGlobal(pressGlobal) : press + QPoint(20, 10);
    // With the window now at (260, 190), the press point (300, 250) on the screen is (40, 60)
    // inside it. The other row releases at (120, 110), which is (380, 300) on the screen, well
    // away from the press.
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, release);
    // What makes a click is where the button is released on the screen relative to the press, even
    // if the window travelled in between.
    if (releaseAtPressPoint) {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("click"));
        QCOMPARE(catcher->webUrls.size(), 1);
        QTRY_VERIFY(popup.isNull());
    } else {
        // A click would have closed the popup within the release's own handling.
        QCOMPARE(spy.count(), 0);
        QVERIFY(catcher->webUrls.isEmpty());
        QVERIFY(popup && popup->isVisible());
    }
}

// With no window of the host active, on the primary screen, centred in its free area.
void TestGraphPopup::centredOnScreen()
{
    TRVOperationGraphPopup *popup = showPopup(writePng(QStringLiteral("a.png"), Qt::red));
    QVERIFY(popup);
    // The available area leaves out taskbars and docks, so the centre can differ from that of the
    // whole screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(popup->frameGeometry().center(), area.center());
    // The widget's position is only what was asked for; the native window shows where the popup
    // really ended up.
    QTRY_COMPARE(popup->windowHandle()->position(), popup->pos());
}

void TestGraphPopup::accessibleNames()
{
    TRVOperationGraphPopup *popup = showPopup(writePng(QStringLiteral("a.png"), Qt::red));
    QVERIFY(popup);
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(popup);
    QVERIFY(window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("消息"));
    QVERIFY(!window->text(QAccessible::Description).isEmpty());

    QAccessibleInterface *close = QAccessible::queryAccessibleInterface(popup->findChild<QPushButton *>());
    QVERIFY(close);
    QCOMPARE(close->role(), QAccessible::Button);
    QCOMPARE(close->text(QAccessible::Name), QStringLiteral("关闭"));
    QVERIFY(!close->text(QAccessible::Description).isEmpty());
    // Checked first because the next line calls through this pointer.
    QVERIFY(close->actionInterface());
    QVERIFY(close->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The button has to hang directly under the popup in the accessibility tree, so that a screen
    // reader that lands on the popup finds it there.
    QCOMPARE(close->parent()->object(), popup);

    QAccessibleInterface *picture = QAccessible::queryAccessibleInterface(label(popup));
    QVERIFY(picture);
    QVERIFY(!picture->text(QAccessible::Name).isEmpty());
    // The picture acts as a control too: tabReachesCloseButton() and enterOnPicture() depend on
    // its taking the keyboard focus.
    QVERIFY(picture->state().focusable);
}

// What a screen reader hears: the popup's appearance as an alert, besides Qt's own "shown".
void TestGraphPopup::announcedWhenShown()
{
    POPUPTEST_RUN_IN_ACCESSIBILITY_SESSION();
    PopupTest::AccessibleEventSpy spy;
    QVERIFY(spy.start());
    // Built here and not through showPopup(), which would show it at once: the test needs the
    // moment between construction and show() to see that no alert comes early.
    auto popup =
            new TRVOperationGraphPopup(QStringLiteral("msg-1"), writePng(QStringLiteral("a.png"), Qt::red), QString());
    popups << popup;
    QVERIFY(!spy.contains(QAccessible::Alert, popup));
    popup->show();
    // No retry here: the alert has to be there as soon as show() returns.
    QVERIFY(spy.contains(QAccessible::Alert, popup));
    QVERIFY(spy.contains(QAccessible::ObjectShow, popup));
}

// Shown and given the keyboard focus, as after the user clicked into it.
TRVOperationGraphPopup *TestGraphPopup::focusedPopup(const QString &target)
{
    TRVOperationGraphPopup *popup = showPopup(writePng(QStringLiteral("a.png"), Qt::red), target);
    if (!popup)
        return nullptr;
    // Being shown does not give the popup the focus, as focusRingVisible() checks, so activation
    // is requested and awaited before any key is sent.
    popup->activateWindow();
    if (!QTest::qWaitForWindowActive(popup))
        return nullptr;
    return popup;
}

void TestGraphPopup::tabReachesCloseButton()
{
    TRVOperationGraphPopup *popup = focusedPopup();
    QVERIFY(popup);
    auto close = popup->findChild<QPushButton *>();
    QTRY_COMPARE(QApplication::focusWidget(), label(popup));
    // Keys go to whichever widget has the focus at that moment, so the test follows the real
    // chain. It has two stops, picture and close button, and wraps around in both directions.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), close);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), label(popup));
    // Qt turns Shift+Tab into Key_Backtab with the Shift modifier still set, so the event is sent
    // in that form.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), close);

    // Enter on the focused close button closes, as a click on it does.
    QPointer<TRVOperationGraphPopup> guard(popup);
    QSignalSpy spy(popup, SIGNAL(handlePopup(QString, QString)));
    QTest::keyClick(close, Qt::Key_Return);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0), QVariantList() << QStringLiteral("msg-1") << QStringLiteral("close"));
    QTRY_VERIFY(guard.isNull());
}

void TestGraphPopup::escapeActsAsCloseButton()
{
    const QString target = QStringLiteral("http://127.0.0.1:9/offer");
    TRVOperationGraphPopup *popup = focusedPopup(target);
    QVERIFY(popup);
    QPointer<TRVOperationGraphPopup> guard(popup);
    QSignalSpy spy(popup, SIGNAL(handlePopup(QString, QString)));
    // The key needs a receiver: right after activation there may be no focus widget yet. Which of
    // the two parts has the focus does not matter for Escape.
    QTRY_VERIFY(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0), QVariantList() << QStringLiteral("msg-1") << QStringLiteral("close"));
    QTRY_VERIFY(guard.isNull());
    // The target could have been opened, so an empty list shows that Escape dismisses the popup
    // without following the link.
    QVERIFY(catcher->webUrls.isEmpty());
}

void TestGraphPopup::enterOnPicture_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    // Keypad Enter arrives with KeypadModifier set. The popup therefore cannot simply demand that
    // no modifier is present; it has to accept this one and still refuse Ctrl.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
}

void TestGraphPopup::enterOnPicture()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    const QString target = QStringLiteral("http://127.0.0.1:9/offer?id=7");
    TRVOperationGraphPopup *popup = focusedPopup(target);
    QVERIFY(popup);
    QTRY_COMPARE(QApplication::focusWidget(), label(popup));
    QPointer<TRVOperationGraphPopup> guard(popup);
    QSignalSpy spy(popup, SIGNAL(handlePopup(QString, QString)));
    // A modified key is not a click.
    QTest::keyClick(label(popup), Qt::Key(key), Qt::ControlModifier);
    // The refused key must also leave the popup open, because the next line sends the plain key to
    // the same label.
    QCOMPARE(spy.count(), 0);
    QTest::keyClick(label(popup), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0), QVariantList() << QStringLiteral("msg-1") << QStringLiteral("click"));
    QCOMPARE(catcher->webUrls, QList<QUrl>() << QUrl(target));
    QTRY_VERIFY(guard.isNull());
}

void TestGraphPopup::focusRingVisible_data()
{
    QTest::addColumn<QColor>("picture");
    // Black and white each hide a ring of their own colour. Mid grey lies between them: by the
    // WCAG formula 119 has a contrast of about 4.5:1 to white and 4.7:1 to black.
    QTest::newRow("black") << QColor(Qt::black);
    QTest::newRow("white") << QColor(Qt::white);
    QTest::newRow("mid grey") << QColor(119, 119, 119);
    QTest::newRow("brand blue") << QColor(0, 130, 220);
}

// Taking the focus changes, all around the picture, a band at least 2 px wide by 3:1 or more
// against what the same pixels showed without the focus, whatever the picture's colour.
void TestGraphPopup::focusRingVisible()
{
    QFETCH(QColor, picture);
    // Exactly the popup's size and one flat colour, so no scaling blends pixels and every
    // difference found later comes from the focus.
    QImage plain(QSize(TRVMessagePopup::PopupWidth, TRVMessagePopup::PopupHeight), QImage::Format_RGB32);
    plain.fill(picture);
    const QString path = dir->filePath(QStringLiteral("plain.png"));
    QVERIFY(plain.save(path, "PNG"));
    TRVOperationGraphPopup *popup = showPopup(path);
    QVERIFY(popup);
    TRVDragableLabel *picturePart = label(popup);
    QVERIFY(!picturePart->hasFocus());
    // Has to be grabbed before the activation below, which may already give the picture the focus.
    // Both grabs are converted to one format so that their pixels compare directly.
    const QImage before = picturePart->grab().toImage().convertToFormat(QImage::Format_RGB32);

    popup->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(popup));
    // The reason given is Tab, so the ring is tested as a keyboard user meets it.
    picturePart->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(picturePart->hasFocus());
    const QImage after = picturePart->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(after.size(), before.size());

    // Inward from each edge at five places along it: the pixels that changed by 3:1.
    const int w = after.width();
    const int h = after.height();
    struct Walk
    {
        QPoint from;
        QPoint step;
    };
    QList<Walk> walks;
    // The sixths keep the starting points away from the corners: on a width of 784 they are x =
    // 130, 261, 392, 522 and 653. With four edges this makes 20 walks.
    for (int i = 1; i <= 5; ++i) {
        walks << Walk{{w * i / 6, 0}, {0, 1}} << Walk{{w * i / 6, h - 1}, {0, -1}} << Walk{{0, h * i / 6}, {1, 0}}
              << Walk{{w - 1, h * i / 6}, {-1, 0}};
    }
    for (const Walk &walk : walks) {
        int strong = 0;
        QPoint at = walk.from;
        // Looks at 12 pixels, the edge pixel included: from (130, 429) upwards the last one is
        // (130, 418). A ring set in slightly from the edge still counts, but one lying deeper than
        // that does not.
        for (int depth = 0; depth < 12; ++depth, at += walk.step) {
            // Each pixel is compared with itself before the focus, not with its neighbours, so a
            // ring of two tones passes if either tone stands out enough from the picture.
            if (TrvTest::contrast(after.pixelColor(at), before.pixelColor(at)) >= 3.0)
                ++strong;
        }
        QVERIFY2(strong >= 2,
                 qPrintable(QStringLiteral("%1 px changed by 3:1 inward from (%2, %3)")
                                    .arg(strong)
                                    .arg(walk.from.x())
                                    .arg(walk.from.y())));
    }
    // Inside the ring the picture is untouched.
    QCOMPARE(after.pixelColor(w / 2, h / 2), before.pixelColor(w / 2, h / 2));
}

// The .moc include that follows is required: the class with Q_OBJECT is defined in a .cpp file, so
// its generated code has to be compiled together with it.
TRV_TEST_MAIN(TestGraphPopup)
#include "tst_graphpopup.moc"
