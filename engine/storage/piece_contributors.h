#pragma once
#include <cstdint>
#include <vector>

#include "engine/storage/block_source.h"

// Every source that wrote blocks of one piece, and which block each wrote.
// A failed hash then implicates all of them instead of whoever happened to
// write last, and a lone writer is told apart from one among several. Each
// source is held by reference while it is recorded.
class TPieceContributors {
public:
    TPieceContributors() = default;
    ~TPieceContributors() { Clear(); }
    TPieceContributors(const TPieceContributors &) = delete;
    TPieceContributors &operator=(const TPieceContributors &) = delete;

    // The source stored bytes at block (counted from the piece's start).
    void Note(IBlockSource *source, int32_t block, int32_t bytes);
    void Clear();

    size_t Count() const { return entries.size(); }
    IBlockSource *At(size_t i) const { return entries[i].source; }
    int32_t BytesOf(size_t i) const { return entries[i].bytes; }
    // The one source that wrote at least covered bytes and nothing from
    // anyone else; null otherwise.
    IBlockSource *Sole(int32_t covered) const;
    // The source of a block, null when unknown.
    IBlockSource *WriterOf(int32_t block) const;

private:
    struct TEntry {
        IBlockSource *source;
        int32_t bytes;
    };
    static constexpr uint8_t kNoWriter = 0xFF;
    std::vector<TEntry> entries;
    // Per block, an index into entries.
    std::vector<uint8_t> writers;
};
