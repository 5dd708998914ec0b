#include "engine/net/stream_socket.h"

#include <algorithm>
#include <cstring>

#include "engine/net/stream_tuning.h"

using namespace stream_tuning;

void QUSocket::SizeWindows()
{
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

void QUSocket::FreeBuffers()
{
    // Sequences stay where they are, so late packets still compare right.
    sendSlots.clear();
    receiveSlots.clear();
    spareBuffers.clear();
    spareBuffers.shrink_to_fit();
    backlog.clear();
    backlog.shrink_to_fit();
    backlogStart = 0;
    backlogBytes = 0;
    sendBase = nextSendSequence;
}

// A ring, so no byte is moved but into it and out of it. It grows (by
// doubling, up to kSendBacklogBytes) only as far as a connection fills it:
// most connections carry little.
size_t QUSocket::AppendBacklog(const uint8_t *data, size_t length)
{
    const size_t count = std::min(length, kSendBacklogBytes - backlogBytes);
    if (count == 0)
        return 0;
    if (backlogBytes + count > backlog.size()) {
        const size_t held = backlogBytes;
        std::vector<uint8_t> larger(
            std::min(kSendBacklogBytes, std::max({backlog.size() * 2, held + count, kSmallestBacklogRing})));
        TakeBacklog(larger.data(), held);
        backlog.swap(larger);
        backlogStart = 0;
        backlogBytes = held;
    }
    const size_t size = backlog.size();
    const size_t end = (backlogStart + backlogBytes) % size;
    const size_t first = std::min(count, size - end);
    std::memcpy(backlog.data() + end, data, first);
    std::memcpy(backlog.data(), data + first, count - first);
    backlogBytes += count;
    return count;
}

size_t QUSocket::TakeBacklog(uint8_t *out, size_t most)
{
    const size_t count = std::min(most, backlogBytes);
    if (count == 0)
        return 0;
    const size_t size = backlog.size();
    const size_t first = std::min(count, size - backlogStart);
    std::memcpy(out, backlog.data() + backlogStart, first);
    std::memcpy(out + first, backlog.data(), count - first);
    backlogStart = (backlogStart + count) % size;
    backlogBytes -= count;
    return count;
}

int32_t QUSocket::LossRate() const
{
    if (packetsSent <= kPacketsBeforeLossIsKnown)
        return kAssumedLoss;
    return static_cast<int32_t>(std::min<uint64_t>(retransmissions * 100 / packetsSent, 100));
}

int32_t QUSocket::SendLimit() const
{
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
