#pragma once

#include <QtWidgets/QAccessibleWidget>

/*!
 * What a screen reader sees of the popups, the bubble and the picture.
 *
 * Qt's Linux bridge passes no QAccessible::Alert on; what a screen reader announces is a
 * window of role notification that starts showing. A widget marked with markAsMessage() gets
 * that role; one given a press method with setPressMethod() offers the press action, which
 * does what a click does.
 *
 * The interfaces come from a factory keyed on the marks, not on classes: the web module's
 * copies of these classes are others to the library's, and either copy's factory serves both.
 */
class TRVAccessibleMessage : public QAccessibleWidget
{
public:
    TRVAccessibleMessage(QWidget *widget, QAccessible::Role role);

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

    /*!
     * Gives \a widget the accessible \a role (QAccessible::Notification for a window that
     * announces itself). Called before anything asks for its accessible interface, which Qt
     * keeps: right after the widget is made.
     */
    static void markAs(QWidget *widget, QAccessible::Role role);
    /*!
     * The press action of \a widget invokes its method \a method (a slot or signal without
     * arguments), queued, so that the action's caller is answered before the widget may close.
     */
    static void setPressMethod(QWidget *widget, const char *method);

private:
    QByteArray pressMethod() const;
};
