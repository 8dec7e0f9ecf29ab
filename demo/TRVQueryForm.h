#pragma once

#include <QtWidgets/QWidget>

class QComboBox;
class QPushButton;
class QTabWidget;

/*!
 * A second host form of the form-name table, holding a button, a combo box and
 * a tab bar: every kind of control the library tracks.
 */
class TRVQueryForm : public QWidget
{
    Q_OBJECT

public:
    explicit TRVQueryForm(QWidget *parent = nullptr);

    QPushButton *gifButton() const { return m_gifButton; }
    QPushButton *chineseButton() const { return m_chineseButton; }
    QComboBox *periodBox() const { return m_period; }
    QTabWidget *tabs() const { return m_tabs; }

private:
    QPushButton *m_gifButton;
    QPushButton *m_chineseButton;
    QComboBox *m_period;
    QTabWidget *m_tabs;
};
