#pragma once

#include "ITRVUserActionCurWid.h"

#include <QtCore/QStringList>
#include <QtWidgets/QMainWindow>

class DemoSolutionForm;
class ITRVOperationMessageControl;
class ITRVOperationMessageService;
class QAction;
class QLabel;
class QPushButton;
class SidePanel;
class TRVOptionDialog;
class TRVQueryForm;

/*!
 * The demo host's work window. It implements ITRVUserActionCurWid, so while it
 * is the active work window its name, "Budget", is the first component of the
 * operation keys of everything inside it.
 */
class DemoMainWindow : public QMainWindow, public ITRVUserActionCurWid
{
    Q_OBJECT
    Q_INTERFACES(ITRVUserActionCurWid)

public:
    //! \a control may be null: a library before 1.1 has no control entry.
    DemoMainWindow(ITRVOperationMessageService *service, ITRVOperationMessageControl *control, QWidget *parent = nullptr);

    QString curWidName() const override { return QStringLiteral("Budget"); }

    SidePanel *sidePanel() const { return m_panel; }
    TRVOptionDialog *optionDialog() const { return m_options; }
    TRVQueryForm *queryForm() const { return m_query; }
    QPushButton *pushButton() const { return m_pushButton; }
    //! Checkable: the host's quiet time while checked.
    QPushButton *quietButton() const { return m_quietButton; }
    //! Raises the host event "Budget--HostEvent-Project opened".
    QPushButton *hostEventButton() const { return m_hostEventButton; }
    QAction *whatsNewAction() const { return m_whatsNew; }
    DemoSolutionForm *solutionForm() const { return m_solution; }
    //! The actions the library reported through onUserAction, in order.
    QStringList userActions() const { return m_userActions; }
    QStringList shownForms() const { return m_shownForms; }

public Q_SLOTS:
    //! Hands the library a fresh precise push for the open project, anchored at the price panel.
    void sendPrecisePush();
    void setServerSummary(const QString &text);

Q_SIGNALS:
    void hostEvent(const QString &text);
    void resetRequested();

private:
    QWidget *buildHostArea();
    QWidget *buildHostControl();
    void buildMenus();

    ITRVOperationMessageService *m_service;
    ITRVOperationMessageControl *m_control;
    SidePanel *m_panel;
    TRVOptionDialog *m_options;
    TRVQueryForm *m_query;
    QPushButton *m_pushButton;
    QPushButton *m_quietButton;
    QPushButton *m_hostEventButton;
    QLabel *m_anchor;
    QAction *m_whatsNew = nullptr;
    DemoSolutionForm *m_solution;
    QStringList m_userActions;
    QStringList m_shownForms;
};
