#pragma once

#include <QtCore/QString>

/*!
 * The host's start-up as whole processes: trv_bench_host with the library over the
 * same host without it, alternately, several rounds; and the first web message's
 * time to its page painted over the second's, in hosts of their own: with the library's
 * warm-up and without it (WebWarmUpDisable), alternately.
 */
struct StartupFigures
{
    int rounds = 0;
    double memoryWith = -1; //!< median peak resident memory, KiB
    double memoryWithout = -1;
    double wallWith = -1; //!< median wall time of the whole process, ms
    double wallWithout = -1;
    //! The web figures of one kind of host, medians over the rounds.
    struct Web
    {
        double first = -1;       //!< ms from the click to the page painted, first web message
        double second = -1;      //!< the same for the second one
        double longestTurn = -1; //!< ms, the longest turn of the event loop while idle after the load
        double hostPss = -1;     //!< KiB, the host's proportional memory once idle
        double enginePss = -1;   //!< KiB, that of the QtWebEngine processes below it
    };
    int webRounds = 0;
    Web warmedUp;  //!< the library as it comes: the engine warmed up in idle time
    Web notWarmed; //!< with WebWarmUpDisable: everything at the first click
    QString error; //!< empty when every round ran

    //! Runs the rounds; \a host is trv_bench_host, \a library the shared library.
    static StartupFigures measure(const QString &host, const QString &library, int rounds, int webRounds);
};
