#pragma once

#include <QtWidgets/QDialog>

class QLabel;

//! The host form that a precise push opens through the onShowForm callback.
class DemoSolutionForm : public QDialog
{
    Q_OBJECT

public:
    explicit DemoSolutionForm(QWidget *parent = nullptr);
    void showFor(const QString &value);
    QString value() const { return m_value; }

private:
    QLabel *m_text;
    QString m_value;
};
