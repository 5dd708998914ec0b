#include "engine/storage/seeded_adler32.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QL_ADLER_AVX2 1
#endif

namespace {
constexpr uint32_t kModulus = 65521;
// The most bytes summed before B could overflow 32 bits.
constexpr size_t kRun = 5552;
constexpr size_t kBlock = 8;
static_assert(kRun % kBlock == 0, "a run is whole blocks");

#ifdef QL_ADLER_AVX2
constexpr size_t kWideBlock = 32;

__attribute__((target("avx2"))) uint32_t LaneSum(__m256i lanes)
{
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    const __m128i quarter = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(quarter) + _mm_extract_epi32(quarter, 1));
}

// Whole 32-byte blocks of one run: the same sums as byte by byte, B from
// each block's bytes weighted 32 down to 1 plus 32 times A before it. A
// run keeps every partial sum below 2^32, as in the scalar loop.
__attribute__((target("avx2"))) size_t WideBlocks(uint32_t &a, uint32_t &b, const uint8_t *bytes, size_t run)
{
    const size_t blocks = run / kWideBlock;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums = zero;
    __m256i sumsBefore = zero;
    __m256i weighted = zero;
    for (size_t i = 0; i < blocks; ++i) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + i * kWideBlock));
        sumsBefore = _mm256_add_epi32(sumsBefore, sums);
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(block, zero));
        weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(block, weights), ones));
    }
    b += static_cast<uint32_t>(kWideBlock * blocks) * a + static_cast<uint32_t>(kWideBlock) * LaneSum(sumsBefore) +
         LaneSum(weighted);
    a += LaneSum(sums);
    return blocks * kWideBlock;
}

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif
} // namespace

uint32_t SeededAdler32(uint32_t start, const uint8_t *bytes, size_t length)
{
    // A seed's halves may exceed the modulus (an index's low 16 bits can).
    uint32_t a = (start & 0xFFFF) % kModulus;
    uint32_t b = (start >> 16) % kModulus;
    while (length > 0) {
        const size_t run = length < kRun ? length : kRun;
        size_t i = 0;
#ifdef QL_ADLER_AVX2
        if (HasAvx2())
            i = WideBlocks(a, b, bytes, run);
#endif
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
