/*
 * Tests the piece scheduler of a download task through a harness task and scripted peers. They
 * cover piece geometry, how server ranges are split, stolen and taken over, how request planning
 * and the queue limit depend on speed, and which block deliveries are accepted. They also cover
 * end-game marks, the pending-block queue, completion and the final rename, and hash checking
 * against torrents built in the test. Finally they check that a peer or server whose data never
 * verifies is condemned while peers that finish the piece are not. Each test starts from a task
 * clock of 1000000, set in SetUp.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "engine/base/engine_clock.h"
#include <fstream>
#include "engine/net/ipv4_address.h"
#include "engine/storage/pieces.h"
#include "tests/engine/core/task_harness.h"

namespace {

// Piece length of the test files; at 16384 bytes a block this is 4 blocks a piece.
constexpr int64_t kPiece = 64 * 1024;

class PieceSchedulingTest : public ::testing::Test {
protected:
    // Starting the task clock far from zero keeps tests that add seconds away from CheckComplete's
    // clock-0 case and from other small-clock effects.
    void SetUp() override { task.meter.taskClock = 1000000; }
    THarnessTask task;
};

TEST_F(PieceSchedulingTest, HttpGeometryDependsOnlyOnTheSize)
{
    // The expectations fit a length that keeps a file at or below 2048 pieces: 2048 pieces of 64
    // KiB stay at 64 KiB and one byte more doubles it, 1 GiB / 2048 = 512 KiB, while 1 TiB is
    // capped at 16 MiB.
    EXPECT_EQ(TPieceLayer::PieceLengthForSize(1), 65536);
    EXPECT_EQ(TPieceLayer::PieceLengthForSize(2048 * kPiece), 65536);
    EXPECT_EQ(TPieceLayer::PieceLengthForSize(2048 * kPiece + 1), 131072);
    EXPECT_EQ(TPieceLayer::PieceLengthForSize(int64_t{1} << 30), 524288);
    EXPECT_EQ(TPieceLayer::PieceLengthForSize(int64_t{1} << 40), 16 * 1024 * 1024);
    ASSERT_TRUE(task.MakeDataFile(100 * kPiece - 5));
    EXPECT_EQ(task.pieceLayer.PieceCount(), 100);
    // 100 pieces need ceil(100 / 8) = 13 bytes of have-map, one bit a piece.
    EXPECT_EQ(task.pieceLayer.haveMap.size(), 13u) << "the data file's piece count sized the have-map";
    // The data is written under a temporary name until the task completes and CloseDataFile(true)
    // renames it.
    EXPECT_TRUE(fs::exists(task.targetFile + ".qltmp"));
}

TEST_F(PieceSchedulingTest, ServerAddressesShareThePiecesAtTheStart)
{
    ASSERT_TRUE(task.MakeDataFile(100 * kPiece));
    task.AddServer(9001);
    task.AddServer(9002);
    task.AddServer(9003);
    // EngageRanges splits all pieces among the server connections before any of them asks for
    // work.
    task.Scheduling().EngageRanges();
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (auto &range : task.Scheduling().Ranges())
        spans.emplace_back(range->first, range->last);
    std::sort(spans.begin(), spans.end());
    // 100 pieces over 3 servers give 33, 33 and 34 pieces, with the last range taking the
    // remainder.
    EXPECT_EQ(spans, (std::vector<std::pair<int32_t, int32_t>>{{0, 32}, {33, 65}, {66, 99}}));
}

TEST_F(PieceSchedulingTest, PlanningQueuesTheBlocksOfTheNextPiece)
{
    ASSERT_TRUE(task.MakeDataFile(10 * kPiece));
    task.AddServer(9001);
    TScriptedPeer *peer = task.AddPeer(PEER_KIND_HTTP);
    ASSERT_TRUE(peer->PlanRequests());
    ASSERT_NE(peer->Range(), nullptr);
    // A first plan queues all 4 blocks of piece 0.
    ASSERT_EQ(peer->requests.size(), 4u);
    EXPECT_EQ(peer->requests.front().block, 0);
    EXPECT_EQ(peer->requests.back().block, 3);
    // Planning stops while the queue exceeds what the speed warrants.
    ASSERT_TRUE(peer->PlanRequests());
    EXPECT_EQ(peer->requests.size(), 4u);
    // Faster, it plans again, skipping what is queued.
    peer->tick.speed = 64 * 1024;
    ASSERT_TRUE(peer->PlanRequests());
    // At 64 KiB/s the limit allows more, so the 4 blocks of piece 1 follow blocks 0 to 3.
    EXPECT_EQ(peer->requests.size(), 8u);
    EXPECT_EQ(peer->requests.back().block, 7);
}

TEST_F(PieceSchedulingTest, QueueLimitFollowsTheSpeed)
{
    TScriptedPeer *peer = task.AddPeer(PEER_KIND_BT);
    peer->tick.speed = 64 * 1024;
    // The limit rises with the measured speed, with 2 as the floor at zero speed.
    EXPECT_EQ(peer->QueueLimit(), 10);
    peer->tick.speed = 0;
    EXPECT_EQ(peer->QueueLimit(), 2);
}

TEST_F(PieceSchedulingTest, DeliveryTakesOnlyRequestedBlocksAndCountsThem)
{
    ASSERT_TRUE(task.MakeDataFile(10 * kPiece));
    task.AddServer(9001);
    TScriptedPeer *peer = task.AddPeer(PEER_KIND_HTTP);
    ASSERT_TRUE(peer->PlanRequests());
    std::vector<uint8_t> block(16384, 0x5A);
    // Only blocks in the peer's request queue are taken, so an unrequested block is refused.
    EXPECT_FALSE(peer->DeliverBlock(9, 16384, block.data())) << "nobody asked for block 9";
    EXPECT_FALSE(peer->DeliverBlock(0, 16385, block.data())) << "longer than a block";
    // A negative block index is refused as well.
    EXPECT_FALSE(peer->DeliverBlock(-1, 16384, block.data()));
    EXPECT_TRUE(peer->DeliverBlock(0, 16384, block.data()));
    // An accepted HTTP block is added to the task's HTTP byte count and to the peer's total.
    EXPECT_EQ(task.live.httpBytes, 16384u);
    EXPECT_EQ(peer->totalBytes, 16384);
    EXPECT_EQ(task.meter.payloadIn, 2 * 16384) << "every arrival of a block counts as payload of the second";
    // Taking a block removes its request, so a repeat delivery has nothing to match.
    EXPECT_FALSE(peer->DeliverBlock(0, 16384, block.data())) << "a block is taken once";
    peer->connected = false;
    // A disconnected peer's deliveries are refused even for a block it requested.
    EXPECT_FALSE(peer->DeliverBlock(1, 16384, block.data()));
}

TEST_F(PieceSchedulingTest, UntouchedRangeIsTakenOverAfterTenSeconds)
{
    ASSERT_TRUE(task.MakeDataFile(10 * kPiece));
    task.AddServer(9001);
    TScriptedPeer *first = task.AddPeer(PEER_KIND_HTTP);
    // NextPiece gives the first peer a range and a piece in it without queueing any blocks, so the
    // range sees no data.
    ASSERT_GE(first->NextPiece(), 0);
    TPieceRange *range = first->Range();
    ASSERT_NE(range, nullptr);
    TScriptedPeer *second = task.AddPeer(PEER_KIND_HTTP);
    second->rangesHeld = 1;
    task.meter.taskClock += 10;
    // After exactly 10 seconds the range is not yet treated as stalled; one more second is needed.
    EXPECT_FALSE(task.Scheduling().AssignRange(*second)) << "10 s is not yet stalled";
    task.meter.taskClock += 1;
    ASSERT_TRUE(task.Scheduling().AssignRange(*second));
    EXPECT_EQ(second->Range(), range);
    // A takeover moves the range itself, leaving the first peer with none.
    EXPECT_EQ(first->Range(), nullptr) << "the old owner let it go";
}

TEST_F(PieceSchedulingTest, FasterConnectionStealsTheTailInProportion)
{
    ASSERT_TRUE(task.MakeDataFile(20 * kPiece));
    // The second argument appears to set the peer's speed; fast is twice the owner's.
    TScriptedPeer *owner = task.AddPeer(PEER_KIND_HTTP, 1000);
    TScriptedPeer *fast = task.AddPeer(PEER_KIND_HTTP, 2000);
    fast->rangesHeld = 1;
    TPieceRange *range = task.Scheduling().AddRange(0, 19, owner, nullptr);
    ASSERT_TRUE(task.Scheduling().AssignRange(*fast));
    ASSERT_NE(fast->Range(), nullptr);
    // Roughly two thirds of the 20 pieces (13, pieces 7 to 19) go to the peer with twice the
    // speed, and the owner keeps pieces 0 to 6 in the same range object.
    EXPECT_EQ(fast->Range()->first, 7);
    EXPECT_EQ(fast->Range()->last, 19);
    EXPECT_EQ(range->last, 6);
    EXPECT_EQ(owner->Range(), range);
}

TEST_F(PieceSchedulingTest, FocusFarAwayStartsARangeAtTheFocus)
{
    ASSERT_TRUE(task.MakeDataFile(100 * kPiece));
    task.AddServer(9001);
    TScriptedPeer *peer = task.AddPeer(PEER_KIND_HTTP);
    ASSERT_TRUE(peer->PlanRequests());
    peer->requests.clear();
    // Resetting the current piece after the first plan leaves the peer positioned at the start of
    // the file, so the focus at piece 7 is away from where it stands.
    peer->counters.currentPiece = 0;
    task.Scheduling().SetFocusPiece(7);
    ASSERT_TRUE(peer->PlanRequests());
    ASSERT_NE(peer->Range(), nullptr);
    EXPECT_EQ(peer->Range()->first, 7);
    // The first block of piece 7 is 7 * 4 = 28.
    EXPECT_EQ(peer->requests.front().block, 7 * 4);
    // The peer remembers the focus it planned for, so it can tell when the focus moves again.
    EXPECT_EQ(peer->focusSnapshot, 7);
}

TEST_F(PieceSchedulingTest, InProgressMarksLimitHoldersUntilEndGame)
{
    ASSERT_TRUE(task.MakeDataFile(10 * kPiece));
    for (int i = 0; i < 100; ++i)
        task.AddPeer(PEER_KIND_BT);
    EXPECT_TRUE(task.Scheduling().NeedsPiece(3));
    ASSERT_TRUE(task.Scheduling().MarkInProgress(3));
    // Outside end game a piece held by one peer is no longer offered to others.
    EXPECT_FALSE(task.Scheduling().NeedsPiece(3)) << "one holder outside end game";
    for (int p = 0; p < 10; ++p) {
        if (p != 3)
            task.Scheduling().MarkInProgress(p);
    }
    // Once all 10 pieces are held, end game lets more than one peer mark the same piece.
    EXPECT_TRUE(task.Scheduling().NeedsPiece(3)) << "every missing piece is held: end game";
    int marks = task.Scheduling().InProgressCount(3);
    while (task.Scheduling().MarkInProgress(3))
        ++marks;
    // With 100 BT peers, marking stops after 55 holders in total.
    EXPECT_EQ(marks, 55);
    task.Scheduling().UnmarkInProgress(3, false);
    // Without the second flag, one holder is removed at a time.
    EXPECT_EQ(task.Scheduling().InProgressCount(3), 54);
    task.Scheduling().UnmarkInProgress(3, true);
    // With the flag set, all holders of the piece are cleared.
    EXPECT_EQ(task.Scheduling().InProgressCount(3), 0);
}

TEST_F(PieceSchedulingTest, QueriesOfThePeerPickers)
{
    EXPECT_FALSE(task.pieceLayer.NearlyComplete()) << "no pieces known yet";
    // With no pieces known, the random start falls back to piece 0.
    EXPECT_EQ(task.pieceLayer.RandomStartPiece(), 0);
    ASSERT_TRUE(task.MakeDataFile(3 * kPiece));
    EXPECT_FALSE(task.pieceLayer.NearlyComplete());
    for (int i = 0; i < 50; ++i) {
        int32_t start = task.pieceLayer.RandomStartPiece();
        EXPECT_GE(start, 0);
        EXPECT_LT(start, 3);
    }
    task.settings.randomStart = 0;
    // Setting randomStart to 0 turns the random start off, so it is piece 0 again.
    EXPECT_EQ(task.pieceLayer.RandomStartPiece(), 0);

    EXPECT_FALSE(task.Scheduling().WaitsForServers()) << "no server connection";
    task.AddServer(9001);
    task.AddPeer(PEER_KIND_HTTP);
    // Servers and an HTTP peer exist but no ranges are engaged yet, so planning waits for them.
    EXPECT_TRUE(task.Scheduling().WaitsForServers());
    task.Scheduling().EngageRanges();
    EXPECT_FALSE(task.Scheduling().WaitsForServers()) << "the servers have their ranges";

    TScriptedPeer *peer = task.AddPeer(PEER_KIND_HTTP);
    std::vector<uint8_t> block(16384, 1);
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(peer->PlanRequests());
        // Delivering stops once NearlyComplete holds, so some requests may remain queued.
        while (!peer->requests.empty() && !task.pieceLayer.NearlyComplete()) {
            TBlockRequest r = peer->requests.front();
            ASSERT_TRUE(peer->DeliverBlock(r.block, r.length, block.data()));
        }
        // The file is closed without finishing between rounds.
        task.pieceLayer.CloseDataFile(false);
    }
    EXPECT_TRUE(task.pieceLayer.NearlyComplete());
}

TEST_F(PieceSchedulingTest, PendingBlocksGoToTheFrontAndAreDroppedWhenStopping)
{
    ASSERT_TRUE(task.MakeDataFile(10 * kPiece));
    // The flags are block, length, an unused field here, and whether the request was already sent.
    task.Scheduling().ReturnBlocks({{5, 16384, 0, false}, {6, 16384, 0, false}});
    task.Scheduling().ReturnBlocks({{1, 16384, 0, true}});
    ASSERT_EQ(task.Scheduling().Pending().size(), 3u);
    // Blocks from the second ReturnBlocks go to the front of the queue, and their sent flag is
    // reset so they are asked for again.
    EXPECT_EQ(task.Scheduling().Pending().front().block, 1);
    EXPECT_FALSE(task.Scheduling().Pending().front().sent);
    EXPECT_TRUE(task.Scheduling().TakePending(6, 16384));
    // TakePending removes a matching block, so the second call finds none.
    EXPECT_FALSE(task.Scheduling().TakePending(6, 16384));

    TScriptedPeer *peer = task.AddPeer(PEER_KIND_BT);
    // Two bytes cover 10 pieces as a bitfield: all ones means the peer has every piece, all zeros
    // none.
    std::vector<uint8_t> all(2, 0xFF);
    std::vector<uint8_t> none(2, 0x00);
    EXPECT_FALSE(task.Scheduling().PickPending(*peer, none, {}, 0)) << "the peer has none of the pieces";
    // Listing pieces 0 and 1 in the third argument leaves nothing to pick, as pending blocks 1 and
    // 5 lie in those pieces.
    EXPECT_FALSE(task.Scheduling().PickPending(*peer, all, {0, 1}, 0));
    ASSERT_TRUE(task.Scheduling().PickPending(*peer, all, {}, 0));
    // Block 1 is in piece 0 and block 5 in piece 1, so only block 1 moves and block 5 stays
    // pending.
    ASSERT_EQ(peer->requests.size(), 1u) << "only the blocks of the first piece move";
    EXPECT_EQ(peer->requests.front().block, 1);
    EXPECT_EQ(task.Scheduling().Pending().size(), 1u);

    task.windingDown = true;
    task.Scheduling().ReturnBlocks({{8, 16384, 0, false}});
    // The returned block 8 is discarded, so the queue keeps only block 5.
    EXPECT_EQ(task.Scheduling().Pending().size(), 1u) << "a stopping task drops returned blocks";
}

TEST_F(PieceSchedulingTest, HttpTaskFinishesAndRenamesOnceEveryPieceArrived)
{
    ASSERT_TRUE(task.MakeDataFile(3 * kPiece + 100));
    task.AddServer(9001);
    TScriptedPeer *peer = task.AddPeer(PEER_KIND_HTTP);
    std::vector<uint8_t> block(16384, 0x11);
    // 3 pieces and 100 bytes make 4 pieces, the last one short; 8 rounds give planning room to
    // reach all of them.
    for (int round = 0; round < 8 && !task.pieceLayer.AllPiecesPresent(); ++round) {
        ASSERT_TRUE(peer->PlanRequests());
        while (!peer->requests.empty()) {
            TBlockRequest r = peer->requests.front();
            ASSERT_TRUE(peer->DeliverBlock(r.block, r.length, block.data()));
        }
    }
    // Clock 0 never ends the run, even when all pieces are present.
    EXPECT_FALSE(task.pieceLayer.CheckComplete(0)) << "clock 0 never ends the run";
    EXPECT_TRUE(task.pieceLayer.completed);
    // Completion asks for an immediate save instead of waiting for the 20-second save.
    EXPECT_TRUE(task.pieceLayer.saveRequested) << "the final name must not wait for the 20-second save";
    // A plain HTTP task ends at the first real clock once complete, because it has no seeding
    // time.
    EXPECT_TRUE(task.pieceLayer.CheckComplete(task.meter.taskClock));
    task.pieceLayer.CloseDataFile(true);
    EXPECT_TRUE(fs::exists(task.targetFile));
    // The final file has the exact size, without padding from the short last piece.
    EXPECT_EQ(fs::file_size(task.targetFile), static_cast<uintmax_t>(3 * kPiece + 100));
}

// A single-file torrent of the bytes in 64 KiB pieces.
std::string TorrentOf(const std::string &bytes)
{
    // Concatenated SHA-1 digests, one per 64 KiB piece, with a shorter digest input for the last
    // partial piece.
    std::string hashes;
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        size_t n = std::min<size_t>(kPiece, bytes.size() - at);
        EVP_Digest(bytes.data() + at, n, digest, &length, EVP_sha1(), nullptr);
        hashes.append(reinterpret_cast<const char *>(digest), length);
    }
    const std::string announce = "http://127.0.0.1:9/announce";
    // Bencoded dictionary; each string carries its byte length as a prefix, so the raw hash bytes
    // need no escaping.
    return "d8:announce" + std::to_string(announce.size()) + ":" + announce + "4:infod6:lengthi" +
           std::to_string(bytes.size()) +
           "e4:name4:data12:piece lengthi" + std::to_string(kPiece) + "e6:pieces" + std::to_string(hashes.size()) +
           ":" + hashes + "ee";
}

// Delivers every block the peer plans, taking the bytes from content.
void DeliverAll(TScriptedPeer &peer, const std::string &content, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        // Stops early when planning fails or plans nothing, so a finished or blocked peer ends the
        // loop.
        if (!peer.PlanRequests() || peer.requests.empty())
            return;
        while (!peer.requests.empty()) {
            TBlockRequest r = peer.requests.front();
            // The data offset assumes 16384-byte blocks, so block b starts at b * 16384 in
            // content.
            peer.DeliverBlock(r.block, r.length,
                              reinterpret_cast<const uint8_t *>(content.data()) + r.block * 16384);
        }
    }
}

TEST_F(PieceSchedulingTest, TorrentPiecesAreVerifiedAndABadPieceIsFetchedAgain)
{
    std::string content(3 * kPiece + 999, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 251);
    task.isP2sp = true;
    ASSERT_TRUE(task.pieceLayer.LoadTorrent(TorrentOf(content)));
    ASSERT_TRUE(task.pieceLayer.HasMetadata());
    ASSERT_EQ(task.pieceLayer.PieceCount(), 4);
    task.AddServer(9001);

    std::string corrupt = content;
    // One flipped bit at kPiece + 5 falls inside piece 1, so only that piece fails its hash.
    corrupt[kPiece + 5] ^= 1;
    TScriptedPeer *liar = task.AddPeer(PEER_KIND_HTTP);
    DeliverAll(*liar, corrupt, 2);
    // Within two rounds the liar delivers piece 1 once and it fails once.
    EXPECT_EQ(liar->failures, 1) << "piece 1 failed its hash";
    EXPECT_TRUE(task.Scheduling().NeedsPiece(1));
    // Piece 0 verified, while piece 1 is needed again after its failure.
    EXPECT_FALSE(task.Scheduling().NeedsPiece(0));

    TScriptedPeer *honest = task.AddPeer(PEER_KIND_HTTP);
    DeliverAll(*honest, content, 8);
    for (TScriptedPeer *peer : {liar, honest})
        DeliverAll(*peer, content, 8);
    ASSERT_TRUE(task.pieceLayer.AllPiecesPresent());

    // A P2SP task serves on after completion until its seeding hours pass.
    int64_t now = task.meter.taskClock;
    EXPECT_FALSE(task.pieceLayer.CheckComplete(now));
    EXPECT_TRUE(task.pieceLayer.completed);
    // A P2SP task seeds for 12 hours: one second short it keeps running, and it ends at exactly
    // now + 43200.
    EXPECT_FALSE(task.pieceLayer.CheckComplete(now + 12 * 3600 - 1));
    EXPECT_TRUE(task.pieceLayer.CheckComplete(now + 12 * 3600));
    task.pieceLayer.CloseDataFile(true);
    std::ifstream in(task.targetFile, std::ios::binary);
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stored bytes equal the honest content, so the corrupt piece was replaced.
    EXPECT_TRUE(stored == content);
}

// A BitTorrent peer as the task sees it after the handshake: an address of
// its own, blocks asked of it and answered with the bytes the test gives.
TScriptedPeer *AddBtPeer(THarnessTask &task, uint32_t hostOrderAddress)
{
    TScriptedPeer *peer = task.AddPeer(PEER_KIND_BT);
    // The host-order address is converted to network order; the peer listens on port 6881.
    TPeerId *address = task.pool.AddBtAddress(HostToNetwork32(hostOrderAddress), 6881, PEER_KIND_BT, false, 40);
    EXPECT_NE(address, nullptr);
    // Attaching the address links the connection to a pool entry, which the condemnation and
    // bad-peer checks below depend on.
    EXPECT_TRUE(peer->AttachAddress(address));
    return peer;
}

bool Answer(TScriptedPeer &peer, int64_t block, const std::string &bytes)
{
    // Queues a request marked sent before delivering it, since DeliverBlock only accepts requested
    // blocks; returns whether the block was taken.
    TBlockRequest asked;
    asked.block = block;
    asked.length = kBlockBytes;
    asked.sent = true;
    peer.requests.push_back(asked);
    ++peer.sentRequests;
    return peer.DeliverBlock(block, kBlockBytes, reinterpret_cast<const uint8_t *>(bytes.data()) + block * kBlockBytes);
}

// A liar spoils the first block of a piece and an honest peer completes it
// (the liar choked, the rest went to the honest one): the honest peer stays
// connected and is never condemned; the piece fetched again proves the liar.
TEST_F(PieceSchedulingTest, APeerThatFinishesAPieceALiarSpoiledIsNotBlamed)
{
    std::string content(4 * kPiece, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 11 + i / 307);
    task.isP2sp = true;
    ASSERT_TRUE(task.pieceLayer.LoadTorrent(TorrentOf(content)));
    std::string garbage(content.size(), 'g');
    TScriptedPeer *liar = AddBtPeer(task, 0x0A000007u);
    TScriptedPeer *honest = AddBtPeer(task, 0x0A000008u);
    // 64 KiB / 16 KiB gives 4 blocks a piece.
    const int64_t blocks = kPiece / kBlockBytes;

    for (int32_t piece = 0; piece < 2; ++piece) {
        // The liar sends the first block of each of pieces 0 and 1, and the honest peer sends the
        // other 3.
        ASSERT_TRUE(Answer(*liar, piece * blocks, garbage));
        for (int64_t b = 1; b < blocks; ++b)
            EXPECT_TRUE(Answer(*honest, piece * blocks + b, content)) << "the piece fails, the finisher stays";
        EXPECT_TRUE(task.Scheduling().NeedsPiece(piece));
    }
    task.pool.DropBadPeers();
    // Both peers took part in both failed pieces, so neither is dropped yet.
    EXPECT_EQ(task.pool.connections.size(), 2u) << "two shared failures prove nothing yet";

    // The honest peer fetches piece 0 again in full; once it verifies, the liar's earlier block
    // can be compared with the good one.
    for (int64_t b = 0; b < blocks; ++b)
        ASSERT_TRUE(Answer(*honest, b, content));
    EXPECT_FALSE(task.Scheduling().NeedsPiece(0));
    EXPECT_TRUE(liar->CondemnedForData()) << "its block differs from the one that verified";
    // Block 12 is in piece 3, and data from a condemned peer is refused.
    EXPECT_FALSE(Answer(*liar, 3 * blocks, content)) << "a condemned peer's data is refused";
    task.pool.DropBadPeers();
    ASSERT_EQ(task.pool.connections.size(), 1u);
    EXPECT_EQ(task.pool.connections.front().Get(), honest);
    // The pool records the condemned peer's address and port.
    EXPECT_EQ(task.pool.badData.host, "10.0.0.7:6881");

    // Two more pieces spoiled by a second liar leave the honest peer's
    // trust intact: it keeps passing pieces of its own.
    TScriptedPeer *second = AddBtPeer(task, 0x0A000009u);
    for (int32_t piece = 1; piece < 4; ++piece) {
        // In piece 1 the second liar's garbage is taken and the piece fails; once the honest
        // refetch verifies it is condemned, and in pieces 2 and 3 its block is refused, so the
        // result is ignored.
        Answer(*second, piece * blocks, garbage); // refused once it is condemned
        for (int64_t b = 1; b < blocks; ++b)
            ASSERT_TRUE(Answer(*honest, piece * blocks + b, content));
        // The honest peer sends the whole piece again; blocks already good in pieces 2 and 3 are
        // simply sent twice.
        for (int64_t b = 0; b < blocks; ++b)
            ASSERT_TRUE(Answer(*honest, piece * blocks + b, content));
    }
    EXPECT_FALSE(honest->CondemnedForData());
    EXPECT_TRUE(second->CondemnedForData());
    // All 4 pieces came from the honest peer in the end.
    EXPECT_TRUE(task.pieceLayer.AllPiecesPresent());
}

// Bytes that never verify must not hold a task open: only a verified piece
// restarts the clock of the no-data stop.
TEST_F(PieceSchedulingTest, OnlyVerifiedPiecesCountAsProgressAgainstTheNoDataStop)
{
    std::string content(4 * kPiece, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 5 + i / 401);
    ASSERT_TRUE(task.pieceLayer.LoadTorrent(TorrentOf(content)));
    // Loopback addresses: the tick's connect round may dial them.
    TScriptedPeer *slow = AddBtPeer(task, 0x7F000007u);
    TScriptedPeer *fast = AddBtPeer(task, 0x7F000008u);
    task.StatTick(false);
    EXPECT_EQ(task.meter.SecondsWithoutProgress(), 0u);

    AdvanceEngineClock(120);
    // The slow peer sends 3 of the 4 blocks of piece 0, which leaves the piece unverified.
    for (int64_t b = 0; b + 1 < kPiece / kBlockBytes; ++b)
        ASSERT_TRUE(Answer(*slow, b, content));
    task.StatTick(false);
    // Partial, unverified data leaves the 120 seconds on the clock.
    EXPECT_GE(task.meter.SecondsWithoutProgress(), 120u) << "blocks of a piece not yet verified are no progress";

    for (int64_t b = kPiece / kBlockBytes; b < 2 * kPiece / kBlockBytes; ++b)
        ASSERT_TRUE(Answer(*fast, b, content));
    task.StatTick(false);
    EXPECT_EQ(task.meter.SecondsWithoutProgress(), 0u);
}

TEST_F(PieceSchedulingTest, APieceThatNeverVerifiesCondemnsItsServerWithoutBlockingTheOthers)
{
    std::string content(6 * kPiece, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 13 + i / 509);
    task.isP2sp = true;
    ASSERT_TRUE(task.pieceLayer.LoadTorrent(TorrentOf(content)));
    TPeerId *server = task.AddServer(9001);
    ASSERT_NE(server, nullptr);
    TScriptedPeer *liar = task.AddPeer(PEER_KIND_HTTP);
    liar->AttachAddress(server);
    std::string corrupt = content;
    corrupt[kPiece + 5] ^= 1;

    // The stream goes on past the corrupt piece; the piece comes back only
    // once the range has been read to its end.
    for (int round = 0; round < 40 && liar->failures < 3; ++round) {
        ASSERT_TRUE(liar->PlanRequests());
        // The planner keeps serving the range past the corrupt piece, so every round has work.
        ASSERT_FALSE(liar->requests.empty()) << "round " << round;
        while (!liar->requests.empty()) {
            TBlockRequest r = liar->requests.front();
            ASSERT_TRUE(liar->DeliverBlock(r.block, r.length,
                                           reinterpret_cast<const uint8_t *>(corrupt.data()) + r.block * 16384))
                << "block " << r.block;
        }
    }
    ASSERT_EQ(liar->failures, 3);
    EXPECT_TRUE(task.Scheduling().NeedsPiece(1));
    for (int32_t piece : {0, 2, 3, 4, 5})
        EXPECT_FALSE(task.Scheduling().NeedsPiece(piece)) << "piece " << piece;
    // Five good pieces keep the server's failed-outcome count under 32, so the share of failures
    // alone does not drop it.
    EXPECT_LT(server->failedOutcomes, 32) << "the good pieces in between hide it from the share of failures";
    EXPECT_TRUE(liar->PlanRequests());
    // Planning succeeds but queues nothing, because piece 1 was the only one left and this server
    // failed it 3 times.
    EXPECT_TRUE(liar->requests.empty()) << "a server is not asked again for a piece it cannot deliver";

    task.pool.DropBadServers();
    // Dropping bad servers removes the condemned server both as a candidate and as a connection.
    EXPECT_TRUE(task.pool.candidates.empty());
    EXPECT_TRUE(task.pool.connections.empty());
    EXPECT_EQ(task.pool.badData.host, "127.0.0.1:9001");
    // The record names piece 1 and its 3 failures.
    EXPECT_EQ(task.pool.badData.piece, 1);
    EXPECT_EQ(task.pool.badData.failures, 3);
    // The only remaining server is the condemned one, so nothing can deliver the piece.
    EXPECT_TRUE(task.pool.OnlyBadDataLeft());
    EXPECT_EQ(task.AddServer(9001), nullptr) << "a condemned server does not come back with the source list";
    TPeerId *other = task.AddServer(9002);
    ASSERT_NE(other, nullptr);
    // A fresh server address means the piece may still arrive, so the task is no longer left with
    // only bad data.
    EXPECT_FALSE(task.pool.OnlyBadDataLeft()) << "another server may still deliver the piece";
}

} // namespace
