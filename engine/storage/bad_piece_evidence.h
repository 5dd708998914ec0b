#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "engine/storage/piece.h"

// Evidence kept from a piece that several sources wrote and that failed its
// hash: a digest of each block and who wrote it. When the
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

    // Records the blocks of a failed piece; bytes holds the whole piece, or
    // is null when it could not be had (nothing is recorded then).
    void Record(const TPiece &piece, const uint8_t *bytes);
    bool Holds(int32_t piece) const { return byPiece.count(piece) != 0; }
    // The piece passed its hash: each recorded writer is judged against its
    // blocks (bytes: the whole piece, or null to judge no one) and the
    // evidence dropped.
    void Judge(const TPiece &piece, const uint8_t *bytes);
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
