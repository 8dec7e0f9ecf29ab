#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>

/*!
 * Follows a growing text file (the library's messageLog.txt) and announces
 * each new non-empty line.
 */
class LogTail : public QObject
{
    Q_OBJECT

public:
    explicit LogTail(const QString &path, QObject *parent = nullptr);

    //! Reads what was appended since the last poll.
    void poll();
    QStringList lines() const { return m_lines; }

Q_SIGNALS:
    void lineAdded(const QString &line);

private:
    QString m_path;
    qint64 m_offset = 0;
    QByteArray m_partial;
    QStringList m_lines;
    QTimer m_timer;
};
