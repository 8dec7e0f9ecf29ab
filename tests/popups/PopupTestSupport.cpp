/*
 * Supplies the popup tests with what they can't take from the desktop: a catcher for opened URLs,
 * a recorder of accessibility events, a private AT-SPI session and image files made to order. A
 * test that needs accessibility starts its own executable again under dbus-run-session with a
 * marker in the environment; the child sees the marker, starts the bus and does the checking, and
 * its exit code and output travel back as the verdict. The picture builders write GIF, PNG, icon
 * and JPEG bytes by hand, so that a header can declare a size the data doesn't carry. They return
 * byte arrays, which writeFile() puts on disk.
 */
#include "PopupTestSupport.h"

#include "ITRVWebPopupFactory.h"
#include "TRVWebPopupModule.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QStandardPaths>
#include <QtTest/QTest>
#include <QtGui/QDesktopServices>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>

namespace PopupTest {

// Handlers are registered per scheme for the whole process, so two catchers at a time would take
// the schemes from each other. The slots are named as strings: renaming one compiles, but its URLs
// are no longer caught.
UrlCatcher::UrlCatcher()
{
    for (const QString &s : webSchemes())
        QDesktopServices::setUrlHandler(s, this, "openWeb");
    for (const QString &s : otherSchemes())
        QDesktopServices::setUrlHandler(s, this, "openOther");
}

UrlCatcher::~UrlCatcher()
{
    // Walks the same two lists as the constructor, so that no scheme stays registered to a
    // destroyed object.
    for (const QString &s : webSchemes() + otherSchemes())
        QDesktopServices::unsetUrlHandler(s);
}

QStringList UrlCatcher::webSchemes()
{
    return {QStringLiteral("http"), QStringLiteral("https")};
}

QStringList UrlCatcher::otherSchemes()
{
    return {QStringLiteral("file"), QStringLiteral("trvx"), QStringLiteral("javascript"), QStringLiteral("mailto"),
            QStringLiteral("ftp"),  QStringLiteral("qrc"),  QStringLiteral("data")};
}

void UrlCatcher::clear()
{
    webUrls.clear();
    otherUrls.clear();
}

void UrlCatcher::openWeb(const QUrl &url)
{
    webUrls << url;
}

void UrlCatcher::openOther(const QUrl &url)
{
    otherUrls << url;
}

// Qt's update handler is a plain function without a context argument, so record() finds its spy
// here. One spy at a time: a second would take over the events of the first.
AccessibleEventSpy *AccessibleEventSpy::current = nullptr;

namespace {
// Set for the child by runInAccessibilitySession() and read by inAccessibilitySession(). Without
// it the child would take itself for the parent and start another child.
const char SessionMarker[] = "TRV_ACCESSIBILITY_SESSION";

// The first of the two places with an executable launcher; an empty string when neither has one,
// which runInAccessibilitySession() turns into a skip.
QString busLauncherPath()
{
    for (const char *path : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"}) {
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    }
    return QString();
}
} // namespace

AccessibleEventSpy::AccessibleEventSpy()
{
    // Set before the handler is installed, so that the first event already finds its spy.
    current = this;
    QAccessible::installUpdateHandler(&AccessibleEventSpy::record);
}

AccessibleEventSpy::~AccessibleEventSpy()
{
    // The reverse order of the constructor: events stop coming before the pointer is cleared.
    QAccessible::installUpdateHandler(nullptr);
    current = nullptr;
}

AccessibilityBus::~AccessibilityBus()
{
    if (launcher) {
        launcher->terminate();
        // Gives the launcher three seconds to end by itself; deleting a QProcess that still runs
        // kills it.
        launcher->waitForFinished(3000);
        delete launcher;
    }
}

bool AccessibilityBus::start()
{
    // When accessibility is active already, nothing is launched, launcher stays null and the
    // destructor has nothing to stop.
    if (!QAccessible::isActive()) {
        launcher = new QProcess;
        launcher->start(busLauncherPath(), QStringList());
        if (!launcher->waitForStarted())
            return false;
    }
    // The wait keeps the event loop running, because Qt learns of the bus through messages that
    // the loop delivers.
    return QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000);
}

bool AccessibleEventSpy::inAccessibilitySession()
{
    return qEnvironmentVariableIsSet(SessionMarker);
}

bool AccessibleEventSpy::start()
{
    return bus.start();
}

QString AccessibleEventSpy::runInAccessibilitySession(const QString &testFunction, bool *skipped)
{
    *skipped = false;
    // Both tools are looked up before anything starts, so a machine without them gives a skip and
    // not a failure.
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (session.isEmpty() || busLauncherPath().isEmpty()) {
        *skipped = true;
        return QString();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(SessionMarker), QStringLiteral("1"));
    // Qt's bridge speaks to the bus without waiting for a screen reader to ask for it.
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    // Errors and normal output come back as one text, in the order written, to serve as the
    // failure message.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The "--" ends the options of dbus-run-session; what follows is the command to run. The
    // function and its data row are one argument, spaces included.
    child.start(session, {QStringLiteral("--"), QCoreApplication::applicationFilePath(), testFunction});
    // On a timeout the QProcess goes out of scope here, which kills the session.
    if (!child.waitForStarted() || !child.waitForFinished(120000))
        return QStringLiteral("the child in a D-Bus session did not run to its end");
    const QString output = QString::fromLocal8Bit(child.readAll());
    // The exit status is checked first, because the exit code means nothing after a crash. A QTest
    // program's exit code is its number of failures, so 0 means none failed.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return output;
    return QString();
}

// In the row "bubble" of announced() this gives "announced:bubble", which QTest accepts on the
// command line to run that row alone. Without a data row the tag is null and the function name
// stands alone.
QString currentTestName()
{
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    if (const char *row = QTest::currentDataTag())
        name += QLatin1Char(':') + QString::fromLatin1(row);
    return name;
}

bool AccessibleEventSpy::contains(QAccessible::Event type, const QObject *object) const
{
    for (const Event &e : events) {
        // Compares addresses only and never follows the recorded pointer, whose object may be gone
        // by now.
        if (e.type == type && e.object == object)
            return true;
    }
    return false;
}

void AccessibleEventSpy::record(QAccessibleEvent *event)
{
    // Copies the type and the object out, since the event itself lives only as long as the
    // notification.
    if (current)
        current->events << Event{event->type(), event->object()};
}

namespace {

// Low byte first, as GIF stores numbers: 784 (0x0310) becomes 10 03. Bits above the sixteenth are
// dropped.
void put16(QByteArray &out, int v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

// LZW with 8-bit codes: a clear code every 200 pixels keeps the dictionary below
// 512 entries, so every code stays 9 bits wide. Not small, but simple and valid.
QByteArray lzw(const QByteArray &indices)
{
    const int clear = 256;
    const int end = 257;
    QByteArray packed;
    quint32 bits = 0;
    int count = 0;
    auto emitCode = [&](int code) {
        // Codes are packed from the lowest bit up. The clear code 256 emits 00 and leaves one bit
        // set; a pixel 5 after it makes 1 + (5 << 1) = 11, emits 0b and leaves two bits. At most 7
        // bits wait when a code arrives, so 32 bits are plenty.
        bits |= quint32(code) << count;
        count += 9;
        while (count >= 8) {
            packed.append(char(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    for (int i = 0; i < indices.size(); ++i) {
        // Also true at the first pixel, so the stream opens with a clear code. A decoder adds at
        // most one entry per code from 258 on, so 200 pixels keep it below 458.
        if (i % 200 == 0)
            emitCode(clear);
        emitCode(quint8(indices.at(i)));
    }
    emitCode(end);
    // The last code rarely ends on a byte boundary; its remaining bits go out padded with zeros.
    if (count > 0)
        packed.append(char(bits & 0xff));

    QByteArray blocks;
    blocks.append(char(8)); // minimum code size
    // A sub-block's length is a single byte, so 300 packed bytes are split into 255 and 45. The
    // block of length 0 below ends the list.
    for (int i = 0; i < packed.size(); i += 255) {
        const QByteArray chunk = packed.mid(i, 255);
        blocks.append(char(chunk.size()));
        blocks.append(chunk);
    }
    blocks.append(char(0));
    return blocks;
}

} // namespace

namespace {

// The CRC-32 that PNG uses, bit by bit. The subtraction makes a mask of all ones when the lowest
// bit is set and zero otherwise, which applies the polynomial without a branch.
quint32 crc32Of(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// High byte first, as PNG wants it and unlike put16(): 784 becomes 00 00 03 10.
void put32(QByteArray &out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

// The length counts the data alone, while the checksum covers type and data. The type must have
// exactly four characters.
void pngChunk(QByteArray &out, const char *type, const QByteArray &data)
{
    put32(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out.append(typed);
    put32(out, crc32Of(typed));
}

} // namespace

QByteArray pngDeclaring(const QSize &size)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    put32(header, quint32(size.width()));
    put32(header, quint32(size.height()));
    // The length is passed because the literal holds zero bytes, at which a plain C string would
    // end.
    header.append("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    pngChunk(out, "IHDR", header);
    pngChunk(out, "IDAT", QByteArray("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    pngChunk(out, "IEND", QByteArray());
    return out;
}

QByteArray gifDeclaring(const QSize &screen, const QSize &frame)
{
    QByteArray out("GIF89a");
    put16(out, screen.width());
    put16(out, screen.height());
    out.append("\x80\x00\x00", 3); // global colour table of two entries
    out.append("\x00\x00\x00\xff\xff\xff", 6);
    out.append(',');
    put16(out, 0);
    put16(out, 0);
    // Independent of the screen size above. The code stream holds one pixel whatever the frame
    // declares, so a larger frame promises more than it delivers.
    put16(out, frame.width());
    put16(out, frame.height());
    out.append('\0');
    out.append("\x02\x02\x44\x01\x00", 5); // one pixel's code stream
    out.append(';');
    return out;
}

QByteArray animatedGif(const QList<QImage> &frames, int delayCs)
{
    Q_ASSERT(!frames.isEmpty());
    // The first frame sets the size for all: a larger frame is cropped to it, and a smaller one
    // would be read outside its pixels.
    const QSize size = frames.first().size();
    QHash<QRgb, int> palette;
    QList<QRgb> colours;
    QList<QByteArray> indexed;
    for (const QImage &frame : frames) {
        const QImage rgb = frame.convertToFormat(QImage::Format_RGB32);
        QByteArray idx;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                // The alpha byte is forced to opaque, so that equal colours make equal keys.
                const QRgb c = rgb.pixel(x, y) | 0xff000000u;
                if (!palette.contains(c)) {
                    Q_ASSERT(colours.size() < 256);
                    // The index is the list's size before the colour is added, which keeps the
                    // hash and the list in step. A 257th colour would not fit the one-byte index.
                    palette.insert(c, colours.size());
                    colours << c;
                }
                idx.append(char(palette.value(c)));
            }
        }
        indexed << idx;
    }

    QByteArray out("GIF89a");
    put16(out, size.width());
    put16(out, size.height());
    out.append(char(0xf7)); // global colour table of 256 entries
    out.append(char(0));
    out.append(char(0));
    // The header promises 256 entries, so unused ones are filled with black; a shorter table would
    // shift all that follows.
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < colours.size() ? colours.at(i) : 0;
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19); // loop for ever
    for (const QByteArray &idx : qAsConst(indexed)) {
        out.append("\x21\xf9\x04\x04", 4); // graphic control: keep the frame, no transparency
        // In hundredths of a second: 10 shows the frame for 100 ms.
        put16(out, delayCs);
        out.append(char(0));
        out.append(char(0));
        out.append(char(0x2c));
        put16(out, 0);
        put16(out, 0);
        put16(out, size.width());
        put16(out, size.height());
        out.append(char(0));
        out.append(lzw(idx));
    }
    out.append(char(0x3b));
    return out;
}

QImage plainImage(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // At 784 x 430 the coloured part is 776 x 422, inside four white pixels on each side.
    p.fillRect(image.rect().adjusted(4, 4, -4, -4), color);
    return image;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // A short write counts as a failure too. The file is closed on return, so the caller can load
    // it at once.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QWidget *newWebPopup(const QString &id, const QString &title, const QString &target, const QString &contentFile,
                     const QUrl &pageOrigin)
{
    ITRVWebPopupFactory *factory = TRVWebPopupModule::factory();
    return factory ? factory->createPopup(id, title, target, contentFile, pageOrigin) : nullptr;
}

} // namespace PopupTest

namespace PopupTest {

QByteArray jpeg(const QSize &size, bool progressive)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(plainImage(size, QColor(0, 130, 220)));
    return out;
}

QByteArray jpegDeclaring(QByteArray jpegBytes, const QSize &size)
{
    // The first start of frame: marker, length, precision, then height and width, big-endian.
    for (int at = 2; at + 9 < jpegBytes.size(); ++at) {
        const uchar marker = uchar(jpegBytes.at(at + 1));
        // 0xc0 starts a baseline frame, 0xc2 a progressive one. For 784 x 430 the four bytes
        // become 01 ae 03 10. When neither marker is found, the bytes come back unchanged.
        if (uchar(jpegBytes.at(at)) == 0xff && (marker == 0xc0 || marker == 0xc2)) {
            jpegBytes[at + 5] = char(size.height() >> 8);
            jpegBytes[at + 6] = char(size.height() & 0xff);
            jpegBytes[at + 7] = char(size.width() >> 8);
            jpegBytes[at + 8] = char(size.width() & 0xff);
            break;
        }
    }
    return jpegBytes;
}

QByteArray jpegWithEmptyScans(QByteArray jpegBytes, int count)
{
    // One component, spectral band 0 to 0, no refinement: a scan header and nothing after it.
    const QByteArray scan("\xff\xda\x00\x08\x01\x01\x00\x00\x00\x00", 10);
    QByteArray scans;
    scans.reserve(scan.size() * count);
    for (int i = 0; i < count; ++i)
        scans += scan;
    // The last two bytes are the end-of-image marker, so the input must end with it; the scans go
    // just before.
    jpegBytes.insert(jpegBytes.size() - 2, scans);
    return jpegBytes;
}

QByteArray iconHolding(const QByteArray &png)
{
    QByteArray out("\x00\x00\x01\x00\x01\x00", 6);     // icon, one entry
    out.append("\x00\x00\x00\x00\x01\x00\x20\x00", 8); // 256 x 256, 32 bits
    // The picture's length in four bytes, low byte first.
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((png.size() >> shift) & 0xff));
    // 6 bytes of header and 16 of entry make 22, right where the PNG is appended.
    out.append("\x16\x00\x00\x00", 4); // the entry's data at 22
    return out + png;
}

QByteArray svgDocument()
{
    QByteArray out("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"784\" height=\"430\"><defs>");
    for (int i = 0; i < 20; ++i)
        out += "<radialGradient id=\"g" + QByteArray::number(i)
                + "\"><stop offset=\"0\" stop-color=\"red\"/>"
                  "<stop offset=\"1\" stop-color=\"blue\"/></radialGradient>";
    out += "</defs>";
    // Each half-transparent rectangle covers the whole picture, so a renderer has to blend twenty
    // full-size gradient layers for a few kilobytes of text.
    for (int i = 0; i < 20; ++i)
        out += "<rect width=\"784\" height=\"430\" fill=\"url(#g" + QByteArray::number(i) + ")\" opacity=\"0.5\"/>";
    return out + "</svg>";
}

} // namespace PopupTest
