#pragma once
// Sends UDP datagrams with any source address inside 127.0.0.0/8, as an
// off-path attacker would forge them (a raw socket: root only). Loopback
// only: anything else is refused.
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

class TForgedUdpSource {
public:
    TForgedUdpSource()
    {
        fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
        const int on = 1;
        if (fd >= 0 && ::setsockopt(fd, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~TForgedUdpSource()
    {
        if (fd >= 0)
            ::close(fd);
    }
    TForgedUdpSource(const TForgedUdpSource &) = delete;
    TForgedUdpSource &operator=(const TForgedUdpSource &) = delete;

    bool Usable() const { return fd >= 0; }

    // Addresses in network order, ports in host order. The UDP checksum is
    // left 0 (none), which IPv4 allows; the kernel fills the IP checksum.
    bool Send(uint32_t fromIpv4, uint16_t fromPort, uint32_t toIpv4, uint16_t toPort, const uint8_t *data,
              size_t length) const
    {
        if (!IsLoopback(fromIpv4) || !IsLoopback(toIpv4))
            return false;
        std::vector<uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + length);
        auto *ip = reinterpret_cast<iphdr *>(packet.data());
        ip->version = 4;
        ip->ihl = 5;
        ip->ttl = 64;
        ip->protocol = IPPROTO_UDP;
        ip->tot_len = htons(static_cast<uint16_t>(packet.size()));
        ip->saddr = fromIpv4;
        ip->daddr = toIpv4;
        auto *udp = reinterpret_cast<udphdr *>(packet.data() + sizeof(iphdr));
        udp->source = htons(fromPort);
        udp->dest = htons(toPort);
        udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + length));
        std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), data, length);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = toIpv4;
        return ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
               static_cast<ssize_t>(packet.size());
    }

private:
    static bool IsLoopback(uint32_t ipv4) { return (ntohl(ipv4) >> 24) == 127; }

    int fd = -1;
};
