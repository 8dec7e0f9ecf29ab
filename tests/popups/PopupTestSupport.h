#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtGui/QAccessible>
#include <QtGui/QColor>
#include <QtGui/QImage>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace PopupTest {

/*!
 * Catches what the popups hand to QDesktopServices::openUrl, through Qt's URL handler
 * hook, so that no browser or shell is started. Web schemes and every other scheme a
 * test uses are caught apart.
 */
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    UrlCatcher();
    ~UrlCatcher() override;

    static QStringList webSchemes();
    //! Schemes that must never reach the desktop.
    static QStringList otherSchemes();

    QList<QUrl> webUrls;
    QList<QUrl> otherUrls;
    void clear();

public Q_SLOTS:
    void openWeb(const QUrl &url);
    void openOther(const QUrl &url);
};

/*!
 * The AT-SPI bus of the D-Bus session that runInAccessibilitySession() made, while it exists:
 * start() launches it and waits until Qt's bridge reports accessibility as active.
 */
class AccessibilityBus
{
public:
    AccessibilityBus() = default;
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus &) = delete;
    AccessibilityBus &operator=(const AccessibilityBus &) = delete;

    bool start();

private:
    QProcess *launcher = nullptr;
};

/*!
 * Records the accessibility events of the process while it exists, as they go to a screen reader.
 *
 * Qt passes events on only while an assistive technology listens, which on Linux means an
 * AT-SPI bus. A test that needs the events runs itself again as a child inside a D-Bus session
 * of its own (runInAccessibilitySession()), and the child starts the AT-SPI bus there (start()).
 * While it records, the events reach the spy instead of the bridge: a test of what the bus
 * carries uses AccessibilityBus and AtspiListener instead.
 */
class AccessibleEventSpy
{
public:
    AccessibleEventSpy();
    ~AccessibleEventSpy();

    struct Event
    {
        QAccessible::Event type;
        QObject *object;
    };
    QList<Event> events;
    bool contains(QAccessible::Event type, const QObject *object) const;

    //! True in the child that runInAccessibilitySession() started.
    static bool inAccessibilitySession();
    //! In that child: starts the AT-SPI bus and waits until Qt reports accessibility as active.
    bool start();
    /*!
     * Runs \a testFunction of this test executable in a child with an AT-SPI bus; empty when it
     * passed, else its output. \a skipped tells that the tools for it are missing.
     */
    static QString runInAccessibilitySession(const QString &testFunction, bool *skipped);

private:
    static void record(QAccessibleEvent *event);
    static AccessibleEventSpy *current;
    AccessibilityBus bus;
};

//! An animated GIF89a of the given frames (at most 256 colours in all), looping, \a delayCs per frame.
QByteArray animatedGif(const QList<QImage> &frames, int delayCs);

/*!
 * A PNG that declares \a size in its header (with valid checksums) and carries one empty
 * compressed row: readers see the size, and decoding it would allocate the whole picture.
 */
QByteArray pngDeclaring(const QSize &size);

//! A GIF of one \a frame-sized frame drawn on a logical screen of \a screen.
QByteArray gifDeclaring(const QSize &screen, const QSize &frame = QSize(1, 1));

//! A plain image of one colour with a white frame, so that scaling shows at the edges.
QImage plainImage(const QSize &size, const QColor &color);

//! A JPEG of a plain picture as Qt writes it, progressive (about ten scans) or not.
QByteArray jpeg(const QSize &size, bool progressive);
//! \a jpegBytes with the size its frame header declares set to \a size.
QByteArray jpegDeclaring(QByteArray jpegBytes, const QSize &size);
//! \a jpegBytes with \a count empty scans (a header, no data) before its end.
QByteArray jpegWithEmptyScans(QByteArray jpegBytes, int count);
//! An icon file of one 256 x 256 entry that holds \a png.
QByteArray iconHolding(const QByteArray &png);
//! A small SVG document of layered gradients.
QByteArray svgDocument();

bool writeFile(const QString &path, const QByteArray &data);

//! A web-content popup made by the web module, loaded as the library loads it; nullptr when it cannot load.
QWidget *newWebPopup(const QString &id, const QString &title, const QString &target, const QString &contentFile,
                     const QUrl &pageOrigin = QUrl());

/*!
 * The first child of \a parent of class \a className, by the class's name: the module's
 * classes are its own copies, which a cast to the test's copy does not recognise.
 */
template<class T>
T *childOfClass(const QObject *parent, const char *className)
{
    const QList<T *> children = parent->findChildren<T *>();
    for (T *child : children) {
        if (qstrcmp(child->metaObject()->className(), className) == 0)
            return child;
    }
    return nullptr;
}

//! The current test function, with ":" and its data row when it has one, as a test program takes it.
QString currentTestName();

} // namespace PopupTest

/*!
 * Opening line of a test that observes accessibility events: outside an
 * accessibility session it runs the current test function again inside one and
 * takes over its verdict (or skips when the session cannot be had).
 */
#define POPUPTEST_RUN_IN_ACCESSIBILITY_SESSION()                                                                       \
    do {                                                                                                               \
        if (!PopupTest::AccessibleEventSpy::inAccessibilitySession()) {                                                \
            bool skipped = false;                                                                                      \
            const QString failure =                                                                                    \
                    PopupTest::AccessibleEventSpy::runInAccessibilitySession(PopupTest::currentTestName(), &skipped);  \
            if (skipped)                                                                                               \
                QSKIP("needs dbus-run-session and the AT-SPI bus launcher");                                           \
            QVERIFY2(failure.isEmpty(), qPrintable(failure));                                                          \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)
