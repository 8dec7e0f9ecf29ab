/*
 * A repeating timer drives two checks: the growth of the process's memory since construction, and
 * the age of the one question the page may have open. Whichever bound is passed first stops the
 * timer and emits the signal, so it comes at most once.
 */
#include "TRVPageWatch.h"

#include "TRVLogging.h"

#include <QtCore/QFile>
#include <QWebEnginePage>
#include <QWebEngineScript>

#ifdef Q_OS_WIN
#include <windows.h>
#include <psapi.h>
#elif defined(Q_OS_UNIX)
#include <unistd.h>
#endif

TRVPageWatch::TRVPageWatch(QWebEnginePage *page, QObject *parent)
    : QObject(parent)
    , page(page)
    , baseline(residentBytes())
{
    if (baseline < 0)
        qCInfo(lcPopups)
                << "web popup: the system does not tell the host's memory; only the page's answers are watched";
    // A new document answers anew; the question the old one held is dropped with it.
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        // A late answer to generation 3 must not clear a question asked in generation 4.
        ++generation;
        asked.invalidate();
    });
    connect(&timer, &QTimer::timeout, this, &TRVPageWatch::sample);
    timer.start(sampleInterval);
}

qint64 TRVPageWatch::residentBytes()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return -1;
    return qint64(counters.WorkingSetSize);
#elif defined(Q_OS_LINUX)
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    // The second field is the resident size in pages: 1200 pages of 4096 bytes give 4915200. A
    // missing field fails the conversion and yields -1.
    const QList<QByteArray> fields = statm.read(256).split(' ');
    bool ok = false;
    const qint64 pages = fields.value(1).toLongLong(&ok);
    return ok ? pages * sysconf(_SC_PAGESIZE) : -1;
#else
    return -1;
#endif
}

void TRVPageWatch::sample()
{
    if (stopped || !page)
        return;
    if (baseline >= 0) {
        // A later failed reading of -1 makes this negative, so it passes no bound of zero or more.
        const qint64 grown = residentBytes() - baseline;
        if (grown > memoryBound) {
            stop(QStringLiteral("the host's memory grew by %1 MiB, more than %2 MiB, while the page was shown")
                         .arg(grown >> 20)
                         .arg(memoryBound >> 20));
            return;
        }
    }
    // No second question is asked while one is open, as that would restart its clock. The age is
    // checked only on ticks, so the stop can come a tick after the bound.
    if (asked.isValid()) {
        if (asked.elapsed() > answerBound)
            stop(QStringLiteral("the page did not answer for more than %1 ms").arg(answerBound));
        return;
    }
    asked.start();
    const int question = generation;
    QPointer<TRVPageWatch> self(this);
    page->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld, [self, question](const QVariant &) {
        if (self && self->generation == question)
            self->asked.invalidate();
    });
}

void TRVPageWatch::stop(const QString &why)
{
    // Set before the signal, so that receivers find the watch already stopped.
    stopped = true;
    timer.stop();
    Q_EMIT exceeded(why);
}
