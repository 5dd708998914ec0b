#pragma once
// The bytes a qlstream side sends: a seeded pseudo-random block repeated,
// each repetition (a chunk) starting with an 8-byte stamp of its index.
// Making and checking them is a copy and a compare, so the benchmark
// measures the transport and not its data generator; a lost, repeated or
// reordered packet shifts bytes against the block, and a lost or repeated
// whole chunk shows in the stamps.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

class TStreamPattern {
public:
    static constexpr size_t kChunkBytes = 64 * 1024;

    explicit TStreamPattern(uint64_t seed) : stampSeed(~seed)
    {
        for (size_t word = 0; word < kChunkBytes / kStampBytes; ++word)
            Put(Mix(seed, word), &block[word * kStampBytes]);
        std::memcpy(chunk.data(), block.data(), kChunkBytes);
    }

    // Chunk index's bytes; valid until the next call.
    const uint8_t *Chunk(uint64_t index)
    {
        Put(Mix(stampSeed, index), chunk.data());
        return chunk.data();
    }

    // Whether data holds the stream's bytes offset..offset+count-1.
    bool Matches(uint64_t offset, const uint8_t *data, size_t count) const
    {
        while (count > 0) {
            const size_t within = static_cast<size_t>(offset % kChunkBytes);
            const uint8_t *expected = &block[within];
            uint8_t stamp[kStampBytes];
            size_t run = kChunkBytes - within;
            if (within < kStampBytes) {
                Put(Mix(stampSeed, offset / kChunkBytes), stamp);
                expected = &stamp[within];
                run = kStampBytes - within;
            }
            run = std::min(run, count);
            if (std::memcmp(data, expected, run) != 0)
                return false;
            data += run;
            offset += run;
            count -= run;
        }
        return true;
    }

private:
    static constexpr size_t kStampBytes = 8;

    static uint64_t Mix(uint64_t seed, uint64_t value)
    {
        uint64_t z = seed + value * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    static void Put(uint64_t value, uint8_t *out)
    {
        for (size_t i = 0; i < kStampBytes; ++i)
            out[i] = static_cast<uint8_t>(value >> (i * 8));
    }

    uint64_t stampSeed;
    std::vector<uint8_t> block = std::vector<uint8_t>(kChunkBytes);
    std::vector<uint8_t> chunk = std::vector<uint8_t>(kChunkBytes);
};
