// Connection set-up and tear-down of the stream sockets, the packet
// dispatch and the three-second connection timers.
#include <cstring>

#include "engine/net/stream_sockets.h"
#include "platform/tick.h"
#include "platform/winsock_codes.h"

namespace {
// Runs connection set-up, closing and packet dispatch for stream sockets. A requester sends
// CONNECT. A listener answers with either a cookie ACCEPT, which keeps no state when the extension
// and cookie-echo marks are present, or a half-open socket and its accepts. The requester
// establishes on ACCEPT and sends two ACCEPT_ACKs. These either establish the half-open socket or,
// carrying the cookie, make the listener rebuild the connect and create the socket then.
// HandleDatagram routes CONNECT and ACCEPT by their content and every other type by connection id.
// ConnectionTimers repeats connects and introductions, sends keep-alives and ends silent sockets.
constexpr size_t kTagBytes = 8;

bool SameIdentity(const uint8_t *a, const uint8_t *b)
{
    return std::memcmp(a, b, kStreamIdentityBytes) == 0;
}

// Gathers what a cookie binds to: address, requester id, tag, service port, requested port and
// attempt. OnConnect builds it from a connect and OnCookieAcceptAck from a rebuilt one, so both
// must read the same offsets.
TStreamConnectEcho EchoOfConnect(const TStreamPacket &connect, uint32_t ip, int32_t port)
{
    TStreamConnectEcho echo;
    echo.ip = ip;
    echo.port = port;
    echo.requesterConnectionId = connect.connectionId;
    std::memcpy(echo.requesterTag, connect.fields + 4, kTagBytes);
    echo.servicePort = connect.Field(48);
    echo.requestedPort = connect.Field(32);
    echo.attempt = connect.Field(60);
    return echo;
}

// The connect an extended accept acknowledgement names again, as the
// listener would have kept it.
TStreamPacket ConnectOfAcknowledgement(const TStreamPacket &ack)
{
    // Maps the offsets SendAcceptAck writes back to connect offsets. 36 becomes the connection id,
    // 8..15 the tag at 4, 56 field 32, and 32 field 60, while 48 and 52 stay in place.
    TStreamPacket connect;
    connect.connectionId = ack.Field(36);
    connect.sequence = ack.sequence;
    connect.type = STREAM_CONNECT;
    connect.SetField(32, ack.Field(56));
    std::memcpy(connect.fields + 4, ack.fields + 8, kTagBytes);
    std::memcpy(connect.fields + 4 + kTagBytes, "UDP0", 4);
    connect.SetField(48, ack.Field(48));
    connect.SetField(52, ack.Field(52));
    connect.SetField(60, ack.Field(32));
    return connect;
}
} // namespace

using namespace stream_tuning;

// A control echo reuses the last control sequence heard instead of advancing packetCounter, so the
// peer can match the reply to the packet it answers.
TStreamPacket QStreamSockets::Header(QUSocket &socket, uint32_t type, bool controlEcho)
{
    TStreamPacket packet;
    packet.connectionId = socket.remoteConnectionId;
    packet.sequence = controlEcho ? socket.lastControlSequence : ++socket.packetCounter;
    packet.type = type;
    std::memcpy(packet.identity, socket.remoteIdentity, kStreamIdentityBytes);
    return packet;
}

void QStreamSockets::Transmit(QUSocket &socket, const std::vector<uint8_t> &datagram)
{
    wire.SendDatagram(datagram.data(), datagram.size(), socket.remoteIp, socket.remotePort);
}

void QStreamSockets::TransmitSlot(QUSocket &socket, const TStreamSendSlot &slot)
{
    wire.SendKeptDatagram(slot.datagram.data(), slot.datagram.size(), socket.remoteIp, socket.remotePort);
}

// The connect names our local id, since no remote id is known yet, and puts the attempt at 60 so
// the listener can tell a repeat from a new try.
void QStreamSockets::SendConnect(QUSocket &socket)
{
    TStreamPacket packet = Header(socket, STREAM_CONNECT, false);
    packet.connectionId = socket.localConnectionId;
    packet.SetField(32, socket.requestedPort);
    std::memcpy(packet.fields + 4, identity, kStreamIdentityBytes);
    packet.SetField(48, static_cast<uint32_t>(socket.servicePort));
    if (extensionOffered) {
        packet.SetField(52, kExtensionMark);
        packet.SetField(56, kCookieEchoMark);
    }
    packet.SetField(60, socket.attempt);
    Transmit(socket, EncodeStreamPacket(packet));
}

// Field 60 echoes the requester's id, which OnAccept looks the socket up by, and 56 its attempt.
void QStreamSockets::SendAccept(QUSocket &socket)
{
    TStreamPacket packet = Header(socket, STREAM_ACCEPT, false);
    packet.connectionId = socket.localConnectionId;
    packet.SetField(32, socket.requestedPort);
    std::memcpy(packet.fields + 4, socket.remoteIdentity, kStreamIdentityBytes);
    packet.SetField(48, static_cast<uint32_t>(socket.servicePort));
    if (socket.extended)
        packet.SetField(52, kExtensionMark);
    packet.SetField(56, socket.attempt);
    packet.SetField(60, socket.remoteConnectionId);
    Transmit(socket, EncodeStreamPacket(packet));
}

void QStreamSockets::SendAcceptAck(QUSocket &socket)
{
    // After a cookie accept, lastControlSequence is the connect's sequence, which
    // OnCookieAcceptAck then takes as its packetCounter.
    TStreamPacket packet = Header(socket, STREAM_ACCEPT_ACK, true);
    packet.SetField(32, socket.attempt);
    // An extended listener kept nothing of our connect: we name it again,
    // and its cookie (our remote connection id) vouches for it.
    if (socket.extended) {
        packet.SetField(36, socket.localConnectionId);
        std::memcpy(packet.fields + 8, identity, kTagBytes);
        packet.SetField(48, static_cast<uint32_t>(socket.servicePort));
        packet.SetField(52, kExtensionMark);
        packet.SetField(56, socket.requestedPort);
    }
    Transmit(socket, EncodeStreamPacket(packet));
}

// Answers a connect without creating a socket, with the cookie as connection id. The layout is
// that of SendAccept, so OnAccept treats both alike.
void QStreamSockets::SendCookieAccept(const TStreamPacket &connect, uint32_t ip, int32_t port, uint32_t cookie)
{
    TStreamPacket packet;
    packet.connectionId = cookie;
    // The connect's own sequence: a repeated connect brings a newer accept.
    packet.sequence = connect.sequence;
    packet.type = STREAM_ACCEPT;
    std::memcpy(packet.identity, connect.fields + 4, kStreamIdentityBytes);
    packet.SetField(32, connect.Field(32));
    std::memcpy(packet.fields + 4, connect.fields + 4, kStreamIdentityBytes);
    packet.SetField(48, connect.Field(48));
    packet.SetField(52, kExtensionMark);
    packet.SetField(56, connect.Field(60));
    packet.SetField(60, connect.connectionId);
    const auto datagram = EncodeStreamPacket(packet);
    wire.SendDatagram(datagram.data(), datagram.size(), ip, port);
}

void QStreamSockets::SendClose(QUSocket &socket)
{
    // Field 36 names the sender; OnClose accepts that id or 0.
    TStreamPacket packet = Header(socket, STREAM_CLOSE, true);
    packet.SetField(32, static_cast<uint32_t>(socket.servicePort));
    packet.SetField(36, socket.localConnectionId);
    packet.SetField(40, socket.attempt);
    Transmit(socket, EncodeStreamPacket(packet));
}

void QStreamSockets::SendKeepAlive(QUSocket &socket)
{
    TStreamPacket packet = Header(socket, STREAM_KEEP_ALIVE, false);
    packet.SetField(32, static_cast<uint32_t>(socket.servicePort));
    Transmit(socket, EncodeStreamPacket(packet));
}

// A copy of the connect keeps its requester id, service port and attempt, which HandleDatagram and
// OnRefuse match on the requester's side.
void QStreamSockets::SendRefuse(const TStreamPacket &connect, uint32_t ip, int32_t port)
{
    TStreamPacket packet = connect;
    packet.type = STREAM_REFUSE;
    std::memcpy(packet.identity, connect.fields + 4, kStreamIdentityBytes);
    const auto datagram = EncodeStreamPacket(packet);
    wire.SendDatagram(datagram.data(), datagram.size(), ip, port);
}

void QStreamSockets::HandleDatagram(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port)
{
    TStreamPacket packet;
    // A data payload is summed by OnData, as it copies it.
    if (!enabled || !ParseStreamPacket(bytes, length, packet, false))
        return;
    // Only the first kTagBytes of the identity must be ours.
    if (std::memcmp(packet.identity, identity, kTagBytes) != 0)
        return;
    // CONNECT and ACCEPT are handled before the id lookup: their connection id is the sender's
    // own, not ours.
    if (packet.type == STREAM_CONNECT) {
        OnConnect(packet, ip, port);
        return;
    }
    if (packet.type == STREAM_ACCEPT) {
        OnAccept(packet, ip, port);
        return;
    }
    QUSocket *socket = ByConnectionId(packet.connectionId);
    // An ACCEPT_ACK for an unknown id may carry a cookie we issued.
    if (socket == nullptr && packet.type == STREAM_ACCEPT_ACK) {
        OnCookieAcceptAck(packet, ip, port);
        return;
    }
    if (socket == nullptr || socket->state == STREAM_CLOSED)
        return;
    switch (packet.type) {
    case STREAM_ACCEPT_ACK:
        OnAcceptAck(*socket, packet, ip, port);
        break;
    case STREAM_REFUSE:
        OnRefuse(*socket, packet, ip, port);
        break;
    case STREAM_CLOSE:
        OnClose(*socket, packet, ip);
        break;
    case STREAM_DATA:
        OnData(*socket, packet, ip, port);
        break;
    case STREAM_ACK:
        OnAck(*socket, packet, ip);
        break;
    case STREAM_SINGLE_ACK:
        OnSingleAck(*socket, packet, ip);
        break;
    case STREAM_KEEP_ALIVE:
        if (socket->state == STREAM_ESTABLISHED && ip == socket->remoteIp &&
            packet.Field(32) == static_cast<uint32_t>(socket->servicePort)) {
            // The port follows the peer, but only a keep-alive from the same address and service
            // port is taken.
            socket->remotePort = port;
            socket->lastHeardTick = platform::TickCount();
            socket->heardSinceAccept = true;
        }
        break;
    default:
        break;
    }
}

// Finds a live incoming socket for the same address, requester id, service port and identity, so a
// repeated connect is recognised.
QUSocket *QStreamSockets::MatchingIncoming(const TStreamPacket &packet, uint32_t ip, int32_t port)
{
    for (auto &entry : sockets) {
        QUSocket &socket = *entry.second;
        if (socket.incoming && socket.state != STREAM_CLOSED && socket.remoteIp == ip && socket.remotePort == port &&
            socket.remoteConnectionId == packet.connectionId &&
            socket.servicePort == static_cast<int32_t>(packet.Field(48)) &&
            SameIdentity(socket.remoteIdentity, packet.fields + 4))
            return &socket;
    }
    return nullptr;
}

int32_t QStreamSockets::HalfOpenFrom(uint32_t ip) const
{
    int32_t count = 0;
    for (const auto &entry : sockets) {
        if (entry.second->state == STREAM_HALF_OPEN && entry.second->remoteIp == ip)
            ++count;
    }
    return count;
}

// A known socket with the same attempt only repeats an accept. A newer attempt replaces the old
// socket, and an older one is ignored. A new connect takes the cookie path if it can, and
// otherwise the stateful one.
void QStreamSockets::OnConnect(const TStreamPacket &packet, uint32_t ip, int32_t port)
{
    wire.DropPunches(ip, port);
    const uint32_t attempt = packet.Field(60);
    if (QUSocket *known = MatchingIncoming(packet, ip, port)) {
        if (attempt == known->attempt) {
            // A half-open socket answers each repeated connect with one
            // accept: the requester's address has proved nothing yet, so a
            // forged connect earns one datagram and never a stream of them.
            if (known->state == STREAM_HALF_OPEN) {
                SendAccept(*known);
            } else if (known->state == STREAM_ESTABLISHED &&
                       SequenceAfter(packet.sequence, known->lastControlSequence)) {
                known->lastControlSequence = packet.sequence;
                SendAccept(*known);
            }
            return;
        }
        if (!IsNewerAttempt(attempt, known->attempt))
            return;
        // A socket not yet taken from the backlog is removed; one already handed out is closed
        // with a reset.
        if (known->pending)
            Remove(known->handle);
        else
            MarkClosed(*known, platform::WSAECONNRESET);
    }
    if (extensionOffered && packet.Field(52) == kExtensionMark && packet.Field(56) == kCookieEchoMark &&
        Listening(static_cast<int32_t>(packet.Field(48)))) {
        const uint32_t cookie = cookies.Make(EchoOfConnect(packet, ip, port), platform::TickCount());
        // A live socket has that id already (about one in 2^32): this
        // connect takes the stateful way.
        if (ByConnectionId(cookie) == nullptr) {
            SendCookieAccept(packet, ip, port, cookie);
            return;
        }
    }
    // AcceptIncoming returns true for a source at its half-open limit. Such a connect, and any
    // connect while the source is at its limit, gets no refuse.
    if (!AcceptIncoming(packet, ip, port) && HalfOpenFrom(ip) < kHalfOpenPerSource)
        SendRefuse(packet, ip, port);
}

bool QStreamSockets::Listening(int32_t servicePort) const
{
    for (const auto &entry : sockets) {
        if (entry.second->state == STREAM_LISTENING && entry.second->servicePort == servicePort)
            return true;
    }
    return false;
}

// Counts every pending socket, half-open or established, against backlog.
bool QStreamSockets::BacklogRoom()
{
    int32_t waiting = 0;
    for (const auto &entry : sockets)
        waiting += entry.second->pending ? 1 : 0;
    // A full backlog makes room by dropping its oldest unproved connection:
    // forged connects from many addresses must not lock real requesters out.
    return waiting < backlog || DropOldestHalfOpen();
}

// Creates the listener's socket only after a valid cookie comes back from the same address. The
// extension must be on, the service listening, the cookie must check, no matching socket may exist
// and the backlog must have room.
void QStreamSockets::OnCookieAcceptAck(const TStreamPacket &packet, uint32_t ip, int32_t port)
{
    if (!extensionOffered || packet.Field(52) != kExtensionMark)
        return;
    const TStreamPacket connect = ConnectOfAcknowledgement(packet);
    if (!Listening(static_cast<int32_t>(connect.Field(48))) ||
        !cookies.Check(packet.connectionId, EchoOfConnect(connect, ip, port), platform::TickCount()) ||
        MatchingIncoming(connect, ip, port) != nullptr || !BacklogRoom())
        return;
    // The requester proved it receives at its address: now it gets a socket,
    // known by the cookie it echoed.
    QUSocket &socket = AddIncoming(connect, ip, port);
    // The requester addresses us by the cookie, so the socket is re-keyed from its fresh id to it.
    byConnectionId.erase(socket.localConnectionId);
    socket.localConnectionId = packet.connectionId;
    byConnectionId[socket.localConnectionId] = &socket;
    // Further packets from Header then follow the accept's sequence.
    socket.packetCounter = connect.sequence;
    Establish(socket);
}

// Returns false only when the service is not listening or the backlog has no room; OnConnect then
// refuses.
bool QStreamSockets::AcceptIncoming(const TStreamPacket &packet, uint32_t ip, int32_t port)
{
    if (!Listening(static_cast<int32_t>(packet.Field(48))) || !BacklogRoom())
        return false;
    // A flood of spoofed connects from one address must not fill the
    // backlog for everyone; the few it gets cost only their two accepts.
    if (HalfOpenFrom(ip) >= kHalfOpenPerSource)
        return true;
    QUSocket &socket = AddIncoming(packet, ip, port);
    socket.state = STREAM_HALF_OPEN;
    socket.lastHeardTick = platform::TickCount();
    // kAcceptsPerConnect copies go out at once.
    for (int i = 0; i < kAcceptsPerConnect; ++i)
        SendAccept(socket);
    return true;
}

// Makes a pending incoming socket from a connect's fields; the caller sets its state.
QUSocket &QStreamSockets::AddIncoming(const TStreamPacket &packet, uint32_t ip, int32_t port)
{
    QUSocket &socket = *Find(Socket());
    socket.incoming = true;
    socket.pending = true;
    socket.remoteIp = ip;
    socket.remotePort = port;
    socket.remoteConnectionId = packet.connectionId;
    socket.lastControlSequence = packet.sequence;
    socket.heardControl = true;
    socket.attempt = packet.Field(60);
    socket.requestedPort = packet.Field(32);
    socket.servicePort = static_cast<int32_t>(packet.Field(48));
    socket.extended = extensionOffered && packet.Field(52) == kExtensionMark;
    std::memcpy(socket.remoteIdentity, packet.fields + 4, kStreamIdentityBytes);
    return socket;
}

bool QStreamSockets::DropOldestHalfOpen()
{
    QUSocket *oldest = nullptr;
    for (auto &entry : sockets) {
        QUSocket &socket = *entry.second;
        // The signed difference orders ticks across wrap.
        if (socket.pending && socket.state == STREAM_HALF_OPEN &&
            (oldest == nullptr || static_cast<int32_t>(socket.lastHeardTick - oldest->lastHeardTick) < 0))
            oldest = &socket;
    }
    if (oldest == nullptr)
        return false;
    Remove(oldest->handle);
    return true;
}

// All ticks restart at now, so the silence, acknowledgement and user time-outs count from
// establishment.
void QStreamSockets::Establish(QUSocket &socket)
{
    const uint32_t now = platform::TickCount();
    socket.state = STREAM_ESTABLISHED;
    socket.connected = true;
    wire.ReleaseKept(); // the slots are made anew
    socket.SizeWindows();
    socket.lastHeardTick = now;
    socket.lastAckTick = now;
    socket.lastProgressTick = now;
    socket.statisticsStartTick = now;
    wire.Wake(socket.handle);
}

// Establishes a requester on the listener's ACCEPT, or re-acknowledges when already established.
// The accept must name the socket at field 60 and match address, service port, identity and
// attempt. Once a control packet was heard it must be newer, and once a remote id is known it must
// be the same.
void QStreamSockets::OnAccept(const TStreamPacket &packet, uint32_t ip, int32_t port)
{
    QUSocket *socket = ByConnectionId(packet.Field(60));
    if (socket == nullptr || socket->incoming ||
        (socket->state != STREAM_CONNECTING && socket->state != STREAM_ESTABLISHED))
        return;
    if (socket->servicePort != static_cast<int32_t>(packet.Field(48)) || socket->remoteIp != ip ||
        socket->remotePort != port)
        return;
    if (socket->heardControl && !SequenceAfter(packet.sequence, socket->lastControlSequence))
        return;
    if (socket->remoteConnectionId != 0 && socket->remoteConnectionId != packet.connectionId)
        return;
    // Our own attempt echoed exactly: ours is never 0, so 0 matches nothing.
    if (!SameIdentity(packet.fields + 4, identity) || packet.Field(56) != socket->attempt)
        return;
    socket->remotePort = port;
    socket->remoteConnectionId = packet.connectionId;
    socket->lastControlSequence = packet.sequence;
    socket->heardControl = true;
    // The extension is fixed at first establishment only; a later accept only refreshes and
    // re-acknowledges.
    if (socket->state != STREAM_ESTABLISHED) {
        socket->extended = extensionOffered && packet.Field(52) == kExtensionMark;
        Establish(*socket);
    }
    socket->lastHeardTick = platform::TickCount();
    // Two acknowledgements, because the listener's socket waits on one of them.
    SendAcceptAck(*socket);
    SendAcceptAck(*socket);
}

void QStreamSockets::OnAcceptAck(QUSocket &socket, const TStreamPacket &packet, uint32_t ip, int32_t port)
{
    // Only the address is checked, so the port may change and is taken from this packet.
    if (socket.state != STREAM_HALF_OPEN || !socket.incoming || socket.remoteIp != ip ||
        packet.Field(32) != socket.attempt)
        return;
    socket.remotePort = port;
    Establish(socket);
}

void QStreamSockets::OnRefuse(QUSocket &socket, const TStreamPacket &packet, uint32_t ip, int32_t port)
{
    // Refuses are taken only while connecting and only if address, service port and attempt all
    // match.
    if (socket.state != STREAM_CONNECTING || socket.remoteIp != ip || socket.remotePort != port ||
        static_cast<int32_t>(packet.Field(48)) != socket.servicePort || packet.Field(60) != socket.attempt)
        return;
    MarkClosed(socket, platform::WSAECONNREFUSED);
}

void QStreamSockets::OnClose(QUSocket &socket, const TStreamPacket &packet, uint32_t ip)
{
    const uint32_t sender = packet.Field(36);
    if (ip != socket.remoteIp || static_cast<int32_t>(packet.Field(32)) != socket.servicePort ||
        packet.Field(40) != socket.attempt || (sender != 0 && sender != socket.remoteConnectionId))
        return;
    // A socket still in the backlog is removed rather than marked closed.
    if (socket.pending) {
        Remove(socket.handle);
        return;
    }
    MarkClosed(socket, platform::WSAECONNRESET);
}

// Moves introducing sockets whose identity starts with tag to connecting at the introduced
// address. A newTag replaces the tag, and requestId -1 marks no request as outstanding.
void QStreamSockets::Introduced(const uint8_t *tag, uint32_t ip, int32_t port, const uint8_t *newTag)
{
    for (auto &entry : sockets) {
        QUSocket &socket = *entry.second;
        if (socket.state != STREAM_INTRODUCING || std::memcmp(socket.remoteIdentity, tag, kTagBytes) != 0)
            continue;
        if (newTag != nullptr)
            std::memcpy(socket.remoteIdentity, newTag, kTagBytes);
        socket.remoteIp = ip;
        socket.remotePort = port;
        socket.requestId = -1;
        socket.state = STREAM_CONNECTING;
        SendConnect(socket);
    }
}

void QStreamSockets::IntroductionUnanswered(int32_t requestId)
{
    for (auto &entry : sockets) {
        QUSocket &socket = *entry.second;
        if (socket.state == STREAM_INTRODUCING && socket.requestId == requestId)
            MarkClosed(socket, platform::WSAETIMEDOUT);
    }
}

void QStreamSockets::Punched(uint32_t ip, int32_t port, int32_t punchPort, const uint8_t *senderIdentity)
{
    for (auto &entry : sockets) {
        QUSocket &socket = *entry.second;
        if ((socket.state != STREAM_INTRODUCING && socket.state != STREAM_CONNECTING) || socket.remoteIp != ip)
            continue;
        // Two zero bytes, the address as it lies in memory, then punchPort high byte first: a
        // punch port of 0x1F90 gives 0x1F, 0x90.
        uint8_t addressForm[kTagBytes] = {0, 0};
        std::memcpy(addressForm + 2, &ip, 4);
        addressForm[6] = static_cast<uint8_t>(punchPort >> 8);
        addressForm[7] = static_cast<uint8_t>(punchPort);
        // An identity still in this address form is replaced by the sender's real one.
        if (std::memcmp(socket.remoteIdentity, addressForm, kTagBytes) == 0)
            std::memcpy(socket.remoteIdentity, senderIdentity, kTagBytes);
        if (std::memcmp(socket.remoteIdentity, senderIdentity, kTagBytes) == 0) {
            socket.remotePort = port;
            socket.state = STREAM_CONNECTING;
            socket.requestId = -1;
            SendConnect(socket);
        }
    }
}

void QStreamSockets::ConnectionTimers()
{
    const uint32_t now = platform::TickCount();
    // Handles are removed after the loop, so sockets is never changed while it is walked.
    std::vector<int32_t> expired;
    for (auto &entry : sockets) {
        QUSocket &socket = *entry.second;
        const uint32_t silent = now - socket.lastHeardTick;
        if (socket.closing && socket.state == STREAM_CLOSED) {
            expired.push_back(socket.handle); // it failed before its data was through
            continue;
        }
        switch (socket.state) {
        case STREAM_INTRODUCING:
        case STREAM_CONNECTING:
            // A connecting socket repeats its connect on each pass until silence passes timeoutMs.
            // An introducing one repeats its introduction every kIntroductionRepeatMs.
            if (silent > timeoutMs) {
                MarkClosed(socket, platform::WSAETIMEDOUT);
            } else if (socket.state == STREAM_CONNECTING) {
                SendConnect(socket);
            } else if (now - socket.lastIntroductionTick > kIntroductionRepeatMs) {
                socket.lastIntroductionTick = now;
                socket.requestId = wire.QueueIntroduction(socket.remoteIp, socket.remoteIdentity);
            }
            break;
        case STREAM_HALF_OPEN:
            // A half-open socket that falls silent is dropped without a reset.
            if (silent > timeoutMs)
                expired.push_back(socket.handle);
            break;
        case STREAM_ESTABLISHED:
            // A keep-alive goes out once silence passes half of timeoutMs; a pending socket that
            // times out is also removed.
            if (silent > timeoutMs) {
                MarkClosed(socket, platform::WSAETIMEDOUT);
                if (socket.pending)
                    expired.push_back(socket.handle);
            } else if (silent > timeoutMs / 2) {
                SendKeepAlive(socket);
            }
            // Both acknowledgements of a cookie accept may have been lost:
            // the listener has no socket for us until one arrives.
            if (socket.state == STREAM_ESTABLISHED && socket.extended && !socket.incoming && !socket.heardSinceAccept)
                SendAcceptAck(socket);
            break;
        default:
            break;
        }
    }
    for (int32_t handle : expired)
        Remove(handle);
}
