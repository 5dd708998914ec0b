// The benchmark's stream bytes: what qlstream checks must catch a lost,
// repeated or reordered packet or chunk, wherever the reads split the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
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

// The stream with piece index (of unit bytes) lost, sent twice, or swapped
// with the next one.
std::vector<uint8_t> Lost(const std::vector<uint8_t> &bytes, size_t unit, size_t index)
{
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(index * unit));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>((index + 1) * unit), bytes.end());
    return out;
}

std::vector<uint8_t> Repeated(const std::vector<uint8_t> &bytes, size_t unit, size_t index)
{
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>((index + 1) * unit));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(index * unit), bytes.end());
    return out;
}

std::vector<uint8_t> Reordered(const std::vector<uint8_t> &bytes, size_t unit, size_t index)
{
    std::vector<uint8_t> out = bytes;
    const auto at = [&](size_t piece) { return out.begin() + static_cast<std::ptrdiff_t>(piece * unit); };
    std::swap_ranges(at(index), at(index + 1), at(index + 1));
    return out;
}

TEST(StreamPattern, CatchesLostRepeatedOrReorderedPacketsAndChunks)
{
    const TStreamPattern pattern(7);
    const std::vector<uint8_t> bytes = Stream(7, 4);
    // A packet inside a chunk, and a whole chunk (whose bytes but the stamp
    // equal every other chunk's).
    for (const auto &[unit, index] : {std::pair{kPacket, size_t{60}}, std::pair{kChunk, size_t{1}}}) {
        SCOPED_TRACE(unit);
        EXPECT_FALSE(Accepted(pattern, Lost(bytes, unit, index), kPacket));
        EXPECT_FALSE(Accepted(pattern, Repeated(bytes, unit, index), kPacket));
        EXPECT_FALSE(Accepted(pattern, Reordered(bytes, unit, index), 7));
    }
}
} // namespace
