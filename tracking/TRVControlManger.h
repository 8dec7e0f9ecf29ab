#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

class ITRVUserActionCurWid;
class TRVBaseControl;
class TRVComboBoxControl;

/*!
 * The operation tracker: an application-wide event filter that discovers
 * widgets as they are shown, hands them to the control wrappers and emits
 * sendUserActionLog() once per finished operation. It also follows the host's
 * current work window, whose name leads every operation key.
 */
class TRVControlManger : public QObject
{
    Q_OBJECT

public:
    TRVControlManger();
    ~TRVControlManger() override;

    //! Installs the application-wide filter, creates the wrappers and fills the form-name table.
    void init();

    bool eventFilter(QObject *watched, QEvent *event) override;

    //! The current work window's name, or empty when there is none.
    QString currentWidgetName() const;
    //! The form that holds the object whose class-name path is \a classNamePath, or empty.
    QString formName(const QString &classNamePath) const;
    //! The host's form classes, in the order formName() looks for them.
    static const QStringList &hostForms();
    QStringList allOperationKeys() const;
    QObject *controlByKey(const QString &key) const;
    //! Milliseconds since the user last typed (a key that enters or removes text); -1 before.
    qint64 msSinceTyping() const { return m_sinceTyping.isValid() ? m_sinceTyping.elapsed() : -1; }

    //! Off by default. On, a button pressed with Space or Enter, a combo box item and a tab
    //! chosen with keys are reported as the same operation done with the mouse is.
    void setTrackKeyboardOperations(bool on) { m_trackKeyboard = on; }
    bool trackKeyboardOperations() const { return m_trackKeyboard; }

    //! Limits the reports to operations whose key ends in "-class-text" for one of \a tails
    //! ("class-text", the text escaped): the service hands over the tails of the keys it listens
    //! for. Until it is called, every operation is reported.
    void setKeyTails(const QSet<QString> &tails);
    //! Whether an operation of a \a className object with the escaped text \a text is reported.
    bool mayMatch(QLatin1String className, const QString &text) const;

    //! The wrappers in the order init() created them.
    QList<TRVBaseControl *> wrappers() const { return m_wrappers; }

Q_SIGNALS:
    void sendUserActionLog(QDateTime beginTime, QDateTime endTime, QString url);

private Q_SLOTS:
    void doDestroyedCurWid(QObject *obj);

private:
    void activateWindow(QObject *watched);
    void releaseWindow(QObject *watched);

    QList<TRVBaseControl *> m_wrappers;
    TRVComboBoxControl *m_comboBoxes = nullptr; // one of m_wrappers: it also sees the input of open lists
    // The interface and the object that implements it: the guard keeps a
    // destroyed window from ever being called, whatever order Qt tears it down in.
    ITRVUserActionCurWid *m_curWid = nullptr;
    QPointer<QObject> m_curWidObject;
    // (|ClassName|, ClassName), searched in this fixed order.
    QVector<QPair<QString, QString>> m_formNames;
    bool m_trackKeyboard = false;
    bool m_filtered = false;
    QSet<QString> m_keyTails;
    // What follows the first dash of each tail: looked up first, with no string built.
    QSet<QString> m_tailTexts;
    QElapsedTimer m_sinceTyping;
};
