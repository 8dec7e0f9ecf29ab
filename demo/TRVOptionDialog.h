#pragma once

#include <QtWidgets/QDialog>

class DemoRecalcControl;
class QPushButton;

/*!
 * A host form whose class name is in the library's form-name table, so that
 * operations inside it carry "TRVOptionDialog" as their form name. It is an
 * inner widget of the main window: the table matches inner path elements only.
 */
class TRVOptionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TRVOptionDialog(QWidget *parent = nullptr);

    QPushButton *imageButton() const { return m_imageButton; }
    DemoRecalcControl *recalcControl() const { return m_recalc; }

private:
    QPushButton *m_imageButton;
    DemoRecalcControl *m_recalc;
};
