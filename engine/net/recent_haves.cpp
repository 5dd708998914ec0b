/*
 * Keeps a connection's last kCapacity piece announcements in a ring. Note overwrites the oldest
 * entry, Holds searches every kept entry whatever its age, and StreamFrontier walks from newest to
 * oldest looking for a piece whose run-1 predecessors are all held.
 */
#include "engine/net/recent_haves.h"

void TRecentHaves::Note(int32_t piece, uint32_t second)
{
    entries[next] = {piece, second};
    next = (next + 1) % kCapacity;
    if (count < kCapacity)
        ++count;
}

bool TRecentHaves::Holds(int32_t piece) const
{
    for (size_t k = 0; k < count; ++k) {
        if (entries[k].piece == piece)
            return true;
    }
    return false;
}

int32_t TRecentHaves::StreamFrontier(int32_t run, uint32_t since) const
{
    // Newest first: the stream's latest piece is its frontier.
    for (size_t k = 1; k <= count; ++k) {
        // k = 1 is the newest entry: with next at 0, it reads index 63.
        const TEntry &entry = entries[(next + kCapacity - k) % kCapacity];
        if (entry.second < since)
            break;
        int32_t below = 1;
        while (below < run && entry.piece - below >= 0 && Holds(entry.piece - below))
            ++below;
        if (below >= run)
            return entry.piece;
    }
    return -1;
}
