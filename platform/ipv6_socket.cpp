/*
 * Converts IPv6 literals to and from sixteen bytes with inet_pton and inet_ntop, and opens and
 * connects non-blocking IPv6 TCP sockets. Each failure goes through Fail, which stores errno's
 * Winsock code as the last socket error and returns -1.
 */
#include "platform/ipv6_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/socket_os.h"
#include "platform/winsock_codes.h"

namespace platform {
namespace {
int Fail()
{
    SetLastSocketError(WinsockCode(errno));
    return -1;
}
} // namespace

bool ParseIpv6(const std::string &text, Ipv6Address &address)
{
    in6_addr parsed{};
    // inet_pton returns 1 only for a valid literal; on any other result address is left untouched.
    if (text.empty() || ::inet_pton(AF_INET6, text.c_str(), &parsed) != 1)
        return false;
    std::memcpy(address.data(), &parsed, address.size());
    return true;
}

std::string Ipv6Text(const Ipv6Address &address)
{
    // Zero-filled, so a failed inet_ntop yields an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
    return text;
}

int OsTcpSocket6()
{
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd < 0 ? Fail() : fd;
}

int OsConnect6(int fd, const Ipv6Address &address, uint16_t port)
{
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    in.sin6_port = htons(port);
    // The bytes are copied as they are, so they are already in network order, as sockaddr_in6
    // expects.
    std::memcpy(&in.sin6_addr, address.data(), address.size());
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&in), sizeof in) == 0)
        return 0;
    // An interrupted connect goes on in the background, like one in progress.
    if (errno == EINTR)
        errno = EINPROGRESS;
    // Both a real failure and a connect still under way arrive here.
    return Fail();
}

} // namespace platform
