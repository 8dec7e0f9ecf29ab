// A minimal Qt Widgets host for the start-up figures. It shows a window; given the
// library's path it also loads the library with QLibrary, as a real host does, sets
// the user context, loads an empty inbox and starts tracking. At the end it prints
// its peak resident memory. With --web its inbox holds two web messages: it stays idle for
// a while, as a host does before the user's first click, and meanwhile times the longest
// turn of its event loop (what the library's warm-up, if any, holds it for); then it shows
// the two messages one after the other and prints, for each, the time from the click to
// its page painted on screen. Without the warm-up (WebWarmUpDisable in the configuration
// beside the executable) the first click loads the web module and starts QtWebEngine, the
// second finds both ready.
//
//   trv_bench_host [LIBRARY [--web]]
//
// Lines printed: "peak-rss-kib N", and with --web "web-idle-longest-ms MS",
// "web-idle-pss-kib HOST ENGINE" (proportional memory once idle: this process, and the
// QtWebEngine processes below it) and "web-ms FIRST SECOND".
#include "TRVOperationMessage.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLibrary>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// VmHWM: the most memory the process had resident so far.
long peakResidentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Proportional set size of process \a pid in KiB (its share of pages it shares with others), or -1.
long pssKib(const QString &pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// The parent of process \a pid, from /proc/PID/stat (the field after the name in parentheses).
QString parentOf(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray line = stat.readAll();
    return QString::fromLatin1(line.mid(line.lastIndexOf(')') + 2).split(' ').value(1));
}

// The summed PSS of every process below this one: QtWebEngine's zygote, renderers and helpers.
long descendantsPssKib()
{
    QHash<QString, QString> parents;
    QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString pid = entries.next().section(QLatin1Char('/'), -1);
        bool number = false;
        pid.toLong(&number);
        if (number)
            parents.insert(pid, parentOf(pid));
    }
    const QString self = QString::number(QCoreApplication::applicationPid());
    long sum = 0;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        QString up = it.value();
        for (int depth = 0; depth < 8 && !up.isEmpty() && up != self; ++depth)
            up = parents.value(up);
        if (up == self)
            sum += qMax(0L, pssKib(it.key()));
    }
    return sum;
}

void addWebPolicy(QSettings &inbox, const QString &id, const QString &text)
{
    const double now = double(QDateTime::currentMSecsSinceEpoch());
    const QJsonObject policy{
            {QStringLiteral("id"), id},
            {QStringLiteral("from"), now - 60000},
            {QStringLiteral("end"), now + 3600000},
            {QStringLiteral("createdAt"), now - 1000},
            {QStringLiteral("fncodeList"),
             QJsonObject{{QStringLiteral("describe"), QStringLiteral("%--QPushButton-") + text},
                         {QStringLiteral("fncode"), id}}},
            {QStringLiteral("window"),
             QJsonObject{{QStringLiteral("pushType"), QStringLiteral("login_user")},
                         {QStringLiteral("border"), true},
                         {QStringLiteral("name"), text},
                         {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/pages/%1.html").arg(id)}}}};
    inbox.setValue(id, QString::fromUtf8(QJsonDocument(policy).toJson(QJsonDocument::Compact)).toLocal8Bit());
}

bool writePage(const QString &path, const char *colour)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
            && file.write(QByteArray("<html><body style='margin:0;background:") + colour + "'><p>message</p></body></html>")
            > 0;
}

void click(QPushButton *button)
{
    const QPointF at(button->width() / 2.0, button->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at.toPoint()), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at.toPoint()), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(button, &press);
    QCoreApplication::sendEvent(button, &release);
}

QWidget *webPopup()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->inherits("TRVOperationGraphTextPopup"))
            return widget;
    }
    return nullptr;
}

// Runs the event loop until \a done holds, checking every few milliseconds; false after \a limitMs.
template<class Done>
bool runUntil(Done done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    bool met = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        met = done();
        if (met || clock.elapsed() > limitMs)
            loop.quit();
    });
    check.start(4);
    loop.exec();
    return met;
}

// Milliseconds from the click to the page's colour on screen, or -1.
double timeToPainted(QPushButton *button, QRgb colour)
{
    QElapsedTimer clock;
    clock.start();
    click(button);
    QWidget *popup = webPopup();
    if (!popup)
        return -1;
    const QPoint centre = popup->mapToGlobal(QPoint(popup->width() / 2, popup->height() / 2 + 25));
    const bool painted = runUntil(
            [&] {
                const QImage shot = popup->screen()->grabWindow(0, centre.x(), centre.y(), 2, 2).toImage();
                const QRgb seen = shot.isNull() ? 0 : shot.pixel(0, 0);
                return qAbs(qRed(seen) - qRed(colour)) < 8 && qAbs(qGreen(seen) - qGreen(colour)) < 8
                        && qAbs(qBlue(seen) - qBlue(colour)) < 8;
            },
            60000);
    const double ms = clock.nsecsElapsed() / 1e6;
    popup->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return painted ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef Q_OS_UNIX
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    // Only the web messages need shared GL contexts; without them no GL is set up at all, so the
    // start-up figures compare the library with the leanest host.
    const bool web = argc > 2 && qstrcmp(argv[2], "--web") == 0;
    if (web)
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(QStringLiteral("TRVBench"));
    QCoreApplication::setApplicationName(QStringLiteral("bench_host"));
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString libraryPath = args.value(0);

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *first = new QPushButton(QStringLiteral("First"), &window);
    auto *second = new QPushButton(QStringLiteral("Second"), &window);
    layout->addWidget(first);
    layout->addWidget(second);

    if (!libraryPath.isEmpty()) {
        const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString user = location.left(location.lastIndexOf(QLatin1Char('/')))
                + QStringLiteral("/Morvane/Veltro6/OperationMessage//bench/");
        QDir().mkpath(user);
        if (web) {
            QSettings inbox(user + QStringLiteral("operationMessage_VKSMSG.ini"), QSettings::IniFormat);
            addWebPolicy(inbox, QStringLiteral("first"), QStringLiteral("First"));
            addWebPolicy(inbox, QStringLiteral("second"), QStringLiteral("Second"));
            if (!writePage(user + QStringLiteral("first.html"), "rgb(0,130,220)")
                || !writePage(user + QStringLiteral("second.html"), "rgb(220,60,0)"))
                return 2;
        }
        QLibrary library(libraryPath);
        const auto entry =
                reinterpret_cast<TRVGetOperationMessageServiceFunction>(library.resolve("getOperationMessageService"));
        if (!entry) {
            std::fprintf(stderr, "cannot load %s\n", qPrintable(library.errorString()));
            return 2;
        }
        ITRVOperationMessageService *service = entry();
        service->setUserContext(QVariantMap{{QStringLiteral("Account"), QStringLiteral("bench")},
                                            {QStringLiteral("MrvID"), QStringLiteral("user-1")},
                                            {QStringLiteral("Version"), QStringLiteral("6.0.1")},
                                            {QStringLiteral("Location"), QStringLiteral("Hangzhou")}});
        service->loadMessages();
        service->startTracking();
    }
    window.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("peak-rss-kib %ld\n", peakResidentKib());

    if (web) {
        // Idle, as before the user's first click: the longest turn of the event loop meanwhile
        // is the longest time a click would have waited for it.
        QElapsedTimer turn;
        qint64 longestNs = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longestNs = qMax(longestNs, turn.nsecsElapsed());
            turn.start();
        });
        turn.start();
        ticks.start(1);
        runUntil([] { return false; }, 3000);
        ticks.stop();
        std::printf("web-idle-longest-ms %.2f\n", longestNs / 1e6);
        std::printf("web-idle-pss-kib %ld %ld\n", pssKib(QStringLiteral("self")), descendantsPssKib());
        const double cold = timeToPainted(first, qRgb(0, 130, 220));
        runUntil([] { return false; }, 300);
        const double warm = timeToPainted(second, qRgb(220, 60, 0));
        std::printf("web-ms %.2f %.2f\n", cold, warm);
        if (cold < 0 || warm < 0)
            return 3;
    }
    std::fflush(stdout);
    return 0;
}
