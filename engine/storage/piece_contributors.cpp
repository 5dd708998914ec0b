#include "engine/storage/piece_contributors.h"

#include <algorithm>

void TPieceContributors::Note(IBlockSource *source, int32_t block, int32_t bytes)
{
    if (source == nullptr || block < 0)
        return;
    auto it = std::find_if(entries.begin(), entries.end(), [source](const TEntry &e) { return e.source == source; });
    if (it == entries.end()) {
        // Past 254 writers of one piece the block map stops naming them; they
        // are still held and judged.
        source->AddSourceReference();
        entries.push_back({source, 0});
        it = entries.end() - 1;
    }
    it->bytes += bytes;
    const auto index = static_cast<size_t>(it - entries.begin());
    if (static_cast<size_t>(block) >= writers.size())
        writers.resize(static_cast<size_t>(block) + 1, kNoWriter);
    writers[static_cast<size_t>(block)] = index < kNoWriter ? static_cast<uint8_t>(index) : kNoWriter;
}

void TPieceContributors::Clear()
{
    // Released after the lists are empty: a release may end the source.
    std::vector<TEntry> held;
    held.swap(entries);
    writers.clear();
    for (const TEntry &e : held)
        e.source->ReleaseSourceReference();
}

IBlockSource *TPieceContributors::Sole(int32_t covered) const
{
    return entries.size() == 1 && entries[0].bytes >= covered ? entries[0].source : nullptr;
}

IBlockSource *TPieceContributors::WriterOf(int32_t block) const
{
    if (block < 0 || static_cast<size_t>(block) >= writers.size() || writers[static_cast<size_t>(block)] == kNoWriter)
        return nullptr;
    return entries[writers[static_cast<size_t>(block)]].source;
}
