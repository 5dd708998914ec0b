// Data transfer of extended connections: a window the congestion control
// sizes, re-sends on a measured time-out or three acknowledgements past a
// hole, and acknowledgements with a receive edge, a one-way delay and a bit
// per packet after the next expected one.
#include <algorithm>

#include "engine/net/stream_sockets.h"
#include "platform/tick.h"
#include "platform/winsock_codes.h"

using namespace stream_tuning;

namespace {
// Sends and acknowledges data on extended connections. SendExtended releases packets within the
// congestion window, the socket window, the receiver's announced edge and the pacer's tokens,
// re-sending lost packets before new ones. OnExtendedAck frees slots named by the cumulative field
// and the bitmap, feeds round-trip and delay samples to congestion control, runs DetectLosses and
// then sends again. SendExtendedAck builds that acknowledgement on the receiving side, and
// RetransmitExtended applies the user time-out and the retransmission time-out. The socket's
// lostCount and inFlight counters are changed together with each slot's lost and inFlight flags,
// so the two stay in step.
constexpr int kEdgeField = 40;
constexpr int kDelayField = 44;
constexpr int kFlagsField = 48;
constexpr uint32_t kDelayValid = 1;
// Data packets carry their send time at offset 40, the same offset acknowledgements use for the
// edge.
constexpr int kStampField = 40;
} // namespace

// Gives the announced edge: nextExpected plus the number of full payloads the free ready space
// holds, clamped to 1..window. With room for 5 payloads and a window of 32 the edge is
// nextExpected + 5. With no room at all it is still nextExpected + 1.
uint32_t QStreamSockets::ReceiveEdge(const QUSocket &socket) const
{
    const size_t capacity = socket.ReadyCapacity();
    // std::min keeps the subtraction from wrapping when the ready bytes exceed the capacity, so
    // room is then 0.
    const size_t room = capacity - std::min(capacity, socket.ReadyBytes());
    const auto packets = static_cast<int32_t>(room / static_cast<size_t>(kFullPayload));
    return socket.nextExpected + static_cast<uint32_t>(std::clamp(packets, 1, socket.window));
}

// Sends a slot's kept datagram and updates the per-slot and per-socket counters. A slot counts
// once in inFlight however often it goes, and a lost slot moves from lostCount to the retry
// counters.
void QStreamSockets::TransmitExtended(QUSocket &socket, uint32_t sequence, uint32_t now)
{
    TStreamSendSlot &slot = socket.SendSlot(sequence);
    // A first send already has the stamp SendExtended set, so only a re-send gets its stamp
    // rewritten to the present tick.
    if (slot.sent)
        RewriteStreamField(slot.datagram, kStampField, now);
    TransmitSlot(socket, slot);
    if (slot.lost) {
        slot.lost = false;
        --socket.lostCount;
        ++slot.retries;
        ++socket.retransmissions;
    }
    if (!slot.inFlight) {
        slot.inFlight = true;
        ++socket.inFlight;
    }
    slot.sent = true;
    slot.sentTick = now;
    ++socket.packetsSent;
}

// Sends at most budget packets. The count is also cut by the pacer, by the smaller of the
// congestion and socket windows for packets in flight, and for new data by the socket window, the
// backlog and the receiver's edge.
void QStreamSockets::SendExtended(QUSocket &socket, int32_t budget)
{
    if (socket.state != STREAM_ESTABLISHED) {
        // Clearing the flag stops PacingPass from calling back into a socket that cannot send.
        socket.pacingHeld = false;
        return;
    }
    const uint32_t now = platform::TickCount();
    const int32_t allowed = std::min(socket.congestion.Window(), socket.window);
    const int32_t paced =
        socket.pacer.Allowed(now, allowed, socket.rtt.SmoothedUs(), socket.congestion.InSlowStart());
    // Records whether the pacer, rather than the caller, was what cut the budget.
    const bool pacerLimits = paced < budget;
    budget = std::min(budget, paced);
    // The budget before sending, so the pacer is charged below only for what went out.
    const int32_t granted = budget;
    // Losses go first: the receiver cannot hand anything on past them.
    for (uint32_t sequence = socket.sendBase;
         socket.lostCount > 0 && sequence != socket.nextSendSequence && budget > 0 && socket.inFlight < allowed;
         ++sequence) {
        // The loop re-reads lostCount each time, and TransmitExtended lowers it, so the walk ends
        // once the last lost slot has gone.
        const TStreamSendSlot &slot = socket.SendSlot(sequence);
        if (slot.used && slot.lost && !slot.acknowledged) {
            TransmitExtended(socket, sequence, now);
            --budget;
        }
    }
    // New data needs the receiver's edge to lie past the next sequence: with an edge of 140 the
    // last new packet sent is 139.
    while (budget > 0 && socket.inFlight < allowed && socket.SendCount() < socket.window && socket.BacklogBytes() > 0 &&
           SequenceAfter(socket.remoteEdge, socket.nextSendSequence)) {
        // The sequence is taken before StoreNextData stores the packet, and that is the slot
        // TransmitExtended then sends.
        const uint32_t sequence = socket.nextSendSequence;
        // A sequence equal to sendBase means nothing was outstanding. The idle time before this
        // send then does not count toward kUserTimeoutMs in RetransmitExtended.
        if (sequence == socket.sendBase)
            socket.lastProgressTick = now; // the user time-out counts from here
        TStreamPacket packet = Header(socket, STREAM_DATA, false);
        packet.SetField(kStampField, now);
        StoreNextData(socket, packet, kFullPayload);
        TransmitExtended(socket, sequence, now);
        --budget;
    }
    socket.pacer.Take(granted - budget);
    // Held only when the pacer was the binding limit, its grant is used up, the window still has
    // room and something is waiting. PacingPass then tries again.
    socket.pacingHeld = pacerLimits && budget == 0 && socket.inFlight < allowed &&
                        (socket.lostCount > 0 || socket.BacklogBytes() > 0);
    WakeBlockedWriter(socket);
}

// Retries each pacer-held socket, offering a whole window; the pacer decides how much of it goes.
void QStreamSockets::PacingPass()
{
    for (auto &entry : sockets) {
        QUSocket &socket = *entry.second;
        if (socket.pacingHeld)
            SendExtended(socket, socket.window);
    }
}

// True if any socket waits on its pacer.
bool QStreamSockets::PacingHeld() const
{
    for (const auto &entry : sockets) {
        if (entry.second->pacingHeld)
            return true;
    }
    return false;
}

// Field 36 is the receiver's first missing sequence, field 32 its sendBase, and the bitmap follows
// as the payload.
void QStreamSockets::OnExtendedAck(QUSocket &socket, const TStreamPacket &packet)
{
    const uint32_t acknowledged = packet.Field(36);
    // Nothing beyond what we sent can have arrived.
    if (SequenceAfter(acknowledged, socket.nextSendSequence))
        return;
    const uint32_t now = platform::TickCount();
    socket.lastHeardTick = now;
    const uint32_t remoteBase = packet.Field(32);
    // remoteSendBase only moves forward, so a reordered acknowledgement cannot pull it back.
    if (SequenceAfter(remoteBase, socket.remoteSendBase))
        socket.remoteSendBase = remoteBase;
    const uint32_t edge = packet.Field(kEdgeField);
    // The signed difference survives sequence wrap. With acknowledged 100 and a window of 32, an
    // edge of 132 is taken. An edge of 99 gives -1 and is ignored, and the older edge stays.
    const auto edgeAhead = static_cast<int32_t>(edge - acknowledged);
    if (edgeAhead > 0 && edgeAhead <= socket.window)
        socket.remoteEdge = edge;
    if ((packet.Field(kFlagsField) & kDelayValid) != 0)
        socket.congestion.OnDelay(packet.Field(kDelayField), now);

    int32_t newly = 0;
    bool sampled = false;
    uint32_t newestSend = 0;
    // Frees one slot and counts it. The round-trip sample is taken from the newest send time among
    // the freed slots that were sent only once.
    auto acknowledge = [&](uint32_t sequence) {
        const TStreamSendSlot &slot = socket.SendSlot(sequence);
        if (!slot.used || slot.acknowledged)
            return;
        // Karn: a re-sent packet's acknowledgement may be for either copy.
        if (slot.retries == 0 && (!sampled || SequenceAfter(slot.sentTick, newestSend))) {
            newestSend = slot.sentTick;
            sampled = true;
        }
        FreeSent(socket, sequence);
        ++newly;
    };
    // Frees every slot from sendBase up to, but not including, the cumulative value.
    for (uint32_t sequence = socket.sendBase; SequenceAfter(acknowledged, sequence); ++sequence)
        acknowledge(sequence);
    uint32_t highest = acknowledged;
    // Bit i names acknowledged + 1 + i, as SendExtendedAck sets it. It is bounded by the payload
    // and by window - 1, so with acknowledged 100, bit 0 frees 101 and bit 3 frees 104.
    const int32_t bits = std::min<int32_t>(packet.payloadLength * 8, socket.window - 1);
    for (int32_t bit = 0; bit < bits; ++bit) {
        if ((packet.payload[bit / 8] & (1u << (bit % 8))) == 0)
            continue;
        const uint32_t sequence = acknowledged + 1 + static_cast<uint32_t>(bit);
        // Skips bits outside sendBase..nextSendSequence - 1: those packets were never sent or are
        // already gone.
        if (!SequenceAfter(socket.nextSendSequence, sequence) || SequenceAfter(socket.sendBase, sequence))
            continue;
        acknowledge(sequence);
        // Bits run upward, so this ends as the newest sequence the bitmap freed.
        highest = sequence;
    }
    if (newly > 0) {
        if (sampled)
            socket.rtt.Sample(now - newestSend);
        socket.congestion.OnAcknowledged(newly);
        socket.lastProgressTick = now;
    }
    // Losses can only be judged when the bitmap acknowledged something past the hole.
    if (highest != acknowledged)
        DetectLosses(socket, highest, now);
    DropAcknowledged(socket);
    // Sends ride on the acknowledgements: a window never leaves in one burst.
    SendExtended(socket, 2 * newly + kBurstPackets);
    if (newly > 0)
        FinishClosing(socket);
}

// Walks down from the slot just below highestAcknowledged to sendBase, counting acknowledged slots
// on the way. It marks lost each unacknowledged in-flight slot that has at least
// kDuplicateAcksForLoss of them above it.
void QStreamSockets::DetectLosses(QUSocket &socket, uint32_t highestAcknowledged, uint32_t now)
{
    // A re-sent packet is taken for lost again only once its copy had a
    // round trip to arrive in.
    const uint32_t resendGrace = std::max<uint32_t>(2, socket.rtt.SmoothedMs() + socket.rtt.SmoothedMs() / 4);
    int32_t acknowledgedAbove = 0;
    for (uint32_t sequence = highestAcknowledged; SequenceAfter(sequence, socket.sendBase);) {
        --sequence;
        TStreamSendSlot &slot = socket.SendSlot(sequence);
        if (!slot.used)
            continue;
        if (slot.acknowledged) {
            ++acknowledgedAbove;
            continue;
        }
        if (acknowledgedAbove < kDuplicateAcksForLoss || !slot.inFlight)
            continue;
        if (slot.retries > 0 && now - slot.sentTick <= resendGrace)
            continue;
        // Leaving inFlight frees room in the window, so SendExtended may send the slot again at
        // once.
        slot.inFlight = false;
        slot.lost = true;
        --socket.inFlight;
        ++socket.lostCount;
        socket.congestion.OnLoss(sequence, socket.nextSendSequence);
    }
}

// Builds the extended acknowledgement: field 32 our sendBase, field 36 the first sequence not
// held, the edge, an optional delay sample, and a bitmap of later packets held.
void QStreamSockets::SendExtendedAck(QUSocket &socket)
{
    TStreamPacket packet = Header(socket, STREAM_ACK, false);
    packet.SetField(32, socket.sendBase);
    // Packets waiting in order past a full queue count as received: they
    // are kept, so nothing should send them again.
    uint32_t received = socket.nextExpected;
    while (socket.ReceiveOffset(received) < socket.window && socket.ReceiveSlot(received).filled)
        ++received;
    packet.SetField(36, received);
    socket.announcedEdge = ReceiveEdge(socket);
    if (SequenceAfter(socket.announcedEdge, socket.promisedEdge))
        socket.promisedEdge = socket.announcedEdge;
    packet.SetField(kEdgeField, socket.announcedEdge);
    // Each delay sample goes out once; without one the flags field stays clear and the sender
    // skips OnDelay.
    if (socket.delayDue) {
        packet.SetField(kDelayField, socket.delaySample);
        packet.SetField(kFlagsField, kDelayValid);
        socket.delayDue = false;
    }
    // Bit i stands for the packet i + 1 after the first missing one; the
    // bitmap ends with the newest packet stored.
    uint8_t bitmap[kStreamMaxAckBitmapBytes] = {};
    // Covers receivedEnd - received - 1 bits, at most to the window's end and the bitmap's size.
    // With received 100 and receivedEnd 105 the span is 4, for 101..104.
    const auto span = std::clamp<int32_t>(static_cast<int32_t>(socket.receivedEnd - received) - 1, 0,
                                          std::min<int32_t>(socket.window - 1 - socket.ReceiveOffset(received),
                                                           kStreamMaxAckBitmapBytes * 8));
    int32_t used = 0;
    for (int32_t bit = 0; bit < span; ++bit) {
        if (socket.ReceiveSlot(received + 1 + static_cast<uint32_t>(bit)).filled) {
            bitmap[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
            // used counts bytes up to the last set bit only, so empty trailing bytes are not sent.
            used = bit / 8 + 1;
        }
    }
    Transmit(socket, EncodeStreamPacket(packet, bitmap, used));
    socket.ackDue = false;
    socket.lastAckTick = platform::TickCount();
}

// Runs the user time-out and the retransmission time-out, then sends what the window allows.
void QStreamSockets::RetransmitExtended(QUSocket &socket)
{
    const uint32_t now = platform::TickCount();
    // Unacknowledged data with no progress for kUserTimeoutMs closes the socket instead of
    // re-sending.
    if (socket.SendCount() > 0 && now - socket.lastProgressTick > kUserTimeoutMs) {
        MarkClosed(socket, platform::WSAETIMEDOUT);
        return;
    }
    // Only the oldest in-flight slot is timed: the loop skips slots not in flight and breaks at
    // the first one, whether it expired or not.
    for (uint32_t sequence = socket.sendBase; sequence != socket.nextSendSequence; ++sequence) {
        const TStreamSendSlot &oldest = socket.SendSlot(sequence);
        if (!oldest.inFlight)
            continue;
        if (now - oldest.sentTick > socket.rtt.TimeoutMs()) {
            // Time-out: everything in flight is taken for lost and goes
            // again as the restarted window allows.
            for (uint32_t each = sequence; each != socket.nextSendSequence; ++each) {
                TStreamSendSlot &slot = socket.SendSlot(each);
                if (!slot.inFlight)
                    continue;
                slot.inFlight = false;
                slot.lost = true;
                ++socket.lostCount;
            }
            // Every slot before the expired one was skipped as not in flight, and every later one
            // is cleared above, so zero matches the slots.
            socket.inFlight = 0;
            socket.congestion.OnTimeout();
            socket.rtt.BackOff();
        }
        break;
    }
    // Also what waited for budget or room when no acknowledgement came.
    SendExtended(socket, kBurstPackets);
}
