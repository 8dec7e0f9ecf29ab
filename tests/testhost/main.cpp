// A minimal host that loads the library at run time, as the real host does, and
// runs the commands given on its command line:
//   early             (first command only) loads the library and gets the service
//                     before the QApplication exists, a host's mistake
//   context:ACCOUNT   setUserContext with that account (and fixed MrvID, Version, Location)
//   load              loadMessages
//   track             startTracking
//   entry             checks the exported entries and prints
//                     "entry same=1 service=1 interface=1 class=... version=..."
//   push              shows a work window and asks for a precise push against its
//                     button (servers from the configuration); prints "bubble=0|1"
//   unload            QLibrary::unload(); prints "unload ok=0|1 resident=0|1"
//   button            shows a new button and clicks it with the mouse
//   close             deletes the windows this host made, with whatever they hold
//   locale:NAME       (taken before the service is asked for, wherever it stands) the host's own
//                     locale: QLocale::setDefault(QLocale(NAME))
//   texts             prints the library's own texts as the application translates them:
//                     "texts close=TEXT error=TEXT unknown=TEXT", percent-encoded UTF-8
//   control           checks the control entry and prints "control same=1 interface=1"
//   signals           prints one line per signal of the notifier from then on ("signal messageShown ID KIND")
//   trigger:KEY       triggerOperation(KEY)
//   wait:MS           runs the event loop for MS milliseconds
//   inbox:FILE        writes the policies of a JSON file {"path": INI, "policies": {KEY: POLICY}}
//                     into that inbox as the host's own component does: through this host's
//                     QSettings, each policy's text in the local 8-bit code page
//   click:TEXT        shows a button with that text in a window of its own and clicks it
//   popups            prints "popup CLASS" for every message popup on screen, once one is there
//                     or the library's picture decoding deadline has passed
//   closepopups       presses the close button of every message popup on screen (waiting as popups does)
//   waitpopups:N      runs the event loop until N message popups are on screen (at most 30 s): the
//                     pictures of several messages are decoded one after another
//   report            reportPrecisePush("pattern-1", "1", "device-1")
//   waitempty:INI     runs the event loop until that INI file holds no key (at most 30 s)
//   waitfile:PATH     runs the event loop until that file exists (at most 30 s); prints "file=0|1"
//   modules           (Windows) prints "module PATH" for every DLL and program file loaded
//   trust:PEM         the certificates of that PEM file become the only authorities this host's
//                     TLS connections trust (a host with an authority of its own); prints "trust=N"
//   dump:INI          prints every key of that INI file as this host's QSettings reads it:
//                     "KEY<TAB>VALUE" with the value as JSON (bytes as {"bytes": "HEX"}),
//                     both percent-encoded UTF-8
// It prints one line per command and exits 0, or 2 when the library cannot be loaded.
#include "TRVOperationMessage.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLibrary>
#include <QtCore/QLocale>
#include <QtCore/QSettings>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QMouseEvent>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#endif
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <memory>
#include <vector>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#include <psapi.h>
#elif defined(Q_OS_UNIX)
#include <dlfcn.h>
#include <unistd.h>
#endif

// Connected by signature, as a host without the library's private headers connects.
class SignalPrinter : public QObject
{
    Q_OBJECT

public:
    explicit SignalPrinter(QTextStream &out)
        : m_out(out)
    {
    }
    void watch(QObject *notifier)
    {
        connect(notifier, SIGNAL(messageShown(QString, QString)), this, SLOT(messageShown(QString, QString)));
        connect(notifier, SIGNAL(messageClicked(QString)), this, SLOT(messageClicked(QString)));
        connect(notifier, SIGNAL(messageClosed(QString)), this, SLOT(messageClosed(QString)));
        connect(notifier, SIGNAL(messageHeldBack(QString, QString)), this, SLOT(messageHeldBack(QString, QString)));
        connect(notifier, SIGNAL(pushShown(QString)), this, SLOT(pushShown(QString)));
        connect(notifier, SIGNAL(pushDropped(QString, QString)), this, SLOT(pushDropped(QString, QString)));
    }

public Q_SLOTS:
    void messageShown(const QString &id, const QString &kind) { print({QStringLiteral("messageShown"), id, kind}); }
    void messageClicked(const QString &id) { print({QStringLiteral("messageClicked"), id}); }
    void messageClosed(const QString &id) { print({QStringLiteral("messageClosed"), id}); }
    void messageHeldBack(const QString &id, const QString &reason)
    {
        print({QStringLiteral("messageHeldBack"), id, reason});
    }
    void pushShown(const QString &patternId) { print({QStringLiteral("pushShown"), patternId}); }
    void pushDropped(const QString &patternId, const QString &reason)
    {
        print({QStringLiteral("pushDropped"), patternId, reason});
    }

private:
    void print(const QStringList &parts)
    {
        m_out << "signal " << parts.join(QLatin1Char(' ')) << "\n";
        m_out.flush();
    }
    QTextStream &m_out;
};

namespace {

// Whether the library's code is still mapped, whatever QLibrary says.
bool isResident(const QString &path)
{
#if defined(Q_OS_WIN)
    return GetModuleHandleW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16())) != nullptr;
#elif defined(Q_OS_UNIX)
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
#else
    Q_UNUSED(path)
    return false;
#endif
}

void click(QWidget *widget)
{
    const QPoint at = widget->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

QList<QWidget *> messagePopups()
{
    QList<QWidget *> popups;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const char *name = widget->metaObject()->className();
        if (widget->isVisible()
            && (qstrcmp(name, "TRVOperationGraphPopup") == 0 || qstrcmp(name, "TRVOperationGraphTextPopup") == 0))
            popups.append(widget);
    }
    return popups;
}

// An image message's popup follows its operation once the picture is decoded, within the library's
// decoding deadline of 2 s: until then no popup does not yet mean none.
void waitForPopups()
{
    QElapsedTimer clock;
    clock.start();
    while (messagePopups().isEmpty() && clock.elapsed() < 2500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

QJsonValue jsonOf(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QByteArray:
        return QJsonObject{{QStringLiteral("bytes"), QString::fromLatin1(value.toByteArray().toHex())}};
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::UnknownType:
        return QJsonValue();
    default:
        return value.toString();
    }
}

bool writeInbox(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject request = QJsonDocument::fromJson(in.readAll()).object();
    QSettings inbox(request.value(QStringLiteral("path")).toString(), QSettings::IniFormat);
    const QJsonObject policies = request.value(QStringLiteral("policies")).toObject();
    for (auto it = policies.begin(); it != policies.end(); ++it) {
        const QByteArray json = QJsonDocument(it.value().toObject()).toJson(QJsonDocument::Compact);
        inbox.setValue(it.key(), QString::fromUtf8(json).toLocal8Bit());
    }
    inbox.sync();
    return inbox.status() == QSettings::NoError;
}

bool holdsBubble(const QWidget *window)
{
    for (const QWidget *child : window->findChildren<QWidget *>()) {
        if (qstrcmp(child->metaObject()->className(), "TRVBubbleChildrenPopup") == 0 && child->isVisible())
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef Q_OS_UNIX
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(QStringLiteral("TRVTests"));
    QCoreApplication::setApplicationName(QStringLiteral("testhost"));

    if (argc < 2) {
        QTextStream(stdout) << "usage: trv_testhost LIBRARY [COMMAND...]\n";
        return 2;
    }
    const QString libraryPath = QString::fromLocal8Bit(argv[1]);
    QLibrary library(libraryPath);
    const auto entry =
            reinterpret_cast<TRVGetOperationMessageServiceFunction>(library.resolve("getOperationMessageService"));
    if (!entry) {
        QTextStream(stdout) << "cannot load: " << library.errorString() << "\n";
        return 2;
    }
    ITRVOperationMessageService *service = nullptr;
    const bool early = argc > 2 && qstrcmp(argv[2], "early") == 0;
    if (early)
        service = entry();

    QApplication app(argc, argv);
    QTextStream out(stdout);
    // The library installs its catalogue for the locale the host runs in when it first asks.
    for (const QString &command : app.arguments()) {
        if (command.startsWith(QLatin1String("locale:")))
            QLocale::setDefault(QLocale(command.mid(7)));
    }
    if (!service)
        service = entry();

    const auto controlEntry =
            reinterpret_cast<TRVGetOperationMessageControlFunction>(library.resolve("getOperationMessageControl"));
    ITRVOperationMessageControl *control = controlEntry ? controlEntry() : nullptr;
    SignalPrinter printer(out);

    std::vector<std::unique_ptr<QWidget>> windows;
    const QStringList args = app.arguments().mid(early ? 3 : 2);
    for (const QString &command : args) {
        const QString name = command.section(QLatin1Char(':'), 0, 0);
        const QString value = command.section(QLatin1Char(':'), 1);
        if (name == QLatin1String("context")) {
            service->setUserContext(QVariantMap{{QStringLiteral("Account"), value},
                                                {QStringLiteral("MrvID"), QStringLiteral("user-1")},
                                                {QStringLiteral("Version"), QStringLiteral("6.0.1")},
                                                {QStringLiteral("Location"), QStringLiteral("Hangzhou")}});
        } else if (name == QLatin1String("locale")) {
            // Taken before the entry.
        } else if (name == QLatin1String("texts")) {
            // The texts as written in the library (UTF-8 bytes, so that any compiler reads them alike).
            const auto shown = [](const char *context, const char *text) {
                return QString::fromLatin1(QUrl::toPercentEncoding(QCoreApplication::translate(context, text)));
            };
            out << "texts close=" << shown("TRVMessagePopup", "\xe5\x85\xb3\xe9\x97\xad")
                << " error=" << shown("TRVBubbleChildrenPopup", "\xe9\x94\x99\xe8\xaf\xaf") << " unknown="
                << shown("TRVBubbleChildrenPopup", "\xe6\x9c\xaa\xe7\x9f\xa5\xe7\x9a\x84\xe6\x89\x93\xe5\xbc\x80\xe6\x96\xb9\xe5\xbc\x8f\xef\xbc\x81")
                << "\n";
        } else if (name == QLatin1String("load")) {
            service->loadMessages();
        } else if (name == QLatin1String("track")) {
            service->startTracking();
        } else if (name == QLatin1String("entry")) {
            auto *object = dynamic_cast<QObject *>(service);
            const bool same = entry() == service;
            const bool asService = object && object->qt_metacast("TRVOperationMessageService") == object;
            const bool asInterface = object && qobject_cast<ITRVOperationMessageService *>(object) == service;
            const auto version =
                    reinterpret_cast<TRVOperationMessageVersionFunction>(library.resolve("trvOperationMessageVersion"));
            out << "entry same=" << int(same) << " service=" << int(asService) << " interface=" << int(asInterface)
                << " class=" << (object ? object->metaObject()->className() : "none")
                << " version=" << (version ? version() : "none") << "\n";
        } else if (name == QLatin1String("control")) {
            auto *object = dynamic_cast<QObject *>(service);
            const bool same = control && dynamic_cast<QObject *>(control) == object;
            const bool asInterface = object && qobject_cast<ITRVOperationMessageControl *>(object) == control;
            out << "control same=" << int(same) << " interface=" << int(asInterface) << "\n";
        } else if (control && name == QLatin1String("signals")) {
            printer.watch(control->notifier());
        } else if (control && name == QLatin1String("trigger")) {
            control->triggerOperation(value);
        } else if (name == QLatin1String("push")) {
            windows.emplace_back(new QWidget);
            QWidget *window = windows.back().get();
            window->resize(600, 400);
            auto *anchor = new QPushButton(QStringLiteral("anchor"), window);
            anchor->setGeometry(300, 20, 280, 30);
            window->show();
            QApplication::setActiveWindow(window);
            const QHash<QString, QString> params{
                    {QStringLiteral("prjId"), QStringLiteral("P1")},
                    {QStringLiteral("createTime"),
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"))},
                    {QStringLiteral("patternID"), QStringLiteral("pattern-1")},
                    {QStringLiteral("patternVersion"), QStringLiteral("1")},
                    {QStringLiteral("deviceId"), QStringLiteral("device-1")}};
            service->showPrecisePush(params, QStringLiteral("{P1}"), nullptr, nullptr, anchor);
            QElapsedTimer clock;
            clock.start();
            while (!holdsBubble(window) && clock.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            out << "bubble=" << int(holdsBubble(window)) << "\n";
        } else if (name == QLatin1String("unload")) {
            const bool ok = library.unload();
            out << "unload ok=" << int(ok) << " resident=" << int(isResident(libraryPath)) << "\n";
        } else if (name == QLatin1String("button")) {
            windows.emplace_back(new QPushButton(QStringLiteral("after unload")));
            QWidget *button = windows.back().get();
            button->show();
            QCoreApplication::processEvents();
            click(button);
            QCoreApplication::processEvents();
        } else if (name == QLatin1String("close")) {
            windows.clear();
            QCoreApplication::processEvents();
        } else if (name == QLatin1String("inbox")) {
            if (!writeInbox(value)) {
                out << "inbox not written: " << value << "\n";
                return 2;
            }
        } else if (name == QLatin1String("click")) {
            windows.emplace_back(new QPushButton(value));
            QWidget *button = windows.back().get();
            button->show();
            QCoreApplication::processEvents();
            click(button);
            QCoreApplication::processEvents();
        } else if (name == QLatin1String("popups")) {
            waitForPopups();
            for (QWidget *popup : messagePopups())
                out << "popup " << popup->metaObject()->className() << "\n";
        } else if (name == QLatin1String("closepopups")) {
            waitForPopups();
            for (QWidget *popup : messagePopups()) {
                for (QPushButton *button : popup->findChildren<QPushButton *>()) {
                    // In the host's language: the library's text for "close" (关闭) as translated.
                    if (button->accessibleName()
                        == QCoreApplication::translate("TRVMessagePopup", "\xe5\x85\xb3\xe9\x97\xad"))
                        button->click();
                }
            }
            QCoreApplication::processEvents();
        } else if (name == QLatin1String("report")) {
            service->reportPrecisePush(QStringLiteral("pattern-1"), QStringLiteral("1"), QStringLiteral("device-1"));
        } else if (name == QLatin1String("waitpopups")) {
            QElapsedTimer clock;
            clock.start();
            while (messagePopups().size() < value.toInt() && clock.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        } else if (name == QLatin1String("waitempty")) {
            QElapsedTimer clock;
            clock.start();
            while (!QSettings(value, QSettings::IniFormat).allKeys().isEmpty() && clock.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        } else if (name == QLatin1String("waitfile")) {
            QElapsedTimer clock;
            clock.start();
            while (!QFile::exists(value) && clock.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            out << "file=" << (QFile::exists(value) ? 1 : 0) << "\n";
        } else if (name == QLatin1String("modules")) {
#if defined(Q_OS_WIN)
            HMODULE modules[1024];
            DWORD needed = 0;
            if (EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed)) {
                for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 1024; ++i) {
                    wchar_t path[MAX_PATH] = {};
                    if (GetModuleFileNameW(modules[i], path, MAX_PATH))
                        out << "module " << QDir::fromNativeSeparators(QString::fromWCharArray(path)) << "\n";
                }
            }
#endif
        } else if (name == QLatin1String("trust")) {
            int trusted = 0;
#if QT_CONFIG(ssl)
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates(QSslCertificate::fromPath(value, QSsl::Pem));
            QSslConfiguration::setDefaultConfiguration(tls);
            trusted = tls.caCertificates().size();
#endif
            out << "trust=" << trusted << "\n";
        } else if (name == QLatin1String("dump")) {
            const QSettings file(value, QSettings::IniFormat);
            for (const QString &key : file.allKeys()) {
                // Percent-encoded UTF-8, so that the output is the same whatever this host's locale.
                const QByteArray json = QJsonDocument(QJsonArray{jsonOf(file.value(key))}).toJson(QJsonDocument::Compact);
                out << QString::fromLatin1(QUrl::toPercentEncoding(key)) << '\t'
                    << QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(json.mid(1, json.size() - 2))))
                    << "\n";
            }
        } else if (name == QLatin1String("wait")) {
            QTimer::singleShot(value.toInt(), &app, &QCoreApplication::quit);
            app.exec();
        } else {
            out << "unknown command: " << command << "\n";
            return 2;
        }
        out << "done " << command << "\n";
        out.flush();
    }
    return 0;
}

#include "main.moc"
