#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "engine/storage/piece.h"

// Evidence kept from a piece that several sources wrote and that failed its
// hash: a digest of each block still in memory and who wrote it. When the
// piece passes later, a source whose block differs from the verified one
// sent wrong data and is proven bad; one whose blocks all match is cleared
// of that failure. So a peer that only completed a piece another peer had
// spoiled is never blamed for it. Each recorded writer is held by reference
// until it is judged or the piece's evidence is forgotten (oldest first).
class TBadPieceEvidence {
public:
    TBadPieceEvidence() = default;
    ~TBadPieceEvidence() { Clear(); }
    TBadPieceEvidence(const TBadPieceEvidence &) = delete;
    TBadPieceEvidence &operator=(const TBadPieceEvidence &) = delete;

    // Records the blocks of a failed piece from its flushed prefix on.
    void Record(const TPiece &piece);
    // The piece passed its hash: each recorded writer is judged against its
    // blocks and the evidence dropped.
    void Judge(const TPiece &piece);
    void Clear();
    size_t PieceCount() const { return byPiece.size(); }

private:
    struct TWitness {
        int32_t offset;
        IBlockSource *source;
        std::array<uint8_t, 20> digest;
    };
    void Forget(int32_t piece);

    std::map<int32_t, std::vector<TWitness>> byPiece;
    std::deque<int32_t> order;
};
