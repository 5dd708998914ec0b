#pragma once
#include <cstdint>

// What an extended connect names, and its acknowledgement echoes: the
// cookie binds every field, so an echo from another address or for another
// attempt proves nothing.
struct TStreamConnectEcho {
    uint32_t ip = 0;
    int32_t port = 0;
    uint32_t requesterConnectionId = 0;
    uint8_t requesterTag[8] = {};
    uint32_t servicePort = 0;
    uint32_t requestedPort = 0;
    uint32_t attempt = 0;
};

// Stateless accepts, as SYN cookies: the listener's connection id in its
// accept is a keyed digest of the connect and the time period, so a connect
// from an address that never receives the accept costs no socket.
class TStreamCookies {
public:
    TStreamCookies();
    // The connection id (never 0) for echo at tick now.
    uint32_t Make(const TStreamConnectEcho &echo, uint32_t now) const;
    // id was made for echo in this period or the one before.
    bool Check(uint32_t id, const TStreamConnectEcho &echo, uint32_t now) const;

private:
    uint32_t ForPeriod(const TStreamConnectEcho &echo, uint32_t period) const;
    uint8_t key[32] = {};
};
