#include <gtest/gtest.h>

#include "engine/net/peer_data_trust.h"

namespace {

TEST(PeerDataTrust, ALoneWriterOrAProvenLiarIsCondemnedAtOnce)
{
    TPeerDataTrust alone;
    for (int i = 0; i < 10; ++i)
        alone.Passed();
    alone.Failed(4, TPieceBlame::Sole);
    EXPECT_TRUE(alone.Condemned()) << "no credit buys off a piece it spoiled alone";
    EXPECT_EQ(alone.CondemningPiece(), 4);

    TPeerDataTrust liar;
    liar.Failed(7, TPieceBlame::Shared);
    EXPECT_FALSE(liar.Condemned());
    liar.Failed(7, TPieceBlame::Proven);
    EXPECT_TRUE(liar.Condemned());
    EXPECT_EQ(liar.FailedPieces(), 2);
    liar.Cleared(7);
    EXPECT_TRUE(liar.Condemned()) << "a verdict stands";
}

TEST(PeerDataTrust, SharedFailuresCondemnAfterThreeUnlessEarnedBackOrCleared)
{
    TPeerDataTrust suspect;
    suspect.Failed(1, TPieceBlame::Shared);
    suspect.Failed(2, TPieceBlame::Shared);
    EXPECT_FALSE(suspect.Condemned());
    suspect.Failed(2, TPieceBlame::Shared);
    EXPECT_TRUE(suspect.Condemned());
    EXPECT_EQ(suspect.CondemningPiece(), 2);

    // A peer that finishes pieces others spoil keeps passing its own.
    TPeerDataTrust busy;
    for (int round = 0; round < 20; ++round) {
        busy.Failed(round, TPieceBlame::Shared);
        busy.Passed();
        busy.Passed();
    }
    EXPECT_FALSE(busy.Condemned());

    // The credit is bounded: a long good record does not hide a run of
    // failures.
    TPeerDataTrust veteran;
    for (int i = 0; i < 1000; ++i)
        veteran.Passed();
    for (int piece = 0; piece < 6; ++piece)
        veteran.Failed(piece, TPieceBlame::Shared);
    EXPECT_TRUE(veteran.Condemned());

    // Failures whose pieces later verified with its blocks intact are taken
    // back whole.
    TPeerDataTrust framed;
    framed.Failed(3, TPieceBlame::Shared);
    framed.Failed(3, TPieceBlame::Shared);
    framed.Cleared(3);
    framed.Failed(5, TPieceBlame::Shared);
    framed.Failed(6, TPieceBlame::Shared);
    EXPECT_FALSE(framed.Condemned());
    EXPECT_EQ(framed.FailedPieces(), 2);
}

} // namespace
