#include "engine/storage/seeded_adler32.h"

namespace {
constexpr uint32_t kModulus = 65521;
// The most bytes summed before B could overflow 32 bits.
constexpr size_t kRun = 5552;
constexpr size_t kBlock = 8;
static_assert(kRun % kBlock == 0, "a run is whole blocks");
} // namespace

uint32_t SeededAdler32(uint32_t start, const uint8_t *bytes, size_t length)
{
    // A seed's halves may exceed the modulus (an index's low 16 bits can).
    uint32_t a = (start & 0xFFFF) % kModulus;
    uint32_t b = (start >> 16) % kModulus;
    while (length > 0) {
        const size_t run = length < kRun ? length : kRun;
        size_t i = 0;
        // Eight bytes at once: B gains 8 A plus the bytes weighted 8 down
        // to 1, which breaks the byte-by-byte chain of additions. The sums
        // are those of the loop below, so no more can overflow.
        for (; i + kBlock <= run; i += kBlock) {
            const uint8_t *p = bytes + i;
            const uint32_t sum = p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + p[7];
            const uint32_t weighted =
                8u * p[0] + 7u * p[1] + 6u * p[2] + 5u * p[3] + 4u * p[4] + 3u * p[5] + 2u * p[6] + p[7];
            b += kBlock * a + weighted;
            a += sum;
        }
        for (; i < run; ++i) {
            a += bytes[i];
            b += a;
        }
        a %= kModulus;
        b %= kModulus;
        bytes += run;
        length -= run;
    }
    return (b << 16) | a;
}
