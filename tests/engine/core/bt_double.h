/*
 * A BitTorrent connection double for tests: it joins the scripted peer base to the BitTorrent
 * connection interface, and each interface query answers from a public field that a test sets
 * directly. SetChoke writes into the same field that ChokedByUs reads, so a test can see the choke
 * decisions made through the interface. AnnouncePieces does nothing.
 */
#pragma once
#include <array>
#include <bit>
#include <memory>
#include <vector>

#include "engine/net/bt_connection.h"
#include "tests/engine/core/scripted_peer.h"

// A BitTorrent connection whose answers the test sets.
class TBtDouble : public TScriptedPeer, public IBtConnection {
public:
    explicit TBtDouble(IPeerTask *task) : TScriptedPeer(task, PEER_KIND_BT) {}
    IBtConnection *Bt() override { return this; }
    bool ChokedByUs() const override { return choked; }
    void SetChoke(bool choke) override { choked = choke; }
    bool RemoteInterested() const override { return interested; }
    bool RemoteChokes() const override { return chokesUs; }
    // Counts the set bits across every byte of the have bitfield, so have bytes {0xFF, 0xC0}
    // report 8 + 2 = 10 pieces.
    int32_t RemotePieceCount() const override
    {
        int32_t count = 0;
        for (uint8_t byte : have)
            count += std::popcount(byte);
        return count;
    }
    const std::vector<uint8_t> &RemoteHave() const override { return have; }
    const TRecentHaves &RecentHaves() const override { return haves; }
    const uint8_t *RemotePeerId() const override { return peerId.data(); }
    void AnnouncePieces(const std::vector<uint32_t> &) override {}
    TStallWatch &StallWatch() override { return watch; }
    bool ReachedOurselves() const override { return ourselves; }
    bool SentUnaskedData() const override { return planted; }
    int64_t LastPayloadTime() const override { return lastPayload; }
    // Takes ownership of the dialled socket; any socket held before is released by the move
    // assignment.
    void UseSocket(std::unique_ptr<QSocket> dialled) { socket = std::move(dialled); }
    TStallWatch watch;
    bool ourselves = false;
    bool planted = false;
    // A new double starts interested, choking us and choked by us, so a test flips only the flags
    // it cares about.
    bool interested = true;
    bool chokesUs = true;
    bool choked = true;
    int64_t lastPayload = 0;
    std::vector<uint8_t> have;
    TRecentHaves haves;
    std::array<uint8_t, 20> peerId{};
};
