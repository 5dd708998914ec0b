#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// IPv6 for server sources only: the engine's own address type stays IPv4,
// so these calls take the sixteen bytes of an address (LookupIpv6 in
// resolver_os.h finds them for a name) and leave the rest
// (send, receive, wait, close) to the calls on socket handles, which do not
// care about the family.
using Ipv6Address = std::array<uint8_t, 16>;

// A literal such as "::1" (no brackets); false for anything else.
bool ParseIpv6(const std::string &text, Ipv6Address &address);
std::string Ipv6Text(const Ipv6Address &address);

// A non-blocking, close-on-exec IPv6 TCP socket, and its connect: -1 with
// LastSocketError() (10035 while the connect is under way), as OsConnect.
int OsTcpSocket6();
int OsConnect6(int fd, const Ipv6Address &address, uint16_t port);

} // namespace platform
