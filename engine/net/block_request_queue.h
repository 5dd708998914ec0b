#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <set>

#include "engine/net/block_request.h"

// A connection's queue of block requests in the order they go out, with an
// index of the blocks it holds: at high rates the queue runs to thousands of
// entries, and the pickers ask "is this block queued" and "is any block of
// this piece queued" for every piece they look at.
//
// Entries are changed in place only in their time and sent flag; the block
// and length stay as queued, or the index would lie.
class TBlockRequestQueue {
public:
    using Entries = std::deque<TBlockRequest>;
    using iterator = Entries::iterator;
    using const_iterator = Entries::const_iterator;

    iterator begin() { return entries.begin(); }
    iterator end() { return entries.end(); }
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    bool empty() const { return entries.empty(); }
    size_t size() const { return entries.size(); }
    TBlockRequest &front() { return entries.front(); }
    const TBlockRequest &front() const { return entries.front(); }
    TBlockRequest &back() { return entries.back(); }
    const TBlockRequest &operator[](size_t i) const { return entries[i]; }

    void push_back(const TBlockRequest &request)
    {
        entries.push_back(request);
        blocks.insert(request.block);
    }
    void pop_front()
    {
        Unindex(entries.front().block);
        entries.pop_front();
    }
    iterator erase(iterator at)
    {
        Unindex(at->block);
        return entries.erase(at);
    }
    void clear()
    {
        entries.clear();
        blocks.clear();
    }
    template <typename Predicate>
    void EraseIf(Predicate drop)
    {
        std::erase_if(entries, [&](const TBlockRequest &r) {
            if (!drop(r))
                return false;
            Unindex(r.block);
            return true;
        });
    }

    bool Holds(int64_t block) const { return blocks.count(block) != 0; }
    // Any block in [first, end) is queued.
    bool HoldsAnyIn(int64_t first, int64_t end) const
    {
        auto at = blocks.lower_bound(first);
        return at != blocks.end() && *at < end;
    }

private:
    void Unindex(int64_t block)
    {
        auto at = blocks.find(block);
        if (at != blocks.end())
            blocks.erase(at);
    }

    Entries entries;
    std::multiset<int64_t> blocks;
};
