/*
 * Keeps the trust count behind the header's rules: Failed lowers trust or condemns, Passed raises
 * it up to the credit, and Cleared refunds a piece's shared failures.
 */
#include "engine/net/peer_data_trust.h"

#include <algorithm>

#include "engine/net/net_tuning.h"

void TPeerDataTrust::Failed(int32_t piece, TPieceBlame blame)
{
    if (condemned)
        return;
    ++failedPieces;
    if (blame == TPieceBlame::Shared) {
        trust -= kSharedFailureCost;
        // A full table drops its lowest piece number, whose failures can then no longer be
        // refunded.
        if (suspected.count(piece) == 0 && suspected.size() >= kMaxSuspectedPieces)
            suspected.erase(suspected.begin());
        ++suspected[piece];
    }
    // From zero, three shared failures give -2, -4 and -6, and -6 condemns. From the full credit
    // of 6, it takes six.
    if (blame != TPieceBlame::Shared || trust <= -kSharedFailureCost * kSharedFailuresToCondemn) {
        condemned = true;
        condemningPiece = piece;
        suspected.clear();
    }
}

void TPeerDataTrust::Passed()
{
    trust = std::min(trust + 1, kPassedPieceCredit);
}

void TPeerDataTrust::Cleared(int32_t piece)
{
    auto found = suspected.find(piece);
    if (found == suspected.end() || condemned)
        return;
    trust += kSharedFailureCost * found->second;
    failedPieces -= found->second;
    suspected.erase(found);
}
