#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

/*!
 * Collects the library's logging output: installs a Qt message handler that
 * hands every message of a "trv.operationmessage.*" category to the GUI
 * thread, and switches those categories on before the library loads (the
 * "display" and "push" ones explain why a message or push did not show).
 * Other messages go on to the previous handler.
 */
class LibraryLogCapture : public QObject
{
    Q_OBJECT

public:
    explicit LibraryLogCapture(bool echo, QObject *parent = nullptr);
    ~LibraryLogCapture() override;

    //! Every captured line so far, as "category: message".
    QStringList lines() const { return m_lines; }

Q_SIGNALS:
    void messageLogged(const QString &category, const QString &message);

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    void deliver(const QString &category, const QString &message);

    QStringList m_lines;
};
