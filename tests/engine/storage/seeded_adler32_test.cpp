// The sums taken 64 or 32 (where the processor can) and eight bytes at a
// time equal the plain byte-by-byte definition, also where B comes nearest
// to overflowing: all bytes 0xFF, seeds with halves past the modulus, and
// lengths around a run's and a vector block's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/storage/seeded_adler32.h"

namespace {
uint32_t ByteByByte(uint32_t start, const std::vector<uint8_t> &bytes, size_t length)
{
    uint64_t a = (start & 0xFFFF) % 65521;
    uint64_t b = (start >> 16) % 65521;
    for (size_t i = 0; i < length; ++i) {
        a = (a + bytes[i]) % 65521;
        b = (b + a) % 65521;
    }
    return static_cast<uint32_t>(b << 16 | a);
}
} // namespace

TEST(SeededAdler32Test, BlocksOfEightGiveTheByteByByteSums)
{
    std::mt19937 random(7);
    std::vector<uint8_t> noise(3 * 5552 + 40);
    for (uint8_t &byte : noise)
        byte = static_cast<uint8_t>(random());
    const std::vector<uint8_t> full(noise.size(), 0xFF);
    const std::vector<uint8_t> *const inputs[] = {&noise, &full};
    for (const uint32_t seed : {1u, 0u, 0xFFFFFFFFu, 0xFFF0FFF5u, 0x12345678u}) {
        for (const std::vector<uint8_t> *bytes : inputs) {
            for (size_t length : {0u, 1u, 7u, 8u, 9u, 31u, 32u, 33u, 63u, 64u, 65u, 95u, 96u, 127u, 1384u, 5504u,
                                  5536u, 5551u, 5552u, 5553u, 5559u, 11104u, 11111u}) {
                for (const EAdlerPath path : AvailableAdlerPaths()) {
                    EXPECT_EQ(SeededAdler32On(path, seed, bytes->data(), length), ByteByByte(seed, *bytes, length))
                        << static_cast<int>(path) << " " << seed << " " << length;
                }
            }
            EXPECT_EQ(SeededAdler32(seed, bytes->data(), bytes->size()), ByteByByte(seed, *bytes, bytes->size()));
        }
    }
}

// Every path this processor has, summing alone and while copying, against
// the plain one, from unaligned starts, on lengths that end anywhere in a
// 64-byte block or a run.
TEST(SeededAdler32Test, EveryPathGivesThePlainSums)
{
    const std::vector<EAdlerPath> paths = AvailableAdlerPaths();
    ASSERT_EQ(paths.front(), EAdlerPath::Plain);
    std::mt19937 random(11);
    std::vector<uint8_t> noise(4 * 5552 + 128);
    for (uint8_t &byte : noise)
        byte = static_cast<uint8_t>(random());
    const std::vector<uint8_t> full(noise.size(), 0xFF);
    for (int round = 0; round < 2000; ++round) {
        const std::vector<uint8_t> &bytes = round % 4 == 0 ? full : noise;
        const size_t offset = random() % 64;
        const size_t length = round % 2 == 0 ? random() % 200 : random() % (bytes.size() - offset);
        const uint32_t seed = static_cast<uint32_t>(random());
        const uint32_t plain = SeededAdler32On(EAdlerPath::Plain, seed, bytes.data() + offset, length);
        for (const EAdlerPath path : paths) {
            EXPECT_EQ(SeededAdler32On(path, seed, bytes.data() + offset, length), plain)
                << static_cast<int>(path) << " " << seed << " " << offset << " " << length;
            // Summed while copied: the same sum, every byte copied and none
            // written past the end.
            std::vector<uint8_t> copy(length + 1, 0xA5);
            EXPECT_EQ(SeededAdler32On(path, seed, bytes.data() + offset, length, copy.data()), plain);
            ASSERT_TRUE(std::equal(copy.begin(), copy.end() - 1, bytes.begin() + offset))
                << static_cast<int>(path) << " " << offset << " " << length;
            EXPECT_EQ(copy.back(), 0xA5);
        }
        EXPECT_EQ(SeededAdler32(seed, bytes.data() + offset, length), plain);
    }
}
