/*
 * Spreads the loading of the web module and the start of QtWebEngine over several timer turns, so
 * the host's event loop runs in between. start() arms a single-shot timer; each step does one
 * piece of work and arms the timer again with the delay that piece asked for, until a step ends
 * the run.
 */
#include "TRVWebWarmUp.h"

#include "ITRVEngineWarmUp.h"
#include "TRVLogging.h"
#include "TRVWebPopupModule.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

TRVWebWarmUp::TRVWebWarmUp(QObject *parent)
    : QObject(parent)
    , next(new QTimer(this))
{
    next->setSingleShot(true);
    connect(next, &QTimer::timeout, this, &TRVWebWarmUp::step);
}

void TRVWebWarmUp::setPageAccessibility(bool allow)
{
    pageAccessibility = allow;
}

void TRVWebWarmUp::start()
{
    // QtWebEngine needs the widgets' application object; without one no popup can show either.
    if (done || next->isActive() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    steps = 0;
    longestMs = 0;
    next->start(StartDelayMs);
}

bool TRVWebWarmUp::isRunning() const
{
    return next->isActive();
}

void TRVWebWarmUp::step()
{
    // A direct call may come while the timer is pending; stopping it keeps that turn from running
    // an extra step.
    next->stop();
    QElapsedTimer held;
    held.start();
    // A negative value ends the run; zero or more is the delay in milliseconds before the next
    // step.
    int wait = -1;
    const char *what = "QtWebEngine";
    if (!TRVWebPopupModule::isLoaded()) {
        what = "the web module";
        // As the display step does, before QtWebEngine can start.
        if (pageAccessibility)
            TRVWebPopupModule::allowPageAccessibility();
        // When it cannot load, the display category says why, once for each reason.
        if (TRVWebPopupModule::factory())
            wait = 0;
    } else if (ITRVEngineWarmUp *engine = TRVWebPopupModule::engineWarmUp()) {
        wait = engine->warmUpStep();
    }
    const qint64 ms = held.elapsed();
    longestMs = qMax(longestMs, ms);
    ++steps;
    qCDebug(lcPopups).nospace() << "web warm-up: step " << steps << " (" << what << ") held the thread " << ms << " ms";
    if (wait >= 0) {
        next->start(wait);
        return;
    }
    // A failed load leaves this false, so a later start() can try again.
    done = TRVWebPopupModule::isLoaded();
    qCDebug(lcPopups).nospace() << "web warm-up: " << (done ? "done" : "ended without the web module") << " after "
                                << steps << " steps, the longest " << longestMs << " ms";
}
