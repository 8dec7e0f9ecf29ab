// A host built on its own against the installed package. It gets the service
// through the exported entry, finds both of its types through the meta-object
// system, and shows that the library recognises the host's own implementations
// of ITRVUserActionCurWid and IMRVCustomControl: an operation on each is
// matched by a key that only those casts can produce (with --tracking). It also
// prints the version of the library it loaded, checked against the version header,
// and reaches the same service through the control entry and raises a host event.
#include <TRVOperationMessage.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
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

static void addPolicy(QSettings &inbox, const QString &id, const QString &describe, const QString &fncode)
{
    const double now = double(QDateTime::currentMSecsSinceEpoch());
    const QJsonObject policy{{QStringLiteral("id"), id},
                             {QStringLiteral("from"), now - 60000},
                             {QStringLiteral("end"), now + 3600000},
                             {QStringLiteral("createdAt"), now - 1000},
                             {QStringLiteral("fncodeList"),
                              QJsonObject{{QStringLiteral("describe"), describe}, {QStringLiteral("fncode"), fncode}}}};
    inbox.setValue(id, QString::fromUtf8(QJsonDocument(policy).toJson(QJsonDocument::Compact)).toLocal8Bit());
}

int main(int argc, char **argv)
{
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
    if (tracking)
        QDir().mkpath(user);
    ITRVOperationMessageService *service = getOperationMessageService();
    auto *object = dynamic_cast<QObject *>(service);
    bool ok = check(service && service == getOperationMessageService(), "one service");
    ok &= check(object && object->qt_metacast("TRVOperationMessageService")
                        && qobject_cast<ITRVOperationMessageService *>(object) == service,
                "meta-casts");
    std::printf("installed host: version %s\n", trvOperationMessageVersion());
    ok &= check(std::strcmp(trvOperationMessageVersion(), TRVOPERATIONMESSAGE_VERSION_STRING) == 0,
                "loaded version is the header's");
    ITRVOperationMessageControl *control = getOperationMessageControl();
    ok &= check(control && dynamic_cast<QObject *>(control) == object
                        && qobject_cast<ITRVOperationMessageControl *>(object) == control && control->notifier(),
                "control entry");
    std::printf("installed host: package version %s for a request of %s\n", TRV_FOUND_VERSION, TRV_REQUIRED_VERSION);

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
