#pragma once
#include <cstdint>
#include <map>

#include "engine/storage/block_source.h"

// How far a BitTorrent peer's data is trusted, from the pieces it wrote to.
// It is condemned at once when it wrote a failed piece alone or a block of
// it was shown to be wrong; a failure shared with other writers only costs
// trust, which each piece that passes earns back up to a small credit, and
// a shared failure whose blocks later verify is taken back whole. So a peer
// that keeps showing up in failed pieces goes after about three of them,
// while one that merely finished pieces a liar had spoiled stays.
class TPeerDataTrust {
public:
    void Failed(int32_t piece, TPieceBlame blame);
    void Passed();
    void Cleared(int32_t piece);

    bool Condemned() const { return condemned; }
    // The piece that condemned it, and its failed pieces so far.
    int32_t CondemningPiece() const { return condemningPiece; }
    int32_t FailedPieces() const { return failedPieces; }

private:
    int32_t trust = 0;
    int32_t failedPieces = 0;
    int32_t condemningPiece = -1;
    bool condemned = false;
    // Shared failures not yet settled, per piece.
    std::map<int32_t, int32_t> suspected;
};
