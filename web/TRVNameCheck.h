#pragma once

#include <QtCore/QString>

/*!
 * Whether a host name resolves, now, to public addresses only: a public-looking name whose
 * answer is an address of the machine or of its private network (DNS rebinding, or an
 * intranet host under a public domain) is refused before a page's request goes to it.
 *
 * The system's resolver answers on a thread of its own; the caller waits at most the given
 * time, and a name that has not answered by then, or has no address, is refused. The engine
 * resolves the name again for the request itself: a name that changes its answer between the
 * two is not seen.
 */
class TRVNameCheck
{
public:
    static constexpr int defaultWait = 2000;

    //! True when every address \a host resolves to within \a waitMs is public; \a why says what was not.
    static bool resolvesToPublic(const QString &host, int waitMs, QString *why);
};
