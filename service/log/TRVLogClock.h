#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QString>
#include <QtCore/QTime>

/*!
 * The time of day of the diagnostic log's entries, "hh:mm:ss", for a run of entries written at
 * once (a load's policies). The local time is read once, at start(), and then carried forward by
 * the monotonic clock: each local-time read asks the time zone again (several system calls), and
 * a load writes thousands of entries within a few milliseconds. The text is made once per second.
 */
class TRVLogClock
{
public:
    void start();
    //! The time of day now, as writeLog() would read it.
    QString text();

private:
    QTime m_start;
    QElapsedTimer m_elapsed;
    int m_second = -1; //!< of the day, of m_text
    QString m_text;
};
