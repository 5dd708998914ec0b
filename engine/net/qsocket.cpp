/*
 * Implements a stream connection whose socket calls all go through a QSocketApi chosen at connect
 * or listen time: the TCP calls without a UDP tag, the stream transport with one. Connect and
 * Listen begin with Close, so one object can be reused, and failures in connects and buffered
 * transfers go through Fail or Broken, which close the socket but keep the error code. Send and
 * Receive stage bytes in the owned buffers, while SendDirect and ReceiveDirect bypass them. A
 * non-blocking connect is finished lazily by IsConnected, which every transfer calls first; it
 * polls for writability and then marks the socket connected.
 */
#include "engine/net/qsocket.h"

#include <algorithm>
#include <cstring>

#include "engine/base/engine_clock.h"
#include "engine/net/ipv4_address.h"
#include "engine/net/listen_settings.h"
#include "engine/net/local_address.h"
#include "engine/net/resolver.h"
#include "engine/net/stream_transport.h"
#include "engine/net/tcp_socket_api.h"
#include "platform/ipv6_socket.h"
#include "platform/tick.h"
#include "platform/winsock_codes.h"

namespace {
bool IsValidPort(int32_t port)
{
    return port >= 1 && port <= 65535;
}

// Accept errors that mean the listener itself is unusable; everything else
// (an aborted connection, no descriptors left ...) only means "none now".
bool ListenerIsBroken(int32_t error)
{
    return error == platform::WSAENOTSOCK || error == platform::WSAEBADF || error == platform::WSAEINVAL;
}
} // namespace

QSocket::QSocket() : sendBuffer(kSocketSendGrowthPad), receiveBuffer(kSocketReceiveGrowthPad) {}

QSocket::~QSocket()
{
    Close();
}

// StreamTransport() may return null, and both callers turn that into WSAENETUNREACH.
QSocketApi *QSocket::ApiFor(const uint8_t *udpTag)
{
    if (udpTag == nullptr)
        return &TcpSocketApi();
    return StreamTransport();
}

bool QSocket::Fail(int32_t error)
{
    Close();
    lastError = static_cast<uint32_t>(error);
    return false;
}

int32_t QSocket::Broken(int32_t error)
{
    Fail(error);
    return -1;
}

// The tag is the address padding followed by a fixed 5-byte marker, which together fill
// addressTag.
void QSocket::FillAddressTag(const TSockAddr &address)
{
    std::memcpy(addressTag, address.padding, sizeof address.padding);
    std::memcpy(addressTag + sizeof address.padding, "UDP\0\0", 5);
}

// When getsockname fails, the local fields keep their values (zero after Close). IsConnected calls
// this again once a pending connect completes.
void QSocket::RecordLocalAddress()
{
    TSockAddr local;
    if (api->GetSockName(handle, &local) != 0)
        return;
    localAddress = local.ip;
    localPort = local.port;
    FillAddressTag(local);
}

// Both times start from one engine clock reading. For a connect still pending, this is when the
// attempt began.
void QSocket::StampTimes()
{
    connectTime = static_cast<uint64_t>(EngineTime());
    activityTime = connectTime;
}

bool QSocket::Connect(uint32_t address, int32_t port, bool block, uint32_t bindAddress, const uint8_t *udpTag)
{
    Close();
    // These checks run before any handle exists, so lastError is left as it was.
    if (address == 0 || address == kNoAddress || !IsValidPort(port))
        return false;
    api = ApiFor(udpTag);
    if (api == nullptr)
        return Fail(platform::WSAENETUNREACH);
    handle = api->Socket();
    if (handle < 0)
        return Fail(api->LastError());
    remoteAddress = address;
    remotePort = port;
    blocking = block;
    overUdp = udpTag != nullptr;
    if (bindAddress == 0)
        bindAddress = EngineBindAddress();
    // The bind address is applied to TCP only; over UDP no bind happens at all.
    if (bindAddress != 0 && !overUdp) {
        TSockAddr local;
        local.ip = bindAddress;
        if (api->Bind(handle, local) != 0)
            return Fail(api->LastError());
    }
    TSockAddr remote;
    remote.ip = address;
    remote.port = static_cast<uint16_t>(port);
    // The tag travels in the address padding that is handed to the transport's Connect.
    if (udpTag != nullptr)
        std::memcpy(remote.padding, udpTag, sizeof remote.padding);
    if (api->Connect(handle, remote) != 0) {
        int32_t error = api->LastError();
        // WSAEWOULDBLOCK means the connect is under way; any other error is fatal.
        if (error != platform::WSAEWOULDBLOCK)
            return Fail(error);
        // In non-blocking mode, connected stays false and the call still succeeds; IsConnected
        // completes it later.
        if (blocking) {
            // Writable only says the attempt ended; SO_ERROR says how.
            api->Wait(handle, TWaitFor::Write, -1);
            int32_t outcome = api->PendingError(handle);
            if (outcome != 0)
                return Fail(outcome < 0 ? api->LastError() : outcome);
            connected = true;
        }
    } else {
        connected = true;
    }
    // This runs even while a connect is pending, so the local address may only become known when
    // IsConnected records it again.
    RecordLocalAddress();
    StampTimes();
    return true;
}

bool QSocket::Connect6(const std::array<uint8_t, 16> &address, int32_t port, uint32_t standIn)
{
    Close();
    // standIn must be non-zero because Send, FlushSome and Receive treat a remoteAddress of 0 as
    // no connection at all.
    if (!IsValidPort(port) || standIn == 0)
        return false;
    // Bound to an IPv4 address, nothing may leave from elsewhere.
    if (EngineBindAddress() != 0)
        return Fail(platform::WSAEAFNOSUPPORT);
    // Always TCP and never blocking. A pending connect returns true and is completed by
    // IsConnected, as an IPv4 one is, and no local address is recorded here.
    api = &TcpSocketApi();
    handle = platform::OsTcpSocket6();
    if (handle < 0)
        return Fail(platform::LastSocketError());
    remoteAddress = standIn;
    remotePort = port;
    if (platform::OsConnect6(handle, address, static_cast<uint16_t>(port)) == 0)
        connected = true;
    else if (platform::LastSocketError() != platform::WSAEWOULDBLOCK)
        return Fail(platform::LastSocketError());
    StampTimes();
    return true;
}

bool QSocket::Connect(const std::string &name, int32_t port, bool block, uint32_t bindAddress,
                      const uint8_t *udpTag)
{
    // A failed lookup closes the socket just as the other connects do on failure, so a previous
    // connection never survives the call.
    uint32_t address = Resolve(name);
    if (address == kNoAddress) {
        Close();
        return false;
    }
    if (!Connect(address, port, block, bindAddress, udpTag))
        return false;
    // The name is stored only after success, because the Close inside Connect clears remoteName.
    remoteName = name;
    return true;
}

bool QSocket::IsConnected()
{
    if (connected)
        return true;
    if (handle < 0 || listening)
        return false;
    // This polls without waiting. Any result other than 1 (not yet ready, or a wait error) leaves
    // the connect pending.
    if (api->Wait(handle, TWaitFor::Write, 0) != 1)
        return false;
    int32_t outcome = api->PendingError(handle);
    if (outcome != 0) {
        // Fail closes the socket, so later calls see handle < 0 and report -1.
        Fail(outcome < 0 ? api->LastError() : outcome);
        return false;
    }
    connected = true;
    RecordLocalAddress();
    return true;
}

int32_t QSocket::SendSome(const uint8_t *data, int32_t length)
{
    int32_t sent = api->Send(handle, data, length);
    if (sent < 0) {
        int32_t error = api->LastError();
        // lastError is written even for WSAEWOULDBLOCK, so after a later success it may still name
        // that transient condition.
        lastError = static_cast<uint32_t>(error);
        // A full socket is not a broken one: nothing went out, try later.
        if (error == platform::WSAEWOULDBLOCK)
            return 0;
        return Broken(error);
    }
    // A count larger than the one asked for is treated as fatal rather than trusted.
    if (sent > length)
        return Broken(platform::WSAEFAULT);
    sentBytes += static_cast<uint64_t>(sent);
    return sent;
}

// In non-blocking mode this makes one send attempt and returns. In blocking mode it waits for
// writability before each send and pauses between partial sends until the buffer is empty. Each
// send is capped at most bytes.
int32_t QSocket::PushBuffered(int32_t most)
{
    int32_t total = 0;
    while (sendBuffer.Length() > 0) {
        if (blocking)
            WaitFor(TWaitFor::Write, -1);
        int32_t sent = SendSome(sendBuffer.Data(), std::min(sendBuffer.Length(), most));
        if (sent < 0)
            return -1;
        // Sent bytes leave the buffer at once, so the next send starts at the first unsent byte.
        ConsumeSent(sent, false);
        total += sent;
        if (!blocking)
            break;
        if (sendBuffer.Length() > 0)
            platform::SleepMs(kBlockingSendPauseMs);
    }
    return total;
}

int32_t QSocket::FlushSome(int32_t most)
{
    // A pending connect gives 0. A connect that just failed gives -1, which is read from whether
    // IsConnected closed the handle.
    if (handle < 0 || remoteAddress == 0)
        return 0;
    if (!IsConnected())
        return handle < 0 ? -1 : 0;
    // A most of 0 or less sends nothing.
    return most > 0 ? PushBuffered(most) : 0;
}

int32_t QSocket::Send(const void *data, int32_t length)
{
    if (handle < 0 || remoteAddress == 0)
        return 0;
    const bool withData = data != nullptr && length > 0;
    if (!IsConnected()) {
        if (handle < 0)
            return -1;
        // Before the connect completes, data is only queued, and 0 reports that nothing went out
        // yet.
        if (withData && !sendBuffer.Append(data, length))
            return Broken(platform::WSAENOBUFS);
        return 0;
    }
    // Flush passes null data, which pushes the whole buffer.
    if (!withData)
        return PushBuffered(sendBuffer.Length());
    int32_t total = 0;
    // Older buffered bytes go first to keep the stream in order. For example, with 100 bytes
    // buffered and length 50, up to 50 buffered bytes are sent; the buffer is still not empty, so
    // all 50 new bytes are appended behind the rest.
    if (sendBuffer.Length() > 0) {
        int32_t sent = SendSome(sendBuffer.Data(), std::min(sendBuffer.Length(), length));
        if (sent < 0)
            return -1;
        ConsumeSent(sent, false);
        total += sent;
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    int32_t direct = 0;
    // New bytes go straight to the socket only once the buffer has drained, since sending them
    // ahead of buffered bytes would reorder the stream.
    if (sendBuffer.Length() == 0) {
        direct = SendSome(bytes, length);
        if (direct < 0)
            return -1;
        total += direct;
    }
    // The remainder, length - direct, is appended; it is zero when the direct send took
    // everything.
    if (!sendBuffer.Append(bytes + direct, length - direct))
        return Broken(platform::WSAENOBUFS);
    // Blocking mode then drains the buffer before returning, and the total covers all three sends.
    if (blocking) {
        int32_t rest = PushBuffered(sendBuffer.Length());
        if (rest < 0)
            return -1;
        total += rest;
    }
    return total;
}

int32_t QSocket::Receive(int32_t maximum)
{
    // With no handle this returns -1, where Send returns 0.
    if (handle < 0 || remoteAddress == 0)
        return -1;
    if (!IsConnected())
        return handle < 0 ? -1 : 0;
    // Reads are capped so the buffer never exceeds kReceiveLimit. For example, with kReceiveLimit
    // - 100 bytes held and maximum 4096, room is 100.
    const int32_t room = std::min(maximum, kReceiveLimit - receiveBuffer.Length());
    if (room <= 0)
        return receiveBuffer.Length(); // full: the owner must consume first
    // Reserve makes room bytes writable at Tail, and only Commit adds what Recv wrote to Length.
    if (!receiveBuffer.Reserve(room))
        return Broken(platform::WSAENOBUFS);
    if (blocking)
        WaitFor(TWaitFor::Read, -1);
    int32_t got = api->Recv(handle, receiveBuffer.Tail(), room);
    if (got < 0) {
        int32_t error = api->LastError();
        lastError = static_cast<uint32_t>(error);
        if (error == platform::WSAEWOULDBLOCK)
            return 0;
        return Broken(error);
    }
    if (got == 0) { // the remote side closed
        Close();
        return -1;
    }
    receiveBuffer.Commit(got);
    receivedBytes += static_cast<uint64_t>(got);
    // This is the total now held, not the count read by this call.
    return receiveBuffer.Length();
}

int32_t QSocket::SendDirect(const uint8_t *data, int32_t length)
{
    if (handle < 0 || !IsConnected())
        return handle < 0 ? -1 : 0;
    int32_t sent = api->Send(handle, data, length);
    if (sent < 0) {
        lastError = static_cast<uint32_t>(api->LastError());
        return lastError == platform::WSAEWOULDBLOCK ? 0 : -1;
    }
    // The count is clamped to length before it is added to sentBytes.
    sentBytes += static_cast<uint64_t>(std::min(sent, length));
    return std::min(sent, length);
}

int32_t QSocket::ReceiveDirect(uint8_t *buffer, int32_t length)
{
    if (handle < 0 || !IsConnected())
        return handle < 0 ? -1 : 0;
    int32_t got = api->Recv(handle, buffer, length);
    if (got < 0) {
        lastError = static_cast<uint32_t>(api->LastError());
        return lastError == platform::WSAEWOULDBLOCK ? 0 : -1;
    }
    if (got == 0)
        return -1;
    // An over-long count is clamped to length, like the send side.
    got = std::min(got, length);
    receivedBytes += static_cast<uint64_t>(got);
    return got;
}

void QSocket::ConsumeReceived(int32_t count, bool keep)
{
    receiveBuffer.Consume(count, keep);
}

void QSocket::ConsumeSent(int32_t count, bool keep)
{
    // keepBuffer, set by SetKeepBuffer, forces keep for every consume of the send buffer.
    sendBuffer.Consume(count, keep || keepBuffer);
}

int32_t QSocket::WaitFor(TWaitFor what, int32_t seconds)
{
    // For example, 3 seconds becomes 3000 ms, -2 becomes -1 or 0 depending on blocking, and any
    // other value below 0 polls.
    int32_t timeoutMs;
    if (seconds == -1)
        timeoutMs = -1;
    else if (seconds == -2)
        timeoutMs = blocking ? -1 : 0;
    else
        timeoutMs = seconds <= 0 ? 0 : seconds * 1000;
    return api->Wait(handle, what, timeoutMs);
}

bool QSocket::WaitReadable(int32_t seconds)
{
    // A flag set by SetReadPending answers true once without touching the handle, even on a closed
    // socket.
    if (readPending) {
        readPending = false;
        return true;
    }
    return handle >= 0 && WaitFor(TWaitFor::Read, seconds) == 1;
}

bool QSocket::WaitWritable(int32_t seconds)
{
    if (writePending) {
        writePending = false;
        return true;
    }
    return handle >= 0 && WaitFor(TWaitFor::Write, seconds) == 1;
}

bool QSocket::Listen(int32_t port, uint32_t address, const uint8_t *udpTag)
{
    Close();
    if (!IsValidPort(port))
        return false;
    api = ApiFor(udpTag);
    if (api == nullptr)
        return Fail(platform::WSAENETUNREACH);
    handle = api->Socket();
    if (handle < 0)
        return Fail(api->LastError());
    overUdp = udpTag != nullptr;
    TSockAddr local;
    // Over UDP the given address is used as is, even 0; only TCP falls back to the engine's bind
    // address.
    local.ip = address != 0 || overUdp ? address : EngineBindAddress();
    local.port = static_cast<uint16_t>(port);
    if (udpTag != nullptr)
        std::memcpy(local.padding, udpTag, sizeof local.padding);
    // A restarted engine must get its port back while old connections linger.
    if (!overUdp && api->SetReuseAddress(handle) != 0)
        return Fail(api->LastError());
    // The backlog depends on the transport.
    if (api->Bind(handle, local) != 0 || api->Listen(handle, overUdp ? kUdpBacklog : kTcpBacklog) != 0)
        return Fail(api->LastError());
    listening = true;
    // With address 0, the reported local address comes from PickLocalAddress rather than from the
    // bound socket.
    localAddress = address != 0 ? address : PickLocalAddress();
    localPort = static_cast<uint32_t>(port);
    activityTime = static_cast<uint64_t>(EngineTime());
    return true;
}

std::unique_ptr<QSocket> QSocket::Accept()
{
    if (!listening || handle < 0)
        return nullptr;
    // In blocking mode this waits without limit for a connection.
    if (blocking)
        WaitFor(TWaitFor::Read, -1);
    TSockAddr peer;
    int32_t accepted = api->Accept(handle, &peer);
    if (accepted < 0) {
        int32_t error = api->LastError();
        lastError = static_cast<uint32_t>(error);
        // Only errors that mean the listener is unusable close it. Other errors, and every error
        // over UDP, return null with lastError set and the listener still open.
        if (!overUdp && ListenerIsBroken(error))
            Fail(error);
        return nullptr;
    }
    // The new socket shares the listener's api and local address, starts connected, and takes its
    // tag from the peer address.
    auto socket = std::make_unique<QSocket>();
    socket->api = api;
    socket->handle = accepted;
    socket->overUdp = overUdp;
    socket->localAddress = localAddress;
    socket->localPort = localPort;
    socket->remoteAddress = peer.ip;
    socket->remotePort = peer.port;
    socket->connected = true;
    socket->remoteName = DottedText(peer.ip);
    socket->StampTimes();
    socket->FillAddressTag(peer);
    return socket;
}

void QSocket::SetReceiveBufferSize(int32_t bytes)
{
    if (handle < 0 || overUdp)
        return;
    // For example, 0 or 2 MiB both become kSocketDefaultSystemReceive.
    if (bytes <= 0 || bytes > kSocketLargestSystemReceive)
        bytes = kSocketDefaultSystemReceive;
    api->SetReceiveBuffer(handle, bytes);
}

void QSocket::Close()
{
    // api is null from here on, so the methods that use it check handle first.
    if (handle >= 0)
        api->Close(handle);
    handle = -1;
    api = nullptr;
    sendBuffer.Free();
    receiveBuffer.Free();
    remoteName.clear();
    remoteAddress = 0;
    localAddress = 0;
    remotePort = 0;
    localPort = 0;
    readPending = false;
    writePending = false;
    connected = false;
    listening = false;
    blocking = false;
    sentBytes = 0;
    receivedBytes = 0;
    connectTime = 0;
    activityTime = 0;
    overUdp = false;
    keepBuffer = false;
    disguised = false;
    std::memset(addressTag, 0, sizeof addressTag);
}

std::string QSocket::RemoteDotted() const
{
    return DottedText(remoteAddress);
}

std::string QSocket::LocalDotted() const
{
    return DottedText(localAddress);
}
