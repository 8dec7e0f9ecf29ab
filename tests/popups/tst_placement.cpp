// Where the popups open: the geometry rules as pure functions, the @2x artwork, and real
// windows on virtual screens. The real-window cases run in a child of this executable under
// an X server of their own (xvfb-run -a), one with two screens of different sizes and one
// scaled by two; the child runs TestOnScreens, chosen by TRV_PLACEMENT_SCREENS.

#include "PopupTestSupport.h"
#include "TestEnvironment.h"
#include "TRVBubbleChildrenPopup.h"
#include "TRVOperationGraphPopup.h"
#include "TRVPopupPlacement.h"

#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace {

// The image popup's fixed window size, on which the expected corners and grabbed sizes below are
// based.
const QSize PopupSize(784, 430);

QStringList artworkNames()
{
    return {QStringLiteral("bubbleBackground"),         QStringLiteral("bubbleBackground-hover"),
            QStringLiteral("bubbleBackground-pressed"), QStringLiteral("close-bubble"),
            QStringLiteral("close-bubble-hover"),       QStringLiteral("close-bubble-pressed"),
            QStringLiteral("close-normal-graph"),       QStringLiteral("close-hover-graph"),
            QStringLiteral("close-pressed-graph"),      QStringLiteral("close-normal-graphtext"),
            QStringLiteral("close-hover-graphtext"),    QStringLiteral("close-pressed-graphtext")};
}

// A host window with an editor, shown and active on \a screen.
struct Host
{
    QWidget window;
    // Owned by the window as its child; null until showOn has run.
    QLineEdit *editor = nullptr;

    bool showOn(QScreen *screen, const QPoint &offset)
    {
        window.resize(400, 300);
        editor = new QLineEdit(&window);
        editor->setGeometry(10, 10, 200, 30);
        // Asking for the id creates the native window, without which windowHandle() would still be
        // null on the next line.
        window.winId();
        // Chosen before showing, so that the window opens on this screen from the start.
        window.windowHandle()->setScreen(screen);
        window.move(screen->geometry().topLeft() + offset);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        window.activateWindow();
        editor->setFocus();
        // Active, not merely visible: the image popup picks its screen by the application's active
        // window.
        return QTest::qWaitForWindowActive(&window);
    }
};

} // namespace

// Checks the placement rules on tables of rectangles and compares each icon with its @2x twin, all
// in this process. The last case, onScreens, needs particular screens, so it starts this same
// executable again with TRV_PLACEMENT_SCREENS set. There main finds the variable and runs
// TestOnScreens instead, and the child's exit code and output decide the case here.
class TestPlacement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepInside_data();
    void keepInside();
    void centredOn_data();
    void centredOn();
    void besideAnchor_data();
    void besideAnchor();
    void artworkAt2x_data();
    void artworkAt2x();

    void onScreens_data();
    void onScreens();
};

void TestPlacement::keepInside_data()
{
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("expected");
    const QRect area(0, 0, 1280, 800);
    QTest::newRow("inside") << QRect(100, 100, 252, 91) << area << QPoint(100, 100);
    QTest::newRow("touching every edge") << QRect(0, 0, 1280, 800) << area << QPoint(0, 0);
    // Pushed back until the right edges meet: 1280 - 252 = 1028. The row does not move, since it
    // already fits.
    QTest::newRow("past the right edge") << QRect(1100, 100, 252, 91) << area << QPoint(1028, 100);
    // The same for the height: 800 - 91 = 709.
    QTest::newRow("past the bottom edge") << QRect(100, 750, 252, 91) << area << QPoint(100, 709);
    QTest::newRow("past the left and top edges") << QRect(-30, -5, 252, 91) << area << QPoint(0, 0);
    QTest::newRow("past the bottom right corner") << QRect(1279, 799, 252, 91) << area << QPoint(1028, 709);
    // The area's own origin counts: 1280 + 1024 - 252 = 2052.
    QTest::newRow("second screen to the right")
            << QRect(2500, 100, 252, 91) << QRect(1280, 0, 1024, 768) << QPoint(2052, 100);
    // Coordinates left of the primary screen are negative. The left edge is raised to -1024, and
    // the top becomes 768 - 91 = 677.
    QTest::newRow("screen left of the primary")
            << QRect(-1100, 700, 252, 91) << QRect(-1024, 0, 1024, 768) << QPoint(-1024, 677);
    QTest::newRow("below a task bar at the top") << QRect(50, 10, 252, 91) << QRect(0, 40, 1280, 760) << QPoint(50, 40);
    // Too large: the top right corner, with the close button, stays on screen.
    QTest::newRow("wider and taller than the area")
            << QRect(-50, -50, 784, 430) << QRect(0, 0, 640, 400) << QPoint(-144, 0);
    // An empty area gives nothing to fit into, so the wanted corner comes back unchanged.
    QTest::newRow("no area") << QRect(5, 6, 7, 8) << QRect() << QPoint(5, 6);
}

void TestPlacement::keepInside()
{
    QFETCH(QRect, wanted);
    QFETCH(QRect, area);
    QFETCH(QPoint, expected);
    QCOMPARE(TRVPopupPlacement::keepInside(wanted, area), expected);
}

void TestPlacement::centredOn_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("expected");
    // Half of what is left over in each direction: (1920 - 784) / 2 = 568 and (1080 - 430) / 2 =
    // 325.
    QTest::newRow("full hd") << QRect(0, 0, 1920, 1080) << QPoint(568, 325);
    QTest::newRow("second screen") << QRect(1920, 0, 1024, 768) << QPoint(1920 + 120, 169);
    // The leftover height is 1000 - 430 = 570, so the top is -1040 + 285 = -755.
    QTest::newRow("screen above, with a task bar") << QRect(0, -1040, 1920, 1000) << QPoint(568, -755);
    QTest::newRow("full hd scaled by two") << QRect(0, 0, 960, 540) << QPoint(88, 55);
    QTest::newRow("odd leftover rounds down") << QRect(0, 0, 785, 431) << QPoint(0, 0);
    QTest::newRow("exactly the popup") << QRect(10, 20, 784, 430) << QPoint(10, 20);
    // Plain centring would give -72 and -15. The rule for windows that are too large applies
    // instead and keeps the top right corner visible.
    QTest::newRow("smaller than the popup") << QRect(0, 0, 640, 400) << QPoint(-144, 0);
}

void TestPlacement::centredOn()
{
    QFETCH(QRect, area);
    QFETCH(QPoint, expected);
    const QPoint corner = TRVPopupPlacement::centredOn(area, PopupSize);
    QCOMPARE(corner, expected);
}

void TestPlacement::besideAnchor_data()
{
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("expected");
    const QRect screen(0, 0, 1280, 800);
    const QRect available(0, 0, 1280, 760); // a task bar along the bottom
    QTest::newRow("on screen: kept") << QRect(648, 229, 252, 91) << screen << available << QPoint(648, 229);
    // The bottom edge, 700 + 91 = 791, is below the available 760 but within the screen's 800. A
    // place that is wholly on the screen is kept even over a task bar.
    QTest::newRow("on screen over the task bar: kept")
            << QRect(648, 700, 252, 91) << screen << available << QPoint(648, 700);
    QTest::newRow("cut by the right edge") << QRect(1200, 229, 252, 91) << screen << available << QPoint(1028, 229);
    // Once the wanted place leaves the screen, it is fitted into the available area and not just
    // the screen: 760 - 91 = 669, not 709.
    QTest::newRow("cut by the bottom edge") << QRect(648, 780, 252, 91) << screen << available << QPoint(648, 669);
    QTest::newRow("left of the screen") << QRect(-100, 229, 252, 91) << screen << available << QPoint(0, 229);
    QTest::newRow("on the second screen")
            << QRect(2400, 700, 252, 91) << QRect(1280, 0, 1024, 768) << QRect(1280, 0, 1024, 768) << QPoint(2052, 677);
}

void TestPlacement::besideAnchor()
{
    QFETCH(QRect, wanted);
    QFETCH(QRect, screen);
    QFETCH(QRect, available);
    QFETCH(QPoint, expected);
    QCOMPARE(TRVPopupPlacement::besideAnchor(wanted, screen, available), expected);
}

void TestPlacement::artworkAt2x_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : artworkNames())
        QTest::newRow(qPrintable(name)) << name;
}

// Every picture has a twice as large twin that shows the same drawing.
void TestPlacement::artworkAt2x()
{
    QFETCH(QString, name);
    const QImage one(QStringLiteral(":/Icons/%1.png").arg(name));
    const QImage two(QStringLiteral(":/Icons/%1@2x.png").arg(name));
    QVERIFY(!one.isNull());
    QVERIFY(!two.isNull());
    QCOMPARE(two.size(), one.size() * 2);
    QVERIFY(two.hasAlphaChannel());
    // Smooth scaling averages the larger drawing down to the 1x size. Both pictures are then
    // brought to the same format, so that their channels can be compared directly.
    const QImage reduced =
            two.scaled(one.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
    const QImage reference = one.convertToFormat(QImage::Format_ARGB32);
    qint64 difference = 0;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) {
            const QRgb a = reduced.pixel(x, y);
            const QRgb b = reference.pixel(x, y);
            // Sums the absolute differences of all four channels, so a single pixel contributes at
            // most 4 * 255 = 1020. The limit of 12 below applies to the average over the picture.
            difference += qAbs(qAlpha(a) - qAlpha(b)) + qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b))
                    + qAbs(qBlue(a) - qBlue(b));
        }
    }
    // Edges differ a little through antialiasing; another drawing differs by far more.
    const double perPixel = double(difference) / (one.width() * one.height());
    QVERIFY2(perPixel < 12.0, qPrintable(QString::number(perPixel)));
    // And the 2x drawing has detail of its own: it is not the 1x picture enlarged.
    const QImage enlarged =
            one.scaled(two.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(QImage::Format_ARGB32);
    // Fast scaling by two merely repeats pixels. A twin produced that way would equal this
    // enlargement exactly.
    QVERIFY(enlarged != two.convertToFormat(QImage::Format_ARGB32));
}

void TestPlacement::onScreens_data()
{
    QTest::addColumn<QString>("screens");
    QTest::addColumn<QString>("serverArgs");
    QTest::addColumn<QByteArray>("scaleFactor");
    // Two separate X screens, not one desktop spread over two monitors. An empty scale factor
    // means unscaled.
    QTest::newRow("two screens") << QStringLiteral("two")
                                 << QStringLiteral("-screen 0 1280x800x24 -screen 1 1024x768x24") << QByteArray();
    // Scaled by two, the 1920 x 1080 pixels become 960 x 540 in Qt's coordinates.
    QTest::newRow("scaled by two") << QStringLiteral("scaled") << QStringLiteral("-screen 0 1920x1080x24")
                                   << QByteArray("2");
}

void TestPlacement::onScreens()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, screens);
    QFETCH(QString, serverArgs);
    QFETCH(QByteArray, scaleFactor);
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty())
        QSKIP("xvfb-run is not installed");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TRV_PLACEMENT_SCREENS"), screens);
    // The parent may run on another platform plugin; the child has to talk to the X server started
    // for it.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Scale settings inherited from the developer's session would change the geometries the child
    // expects, so they are removed, and QT_SCALE_FACTOR is either set by the row or removed as
    // well.
    env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    env.remove(QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR"));
    if (scaleFactor.isEmpty())
        env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    else
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scaleFactor));

    QString output;
    // Two servers started at the same moment can pick the same display number; try again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(xvfbRun,
                    {QStringLiteral("-a"), QStringLiteral("-s"), serverArgs, QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForStarted());
        QVERIFY2(child.waitForFinished(120000), "the child on virtual screens did not finish");
        output = QString::fromLocal8Bit(child.readAll());
        // A crash is a failure whatever the exit code. Qt Test returns the number of failed cases,
        // so 0 means that the child's cases passed or were skipped.
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
            return;
        // Only a server that did not start is worth another attempt; a failing test in the child
        // ends the loop at once.
        if (!output.contains(QLatin1String("Xvfb failed to start")))
            break;
    }
    // The child's merged output becomes the failure message, so its failed checks can be read in
    // the parent's log.
    QFAIL(qPrintable(output));
#else
    QSKIP("virtual screens need an X server");
#endif
}

/*!
 * Runs in the child, under its own X server. Which screens there are decides what is checked;
 * a case for other screens skips.
 */
class TestOnScreens : public QObject
{
    Q_OBJECT

public:
    explicit TestOnScreens(const QString &screens)
        : screens(screens)
    {
    }

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void imagePopupOnActiveWindowsScreen();
    void imagePopupOnPrimaryWithoutActiveWindow();
    void imagePopupSharpWhenScaled();
    void bubbleBesideAnchor_data();
    void bubbleBesideAnchor();

private:
    TRVOperationGraphPopup *showPopup();

    QString screens;
    QTemporaryDir dir;
    // Popups made by showPopup, as guarded pointers, so that cleanup can delete whichever still
    // exist. Hosts live on the stack of their case.
    QList<QPointer<QWidget>> windows;
};

void TestOnScreens::initTestCase()
{
    QVERIFY(dir.isValid());
    if (screens == QLatin1String("two")) {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        // The second X screen has coordinates of its own that begin at (0, 0) again, so expected
        // positions on it carry no offset of 1280.
        QCOMPARE(QGuiApplication::screens().at(1)->geometry(), QRect(0, 0, 1024, 768));
    } else {
        // Confirms that the scale factor set by the parent took effect before any position is
        // judged by it.
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 960, 540));
    }
}

void TestOnScreens::cleanup()
{
    for (const auto &w : qAsConst(windows))
        delete w.data();
    windows.clear();
}

TRVOperationGraphPopup *TestOnScreens::showPopup()
{
    // One file name serves every call: the picture is written anew each time, and a popup removes
    // its file when it is destroyed.
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    PopupTest::plainImage(QSize(200, 100), Qt::red).save(path, "PNG");
    auto popup = new TRVOperationGraphPopup(QStringLiteral("msg-1"), path, QString());
    windows << popup;
    popup->show();
    return QTest::qWaitForWindowExposed(popup) ? popup : nullptr;
}

void TestOnScreens::imagePopupOnActiveWindowsScreen()
{
    if (screens != QLatin1String("two"))
        QSKIP("needs two screens");
    QScreen *second = QGuiApplication::screens().at(1);
    Host host;
    QVERIFY(host.showOn(second, QPoint(30, 40)));
    // The precondition of this case: without an active window the popup would open on the primary
    // screen.
    QCOMPARE(QApplication::activeWindow(), &host.window);

    TRVOperationGraphPopup *popup = showPopup();
    QVERIFY(popup);
    QCOMPARE(popup->windowHandle()->screen(), second);
    // Gives (120, 169), the same leftovers as in the second screen row of centredOn, here without
    // that row's offset of 1920.
    QCOMPARE(popup->pos(), QPoint((1024 - 784) / 2, (768 - 430) / 2));
    QTRY_COMPARE(popup->windowHandle()->position(), QPoint(120, 169));
}

void TestOnScreens::imagePopupOnPrimaryWithoutActiveWindow()
{
    // Holds as long as no earlier case leaves a window behind; the host of the previous one was
    // destroyed at the end of its function.
    QVERIFY(!QApplication::activeWindow());
    TRVOperationGraphPopup *popup = showPopup();
    QVERIFY(popup);
    QScreen *primary = QGuiApplication::primaryScreen();
    QCOMPARE(popup->windowHandle()->screen(), primary);
    const QRect area = primary->availableGeometry();
    // On the 1280 x 800 screen (1280 - 784) / 2 = 248 and (800 - 430) / 2 = 185; on the scaled one
    // 176 / 2 = 88 and 110 / 2 = 55.
    const QPoint expected = screens == QLatin1String("two") ? QPoint(248, 185) : QPoint(88, 55);
    // Checks the rule on the real screen first, so a screen of unexpected size shows up here and
    // not as a misplaced popup.
    QCOMPARE(TRVPopupPlacement::centredOn(area, PopupSize), expected);
    QCOMPARE(popup->pos(), expected);
    QVERIFY(area.contains(popup->frameGeometry()));
}

// At a device pixel ratio of 2 the close button draws the @2x icon and the picture keeps its detail.
void TestOnScreens::imagePopupSharpWhenScaled()
{
    if (screens != QLatin1String("scaled"))
        QSKIP("needs a scaled screen");
    TRVOperationGraphPopup *popup = showPopup();
    QVERIFY(popup);
    const QImage shot = popup->grab().toImage();
    QCOMPARE(shot.devicePixelRatio(), 2.0);
    QCOMPARE(shot.size(), PopupSize * 2);

    // The button at (734, 8), 35 x 35: compare its device pixels with the @2x icon's, where
    // the icon is opaque (the picture shows through elsewhere).
    const QImage icon = QImage(QStringLiteral(":/Icons/close-normal-graph@2x.png")).convertToFormat(QImage::Format_ARGB32);
    // In device pixels the button begins at (1468, 16) and measures 70 x 70, the size of the @2x
    // icon, so the two can be compared pixel by pixel.
    const QImage button = shot.copy(734 * 2, 8 * 2, 70, 70).convertToFormat(QImage::Format_ARGB32);
    int compared = 0;
    for (int y = 0; y < 70; ++y) {
        for (int x = 0; x < 70; ++x) {
            if (qAlpha(icon.pixel(x, y)) != 255)
                continue;
            ++compared;
            QCOMPARE(QColor(button.pixel(x, y)).rgb(), QColor(icon.pixel(x, y)).rgb());
        }
    }
    // Without this, an icon with no opaque pixels would pass with nothing compared.
    QVERIFY(compared > 20);

    // The picture is scaled to device pixels: its white frame is 4 of 200 source pixels,
    // so about 31 device pixels wide, and the colour starts right after it.
    const QPixmap picture = popup->findChild<QLabel *>()->pixmap(Qt::ReturnByValue);
    // The ratio of 2 makes the 1568 x 860 pixmap occupy 784 x 430 in the window, one picture pixel
    // to each device pixel.
    QCOMPARE(picture.devicePixelRatio(), 2.0);
    QCOMPARE(picture.size(), PopupSize * 2);
}

void TestOnScreens::bubbleBesideAnchor_data()
{
    QTest::addColumn<QString>("screens");
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QPoint>("expected");
    // The anchor's place in the host window gives the bubble's wanted place: its right edge
    // less 252, its top plus 189.
    QTest::newRow("second screen, on it: kept") << QStringLiteral("two") << QRect(100, 40, 800, 30) << QPoint(648, 229);
    // Wanted at (848, 789), which leaves the 1024 x 768 screen in both directions, so the bubble
    // is pulled back into its bottom right corner.
    QTest::newRow("second screen, past its corner")
            << QStringLiteral("two") << QRect(900, 600, 200, 30) << QPoint(1024 - 252, 768 - 91);
    QTest::newRow("scaled, on it: kept") << QStringLiteral("scaled") << QRect(100, 40, 800, 30) << QPoint(648, 229);
    // The column fits, 600 + 300 - 252 = 648, but the row 400 + 189 = 589 is below the screen's
    // 540 and is raised to 449.
    QTest::newRow("scaled, past the bottom")
            << QStringLiteral("scaled") << QRect(600, 400, 300, 30) << QPoint(648, 540 - 91);
}

void TestOnScreens::bubbleBesideAnchor()
{
    QFETCH(QString, screens);
    QFETCH(QRect, anchor);
    QFETCH(QPoint, expected);
    // The fetched column hides the member of the same name, hence this->screens for the screens
    // the child really has. Rows meant for the other layout skip.
    if (screens != this->screens)
        QSKIP("for other screens");
    // The last screen is the second one in the two-screen layout and the only one in the scaled
    // layout.
    QScreen *screen = QGuiApplication::screens().last();
    Host host;
    // With the host at the screen's corner, the anchor's coordinates in the window are its
    // coordinates on the screen, so the table can give both in one system.
    QVERIFY(host.showOn(screen, QPoint(0, 0)));
    // Created after the host was shown, so it stays hidden, and it may reach beyond the 400 x 300
    // host. Only its geometry matters here.
    auto anchorWidget = new QWidget(&host.window);
    anchorWidget->setGeometry(anchor);

    // A child of the host window, so it goes with it.
    auto bubble = new TRVBubbleChildrenPopup(&host.window, nullptr);
    bubble->setContent({{QStringLiteral("type"), QStringLiteral("1")}, {QStringLiteral("value"), QStringLiteral("f")}});
    QVERIFY(bubble->showAt(anchorWidget, QStringLiteral("Measure rooms faster")));
    QVERIFY(QTest::qWaitForWindowExposed(bubble));
    QCOMPARE(bubble->windowHandle()->screen(), screen);
    QCOMPARE(bubble->pos(), expected);
    QVERIFY(screen->availableGeometry().contains(bubble->frameGeometry()));
    QTRY_COMPARE(bubble->windowHandle()->position(), expected);
}

int main(int argc, char **argv)
{
    TrvTest::prepareProcess("TestPlacement");
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    const QString screens = qEnvironmentVariable("TRV_PLACEMENT_SCREENS");
    // Set only by onScreens for its child. An ordinary start finds it empty and runs the full set,
    // which then starts the children.
    if (!screens.isEmpty()) {
        TestOnScreens onScreens(screens);
        // The number of failures becomes the process's exit code, which onScreens in the parent
        // reads.
        return QTest::qExec(&onScreens, argc, argv);
    }
    TestPlacement tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_placement.moc"
