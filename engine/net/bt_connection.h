#pragma once
#include <cstdint>
#include <vector>

#include "engine/net/recent_haves.h"

// The choke rounds' watch for a stalled connection: rounds without traffic,
// and the socket totals at the last look.
struct TStallWatch {
    int32_t stalls = 0;
    uint64_t seenIn = 0;
    uint64_t seenOut = 0;
};

// What the pool asks of a BitTorrent connection beyond what every peer kind
// offers: choking, the remote's interest, pieces and peer id, and the
// announcement of pieces completed. Asked of a peer through TPeerObject::Bt,
// which is null for the other kinds.
class IBtConnection {
public:
    virtual bool ChokedByUs() const = 0;
    virtual void SetChoke(bool choke) = 0;
    virtual bool RemoteInterested() const = 0;
    // The remote chokes us: it sends nothing we ask for.
    virtual bool RemoteChokes() const = 0;
    virtual int32_t RemotePieceCount() const = 0;
    // The remote's pieces, one bit each, most significant first.
    virtual const std::vector<uint8_t> &RemoteHave() const = 0;
    // The remote's latest have messages.
    virtual const TRecentHaves &RecentHaves() const = 0;
    // The remote's 20-byte peer id once known, else null.
    virtual const uint8_t *RemotePeerId() const = 0;
    // Pieces the task completed in this round, told in one write.
    virtual void AnnouncePieces(const std::vector<uint32_t> &pieces) = 0;
    virtual TStallWatch &StallWatch() = 0;
    // The remote answered with our own peer id: the address is this engine.
    virtual bool ReachedOurselves() const = 0;
    // The remote sent so many blocks never asked of it that it was dropped.
    virtual bool SentUnaskedData() const = 0;
    // Engine time of the last block taken from or served to the remote, or
    // of the attach before any.
    virtual int64_t LastPayloadTime() const = 0;

protected:
    ~IBtConnection() = default;
};
