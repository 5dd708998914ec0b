/*
 * Sets up the parts a TPeerPool is built on without a running task. TBareTask supplies settings,
 * sources and status. The three doubles implement the pool's piece, meter and owner interfaces
 * through plain public fields that tests set and read. Counters record the callbacks the pool
 * makes, and a zero or empty field gives the default answer.
 */
#pragma once
#include <algorithm>
// A task's parts on their own: a bare task for settings, sources and status,
// and doubles of the piece layer, the meter and the task around them.
#include <string>
#include <vector>

#include "engine/core/base_work.h"
#include "engine/core/peer_pool.h"

class TBareTask : public TBaseWork {
public:
    void Run() override {}
    void Refresh() override {}
};

class TPiecesDouble : public IPoolPieces {
public:
    bool HasMetadata() override { return false; }
    bool DownloadComplete() override { return complete; }
    int32_t MissingPieceCount() override
    {
        // With no pieces named the count is 100. Otherwise the pieces still true are counted, so
        // 16 trues with one cleared give 15.
        return needed.empty() ? 100 : static_cast<int32_t>(std::count(needed.begin(), needed.end(), true));
    }
    int32_t PieceCount() override { return static_cast<int32_t>(needed.size()); }
    bool IsPieceNeeded(int32_t piece) override
    {
        // An index out of range counts as not needed, so the vector is never read past its end.
        return piece >= 0 && piece < PieceCount() && needed[static_cast<size_t>(piece)];
    }
    int64_t KnownFileSize() override { return fileSize; }
    const uint8_t *InfoHash() override { return infoHash; }
    void OnServerSize(TPeerId &) override {}
    bool AdoptFetchedTorrent(const std::string &) override { return false; }
    void ReopenRangesOf(TPeerObject &) override { ++reopened; }
    void DiscardFalseSizeData() override { ++discarded; }
    bool complete = false;
    // Pieces the task still lacks; none while the test names none.
    std::vector<bool> needed;
    int64_t fileSize = 0;
    int discarded = 0;
    int reopened = 0;
    const uint8_t *infoHash = nullptr;
};

class TMeterDouble : public IPoolMeter {
public:
    int64_t TaskClock() override { return clock; }
    int64_t AverageIn() override { return 0; }
    void CountTick(TPeerObject &) override {}
    void NoteUploading() override {}
    // Tests advance clock by one for each simulated second.
    int64_t clock = 5000;
};

class TOwnerDouble : public IPoolTask {
public:
    // No peer is ever created, so the pool can make room for an incoming connection but can never
    // keep it.
    TRef<TPeerObject> CreatePeer(int32_t) override { return nullptr; }
    const uint8_t *OwnPeerId() override { return ownId; }
    bool WantsUdp() const override { return false; }
    void PublishStatus(bool, bool) override { ++published; }
    bool IsStopping() override { return false; }
    int published = 0;
    const uint8_t *ownId = nullptr;
};
