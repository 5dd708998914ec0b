/*
 * Keeps, for a bounded number of pieces, a digest of each block as written together with the
 * source that wrote it, so a later verdict on the piece can blame or clear each source. Record
 * adds witnesses and takes a reference on each source, and Judge, Forget and Clear release them.
 * The oldest piece is forgotten when the limit is reached.
 */
#include "engine/storage/bad_piece_evidence.h"

#include <algorithm>

#include "engine/storage/storage_tuning.h"

namespace {

constexpr int32_t kBlock = TBlockStore::kBlockLength;

std::array<uint8_t, 20> DigestOf(const uint8_t *bytes, int32_t length)
{
    TRunningSha1 sha;
    sha.Update(bytes, static_cast<size_t>(length));
    std::array<uint8_t, 20> digest{};
    sha.Finish(digest.data());
    return digest;
}

} // namespace

void TBadPieceEvidence::Record(const TPiece &piece, const uint8_t *bytes)
{
    if (bytes == nullptr)
        return;
    // A new piece joins the order list, and at kEvidencePieces pieces the oldest is forgotten
    // first; a piece already held just gets more witnesses appended.
    if (byPiece.count(piece.index) == 0) {
        if (order.size() >= storage_tuning::kEvidencePieces)
            Forget(order.front());
        order.push_back(piece.index);
    }
    std::vector<TWitness> &witnesses = byPiece[piece.index];
    // There is one witness per block with a known writer, and the last block is cut to what
    // remains of the piece.
    for (int32_t offset = 0; offset < piece.length; offset += kBlock) {
        IBlockSource *writer = piece.contributors.WriterOf(offset / kBlock);
        if (writer == nullptr)
            continue;
        // The reference is held until Judge or Forget releases it.
        writer->AddSourceReference();
        witnesses.push_back({offset, writer, DigestOf(bytes + offset, std::min(kBlock, piece.length - offset))});
    }
}

void TBadPieceEvidence::Judge(const TPiece &piece, const uint8_t *bytes)
{
    auto found = byPiece.find(piece.index);
    if (found == byPiece.end())
        return;
    // The evidence is taken out before judging, so a second Judge for the piece finds nothing.
    std::vector<TWitness> witnesses = std::move(found->second);
    Forget(piece.index);
    // Per writer: whether any block was compared, and whether one differed.
    std::map<IBlockSource *, bool> lied;
    for (const TWitness &w : witnesses) {
        // One differing block marks a source as lying; with no bytes nothing is compared, so no
        // source is blamed or cleared, though references are still released.
        if (bytes != nullptr)
            lied[w.source] |= DigestOf(bytes + w.offset, std::min(kBlock, piece.length - w.offset)) != w.digest;
    }
    for (const auto &[source, bad] : lied) {
        if (bad)
            source->CountBadPiece(piece.index, TPieceBlame::Proven);
        else
            source->ClearSuspicion(piece.index);
    }
    for (const TWitness &w : witnesses)
        w.source->ReleaseSourceReference();
}

void TBadPieceEvidence::Forget(int32_t piece)
{
    auto found = byPiece.find(piece);
    if (found != byPiece.end()) {
        std::vector<TWitness> witnesses = std::move(found->second);
        byPiece.erase(found);
        for (const TWitness &w : witnesses)
            w.source->ReleaseSourceReference();
    }
    // The piece leaves the order list even when it held no entry.
    std::erase(order, piece);
}

void TBadPieceEvidence::Clear()
{
    while (!order.empty())
        Forget(order.front());
}
