#include "engine/storage/seeded_adler32.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QL_ADLER_X86 1
#endif

namespace {
constexpr uint32_t kModulus = 65521;
// The most bytes summed before B could overflow 32 bits.
constexpr size_t kRun = 5552;
constexpr size_t kBlock = 8;
static_assert(kRun % kBlock == 0, "a run is whole blocks");

// Sums whole vector blocks from the start of a run into A and B, copying
// them to out unless it is null; returns how many bytes it took.
using TWideBlocks = size_t (*)(uint32_t &a, uint32_t &b, const uint8_t *bytes, size_t run, uint8_t *out);

size_t NoWideBlocks(uint32_t &, uint32_t &, const uint8_t *, size_t, uint8_t *)
{
    return 0;
}

#ifdef QL_ADLER_X86
constexpr size_t kAvx2Block = 32;
constexpr size_t kAvx512Block = 64;

__attribute__((target("avx2"))) uint32_t LaneSum(__m256i lanes)
{
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    const __m128i quarter = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(quarter) + _mm_extract_epi32(quarter, 1));
}

// Whole 32-byte blocks of one run: the same sums as byte by byte, B from
// each block's bytes weighted 32 down to 1 plus 32 times A before it. A
// run keeps every partial sum below 2^32, as in the scalar loop.
__attribute__((target("avx2"))) size_t Avx2Blocks(uint32_t &a, uint32_t &b, const uint8_t *bytes, size_t run,
                                                   uint8_t *out)
{
    const size_t blocks = run / kAvx2Block;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums = zero;
    __m256i sumsBefore = zero;
    __m256i weighted = zero;
    for (size_t i = 0; i < blocks; ++i) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + i * kAvx2Block));
        if (out != nullptr)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i * kAvx2Block), block);
        sumsBefore = _mm256_add_epi32(sumsBefore, sums);
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(block, zero));
        weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(block, weights), ones));
    }
    b += static_cast<uint32_t>(kAvx2Block * blocks) * a + static_cast<uint32_t>(kAvx2Block) * LaneSum(sumsBefore) +
         LaneSum(weighted);
    a += LaneSum(sums);
    return blocks * kAvx2Block;
}

// Summed from memory: GCC 12's reduce, extract and shuffle intrinsics trip
// a false uninitialised-value warning.
__attribute__((target("avx512f"))) uint32_t LaneSum(__m512i lanes)
{
    alignas(64) uint32_t lane[16];
    _mm512_store_si512(lane, lanes);
    uint32_t sum = 0;
    for (const uint32_t value : lane)
        sum += value;
    return sum;
}

// As Avx2Blocks with 64-byte blocks (weights 64 down to 1 still fit the
// signed bytes maddubs takes); a run's last 32-byte block goes the AVX2 way.
__attribute__((target("avx512f,avx512bw,avx2"))) size_t Avx512Blocks(uint32_t &a, uint32_t &b, const uint8_t *bytes,
                                                                      size_t run, uint8_t *out)
{
    const size_t blocks = run / kAvx512Block;
    const __m512i weights = _mm512_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                            22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
                                            41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59,
                                            60, 61, 62, 63, 64);
    const __m512i ones = _mm512_set1_epi16(1);
    const __m512i zero = _mm512_setzero_si512();
    __m512i sums = zero;
    __m512i sumsBefore = zero;
    __m512i weighted = zero;
    for (size_t i = 0; i < blocks; ++i) {
        const __m512i block = _mm512_loadu_si512(bytes + i * kAvx512Block);
        if (out != nullptr)
            _mm512_storeu_si512(out + i * kAvx512Block, block);
        sumsBefore = _mm512_add_epi32(sumsBefore, sums);
        sums = _mm512_add_epi32(sums, _mm512_sad_epu8(block, zero));
        weighted = _mm512_add_epi32(weighted, _mm512_madd_epi16(_mm512_maddubs_epi16(block, weights), ones));
    }
    b += static_cast<uint32_t>(kAvx512Block * blocks) * a +
         static_cast<uint32_t>(kAvx512Block) * LaneSum(sumsBefore) + LaneSum(weighted);
    a += LaneSum(sums);
    const size_t done = blocks * kAvx512Block;
    return done + Avx2Blocks(a, b, bytes + done, run - done, out != nullptr ? out + done : nullptr);
}
#endif

bool Available(EAdlerPath path)
{
#ifdef QL_ADLER_X86
    // The builtin also checks that the system saves the wide registers.
    if (path == EAdlerPath::Avx2)
        return __builtin_cpu_supports("avx2") != 0;
    if (path == EAdlerPath::Avx512)
        return __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx2") != 0;
#endif
    return path == EAdlerPath::Plain;
}

TWideBlocks WideBlocksOf(EAdlerPath path)
{
#ifdef QL_ADLER_X86
    if (path == EAdlerPath::Avx2)
        return Avx2Blocks;
    if (path == EAdlerPath::Avx512)
        return Avx512Blocks;
#endif
    (void)path;
    return NoWideBlocks;
}

TWideBlocks Widest()
{
    static const TWideBlocks widest = WideBlocksOf(AvailableAdlerPaths().back());
    return widest;
}

uint32_t Sum(TWideBlocks wideBlocks, uint32_t start, const uint8_t *bytes, size_t length, uint8_t *out)
{
    // A seed's halves may exceed the modulus (an index's low 16 bits can).
    uint32_t a = (start & 0xFFFF) % kModulus;
    uint32_t b = (start >> 16) % kModulus;
    while (length > 0) {
        const size_t run = length < kRun ? length : kRun;
        const size_t wide = wideBlocks(a, b, bytes, run, out);
        size_t i = wide;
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
        if (out != nullptr) {
            std::memcpy(out + wide, bytes + wide, run - wide);
            out += run;
        }
        bytes += run;
        length -= run;
    }
    return (b << 16) | a;
}
} // namespace

std::vector<EAdlerPath> AvailableAdlerPaths()
{
    std::vector<EAdlerPath> paths;
    for (const EAdlerPath path : {EAdlerPath::Plain, EAdlerPath::Avx2, EAdlerPath::Avx512}) {
        if (Available(path))
            paths.push_back(path);
    }
    return paths;
}

uint32_t SeededAdler32On(EAdlerPath path, uint32_t start, const uint8_t *bytes, size_t length, uint8_t *out)
{
    return Sum(Available(path) ? WideBlocksOf(path) : NoWideBlocks, start, bytes, length, out);
}

uint32_t SeededAdler32(uint32_t start, const uint8_t *bytes, size_t length)
{
    return Sum(Widest(), start, bytes, length, nullptr);
}

uint32_t CopySeededAdler32(uint32_t start, uint8_t *out, const uint8_t *bytes, size_t length)
{
    return Sum(Widest(), start, bytes, length, out);
}
