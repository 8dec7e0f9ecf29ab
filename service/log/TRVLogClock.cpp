/*
 * Reads the local time once in start(), which must precede text(), then adds elapsed time.
 */
#include "TRVLogClock.h"

void TRVLogClock::start()
{
    m_start = QTime::currentTime();
    m_elapsed.start();
    m_second = -1;
}

QString TRVLogClock::text()
{
    // The remainder fits an int, and addMSecs wraps at midnight: 23:59:59 plus 2 s gives 00:00:01.
    const QTime now = m_start.addMSecs(int(m_elapsed.elapsed() % (24 * 3600 * 1000)));
    const int second = now.msecsSinceStartOfDay() / 1000;
    if (second != m_second) {
        m_second = second;
        m_text = now.toString(QStringLiteral("hh:mm:ss"));
    }
    return m_text;
}
