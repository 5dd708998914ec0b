/*
 * Turns a name into IPv4 addresses in network order. Dotted text is parsed locally; any other name
 * goes through LookupHost, guarded by the negative cache.
 */
#include "engine/net/resolver.h"

#include <vector>

#include "engine/net/host_lookup.h"
#include "engine/net/ipv4_address.h"
#include "engine/net/negative_dns_cache.h"
#include "platform/winsock_codes.h"

uint32_t Resolve(const std::string &name)
{
    const std::vector<uint32_t> addresses = ResolveAll(name);
    return addresses.empty() ? kNoAddress : addresses.front();
}

std::vector<uint32_t> ResolveAll(const std::string &name)
{
    if (name.empty())
        return {};
    // Numeric text never goes to the system, not even when it is malformed.
    if (name[0] >= '0' && name[0] <= '9' && IsDigitsAndDots(name)) {
        uint32_t parsed = DottedParse(name);
        return parsed == kNoAddress ? std::vector<uint32_t>{} : std::vector<uint32_t>{HostToNetwork32(parsed)};
    }
    if (IsInNegativeDnsCache(name))
        return {};
    std::vector<uint32_t> addresses;
    int32_t error = LookupHost(name, addresses);
    // Only the not-found error is cached; other failures return empty and may be tried again.
    if (error == platform::WSAHOST_NOT_FOUND)
        AddToNegativeDnsCache(name);
    if (error != 0)
        return {};
    return addresses;
}
