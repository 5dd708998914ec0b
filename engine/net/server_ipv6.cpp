#include "engine/net/server_ipv6.h"

#include <vector>

#include "engine/net/host_lookup.h"
#include "engine/net/ipv4_address.h"

bool ResolveServerIpv6(const std::string &host, platform::Ipv6Address &address)
{
    if (platform::ParseIpv6(host, address))
        return true;
    std::vector<platform::Ipv6Address> found;
    if (LookupHostIpv6(host, found) != 0 || found.empty())
        return false;
    address = found.front();
    return true;
}

uint32_t Ipv6StandIn(const platform::Ipv6Address &address)
{
    // FNV-1a over the sixteen bytes; the top four bits make it class E.
    uint32_t hash = 2166136261u;
    for (uint8_t byte : address)
        hash = (hash ^ byte) * 16777619u;
    // The fixed top four bits leave 28 bits of the hash, and the result is converted to network
    // order.
    return HostToNetwork32(0xF0000000u | (hash & 0x0FFFFFFFu));
}

std::string BracketedHost(const std::string &host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}
