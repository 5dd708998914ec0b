#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

// Payload per second over the last few seconds. A connection's average since
// connect remembers every second it was choked, so its request depth would
// climb back slowly after a long choke; this forgets them, and counts the
// running second at once so a fresh unchoke ramps within a second.
class TRecentRate {
public:
    static constexpr int64_t kSeconds = 3;

    void Add(int64_t bytes, int64_t now)
    {
        Roll(now);
        buckets[static_cast<size_t>(now % kBuckets)] += bytes;
    }
    // Bytes per second: the last kSeconds whole seconds, or the running one
    // alone when it already shows more.
    int32_t Rate(int64_t now)
    {
        Roll(now);
        int64_t whole = 0;
        for (int64_t s = now - kSeconds; s < now; ++s)
            whole += s >= 0 ? buckets[static_cast<size_t>(s % kBuckets)] : 0;
        int64_t rate = std::max(whole / kSeconds, buckets[static_cast<size_t>(now % kBuckets)]);
        return static_cast<int32_t>(std::min<int64_t>(rate, INT32_MAX));
    }
    void Clear()
    {
        buckets.fill(0);
        latest = -1;
    }

private:
    static constexpr int64_t kBuckets = kSeconds + 1;

    // Empties the buckets of the seconds passed since the last call.
    void Roll(int64_t now)
    {
        if (now < 0)
            return;
        if (latest < 0 || now - latest >= kBuckets || now < latest) {
            buckets.fill(0);
        } else {
            for (int64_t s = latest + 1; s <= now; ++s)
                buckets[static_cast<size_t>(s % kBuckets)] = 0;
        }
        latest = now;
    }

    std::array<int64_t, kBuckets> buckets{};
    int64_t latest = -1;
};
