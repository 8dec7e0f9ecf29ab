#include "TRVAccessibleMessage.h"

#include "TRVModulePin.h"

#include <QtCore/QMetaObject>
#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

namespace {

const char kRoleProperty[] = "trvAccessibleRole";
const char kPressProperty[] = "trvAccessiblePress";

QAccessibleInterface *messageInterface(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    const QVariant role = object->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new TRVAccessibleMessage(static_cast<QWidget *>(object), QAccessible::Role(role.toInt()));
}

void installFactory()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // The application calls the factory from now on: this code must stay loaded.
    TRVModulePin::pin();
    QAccessible::installFactory(&messageInterface);
}

} // namespace

TRVAccessibleMessage::TRVAccessibleMessage(QWidget *widget, QAccessible::Role role)
    : QAccessibleWidget(widget, role)
{
}

QStringList TRVAccessibleMessage::actionNames() const
{
    QStringList names = QAccessibleWidget::actionNames();
    if (!pressMethod().isEmpty() && !names.contains(pressAction()))
        names.prepend(pressAction());
    return names;
}

void TRVAccessibleMessage::doAction(const QString &actionName)
{
    const QByteArray method = pressMethod();
    if (actionName == pressAction() && !method.isEmpty()) {
        QMetaObject::invokeMethod(widget(), method.constData(), Qt::QueuedConnection);
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

void TRVAccessibleMessage::markAs(QWidget *widget, QAccessible::Role role)
{
    installFactory();
    widget->setProperty(kRoleProperty, int(role));
}

void TRVAccessibleMessage::setPressMethod(QWidget *widget, const char *method)
{
    widget->setProperty(kPressProperty, QByteArray(method));
}

QByteArray TRVAccessibleMessage::pressMethod() const
{
    return widget()->property(kPressProperty).toByteArray();
}
