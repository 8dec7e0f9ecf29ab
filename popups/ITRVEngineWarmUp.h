#pragma once

#include <QtCore/QObject>

/*!
 * The web module's warm-up: QtWebEngine's one-time start, done ahead of the first web
 * popup in small steps that TRVWebWarmUp runs in the host's idle time. No step shows a
 * window or loads a page of any message: the blank page a step makes has the popups'
 * own profile settings and request rules, holds nothing and goes away by itself.
 */
class ITRVEngineWarmUp
{
public:
    virtual ~ITRVEngineWarmUp() = default;

    /*!
     * Runs the next step: the milliseconds to wait before the next one (0: at the next turn
     * of the event loop), or -1 once nothing is left to do, also when a popup was made first.
     */
    virtual int warmUpStep() = 0;

    //! Whether the steps' blank page exists now.
    virtual bool hasBlankPage() const = 0;
};

#define ITRVEngineWarmUp_iid "trv.operationmessage.ITRVEngineWarmUp/1"
Q_DECLARE_INTERFACE(ITRVEngineWarmUp, ITRVEngineWarmUp_iid)
