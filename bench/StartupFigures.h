#pragma once

#include <QtCore/QString>

/*!
 * The host's start-up as whole processes: trv_bench_host with the library over the
 * same host without it, alternately, several rounds; and the first web message's
 * time to its page painted over the second's, in hosts of their own.
 */
struct StartupFigures
{
    int rounds = 0;
    double memoryWith = -1; //!< median peak resident memory, KiB
    double memoryWithout = -1;
    double wallWith = -1; //!< median wall time of the whole process, ms
    double wallWithout = -1;
    int webRounds = 0;
    double webCold = -1; //!< median ms from the click to the page painted, first web message
    double webWarm = -1; //!< the same for the second one
    QString error;       //!< empty when every round ran

    //! Runs the rounds; \a host is trv_bench_host, \a library the shared library.
    static StartupFigures measure(const QString &host, const QString &library, int rounds, int webRounds);
};
