/*
 * Stands between the engine and the system resolver. Every name is screened first: empty,
 * containing a zero byte or reserved, it is refused with WSAHOST_NOT_FOUND. A process-wide
 * replacement, when set, answers IPv4 look-ups and makes every IPv6 look-up fail. The replacement
 * sits in a shared_ptr under a mutex. A look-up copies the pointer under the lock and calls it
 * outside, so a concurrent SetHostLookup cannot destroy a function in use.
 */
#include "engine/net/host_lookup.h"

#include <memory>

#include "engine/base/qmutex.h"
#include "engine/base/reserved_host.h"
#include "platform/resolver_os.h"
#include "platform/winsock_codes.h"

namespace {
struct Replacement {
    QSMutex guard;
    std::shared_ptr<const THostLookup> lookup;
};

Replacement &TheReplacement()
{
    // Allocated once and never deleted, so it outlives static destruction.
    static Replacement *replacement = new Replacement;
    return *replacement;
}

std::shared_ptr<const THostLookup> CurrentReplacement()
{
    Replacement &replacement = TheReplacement();
    // The lock covers only the pointer copy, not the call.
    QAutoLock hold(replacement.guard);
    return replacement.lookup;
}

// An embedded zero would let the system see a shorter name than the one
// checked here.
bool MayAsk(const std::string &host)
{
    return !host.empty() && host.find('\0') == std::string::npos && !IsReservedHostName(host);
}
} // namespace

int32_t LookupHost(const std::string &host, std::vector<uint32_t> &addresses)
{
    if (!MayAsk(host))
        return platform::WSAHOST_NOT_FOUND;
    std::shared_ptr<const THostLookup> replaced = CurrentReplacement();
    // The copy keeps this function alive even if it is replaced meanwhile.
    if (replaced)
        return (*replaced)(host, addresses);
    return platform::LookupIpv4(host, addresses);
}

int32_t LookupHostIpv6(const std::string &host, std::vector<platform::Ipv6Address> &addresses)
{
    if (!MayAsk(host) || CurrentReplacement())
        return platform::WSAHOST_NOT_FOUND;
    return platform::LookupIpv6(host, addresses);
}

void SetHostLookup(THostLookup lookup)
{
    Replacement &replacement = TheReplacement();
    QAutoLock hold(replacement.guard);
    // Stored as a shared const object, so copies held by running look-ups stay valid.
    if (lookup)
        replacement.lookup = std::make_shared<const THostLookup>(std::move(lookup));
    else
        replacement.lookup.reset();
}
