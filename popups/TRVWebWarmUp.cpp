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
    // QtWebEngine needs the widgets' application object; without one, no popup can show either.
    if (done || next->isActive() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    steps = 0;
    next->start(StartDelayMs);
}

bool TRVWebWarmUp::isRunning() const
{
    return next->isActive();
}

void TRVWebWarmUp::step()
{
    QElapsedTimer held;
    held.start();
    int wait = -1;
    const char *what = "module";
    if (!TRVWebPopupModule::isLoaded()) {
        if (pageAccessibility)
            TRVWebPopupModule::allowPageAccessibility();
        // Says why on the display category when it cannot; the display step tries again.
        if (TRVWebPopupModule::factory())
            wait = 0;
    } else if (ITRVEngineWarmUp *engine = TRVWebPopupModule::engineWarmUp()) {
        what = "engine";
        wait = engine->warmUpStep();
    }
    const qint64 ms = held.elapsed();
    longest = qMax(longest, ms);
    ++steps;
    qCDebug(lcPopups) << "web warm-up: step" << steps << "(" << what << ")" << ms << "ms";
    if (wait < 0) {
        done = TRVWebPopupModule::isLoaded();
        qCDebug(lcPopups) << "web warm-up:" << (done ? "done" : "ended, no web module") << "after" << steps
                          << "steps, the longest" << longest << "ms";
        return;
    }
    next->start(wait);
}
