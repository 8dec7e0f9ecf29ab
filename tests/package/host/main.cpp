// A host linked against the installed package: it gets the service through the
// exported entry and finds both of its types through the meta-object system.
#include <TRVOperationMessage.h>

#include <QtWidgets/QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    ITRVOperationMessageService *service = getOperationMessageService();
    auto *object = dynamic_cast<QObject *>(service);
    const bool ok = service && service == getOperationMessageService() && object
            && object->qt_metacast("TRVOperationMessageService") && qobject_cast<ITRVOperationMessageService *>(object) == service;
    std::printf("installed host: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
