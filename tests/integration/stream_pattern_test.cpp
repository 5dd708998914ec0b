// The benchmark's stream bytes: what qlstream checks must catch a lost,
// repeated or reordered packet or chunk, wherever the reads split the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/stream_pattern.h"

namespace {
constexpr size_t kChunk = TStreamPattern::kChunkBytes;
constexpr size_t kPacket = 1320;

// The first chunks stream as a sender makes them.
std::vector<uint8_t> Stream(uint64_t seed, size_t chunks)
{
    TStreamPattern pattern(seed);
    std::vector<uint8_t> bytes;
    for (size_t index = 0; index < chunks; ++index) {
        const uint8_t *chunk = pattern.Chunk(index);
        bytes.insert(bytes.end(), chunk, chunk + kChunk);
    }
    return bytes;
}

// Whether a receiver reading the bytes in pieces of step accepts them all.
bool Accepted(const TStreamPattern &pattern, const std::vector<uint8_t> &bytes, size_t step)
{
    for (size_t offset = 0; offset < bytes.size(); offset += step) {
        const size_t count = std::min(step, bytes.size() - offset);
        if (!pattern.Matches(offset, &bytes[offset], count))
            return false;
    }
    return true;
}

TEST(StreamPattern, AcceptsTheStreamHoweverReadsSplitIt)
{
    const TStreamPattern pattern(7);
    const std::vector<uint8_t> bytes = Stream(7, 4);
    for (const size_t step : {size_t{1}, size_t{3}, kPacket, kChunk - 5, kChunk, 3 * kChunk + 11})
        EXPECT_TRUE(Accepted(pattern, bytes, step)) << step;
    EXPECT_FALSE(Accepted(TStreamPattern(8), bytes, kPacket)) << "the other direction's seed";
}

TEST(StreamPattern, CatchesLostRepeatedOrReorderedPackets)
{
    const TStreamPattern pattern(7);
    const std::vector<uint8_t> bytes = Stream(7, 4);
    const auto packet = [&](size_t index) { return bytes.begin() + static_cast<std::ptrdiff_t>(index * kPacket); };

    std::vector<uint8_t> lost(bytes.begin(), packet(60));
    lost.insert(lost.end(), packet(61), bytes.end());
    EXPECT_FALSE(Accepted(pattern, lost, kPacket));

    std::vector<uint8_t> repeated(bytes.begin(), packet(61));
    repeated.insert(repeated.end(), packet(60), bytes.end());
    EXPECT_FALSE(Accepted(pattern, repeated, kPacket));

    std::vector<uint8_t> reordered = bytes;
    const auto at = [&](size_t index) { return reordered.begin() + static_cast<std::ptrdiff_t>(index * kPacket); };
    std::swap_ranges(at(60), at(61), at(61));
    EXPECT_FALSE(Accepted(pattern, reordered, kPacket));
}

TEST(StreamPattern, CatchesLostRepeatedOrReorderedChunks)
{
    const TStreamPattern pattern(7);
    const std::vector<uint8_t> bytes = Stream(7, 4);
    const auto chunk = [&](size_t index) { return bytes.begin() + static_cast<std::ptrdiff_t>(index * kChunk); };

    std::vector<uint8_t> lost(bytes.begin(), chunk(1));
    lost.insert(lost.end(), chunk(2), bytes.end());
    EXPECT_FALSE(Accepted(pattern, lost, kChunk));

    std::vector<uint8_t> repeated(bytes.begin(), chunk(2));
    repeated.insert(repeated.end(), chunk(1), bytes.end());
    EXPECT_FALSE(Accepted(pattern, repeated, kChunk));

    std::vector<uint8_t> reordered(bytes.begin(), chunk(1));
    reordered.insert(reordered.end(), chunk(2), chunk(3));
    reordered.insert(reordered.end(), chunk(1), chunk(2));
    EXPECT_FALSE(Accepted(pattern, reordered, 7));
}
} // namespace
