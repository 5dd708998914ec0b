/*
 * Wraps a datagram socket around the platform calls. Open binds to the requested port and address,
 * turns on broadcast only if SetBroadcast was called first, and records what was actually bound.
 * It keeps the request so that SendTo can reopen a closed socket on the same port. Errors other
 * than would-block close the socket, but RecvFrom also lets refused and reset reports pass.
 */
#include "engine/net/qudp_socket.h"

#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/net/listen_settings.h"
#include "platform/socket_os.h"
#include "platform/winsock_codes.h"

QUdpSocket::~QUdpSocket()
{
    Close();
}

bool QUdpSocket::Open(int32_t port, uint32_t address)
{
    Close();
    wantedPort = port;
    // The request is stored before the socket is made, so SendTo retries a failed open with the
    // same port and address.
    wantedAddress = address != 0 ? address : EngineBindAddress();
    handle = platform::OsUdpSocket();
    platform::SocketAddress local;
    local.ip = wantedAddress;
    local.port = static_cast<uint16_t>(port);
    // Any failure here (no handle, the bind, or broadcast) is logged with the platform error and
    // undoes the partial open.
    if (handle < 0 || platform::OsBind(handle, local) != 0 ||
        (broadcast && platform::OsSetBroadcast(handle) != 0)) {
        lastError = static_cast<uint32_t>(platform::LastSocketError());
        EngineLogFormat(LOG_CHANNEL_FRONT_END, "socket bind error : Last Error(%lu)",
                        static_cast<unsigned long>(lastError));
        Close();
        return false;
    }
    platform::SocketAddress bound;
    // If getsockname fails, the bound fields stay zero from Close, and the socket still counts as
    // open.
    if (platform::OsGetSockName(handle, &bound) == 0) {
        boundPort = bound.port;
        boundAddress = bound.ip;
    }
    open = true;
    return true;
}

void QUdpSocket::Close()
{
    if (handle >= 0)
        platform::OsClose(handle);
    handle = -1;
    open = false;
    boundPort = 0;
    boundAddress = 0;
}

int32_t QUdpSocket::SendTo(const void *data, int32_t length, uint32_t address, int32_t port)
{
    // Invalid arguments return -1 without touching lastError or the socket.
    if (data == nullptr || length < 1 || length > kMaxDatagram || port < 1 || port > 65535)
        return -1;
    if (!open && !Open(wantedPort, wantedAddress))
        return -1;
    platform::SocketAddress to;
    to.ip = address;
    to.port = static_cast<uint16_t>(port);
    long sent = platform::OsSendTo(handle, data, static_cast<size_t>(length), to);
    if (sent < 0) {
        lastError = static_cast<uint32_t>(platform::LastSocketError());
        // Would-block also returns -1, not 0, but keeps the socket open.
        if (lastError != platform::WSAEWOULDBLOCK)
            Close();
        return -1;
    }
    return static_cast<int32_t>(sent);
}

int32_t QUdpSocket::RecvFrom(void *buffer, int32_t capacity)
{
    if (!open)
        return -1;
    if (buffer == nullptr || capacity < 1)
        return 0;
    // A larger buffer is clamped, so at most kMaxDatagram bytes are read.
    if (capacity > kMaxDatagram)
        capacity = kMaxDatagram;
    platform::SocketAddress from;
    long received = platform::OsRecvFrom(handle, buffer, static_cast<size_t>(capacity), &from);
    if (received < 0) {
        lastError = static_cast<uint32_t>(platform::LastSocketError());
        if (lastError == platform::WSAEWOULDBLOCK)
            return 0;
        // An ICMP error left on the socket says nothing about the next
        // datagram; only a socket that cannot receive at all is closed.
        if (lastError == platform::WSAECONNREFUSED || lastError == platform::WSAECONNRESET)
            return 0;
        Close();
        return -1;
    }
    // The source changes only on success; after a 0 or -1 it still names the previous sender.
    sourceAddress = from.ip;
    sourcePort = from.port;
    return static_cast<int32_t>(received);
}
