// The sums taken 32 (where the processor can) and eight bytes at a time equal the plain byte-by-byte
// definition, also where B comes nearest to overflowing: all bytes 0xFF,
// seeds with halves past the modulus, and lengths around a run's end.
#include <gtest/gtest.h>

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
            for (size_t length : {0u, 1u, 7u, 8u, 9u, 31u, 32u, 33u, 63u, 1384u, 5536u, 5551u, 5552u, 5553u, 5559u, 11104u, 11111u}) {
                EXPECT_EQ(SeededAdler32(seed, bytes->data(), length), ByteByByte(seed, *bytes, length))
                    << seed << " " << length;
            }
            EXPECT_EQ(SeededAdler32(seed, bytes->data(), bytes->size()), ByteByByte(seed, *bytes, bytes->size()));
        }
    }
}
