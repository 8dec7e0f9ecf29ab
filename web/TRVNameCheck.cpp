/*
 * Judges an address literal at once, but looks a name up on a detached thread that shares a locked
 * record with the waiting caller. Every refusal fills the reason and success leaves it untouched,
 * which matters because the page's request filter tests the reason, not the result.
 */
#include "TRVNameCheck.h"

#include "TRVAddressRule.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QHostInfo>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Shared by the waiting caller and the lookup, which may outlive the wait.
struct Lookup
{
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    QList<QHostAddress> addresses;
};

} // namespace

bool TRVNameCheck::resolvesToPublic(const QString &host, int waitMs, QString *why)
{
    QHostAddress literal;
    // Brackets of an IPv6 literal are cut off: "[::1]" has 5 characters, so 3 are kept, "::1".
    const QString bare = host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host;
    if (literal.setAddress(bare)) {
        if (TRVAddressRule::isPrivateAddress(literal)) {
            *why = QStringLiteral("a private address");
            return false;
        }
        return true;
    }

    auto lookup = std::make_shared<Lookup>();
    // Detached: a resolver that hangs keeps its thread, never the caller; the module is never unloaded.
    std::thread([lookup, host] {
        // Resolved before the lock is taken: wait_for() must regain the lock to time out, so a
        // slow lookup holding it would hold the caller too.
        const QList<QHostAddress> addresses = QHostInfo::fromName(host).addresses();
        std::lock_guard<std::mutex> guard(lookup->lock);
        lookup->addresses = addresses;
        lookup->done = true;
        lookup->answered.notify_all();
    }).detach();

    std::unique_lock<std::mutex> guard(lookup->lock);
    // The predicate also covers an answer that came before the wait began.
    if (!lookup->answered.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return lookup->done; })) {
        *why = QStringLiteral("no answer from the resolver within %1 ms").arg(waitMs);
        return false;
    }
    if (lookup->addresses.isEmpty()) {
        *why = QStringLiteral("the name has no address");
        return false;
    }
    for (const QHostAddress &address : qAsConst(lookup->addresses)) {
        if (TRVAddressRule::isPrivateAddress(address)) {
            *why = QStringLiteral("the name resolves to the private address %1").arg(address.toString());
            return false;
        }
    }
    return true;
}
