/*
 * Plain arithmetic over piece indices for server sources, with no state of its own: each result
 * depends only on the arguments and the tuning constants. InitialRanges splits the pieces evenly
 * among the sources and then into parts by connection allowance. CutIntoSpans cuts those ranges
 * into spans of the length SpanPieces gives. StealCount and SecondsLeft decide how much of an
 * owner's range another connection takes and how long the owner would need for it.
 */
#include "engine/core/range_plan.h"

#include <algorithm>
#include <climits>

#include "engine/core/task_tuning.h"

std::vector<TPieceSpan> InitialRanges(int32_t n, int32_t a, int32_t k, int32_t allowance)
{
    std::vector<TPieceSpan> ranges;
    if (n <= 0 || a <= 0 || k < 0 || k >= a)
        return ranges;
    int32_t first = 0;
    int32_t last = 0;
    if (a >= n) {
        // One piece each until the pieces run out.
        if (k >= n)
            return ranges;
        first = last = k;
    } else {
        // Even shares, with the last source taking the remainder: n=10, a=3 gives share 3 and the
        // ranges 0-2, 3-5 and 6-9.
        int32_t share = n / a;
        first = share * k;
        last = k == a - 1 ? n - 1 : share * (k + 1) - 1;
    }
    int32_t length = last - first + 1;
    // One part plus one more per five pieces, capped by the allowance (at least 1). A range of 12
    // pieces with allowance 4 gives min(17/5=3, 4) = 3 parts of 4 pieces: 0-3, 4-7, 8-11.
    int32_t parts = std::min((length + 5) / 5, std::max(allowance, 1));
    parts = std::min(length, parts);
    int32_t each = length / parts;
    for (int32_t part = 0; part < parts; ++part) {
        int32_t from = first + part * each;
        int32_t to = part == parts - 1 ? last : from + each - 1;
        ranges.emplace_back(from, to);
    }
    return ranges;
}

int32_t SpanPieces(int64_t fileSize, int32_t pieceLength)
{
    if (pieceLength <= 0)
        return 1;
    // A 256 MiB file gives 16 MiB, inside the 8..64 MiB bounds; with 1 MiB pieces that is 16
    // pieces per span.
    const int64_t bytes = std::clamp(fileSize / tuning::kSpansPerFile, tuning::kLeastSpanBytes, tuning::kMostSpanBytes);
    return static_cast<int32_t>(std::clamp<int64_t>(bytes / pieceLength, 1, INT32_MAX));
}

std::vector<TPieceSpan> CutIntoSpans(const std::vector<TPieceSpan> &ranges, int32_t spanPieces)
{
    std::vector<TPieceSpan> spans;
    spanPieces = std::max(spanPieces, 1);
    for (const TPieceSpan &range : ranges) {
        // A 64-bit counter, so stepping past a range that ends near INT32_MAX cannot overflow.
        for (int64_t from = range.first; from <= range.second; from += spanPieces)
            spans.emplace_back(static_cast<int32_t>(from),
                               static_cast<int32_t>(std::min<int64_t>(range.second, from + spanPieces - 1)));
    }
    return spans;
}

int32_t StealCount(int32_t remaining, int64_t askerRate, int64_t ownerRate, bool askerHeldRange)
{
    if (remaining <= 0)
        return 0;
    // The owner counts as much slower when the asker runs at more than twice its rate.
    bool ownerMuchSlower = 2 * ownerRate < askerRate;
    int64_t m = 50;
    if (askerHeldRange) {
        int64_t total = ownerRate + askerRate;
        // The asker's share of the combined rate in percent. With asker 300 and owner 100, m=75,
        // then 76 because the owner is much slower; 10 remaining gives 7, then 8.
        m = total > 0 ? askerRate * 100 / total : 50;
    }
    if (m < 100 && ownerMuchSlower)
        ++m;
    int64_t e = remaining == 1 ? 1 : static_cast<int64_t>(remaining) * m / 100;
    if (e < remaining && ownerMuchSlower)
        ++e;
    return static_cast<int32_t>(std::min<int64_t>(e, remaining));
}

int64_t SecondsLeft(int32_t remaining, int32_t pieceLength, int64_t rate)
{
    if (rate <= 0)
        return -1;
    // Multiplied in 64 bits before the division, so large counts times piece length do not
    // overflow.
    return static_cast<int64_t>(remaining) * pieceLength / rate;
}
