#pragma once
#include <cstdint>
#include <string>

#include "platform/ipv6_socket.h"

// Server sources reach IPv6 servers while the engine's address type stays
// IPv4 (BitTorrent, trackers' lists and the UDP transport are IPv4 only): a
// source keeps the real address beside an IPv4-shaped stand-in that the
// pool's bookkeeping uses like any address.

// The host's IPv6 address: the literal itself ("::1"), else the first the
// system's look-up gives. False when it has none.
bool ResolveServerIpv6(const std::string &host, platform::Ipv6Address &address);

// A stand-in in 240.0.0.0/4 (network order), which no IPv4 host uses, so it
// never meets a real peer's address; equal addresses get equal stand-ins.
uint32_t Ipv6StandIn(const platform::Ipv6Address &address);

// "[host]" for an IPv6 literal, the host itself otherwise: how a URL or a
// Host header writes it.
std::string BracketedHost(const std::string &host);
