/*
 * Polls the file every 200 ms, reading from m_offset on. An unfinished last line waits in
 * m_partial until its newline arrives.
 */
#include "LogTail.h"

#include <QtCore/QFile>

LogTail::LogTail(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
{
    m_timer.setInterval(200);
    connect(&m_timer, &QTimer::timeout, this, &LogTail::poll);
    m_timer.start();
}

void LogTail::poll()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    if (file.size() < m_offset) { // truncated or replaced: start again
        m_offset = 0;
        m_partial.clear();
    }
    if (file.size() == m_offset || !file.seek(m_offset))
        return;
    m_partial += file.readAll();
    m_offset = file.pos();
    int newline;
    while ((newline = m_partial.indexOf('\n')) >= 0) {
        // Decoding whole lines only keeps a UTF-8 character intact when its bytes arrive in two
        // polls.
        QString line = QString::fromUtf8(m_partial.left(newline));
        m_partial.remove(0, newline + 1);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        m_lines.append(line);
        Q_EMIT lineAdded(line);
    }
}
