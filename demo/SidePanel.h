#pragma once

#include "LocalServer.h"

#include <QtCore/QStringList>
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

    //! Lists the signals of the library's notifier, connected by signature as any host does.
    void watchNotifier(QObject *notifier);
    //! Every signal heard, as "messageShown demo-image image", in order.
    QStringList signalEvents() const { return m_signalEvents; }

public Q_SLOTS:
    //! A line of the diagnostic log; "action = " lines also go to the operations.
    void addLogLine(const QString &line);
    //! A message of one of the library's logging categories.
    void addLibraryMessage(const QString &category, const QString &message);
    void addRequest(const RecordedRequest &request);
    void addHostEvent(const QString &text);

    void onMessageShown(const QString &id, const QString &kind);
    void onMessageClicked(const QString &id);
    void onMessageClosed(const QString &id);
    void onMessageHeldBack(const QString &id, const QString &reason);
    void onPushShown(const QString &patternId);
    void onPushDropped(const QString &patternId, const QString &reason);

private:
    static QPlainTextEdit *makeView(int lines);
    QWidget *section(const QString &title, QWidget *content);
    void addSignal(const QString &name, const QStringList &arguments);

    QLabel *m_lastMatch;
    QPlainTextEdit *m_operations;
    QPlainTextEdit *m_whyNot;
    QPlainTextEdit *m_requests;
    QPlainTextEdit *m_log;
    QPlainTextEdit *m_host;
    QPlainTextEdit *m_signals;
    QStringList m_signalEvents;
};
