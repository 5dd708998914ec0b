#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// One connection's latest "have" messages with the engine second of each.
// A peer streaming pieces from a server announces them in order, mixed with
// whatever else it gets meanwhile; a frontier read from this peer's own
// announcements is not fooled by pieces other peers announced.
class TRecentHaves {
public:
    // About three seconds of a fast leecher's announcements.
    static constexpr size_t kCapacity = 64;

    void Note(int32_t piece, uint32_t second);
    // The newest piece p announced at `since` or later whose run-1 pieces
    // below were announced too (all still recorded): where the peer's
    // stream stands. -1 when none.
    int32_t StreamFrontier(int32_t run, uint32_t since) const;

private:
    bool Holds(int32_t piece) const;

    struct TEntry {
        int32_t piece = -1;
        uint32_t second = 0;
    };
    std::array<TEntry, kCapacity> entries{};
    size_t next = 0; // oldest entry, overwritten next
    size_t count = 0;
};
