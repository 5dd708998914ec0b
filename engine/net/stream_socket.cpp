/*
 * Sizes a connection's windows and derives its send limit and payload size from the share of sends
 * that were re-sends.
 */
#include "engine/net/stream_socket.h"

#include <algorithm>

#include "engine/net/stream_tuning.h"

using namespace stream_tuning;

void QUSocket::SizeWindows()
{
    // Both edges start a whole window ahead of the current sequences, and assign resets every
    // slot, so calling this again discards what the windows held.
    window = extended ? kMaxWindowPackets : kPlainWindow;
    remoteEdge = nextSendSequence + static_cast<uint32_t>(window);
    promisedEdge = nextExpected + static_cast<uint32_t>(window);
    sendSlots.assign(static_cast<size_t>(window), TStreamSendSlot());
    receiveSlots.assign(static_cast<size_t>(window), TStreamReceiveSlot());
}

size_t QUSocket::ReadyCapacity() const
{
    return extended ? kExtendedReadyBytes : kPlainReadyBytes;
}

size_t QUSocket::ReadyRingBytes() const
{
    return extended ? kExtendedRingBytes : kPlainReadyBytes;
}

void QUSocket::FreeBuffers()
{
    // Sequences stay where they are, so late packets still compare right.
    sendSlots.clear();
    receiveSlots.clear();
    backlog.Free();
    sendBase = nextSendSequence;
}

int32_t QUSocket::LossRate() const
{
    if (packetsSent <= kPacketsBeforeLossIsKnown)
        return kAssumedLoss;
    return static_cast<int32_t>(std::min<uint64_t>(retransmissions * 100 / packetsSent, 100));
}

int32_t QUSocket::SendLimit() const
{
    // At 0% loss this allows 12 packets and at the assumed 50% it allows 6. From 97% on, (1260 -
    // 1164) / 100 = 0 is raised to 1. The result never exceeds window.
    return std::max(1, std::min(window, (1260 - 12 * LossRate()) / 100));
}

int32_t QUSocket::PayloadSize() const
{
    return LossRate() > kHalfPayloadAboveLoss ? kHalfPayload : kFullPayload;
}

bool IsNewerAttempt(uint32_t candidate, uint32_t than)
{
    if (candidate > than)
        return candidate - than <= kAttemptWrapDistance;
    return than - candidate > kAttemptWrapDistance;
}
