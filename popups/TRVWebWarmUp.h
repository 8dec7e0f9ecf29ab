#pragma once

#include <QtCore/QObject>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

/*!
 * Gets the web module and QtWebEngine ready in the host's idle time once a load has found a
 * web message that may show, so that the click on its operation does not wait for the module
 * to load and the engine to start (about as long again as the popup itself takes).
 *
 * The work comes in separate steps, one per turn of the event loop: loading the module, then
 * the module's own steps (ITRVEngineWarmUp), the longest of which starts the engine. A popup
 * asked for in between waits for none of them: it loads what is not loaded yet, as without the
 * warm-up, and the steps left find nothing to do. A module that cannot load ends the warm-up;
 * the display step tries again at the next web message, and the next load starts it again.
 * The popups category (debug) tells each step and how long it held the thread.
 */
class TRVWebWarmUp : public QObject
{
    Q_OBJECT

public:
    //! How long after start() the first step runs: the host's own start-up, its first paint, goes first.
    static const int StartDelayMs = 500;

    explicit TRVWebWarmUp(QObject *parent = nullptr);

    //! Lets QtWebEngine show pages to screen readers: set, as the display step does, before the module loads.
    void setPageAccessibility(bool allow);
    //! Begins the steps, unless they are under way, the engine is warm, or there is no QApplication.
    void start();
    //! Whether steps are left.
    bool isRunning() const;
    //! Runs the next step now, as the event loop does at its turn; the one after keeps its turn.
    void step();

private:
    QTimer *next = nullptr; //!< a child
    bool pageAccessibility = false;
    bool done = false;
    int steps = 0;
    qint64 longestMs = 0;
};
