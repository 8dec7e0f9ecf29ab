#pragma once

#include "LocalServer.h"

#include <QtWidgets/QWidget>

QT_BEGIN_NAMESPACE
class QLabel;
class QPlainTextEdit;
QT_END_NAMESPACE

/*!
 * What the library does, live: the operation keys and matched fncodes, the
 * "why not shown" explanations, the requests the local servers received, the
 * diagnostic log's new lines and the host's callbacks.
 */
class SidePanel : public QWidget
{
    Q_OBJECT

public:
    explicit SidePanel(QWidget *parent = nullptr);

public Q_SLOTS:
    //! A line of the diagnostic log; "action = " lines also go to the operations.
    void addLogLine(const QString &line);
    //! A message of one of the library's logging categories.
    void addLibraryMessage(const QString &category, const QString &message);
    void addRequest(const RecordedRequest &request);
    void addHostEvent(const QString &text);

private:
    static QPlainTextEdit *makeView(int lines);
    QWidget *section(const QString &title, QWidget *content);

    QLabel *m_lastMatch;
    QPlainTextEdit *m_operations;
    QPlainTextEdit *m_whyNot;
    QPlainTextEdit *m_requests;
    QPlainTextEdit *m_log;
    QPlainTextEdit *m_host;
};
