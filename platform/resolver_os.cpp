/*
 * Looks names up through getaddrinfo, one family per call, and reads the name servers out of
 * resolv.conf text. LookupIpv4 and LookupIpv6 share LookupFamily and differ only in the sockaddr
 * type and in how they append each address. DnsServers reads the whole file and passes it to
 * ParseNameServers, which also works on text from anywhere else.
 */
#include "platform/resolver_os.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <netdb.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>

#include "platform/winsock_codes.h"

namespace platform {
namespace {
constexpr const char *kResolverConfig = "/etc/resolv.conf";
// resolv.conf lines are short; a longer one is not a name-server entry.
constexpr size_t kLongestServerText = 255;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}
} // namespace

namespace {
// Asks getaddrinfo for host's stream addresses of one family and hands each
// to take; 0, or the Winsock number of the failure.
template <typename TSockaddr, typename TTake>
int32_t LookupFamily(const std::string &host, int family, TTake take)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    // Cleared so that WinsockCode, given both errno and the getaddrinfo result rc, sees only an
    // errno set by this call.
    errno = 0;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0)
        return WinsockCode(errno, rc);
    for (const addrinfo *entry = list; entry != nullptr; entry = entry->ai_next) {
        // Entries of another family, or with an address too short for TSockaddr, are skipped. A
        // success that matches nothing still returns 0 and appends nothing.
        if (entry->ai_family != family || entry->ai_addrlen < sizeof(TSockaddr))
            continue;
        take(*reinterpret_cast<const TSockaddr *>(entry->ai_addr));
    }
    ::freeaddrinfo(list);
    return 0;
}
} // namespace

int32_t LookupIpv4(const std::string &host, std::vector<uint32_t> &addresses)
{
    // Appends without clearing, so whatever addresses already held stays in front.
    return LookupFamily<sockaddr_in>(host, AF_INET,
                                     [&](const sockaddr_in &in) { addresses.push_back(in.sin_addr.s_addr); });
}

int32_t LookupIpv6(const std::string &host, std::vector<Ipv6Address> &addresses)
{
    return LookupFamily<sockaddr_in6>(host, AF_INET6, [&](const sockaddr_in6 &in) {
        Ipv6Address address;
        std::memcpy(address.data(), &in.sin6_addr, address.size());
        addresses.push_back(address);
    });
}

std::vector<std::string> ParseNameServers(const std::string &text)
{
    static const char kKey[] = "nameserver";
    std::vector<std::string> servers;
    size_t pos = 0;
    while (pos < text.size()) {
        // Lines end at '\n', and a last line without one runs to the end of the text. Since '\r'
        // counts as blank, CRLF text parses the same way.
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        size_t i = pos;
        while (i < end && IsBlank(text[i]))
            ++i;
        const size_t keyLength = sizeof kKey - 1;
        // The key must be followed by a blank, so "nameservers" and a bare "nameserver" line are
        // skipped. The length test also keeps text[i + keyLength] inside the line.
        if (end - i > keyLength && text.compare(i, keyLength, kKey) == 0 && IsBlank(text[i + keyLength])) {
            i += keyLength;
            while (i < end && IsBlank(text[i]))
                ++i;
            size_t stop = i;
            while (stop < end && !IsBlank(text[stop]) && text[stop] != '#' && text[stop] != ';')
                ++stop;
            // Empty values and values longer than kLongestServerText are dropped.
            if (stop > i && stop - i <= kLongestServerText)
                servers.push_back(text.substr(i, stop - i));
        }
        // After a last line with no newline this passes text.size(), which ends the loop.
        pos = end + 1;
    }
    return servers;
}

std::vector<std::string> DnsServers()
{
    std::ifstream in(kResolverConfig, std::ios::binary);
    // A missing or unreadable file gives no servers.
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseNameServers(text.str());
}

} // namespace platform
