/*
 * Runs stream sockets behind a Winsock-style API: each call finds a socket by handle and returns
 * 0, a count or a handle, or -1 with lastError set. Sockets live in a handle-ordered map and are
 * also indexed by local connection id; Remove and Reset keep both in step. Connect only queues an
 * introduction through the wire. Send feeds a socket's backlog, and Recv drains its ready queue.
 * Closing a connected established socket leaves it lingering until FinishClosing finds its data
 * through.
 */
#include "engine/net/stream_sockets.h"

#include <algorithm>
#include <cstring>

#include "platform/random_bytes.h"
#include "platform/tick.h"
#include "platform/winsock_codes.h"

using namespace stream_tuning;

namespace {
constexpr size_t kTagBytes = 8;
} // namespace

QStreamSockets::QStreamSockets(IStreamWire &wireOut) : wire(wireOut)
{
    // Bytes 0 to 7 stay zero until SetIdentity copies the host tag; the four bytes after them are
    // fixed.
    std::memcpy(identity + kTagBytes, "UDP0", 4);
}

void QStreamSockets::SetIdentity(const uint8_t *identity8)
{
    std::memcpy(identity, identity8, kTagBytes);
}

void QStreamSockets::SetEnabled(bool on)
{
    // Only the change from enabled to disabled acts: introducing, connecting, half-open and
    // established sockets close with WSAENETDOWN.
    if (enabled && !on) {
        for (auto &entry : sockets) {
            QUSocket &socket = *entry.second;
            if (socket.state != STREAM_NEW && socket.state != STREAM_BOUND && socket.state != STREAM_LISTENING &&
                socket.state != STREAM_CLOSED)
                MarkClosed(socket, platform::WSAENETDOWN);
        }
    }
    enabled = on;
}

int32_t QStreamSockets::Fail(int32_t code)
{
    lastError = code;
    return -1;
}

QUSocket *QStreamSockets::Find(int32_t handle)
{
    auto found = sockets.find(handle);
    return found == sockets.end() ? nullptr : found->second.get();
}

QUSocket *QStreamSockets::Live(int32_t handle)
{
    QUSocket *socket = Find(handle);
    // Pending and lingering sockets are hidden here, so API calls on their handles fail with
    // WSAENOTSOCK.
    return socket != nullptr && !socket->pending && !socket->closing ? socket : nullptr;
}

QUSocket *QStreamSockets::ByConnectionId(uint32_t id)
{
    auto found = byConnectionId.find(id);
    return found == byConnectionId.end() ? nullptr : found->second;
}

uint32_t QStreamSockets::NewConnectionId()
{
    // Random, so an off-path host cannot guess one to complete a handshake or
    // inject data; unique among the live sockets, never 0.
    uint32_t id = 0;
    while (id == 0 || byConnectionId.count(id) != 0) {
        // Without random bytes, the id comes from the tick and nextHandle; the loop still rejects
        // 0 and ids in use.
        if (!platform::RandomBytes(&id, sizeof id))
            id = platform::TickCount() * 2654435761u + static_cast<uint32_t>(nextHandle);
    }
    return id;
}

uint32_t QStreamSockets::NewAttempt()
{
    // 0 would match any echoed attempt; the tick may well be 0.
    const uint32_t tick = platform::TickCount();
    return tick == 0 ? 1 : tick;
}

void QStreamSockets::Remove(int32_t handle)
{
    auto found = sockets.find(handle);
    if (found == sockets.end())
        return;
    // The index entry goes first, and kept datagrams are released while the socket's buffers still
    // exist.
    byConnectionId.erase(found->second->localConnectionId);
    wire.ReleaseKept();
    sockets.erase(found);
}

void QStreamSockets::MarkClosed(QUSocket &socket, int32_t failure)
{
    // Only the first failure is kept, and none is recorded once the connection is established.
    if (socket.state != STREAM_ESTABLISHED && socket.failure == 0)
        socket.failure = failure;
    // What arrived in order is the caller's still, also what waits past a
    // full queue (it was acknowledged, so nobody sends it again; it is in
    // memory already); the windows are not.
    if (!socket.receiveSlots.empty())
        MoveInOrder(socket, true);
    // FreeBuffers moves sendBase up to nextSendSequence, so SendCount reads 0 afterwards.
    socket.state = STREAM_CLOSED;
    wire.ReleaseKept();
    socket.FreeBuffers();
    wire.Wake(socket.handle);
}

int32_t QStreamSockets::Socket()
{
    auto socket = std::make_unique<QUSocket>();
    socket->handle = nextHandle;
    // After INT32_MAX the next handle is 1, so wrapping never yields 0 or a negative handle.
    nextHandle = nextHandle == INT32_MAX ? 1 : nextHandle + 1;
    socket->localConnectionId = NewConnectionId();
    socket->attempt = NewAttempt();
    byConnectionId[socket->localConnectionId] = socket.get();
    const int32_t handle = socket->handle;
    sockets[handle] = std::move(socket);
    return handle;
}

int32_t QStreamSockets::Bind(int32_t handle, const TSockAddr &address)
{
    QUSocket *socket = Live(handle);
    if (socket == nullptr)
        return Fail(platform::WSAENOTSOCK);
    if (socket->state != STREAM_NEW || address.port == 0)
        return Fail(platform::WSAEINVAL);
    for (const auto &entry : sockets) {
        const QUSocket &other = *entry.second;
        // Only bound or listening sockets hold a port; connections sharing the number do not block
        // it.
        if ((other.state == STREAM_BOUND || other.state == STREAM_LISTENING) && other.servicePort == address.port)
            return Fail(platform::WSAEADDRINUSE);
    }
    socket->state = STREAM_BOUND;
    socket->servicePort = address.port;
    return 0;
}

int32_t QStreamSockets::Listen(int32_t handle, int32_t wanted)
{
    QUSocket *socket = Live(handle);
    if (socket == nullptr)
        return Fail(platform::WSAENOTSOCK);
    if (!enabled)
        return Fail(platform::WSASYSNOTREADY);
    if (socket->state != STREAM_BOUND && socket->state != STREAM_LISTENING)
        return Fail(platform::WSAEINVAL);
    socket->state = STREAM_LISTENING;
    // backlog is one value shared by all listeners. A smaller wanted never lowers it, and it stays
    // between kSmallestBacklog and kLargestBacklog.
    backlog = std::min(kLargestBacklog, std::max({wanted, backlog, kSmallestBacklog}));
    return 0;
}

int32_t QStreamSockets::Accept(int32_t handle, TSockAddr *peer)
{
    QUSocket *listener = Live(handle);
    if (listener == nullptr)
        return Fail(platform::WSAENOTSOCK);
    if (listener->state != STREAM_LISTENING)
        return Fail(platform::WSAEINVAL);
    // The most recently added one: handles only grow (until they wrap).
    for (auto entry = sockets.rbegin(); entry != sockets.rend(); ++entry) {
        QUSocket &socket = *entry->second;
        // Only a pending connection that finished its handshake on the listener's port qualifies;
        // clearing pending makes its handle live.
        if (!socket.pending || socket.state != STREAM_ESTABLISHED || socket.servicePort != listener->servicePort)
            continue;
        socket.pending = false;
        if (peer != nullptr) {
            *peer = TSockAddr();
            peer->ip = socket.remoteIp;
            peer->port = static_cast<uint16_t>(socket.remotePort);
            std::memcpy(peer->padding, socket.remoteIdentity, kTagBytes);
        }
        return socket.handle;
    }
    return Fail(platform::WSAEWOULDBLOCK);
}

int32_t QStreamSockets::Connect(int32_t handle, const TSockAddr &address)
{
    QUSocket *socket = Live(handle);
    if (socket == nullptr)
        return Fail(platform::WSAENOTSOCK);
    if (!enabled || address.ip == 0 || address.ip == 0xFFFFFFFFu || address.port == 0)
        return Fail(platform::WSAENETUNREACH);
    // A socket already connecting or in use fails with WSAEINTR.
    if (socket->state != STREAM_NEW)
        return Fail(platform::WSAEINTR);
    const uint32_t now = platform::TickCount();
    socket->state = STREAM_INTRODUCING;
    socket->lastHeardTick = now;
    socket->lastIntroductionTick = now;
    socket->remoteIp = address.ip;
    socket->remotePort = address.port;
    socket->requestedPort = address.port;
    socket->servicePort = address.port;
    std::memcpy(socket->remoteIdentity, address.padding, kTagBytes);
    std::memcpy(socket->remoteIdentity + kTagBytes, "UDP0", 4);
    // The call never completes here: the caller waits for writability with Ready and reads the
    // outcome from PendingError.
    socket->requestId = wire.QueueIntroduction(address.ip, address.padding);
    return Fail(platform::WSAEWOULDBLOCK);
}

int32_t QStreamSockets::Send(int32_t handle, const uint8_t *data, int32_t length)
{
    QUSocket *socket = Live(handle);
    if (socket == nullptr)
        return Fail(platform::WSAENOTSOCK);
    if (!enabled || data == nullptr || length < 0)
        return Fail(platform::WSAEINVAL);
    if (socket->state == STREAM_INTRODUCING || socket->state == STREAM_CONNECTING)
        return Fail(platform::WSAEWOULDBLOCK);
    if (socket->state != STREAM_ESTABLISHED)
        return Fail(platform::WSAENOTCONN);
    // Only what fits under kSendBacklogBytes is taken, so a send can be partial; with the backlog
    // full, nothing is taken.
    const size_t taken = socket->AppendBacklog(data, static_cast<size_t>(length));
    if (taken == 0) {
        socket->writerBlocked = true;
        return Fail(platform::WSAEWOULDBLOCK);
    }
    FillSendWindow(*socket);
    // A backlog still at its limit means the next Send would take nothing, so the writer waits for
    // room.
    if (socket->BacklogBytes() >= kSendBacklogBytes)
        socket->writerBlocked = true;
    return static_cast<int32_t>(taken);
}

int32_t QStreamSockets::Recv(int32_t handle, uint8_t *buffer, int32_t length)
{
    QUSocket *socket = Live(handle);
    if (socket == nullptr)
        return Fail(platform::WSAENOTSOCK);
    if (buffer == nullptr || length <= 0)
        return Fail(platform::WSAEINVAL);
    // The end mark is reached only after every queued byte was read; the socket then closes, and
    // WSAEINVAL reports the end.
    if (socket->ready.Empty() && socket->endMarkQueued) {
        // The remote side's end mark: nothing follows it.
        socket->endMarkQueued = false;
        MarkClosed(*socket, platform::WSAEINVAL);
        return Fail(platform::WSAEINVAL);
    }
    const auto copied = static_cast<int32_t>(socket->ready.Take(buffer, static_cast<size_t>(length)));
    // A closed socket's queue is not filled again.
    if (socket->state == STREAM_CLOSED && socket->ready.Empty())
        socket->ready.Free();
    if (copied > 0) {
        if (socket->state == STREAM_ESTABLISHED) {
            // nextExpected is saved to see whether MoveInOrder advanced the window. A plain
            // connection acknowledges whenever it did. An extended one acknowledges only when its
            // announced room is under a quarter window and the new edge lies kBurstPackets or more
            // beyond it.
            const uint32_t before = socket->nextExpected;
            MoveInOrder(*socket);
            // The window reopened: tell the sender. An extended sender
            // with room left to use hears of it from the acknowledgements
            // its data earns, without a datagram (and a wake-up) per read.
            if (socket->extended ? socket->EdgeTight() &&
                                       static_cast<int32_t>(ReceiveEdge(*socket) - socket->announcedEdge) >=
                                           kBurstPackets
                                 : socket->nextExpected != before)
                socket->ackDue = true;
        }
        return copied;
    }
    // Nothing copied: would-block while established, not-connected once closed or never opened.
    if (socket->state == STREAM_ESTABLISHED)
        return Fail(platform::WSAEWOULDBLOCK);
    return Fail(platform::WSAENOTCONN);
}

int32_t QStreamSockets::Ready(int32_t handle, TWaitFor what)
{
    QUSocket *socket = Live(handle);
    if (socket == nullptr)
        return Fail(platform::WSAENOTSOCK);
    // A closed socket is ready both ways, so a waiter wakes and its next call reports the end.
    if (socket->state == STREAM_CLOSED)
        return 1;
    if (what == TWaitFor::Read) {
        if (socket->state == STREAM_LISTENING) {
            for (const auto &entry : sockets) {
                const QUSocket &other = *entry.second;
                if (other.pending && other.state == STREAM_ESTABLISHED && other.servicePort == socket->servicePort)
                    return 1;
            }
            return 0;
        }
        return socket->state == STREAM_ESTABLISHED && !socket->NothingToRead() ? 1 : 0;
    }
    if (socket->state != STREAM_ESTABLISHED)
        return 0;
    // Writable while the backlog has room; otherwise writerBlocked asks for a wake-up once room is
    // made.
    if (socket->BacklogBytes() < kSendBacklogBytes)
        return 1;
    socket->writerBlocked = true;
    return 0;
}

int32_t QStreamSockets::GetSockName(int32_t handle, TSockAddr *local)
{
    QUSocket *socket = Live(handle);
    if (socket == nullptr || local == nullptr)
        return Fail(socket == nullptr ? platform::WSAENOTSOCK : platform::WSAEINVAL);
    if (socket->state != STREAM_ESTABLISHED)
        return Fail(platform::WSAENOTCONN);
    *local = TSockAddr();
    local->ip = localAddress;
    local->port = static_cast<uint16_t>(socket->servicePort);
    std::memcpy(local->padding, identity, kTagBytes);
    return 0;
}

int32_t QStreamSockets::PendingError(int32_t handle)
{
    QUSocket *socket = Live(handle);
    if (socket == nullptr)
        return Fail(platform::WSAENOTSOCK);
    // Only a socket that closed without ever connecting reports an error; with none recorded, it
    // counts as a time-out.
    if (socket->state != STREAM_CLOSED || socket->connected)
        return 0;
    return socket->failure != 0 ? socket->failure : platform::WSAETIMEDOUT;
}

int32_t QStreamSockets::Close(int32_t handle)
{
    QUSocket *socket = Live(handle);
    if (socket == nullptr)
        return Fail(platform::WSAENOTSOCK);
    // Pending connections on the port of a closing bound or listening socket go too, since no
    // Accept can reach them any more.
    if (socket->state == STREAM_BOUND || socket->state == STREAM_LISTENING) {
        std::vector<int32_t> dropped;
        for (const auto &entry : sockets) {
            if (entry.second->pending && entry.second->servicePort == socket->servicePort)
                dropped.push_back(entry.first);
        }
        for (int32_t each : dropped)
            Remove(each);
    } else if (socket->connected && socket->state == STREAM_ESTABLISHED) {
        // Closing at once would lose what the other side has not yet
        // acknowledged: the socket stays until it has.
        socket->closing = true;
        // FinishClosing removes the socket at once if nothing is outstanding.
        FinishClosing(*socket);
        return 0;
    }
    Remove(handle);
    return 0;
}

bool QStreamSockets::FinishClosing(QUSocket &socket)
{
    if (!socket.closing)
        return false;
    if (socket.state == STREAM_ESTABLISHED) {
        // The socket lingers while its window or backlog holds data, and this must be called again
        // later.
        if (socket.SendCount() > 0 || socket.BacklogBytes() > 0)
            return false;
        // Two close packets go out and none is re-sent, since the socket is removed right after.
        SendClose(socket);
        SendClose(socket);
    }
    // A closing socket no longer established is removed without a close.
    Remove(socket.handle);
    return true;
}

size_t QStreamSockets::ClosingCount() const
{
    return static_cast<size_t>(std::count_if(sockets.begin(), sockets.end(),
                                             [](const auto &entry) {
                                                 return entry.second->closing && entry.second->state == STREAM_ESTABLISHED;
                                             }));
}

void QStreamSockets::Reset()
{
    // Every socket is dropped without a close being sent.
    wire.ReleaseKept();
    sockets.clear();
    byConnectionId.clear();
}
