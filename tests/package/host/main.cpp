// A host built on its own against the installed package. It gets the service
// through the exported entry, finds both of its types through the meta-object
// system, and shows that the library recognises the host's own implementations
// of ITRVUserActionCurWid and IMRVCustomControl: an operation on each is
// matched by a key that only those casts can produce (with --tracking). It also
// prints the version of the library it loaded, checked against the version header,
// and reaches the same service through the control entry and raises a host event.
// With --web=shown or --web=held it shows an image message and tries a web
// message, which shows only where the web module was installed with the library.
#include <TRVOperationMessage.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLocale>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <cstdio>
#include <cstring>

// The version header comes with the package, and its numbers order as versions do.
static_assert(TRVOPERATIONMESSAGE_VERSION >= TRVOPERATIONMESSAGE_VERSION_CHECK(1, 0, 0)
                      && TRVOPERATIONMESSAGE_VERSION
                              < TRVOPERATIONMESSAGE_VERSION_CHECK(TRVOPERATIONMESSAGE_VERSION_MAJOR + 1, 0, 0),
              "version macros");

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

class HostWindow : public QWidget, public ITRVUserActionCurWid
{
    Q_OBJECT
    Q_INTERFACES(ITRVUserActionCurWid)
public:
    QString curWidName() const override { return QStringLiteral("HostWindow"); }
};

class HostCustomControl : public QWidget, public IMRVCustomControl
{
    Q_OBJECT
    Q_INTERFACES(IMRVCustomControl)
public:
    using QWidget::QWidget;
    QString customText() const override { return QStringLiteral("custom text"); }
};

static bool check(bool ok, const char *what)
{
    std::printf("installed host: %s %s\n", what, ok ? "ok" : "FAILED");
    return ok;
}

static void addPolicy(QSettings &inbox, const QString &id, const QString &describe, const QString &fncode,
                      const QJsonObject &window = QJsonObject(), const QString &image = QString())
{
    const double now = double(QDateTime::currentMSecsSinceEpoch());
    QJsonObject policy{{QStringLiteral("id"), id},
                       {QStringLiteral("from"), now - 60000},
                       {QStringLiteral("end"), now + 3600000},
                       {QStringLiteral("createdAt"), now - 1000},
                       {QStringLiteral("fncodeList"),
                        QJsonObject{{QStringLiteral("describe"), describe}, {QStringLiteral("fncode"), fncode}}}};
    if (!window.isEmpty())
        policy.insert(QStringLiteral("window"), window);
    if (!image.isEmpty())
        policy.insert(QStringLiteral("image"), image);
    inbox.setValue(id, QString::fromUtf8(QJsonDocument(policy).toJson(QJsonDocument::Compact)).toLocal8Bit());
}

static QWidget *shownPopup(const char *className)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->inherits(className))
            return widget;
    }
    return nullptr;
}

// What the notifier says about messages held back, as "id reason".
class HeldBackLog : public QObject
{
    Q_OBJECT
public:
    QStringList entries;
public Q_SLOTS:
    void heldBack(const QString &id, const QString &reason) { entries << id + QLatin1Char(' ') + reason; }
};

// An image message and a web message, one button each; the web one shows only with the web module,
// and without it the notifier says why it was held back.
static bool showMessages(ITRVOperationMessageService *service, QObject *notifier, const QString &user, bool webExpected)
{
    HeldBackLog heldBack;
    QObject::connect(notifier, SIGNAL(messageHeldBack(QString, QString)), &heldBack, SLOT(heldBack(QString, QString)));
    {
        QSettings inbox(user + QStringLiteral("operationMessage_VKSMSG.ini"), QSettings::IniFormat);
        const QJsonObject imageWindow{{QStringLiteral("pushType"), QStringLiteral("login_user")},
                                      {QStringLiteral("border"), false}};
        const QJsonObject webWindow{{QStringLiteral("pushType"), QStringLiteral("login_user")},
                                    {QStringLiteral("border"), true},
                                    {QStringLiteral("name"), QStringLiteral("News")},
                                    {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/pages/news.html")}};
        addPolicy(inbox, QStringLiteral("m-image"), QStringLiteral("HostWindow--QPushButton-Picture"),
                  QStringLiteral("F3"), imageWindow, QStringLiteral("http://127.0.0.1:1/files/picture.png"));
        addPolicy(inbox, QStringLiteral("m-web"), QStringLiteral("HostWindow--QPushButton-Page"), QStringLiteral("F4"),
                  webWindow);
    }
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QFile page(user + QStringLiteral("news.html"));
    bool ok = check(picture.save(user + QStringLiteral("picture.png")) && page.open(QIODevice::WriteOnly)
                            && page.write("<html><body>news</body></html>") > 0,
                    "message files written");
    page.close();

    service->setUserContext(QVariantMap{{QStringLiteral("Account"), QStringLiteral("host")}});
    service->loadMessages();
    service->startTracking();
    HostWindow window;
    auto *layout = new QVBoxLayout(&window);
    auto *web = new QPushButton(QStringLiteral("Page"), &window);
    auto *image = new QPushButton(QStringLiteral("Picture"), &window);
    layout->addWidget(web);
    layout->addWidget(image);
    window.show();
    window.activateWindow();
    ok &= check(QTest::qWaitForWindowActive(&window), "window active");

    QTest::mouseClick(web, Qt::LeftButton);
    QWidget *webPopup = shownPopup("TRVOperationGraphTextPopup");
    ok &= check((webPopup != nullptr) == webExpected, webExpected ? "web message shown" : "web message held");
    ok &= check(heldBack.entries == (webExpected ? QStringList() : QStringList{QStringLiteral("m-web web-module")}),
                "held-back signal");
    QTest::mouseClick(image, Qt::LeftButton);
    // The picture is decoded away from the GUI thread: the popup follows within the decoding deadline.
    QTest::qWaitFor([] { return shownPopup("TRVOperationGraphPopup") != nullptr; }, 5000);
    QWidget *imagePopup = shownPopup("TRVOperationGraphPopup");
    ok &= check(imagePopup != nullptr, "image message shown");
    for (QWidget *popup : {webPopup, imagePopup}) {
        if (popup)
            popup->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ok;
}

int main(int argc, char **argv)
{
#ifdef Q_OS_UNIX
    // Chromium's sandbox refuses to run as root; users never run as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(QStringLiteral("TRVPackageTest"));
    QCoreApplication::setApplicationName(QStringLiteral("installed_host"));
    QApplication app(argc, argv);

    // The folders the library expects, before the service opens its log there; it creates none itself.
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString shared =
            location.left(location.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/Morvane/Veltro6/OperationMessage/");
    const QString user = shared + QStringLiteral("/host/");
    const bool tracking = app.arguments().contains(QStringLiteral("--tracking"));
    const QString webArgument = app.arguments().filter(QStringLiteral("--web=")).value(0).mid(6);
    if (tracking || !webArgument.isEmpty())
        QDir().mkpath(user);
    // An English host: the installed library carries its English catalogue and installs it.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ITRVOperationMessageService *service = getOperationMessageService();
    auto *object = dynamic_cast<QObject *>(service);
    bool ok = check(service && service == getOperationMessageService(), "one service");
    ok &= check(object && object->qt_metacast("TRVOperationMessageService")
                        && qobject_cast<ITRVOperationMessageService *>(object) == service,
                "meta-casts");
    // The close button's text as written in the library (关闭, in UTF-8 bytes for any compiler).
    ok &= check(QCoreApplication::translate("TRVMessagePopup", "\xe5\x85\xb3\xe9\x97\xad") == QLatin1String("Close"),
                "English catalogue");
    std::printf("installed host: version %s\n", trvOperationMessageVersion());
    std::printf("installed host: Qt %s\n", qVersion());
    ok &= check(std::strcmp(trvOperationMessageVersion(), TRVOPERATIONMESSAGE_VERSION_STRING) == 0,
                "loaded version is the header's");
    ITRVOperationMessageControl *control = getOperationMessageControl();
    ok &= check(control && dynamic_cast<QObject *>(control) == object
                        && qobject_cast<ITRVOperationMessageControl *>(object) == control && control->notifier(),
                "control entry");
    std::printf("installed host: package version %s for a request of %s\n", TRV_FOUND_VERSION, TRV_REQUIRED_VERSION);

    if (!webArgument.isEmpty())
        return showMessages(service, control->notifier(), user, webArgument == QLatin1String("shown")) && ok ? 0 : 1;
    if (!tracking)
        return ok ? 0 : 1;

    {
        QSettings inbox(user + QStringLiteral("operationMessage_VKSMSG.ini"), QSettings::IniFormat);
        addPolicy(inbox, QStringLiteral("m-button"), QStringLiteral("HostWindow--QPushButton-Go"), QStringLiteral("F1"));
        addPolicy(inbox, QStringLiteral("m-custom"), QStringLiteral("HostWindow--HostCustomControl-custom text"),
                  QStringLiteral("F2"));
        addPolicy(inbox, QStringLiteral("m-event"), QStringLiteral("%--HostEvent-Project opened"), QStringLiteral("F3"));
    }

    service->setUserContext(QVariantMap{{QStringLiteral("Account"), QStringLiteral("host")}});
    service->loadMessages();
    service->startTracking();

    HostWindow window;
    auto *layout = new QVBoxLayout(&window);
    auto *button = new QPushButton(QStringLiteral("Go"), &window);
    auto *custom = new HostCustomControl(&window);
    layout->addWidget(button);
    layout->addWidget(custom);
    window.show();
    window.activateWindow();
    ok &= check(QTest::qWaitForWindowActive(&window), "window active");

    QTest::mouseClick(button, Qt::LeftButton);
    QEvent begin(TRV::CustomOperationBeginEvent);
    QCoreApplication::sendEvent(custom, &begin);
    QEvent end(TRV::CustomOperationEndEvent);
    QCoreApplication::sendEvent(custom, &end);
    control->triggerOperation(QStringLiteral("HostWindow--HostEvent-Project opened"));

    QFile log(shared + QStringLiteral("messageLog.txt"));
    const QByteArray text = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    ok &= check(text.contains("action = HostWindow--QPushButton-Go    fncode = F1"), "work window recognised");
    ok &= check(text.contains("action = HostWindow--HostCustomControl-custom text    fncode = F2"),
                "custom control recognised");
    ok &= check(text.contains("action = HostWindow--HostEvent-Project opened    fncode = F3"), "host event matched");
    return ok ? 0 : 1;
}

#include "main.moc"
