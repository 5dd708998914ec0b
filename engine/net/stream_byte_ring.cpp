/*
 * Keeps a byte stream in a vector used as a ring: start is the oldest byte's index and bytes is
 * the count held. New bytes land at (start + bytes) mod size and reads take from start, each copy
 * split in two where it wraps. Each direction has one template that takes the copy step as a
 * callable, so the summed variants fold an Adler-32 update into the same copy.
 */
#include "engine/net/stream_byte_ring.h"

#include <algorithm>
#include <cstring>

#include "engine/net/stream_tuning.h"
#include "engine/storage/seeded_adler32.h"

size_t TStreamByteRing::Append(const uint8_t *data, size_t length, size_t limit)
{
    return AppendWith(data, length, limit,
                      [](uint8_t *to, const uint8_t *from, size_t count) { std::memcpy(to, from, count); });
}

size_t TStreamByteRing::AppendSummed(const uint8_t *data, size_t length, size_t limit, uint32_t &adler)
{
    return AppendWith(data, length, limit, [&adler](uint8_t *to, const uint8_t *from, size_t count) {
        adler = CopySeededAdler32(adler, to, from, count);
    });
}

template <typename TCopy>
size_t TStreamByteRing::AppendWith(const uint8_t *data, size_t length, size_t limit, TCopy copy)
{
    // This is the room left under limit, and it is zero if the ring already holds limit or more.
    // For example, limit 100 with 90 held and 30 offered gives 10.
    const size_t count = std::min(length, limit - std::min(limit, bytes));
    if (count == 0)
        return 0;
    if (bytes + count > ring.size()) {
        const size_t held = bytes;
        std::vector<uint8_t> larger(std::min(limit, std::max({ring.size() * 2, held + count, stream_tuning::kSmallestRingBytes})));
        // Take lays the held bytes out from index 0 of the new vector and sets bytes to 0, hence
        // the restore below. Because held + count never exceeds limit, the new size always fits
        // the append.
        Take(larger.data(), held);
        ring.swap(larger);
        start = 0;
        bytes = held;
    }
    const size_t size = ring.size();
    const size_t end = (start + bytes) % size;
    const size_t first = std::min(count, size - end);
    copy(ring.data() + end, data, first);
    copy(ring.data(), data + first, count - first);
    bytes += count;
    return count;
}

size_t TStreamByteRing::Take(uint8_t *out, size_t most)
{
    return TakeWith(out, most, [](uint8_t *to, const uint8_t *from, size_t length) { std::memcpy(to, from, length); });
}

size_t TStreamByteRing::TakeSummed(uint8_t *out, size_t most, uint32_t &adler)
{
    return TakeWith(out, most, [&adler](uint8_t *to, const uint8_t *from, size_t length) {
        adler = CopySeededAdler32(adler, to, from, length);
    });
}

template <typename TCopy> size_t TStreamByteRing::TakeWith(uint8_t *out, size_t most, TCopy copy)
{
    const size_t count = std::min(most, bytes);
    if (count == 0)
        return 0;
    const size_t size = ring.size();
    const size_t first = std::min(count, size - start);
    copy(out, ring.data() + start, first);
    copy(out + first, ring.data(), count - first);
    start = (start + count) % size;
    bytes -= count;
    return count;
}

void TStreamByteRing::Free()
{
    std::vector<uint8_t>().swap(ring);
    start = 0;
    bytes = 0;
}
