// Data transfer of the stream sockets: the send window with its
// re-sends, the receive window, and acknowledgements with a slot bitmap.
#include <algorithm>
#include <cstring>

#include "engine/net/stream_sockets.h"
#include "platform/tick.h"
#include "platform/winsock_codes.h"

using namespace stream_tuning;

namespace {
constexpr int kBitmapOffset = 8; // header offset 40 within the fields
} // namespace

void QStreamSockets::FillSendWindow(QUSocket &socket)
{
    if (socket.state != STREAM_ESTABLISHED)
        return;
    if (socket.extended) {
        SendExtended(socket, kBurstPackets);
        return;
    }
    const int32_t limit = socket.SendLimit();
    // New data always takes the sequence after the last one sent: a slot the
    // bitmap freed in the middle is only reused once the base passes it.
    while (socket.SendCount() < socket.window && socket.BacklogBytes() > 0) {
        TStreamPacket packet = Header(socket, STREAM_DATA, false);
        StoreNextData(socket, packet, static_cast<size_t>(socket.PayloadSize()));
    }
    // Packets within the send limit go at once, also those that waited
    // beyond it while the base was further back.
    for (uint32_t sequence = socket.sendBase;
         sequence != socket.nextSendSequence && static_cast<int32_t>(sequence - socket.sendBase) < limit; ++sequence) {
        const TStreamSendSlot &slot = socket.SendSlot(sequence);
        if (slot.used && !slot.sent && !slot.acknowledged)
            SendSlot(socket, sequence, false);
    }
    WakeBlockedWriter(socket);
}

TStreamSendSlot &QStreamSockets::StoreNextData(QUSocket &socket, TStreamPacket &packet, size_t most)
{
    const uint32_t sequence = socket.nextSendSequence++;
    packet.SetField(36, sequence);
    TStreamSendSlot &slot = socket.SendSlot(sequence);
    // The slot's buffer from an earlier packet is reused: no allocation and
    // no copy but the one from the backlog, which also sums the payload.
    // Sized for a full payload at once, it never moves: the wire may still
    // point at it (a forged acknowledgement can free a slot before its
    // datagram left).
    std::vector<uint8_t> datagram = std::move(slot.datagram);
    slot = TStreamSendSlot();
    const size_t size = std::min({most, static_cast<size_t>(kFullPayload), socket.BacklogBytes()});
    datagram.reserve(kStreamHeaderBytes + static_cast<size_t>(kFullPayload));
    datagram.resize(kStreamHeaderBytes + size);
    uint32_t checksum = StartStreamPacket(packet, datagram);
    socket.TakeBacklog(datagram.data() + kStreamHeaderBytes, size, checksum);
    FinishStreamPacket(datagram, checksum);
    slot.datagram = std::move(datagram);
    slot.payloadLength = static_cast<int32_t>(size);
    slot.used = true;
    socket.sendBuffersHeld = true;
    return slot;
}

void QStreamSockets::ReleaseIdleSendBuffers(QUSocket &socket)
{
    if (!socket.sendBuffersHeld || socket.SendCount() != 0)
        return;
    wire.ReleaseKept();
    for (TStreamSendSlot &slot : socket.sendSlots)
        std::vector<uint8_t>().swap(slot.datagram);
    socket.sendBuffersHeld = false;
}

void QStreamSockets::ReleaseIdleReceiveBuffers(QUSocket &socket, uint32_t now)
{
    if (!socket.receiveBuffersHeld || now - socket.lastWindowStoreTick < kIdleReceiveBuffersMs)
        return;
    socket.receiveBuffersHeld = false;
    for (TStreamReceiveSlot &slot : socket.receiveSlots) {
        if (slot.filled)
            socket.receiveBuffersHeld = true;
        else
            std::vector<uint8_t>().swap(slot.payload);
    }
}

void QStreamSockets::WakeBlockedWriter(QUSocket &socket)
{
    if (socket.writerBlocked && socket.BacklogBytes() < kSendBacklogBytes) {
        socket.writerBlocked = false;
        wire.Wake(socket.handle);
    }
}

void QStreamSockets::SendSlot(QUSocket &socket, uint32_t sequence, bool resend)
{
    TStreamSendSlot &slot = socket.SendSlot(sequence);
    TransmitSlot(socket, slot);
    slot.sent = true;
    slot.sentTick = platform::TickCount();
    ++socket.packetsSent;
    if (resend) {
        ++socket.retransmissions;
        ++slot.retries;
    }
}

void QStreamSockets::FreeSent(QUSocket &socket, uint32_t sequence)
{
    TStreamSendSlot &slot = socket.SendSlot(sequence);
    if (!slot.used || slot.acknowledged)
        return;
    slot.acknowledged = true;
    socket.bytesAcknowledged += static_cast<uint64_t>(slot.payloadLength);
    if (slot.inFlight)
        --socket.inFlight;
    if (slot.lost)
        --socket.lostCount;
    slot.inFlight = false;
    slot.lost = false;
}

void QStreamSockets::DropAcknowledged(QUSocket &socket)
{
    while (socket.sendBase != socket.nextSendSequence && socket.SendSlot(socket.sendBase).acknowledged) {
        TStreamSendSlot &slot = socket.SendSlot(socket.sendBase);
        std::vector<uint8_t> buffer = std::move(slot.datagram);
        slot = TStreamSendSlot();
        slot.datagram = std::move(buffer);
        ++socket.sendBase;
    }
}

void QStreamSockets::QueueInOrder(QUSocket &socket, const uint8_t *payload, size_t length, size_t limit)
{
    // Nothing after the end mark reaches the caller.
    if (length == 0)
        socket.endMarkQueued = true;
    else if (!socket.endMarkQueued)
        socket.ready.Append(payload, length, limit);
    ++socket.nextExpected;
}

void QStreamSockets::MoveInOrder(QUSocket &socket, bool beyondCapacity)
{
    // At the end, what waits in the window moves whatever its size (it is
    // in memory already).
    size_t limit = socket.ReadyLimit();
    if (beyondCapacity) {
        limit = socket.ReadyBytes();
        for (const TStreamReceiveSlot &slot : socket.receiveSlots)
            limit += slot.payload.size();
    }
    while (beyondCapacity || socket.ReadyBytes() < socket.ReadyRingBytes()) {
        TStreamReceiveSlot &slot = socket.ReceiveSlot(socket.nextExpected);
        if (!slot.filled)
            break;
        QueueInOrder(socket, slot.payload.data(), slot.payload.size(), limit);
        slot.filled = false;
        // Kept for the next packet, unless a peer made it larger than ours.
        if (slot.payload.capacity() > static_cast<size_t>(kFullPayload))
            std::vector<uint8_t>().swap(slot.payload);
    }
}

// Traffic on a half-open socket that names our connection id proves the
// requester got our accept, whose acknowledgement was lost.
static bool HeardFromRequester(QUSocket &socket, uint32_t ip, int32_t port)
{
    return socket.state == STREAM_HALF_OPEN && socket.incoming && socket.remoteIp == ip && socket.remotePort == port;
}

bool QStreamSockets::GoesStraightToQueue(const QUSocket &socket, const TStreamPacket &packet, uint32_t ip,
                                         int32_t port) const
{
    const uint32_t sequence = packet.Field(36);
    return socket.state == STREAM_ESTABLISHED && ip == socket.remoteIp && port == socket.remotePort &&
           socket.ReceiveOffset(sequence) == 0 && packet.payloadLength > 0 && !socket.endMarkQueued &&
           !socket.receiveSlots.empty() && !socket.receiveSlots[sequence % socket.receiveSlots.size()].filled &&
           socket.ReadyBytes() < socket.ReadyRingBytes() &&
           !(socket.extended &&
             (!SequenceAfter(socket.promisedEdge, sequence) || packet.payloadLength > kFullPayload));
}

bool QStreamSockets::QueueSummed(QUSocket &socket, const TStreamPacket &packet)
{
    const auto length = static_cast<size_t>(packet.payloadLength);
    uint32_t sum = packet.headerSum;
    const size_t taken = socket.ready.AppendSummed(packet.payload, length, socket.ReadyLimit(), sum);
    if (taken == length && sum == packet.checksum)
        return true;
    socket.ready.DropNewest(taken);
    return false;
}

void QStreamSockets::OnData(QUSocket &socket, const TStreamPacket &packet, uint32_t ip, int32_t port)
{
    // The parser left the payload unsummed: nothing of the packet counts
    // before its checksum is proved. In order, the payload goes straight to
    // Recv's queue, summed in the same pass.
    const bool straight = GoesStraightToQueue(socket, packet, ip, port);
    if (straight ? !QueueSummed(socket, packet) : !StreamPayloadIntact(packet))
        return;
    if (HeardFromRequester(socket, ip, port))
        Establish(socket);
    if (socket.state != STREAM_ESTABLISHED || ip != socket.remoteIp || port != socket.remotePort)
        return;
    const uint32_t sequence = packet.Field(36);
    const uint32_t now = platform::TickCount();
    socket.lastHeardTick = now;
    socket.heardSinceAccept = true;
    // Signed: an old duplicate is only acknowledged again, never stored.
    int32_t offset = socket.ReceiveOffset(sequence);
    if (offset >= socket.window) {
        MoveInOrder(socket);
        offset = socket.ReceiveOffset(sequence);
    }
    if (offset >= socket.window)
        return;
    socket.ackDue = true;
    // Beyond every edge announced, or larger than the full payload the edge
    // counts in: a sender that ignores them may not make this side hold
    // more than its ready capacity.
    if (offset < 0 || (socket.extended && (!SequenceAfter(socket.promisedEdge, sequence) ||
                                           packet.payloadLength > kFullPayload)))
        return;
    TStreamReceiveSlot &slot = socket.ReceiveSlot(sequence);
    if (slot.filled)
        return;
    socket.bytesReceived += static_cast<uint64_t>(packet.payloadLength);
    if (socket.extended) {
        socket.delaySample = now - packet.Field(40);
        socket.delayDue = true;
        if (!SequenceAfter(socket.receivedEnd, sequence))
            socket.receivedEnd = sequence + 1;
    }
    const auto length = static_cast<size_t>(packet.payloadLength);
    if (straight) {
        ++socket.nextExpected; // the usual case, queued already
    } else if (offset == 0 && socket.ReadyBytes() < socket.ReadyRingBytes()) {
        QueueInOrder(socket, packet.payload, length, socket.ReadyLimit());
    } else {
        slot.payload.assign(packet.payload, packet.payload + length);
        slot.filled = true;
        socket.receiveBuffersHeld = true;
        socket.lastWindowStoreTick = now;
    }
    if (offset == 0) {
        MoveInOrder(socket);
        wire.Wake(socket.handle);
    }
}

void QStreamSockets::OnAck(QUSocket &socket, const TStreamPacket &packet, uint32_t ip)
{
    if (HeardFromRequester(socket, ip, socket.remotePort))
        Establish(socket);
    if (socket.state != STREAM_ESTABLISHED || ip != socket.remoteIp)
        return;
    socket.heardSinceAccept = true;
    if (socket.extended) {
        OnExtendedAck(socket, packet);
        return;
    }
    const uint32_t acknowledged = packet.Field(36);
    // Nothing beyond what we sent can have arrived.
    if (SequenceAfter(acknowledged, socket.nextSendSequence))
        return;
    socket.lastHeardTick = platform::TickCount();
    const uint32_t remoteBase = packet.Field(32);
    if (SequenceAfter(remoteBase, socket.remoteSendBase))
        socket.remoteSendBase = remoteBase;
    for (uint32_t sequence = socket.sendBase; SequenceAfter(acknowledged, sequence); ++sequence)
        FreeSent(socket, sequence);
    const int slots = std::min(kPlainBitmapSlots, socket.window);
    for (int i = 0; i < slots; ++i) {
        const uint32_t sequence = acknowledged + static_cast<uint32_t>(i);
        if (packet.fields[kBitmapOffset + i] == 1 && SequenceAfter(socket.nextSendSequence, sequence) &&
            !SequenceAfter(socket.sendBase, sequence))
            FreeSent(socket, sequence);
    }
    const int32_t before = socket.SendCount();
    DropAcknowledged(socket);
    if (socket.SendCount() != before) {
        FillSendWindow(socket);
        FinishClosing(socket);
    }
}

void QStreamSockets::OnSingleAck(QUSocket &socket, const TStreamPacket &packet, uint32_t ip)
{
    if (socket.state != STREAM_ESTABLISHED || ip != socket.remoteIp)
        return;
    const uint32_t sequence = packet.Field(36);
    if (SequenceAfter(socket.sendBase, sequence) || !SequenceAfter(socket.nextSendSequence, sequence))
        return;
    if (socket.SendSlot(sequence).payloadLength != static_cast<int32_t>(packet.Field(32)))
        return;
    FreeSent(socket, sequence);
    DropAcknowledged(socket);
    FillSendWindow(socket);
    FinishClosing(socket);
}

void QStreamSockets::SendAck(QUSocket &socket)
{
    if (socket.extended) {
        SendExtendedAck(socket);
        return;
    }
    TStreamPacket packet = Header(socket, STREAM_ACK, false);
    packet.SetField(32, socket.sendBase);
    packet.SetField(36, socket.nextExpected);
    int held = 0;
    const int slots = std::min(kPlainBitmapSlots, socket.window);
    // The next expected packet stays in its slot only while Recv's queue is
    // full. Flagged, it would let the sender move its window past what this
    // side takes, and the packets beyond would wait out a re-send.
    for (int i = 1; i < slots; ++i) {
        if (socket.ReceiveSlot(socket.nextExpected + static_cast<uint32_t>(i)).filled) {
            packet.fields[kBitmapOffset + i] = 1;
            ++held;
        }
    }
    const auto datagram = EncodeStreamPacket(packet);
    Transmit(socket, datagram);
    if (held >= 2)
        Transmit(socket, datagram);
    socket.ackDue = false;
    socket.lastAckTick = platform::TickCount();
}

void QStreamSockets::SendDueAcknowledgements()
{
    for (auto &entry : sockets) {
        QUSocket &socket = *entry.second;
        if (socket.ackDue && socket.state == STREAM_ESTABLISHED)
            SendAck(socket);
    }
}

void QStreamSockets::AcknowledgementPass()
{
    const uint32_t now = platform::TickCount();
    for (auto &entry : sockets) {
        QUSocket &socket = *entry.second;
        if (socket.state != STREAM_ESTABLISHED || (!socket.ackDue && now - socket.lastAckTick < kAckPeriodMs))
            continue;
        bool held = false;
        for (const TStreamReceiveSlot &slot : socket.receiveSlots)
            held = held || slot.filled;
        MoveInOrder(socket);
        DropAcknowledged(socket);
        // An extended receiver short of room repeats its edge: a lost
        // update must not leave the sender waiting.
        const bool tight = socket.extended && socket.EdgeTight();
        if (!socket.ackDue && !held && !tight && socket.remoteSendBase == socket.nextExpected &&
            now - socket.lastAckTick <= kIdleAckPeriodMs)
            continue;
        SendAck(socket);
    }
}

void QStreamSockets::Retransmit(QUSocket &socket)
{
    const uint32_t now = platform::TickCount();
    const int32_t loss = socket.LossRate();
    const int32_t slotsMost = socket.SendLimit() / 2 + 2;
    const int32_t resendsMost = loss > kFewResendsAboveLoss ? 2 : slotsMost;
    int32_t slotsSeen = 0;
    int32_t sentBefore = 0;
    int32_t resends = 0;
    for (uint32_t sequence = socket.sendBase; sequence != socket.nextSendSequence; ++sequence) {
        TStreamSendSlot &slot = socket.SendSlot(sequence);
        if (!slot.used || slot.acknowledged)
            continue;
        if (++slotsSeen >= slotsMost || (slot.sent && ++sentBefore >= resendsMost))
            break;
        if (!slot.sent) {
            SendSlot(socket, sequence, false);
            continue;
        }
        if (now - slot.sentTick <= kResendBaseMs + kResendStepMs * slot.retries)
            continue;
        if (slot.retries >= kMaxRetries) {
            MarkClosed(socket, platform::WSAETIMEDOUT);
            return;
        }
        SendSlot(socket, sequence, true);
        if (slot.retries > 1 || ++resends >= resendsMost)
            break;
    }
}

void QStreamSockets::RetransmissionPass()
{
    const uint32_t now = platform::TickCount();
    for (auto &entry : sockets) {
        QUSocket &socket = *entry.second;
        if (socket.state != STREAM_ESTABLISHED)
            continue;
        if (now - socket.statisticsStartTick > kStatisticsPeriodMs) {
            socket.statisticsStartTick = now;
            socket.packetsSent = 0;
            socket.retransmissions = 0;
        }
        if (socket.extended)
            RetransmitExtended(socket);
        else if (socket.SendCount() > 0)
            Retransmit(socket);
        ReleaseIdleSendBuffers(socket);
        ReleaseIdleReceiveBuffers(socket, now);
    }
    AcknowledgementPass();
}
