// The scheduler on its own: a store of whole pieces, a pool of scripted
// connections, and a run time the test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "engine/base/engine_clock.h"
#include "engine/core/task_tuning.h"
#include "engine/core/piece_scheduler.h"
#include "engine/net/peer_id.h"
#include "tests/engine/core/bt_double.h"
#include "tests/engine/core/scripted_peer.h"

namespace {

// 64 KiB pieces. How many blocks make a piece follows from kBlockBytes.
constexpr int32_t kPiece = 64 * 1024;
constexpr int32_t kBlocksPerPiece = kPiece / kBlockBytes;

// Pieces are needed until the test marks them present, a whole piece at once.
class TPieceFlags : public ISchedulerPieces {
public:
    explicit TPieceFlags(int32_t count) : needed(static_cast<size_t>(count), true) {}
    bool PieceLayerReady() override { return true; }
    int32_t PieceLength() override { return kPiece; }
    int32_t PieceCount() override { return static_cast<int32_t>(needed.size()); }
    bool IsPieceNeeded(int32_t piece) override
    {
        // Indices outside the store count as not needed, not as an error.
        return piece >= 0 && piece < PieceCount() && needed[static_cast<size_t>(piece)];
    }
    // The piece is the block index divided by kBlocksPerPiece. A block counts as held exactly when
    // its piece is not needed, so any block past the last piece reports held.
    bool HasBlock(int64_t block) override { return !IsPieceNeeded(static_cast<int32_t>(block / kBlocksPerPiece)); }
    int32_t MissingPieceCount() override
    {
        // Counts the pieces still flagged as needed. There are 100 at the start for the fixture.
        return static_cast<int32_t>(std::count(needed.begin(), needed.end(), true));
    }

    std::vector<bool> needed;
};

class TConnectionList : public ISchedulerPool {
public:
    const std::vector<TRef<TPeerObject>> &Connections() override { return connections; }
    const std::vector<TRef<TPeerId>> &Candidates() override { return candidates; }
    int64_t TaskClock() override { return clock; }
    bool IsStopping() override { return false; }
    uint32_t SecondsRunning() override { return running; }
    uint32_t SpreadSeed() override { return seed; }
    const uint8_t *OwnPeerId() override { return ownId; }

    std::vector<TRef<TPeerObject>> connections;
    std::vector<TRef<TPeerId>> candidates;
    // The clock starts at an arbitrary nonzero value. Tests bump it by one to let a once-per-tick
    // review run again.
    int64_t clock = 1000000;
    uint32_t running = 0;
    // The seed chooses where an engine's first span starts, so equal seeds give equal starts.
    uint32_t seed = 0;
    const uint8_t *ownId = nullptr;
};

class PieceSchedulerTest : public ::testing::Test {
protected:
    ~PieceSchedulerTest() override
    {
        // Freeing the ranges drops their references to sources and owners while the store and pool
        // still exist.
        scheduler.Clear();
    }

    // A connection of the pool, downloading at rate bytes per second.
    TScriptedPeer *Connect(int32_t rate, int32_t kind = PEER_KIND_HTTP)
    {
        // The pool's TRef takes ownership. The raw pointer returned stays valid for as long as the
        // pool holds it.
        auto *peer = new TScriptedPeer(nullptr, kind);
        peer->period.downRate = rate;
        pool.connections.push_back(TRef<TPeerObject>::Adopt(peer));
        return peer;
    }

    void PendAllBlocks()
    {
        // Pends every block of every piece, 100 pieces' worth in the fixture, each of kBlockBytes.
        for (int64_t block = 0; block < int64_t{kBlocksPerPiece} * store.PieceCount(); ++block)
            scheduler.AddPending(block, kBlockBytes);
    }

    std::vector<int32_t> PendingPieces() const
    {
        std::vector<int32_t> found;
        // Each pending block maps to its piece. The result has no duplicates and is sorted, so
        // tests can compare it to a literal list.
        for (const TBlockRequest &r : scheduler.Pending()) {
            auto piece = static_cast<int32_t>(r.block / kBlocksPerPiece);
            if (std::find(found.begin(), found.end(), piece) == found.end())
                found.push_back(piece);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    TPieceFlags store{100};
    TConnectionList pool;
    // Declared after the store and pool, so both exist before the scheduler is built from them.
    TPieceScheduler scheduler{store, pool};
};

TEST_F(PieceSchedulerTest, StealSkipsPresentTailPiecesAndKeepsTheSourceReferenced)
{
    // The test's own reference puts the source's count at 1.
    auto source = TRef<TPeerId>::Adopt(new TPeerId);
    TScriptedPeer *owner = Connect(1000);
    TScriptedPeer *asker = Connect(3000);
    // With one range held, the asker counts as a connection that already has work. The
    // fresh-connection test below shows the difference.
    asker->rangesHeld = 1;
    // The owner holds pieces 0 to 19, and then 15 to 19 become present.
    TPieceRange *victim = scheduler.AddRange(0, 19, owner, source);
    for (int32_t p = 15; p <= 19; ++p)
        store.needed[static_cast<size_t>(p)] = false;

    ASSERT_TRUE(scheduler.AssignRange(*asker));
    ASSERT_NE(asker->Range(), nullptr);
    // 15 open pieces: a three times faster asker takes three quarters of them, and one more.
    EXPECT_EQ(asker->Range()->first, 3);
    EXPECT_EQ(asker->Range()->last, 14);
    EXPECT_EQ(asker->Range()->source, source.Get());
    EXPECT_EQ(victim->last, 2);
    EXPECT_EQ(owner->Range(), victim);
    // The count is three: the test's reference plus one for each of the two ranges.
    EXPECT_EQ(source->RefCount(), 3) << "each range holds the source";

    scheduler.Clear();
    EXPECT_EQ(source->RefCount(), 1) << "freed ranges let the source go";
    EXPECT_EQ(asker->Range(), nullptr);
}

TEST_F(PieceSchedulerTest, AnOwnerAboutToFinishIsLeftAloneUnlessTheAskerHasNothing)
{
    // At 2 * kPiece bytes a second, ten pieces take the owner five seconds.
    TScriptedPeer *owner = Connect(2 * kPiece);
    TPieceRange *range = scheduler.AddRange(0, 9, owner, nullptr);
    TScriptedPeer *busy = Connect(2 * kPiece);
    busy->rangesHeld = 1;
    EXPECT_FALSE(scheduler.AssignRange(*busy)) << "five seconds left: not worth a cut, however fast the asker";
    EXPECT_EQ(range->last, 9);

    TScriptedPeer *fresh = Connect(1000);
    // The fresh asker is slower, at 1000 bytes a second, yet takes pieces 5 to 9, while the owner
    // is cut to 0 to 4.
    ASSERT_TRUE(scheduler.AssignRange(*fresh)) << "a connection without work still gets half";
    EXPECT_EQ(fresh->Range()->first, 5);
    EXPECT_EQ(range->last, 4);
}

TEST_F(PieceSchedulerTest, AMuchFasterAskerTakesTheSlowOwnersLastPieceWhole)
{
    TScriptedPeer *owner = Connect(1000);
    TPieceRange *range = scheduler.AddRange(0, 1, owner, nullptr);
    // With cursor at 1, the owner stands on its last piece.
    range->cursor = 1;
    TScriptedPeer *asker = Connect(3000);
    asker->rangesHeld = 1;
    ASSERT_TRUE(scheduler.AssignRange(*asker));
    EXPECT_EQ(asker->Range()->first, 1);
    EXPECT_EQ(asker->Range()->last, 1);
    // The owner's whole range went to the asker, so the old range is marked scanned and no longer
    // belongs to the owner.
    EXPECT_TRUE(range->scanned);
    EXPECT_EQ(owner->Range(), nullptr) << "the owner let its range go";
}

TEST_F(PieceSchedulerTest, PendingListIsBoundedByGivingIdlePiecesBackWithTheirMarks)
{
    PendAllBlocks();
    TScriptedPeer *working = Connect(1000);
    // The live connection asks for a block inside piece 5, at offset 2 within it.
    working->requests.push_back({5 * kBlocksPerPiece + 2, kBlockBytes, 0, true});
    TScriptedPeer *gone = Connect(1000);
    gone->connected = false;
    // The disconnected connection's request in piece 7 does not keep that piece pending.
    gone->requests.push_back({7 * kBlocksPerPiece, kBlockBytes, 0, true});
    ASSERT_TRUE(scheduler.MarkInProgress(5));
    ASSERT_TRUE(scheduler.MarkInProgress(6));

    // With false, upkeep prunes the list instead of emptying it. Only the blocks of piece 5
    // remain, and piece 6's mark is cleared.
    scheduler.PendingUpkeep(false);
    EXPECT_EQ(PendingPieces(), std::vector<int32_t>{5}) << "only a piece a live connection works on stays";
    EXPECT_EQ(scheduler.Pending().size(), static_cast<size_t>(kBlocksPerPiece));
    EXPECT_EQ(scheduler.InProgressCount(5), 1);
    EXPECT_EQ(scheduler.InProgressCount(6), 0) << "an idle piece is picked afresh";
}

TEST_F(PieceSchedulerTest, EndGameLiftsTheBoundAndCompletionEmptiesTheList)
{
    PendAllBlocks();
    for (int32_t p = 0; p < store.PieceCount(); ++p)
        ASSERT_TRUE(scheduler.MarkInProgress(p));
    ASSERT_TRUE(scheduler.NeedsPiece(0)) << "every missing piece is held: end game";
    ASSERT_TRUE(scheduler.EndGame());
    scheduler.PendingUpkeep(false);
    // In end game nothing is pruned, and all 100 pieces' blocks stay pending.
    EXPECT_EQ(scheduler.Pending().size(), static_cast<size_t>(kBlocksPerPiece) * 100);

    scheduler.Clear();
    scheduler.AddPending(0, kBlockBytes);
    scheduler.PendingUpkeep(false);
    EXPECT_EQ(scheduler.Pending().size(), 1u);
    // Upkeep with true empties the list even though the block was kept a moment ago.
    scheduler.PendingUpkeep(true);
    EXPECT_TRUE(scheduler.Pending().empty());
}

TEST_F(PieceSchedulerTest, ServersAreWaitedForAMinuteOfTheRun)
{
    // Only a BT connection exists here, so there is no server to wait for.
    Connect(0, PEER_KIND_BT);
    EXPECT_FALSE(scheduler.WaitsForServers()) << "no server connection";
    Connect(0, PEER_KIND_HTTP);
    pool.running = 60;
    // The wait covers second 60 inclusive and ends at 61.
    EXPECT_TRUE(scheduler.WaitsForServers());
    pool.running = 61;
    EXPECT_FALSE(scheduler.WaitsForServers());
}

// One engine's scheduler over a 128 MiB file of 64 KiB pieces (spans of
// 8 MiB, 128 pieces) with one web seed.
class TEngineSpans {
public:
    // 2048 pieces of 64 KiB make 128 MiB, and 128 pieces make an 8 MiB span, so the file has 16
    // spans.
    static constexpr int32_t kPieces = 2048;
    static constexpr int32_t kSpan = 128;

    // Each instance is a separate scheduler with its own store and pool. Nothing is shared between
    // engines, so any difference between them comes from the seed and the peers each one sees.
    explicit TEngineSpans(uint32_t seed)
    {
        pool.seed = seed;
        auto source = TRef<TPeerId>::Adopt(new TPeerId);
        // A single web seed is the only candidate. EngageRanges is called once it is in the pool.
        EXPECT_TRUE(source->Parse("http://127.0.0.1:8080/f.bin"));
        pool.candidates.push_back(source);
        scheduler.EngageRanges();
    }
    ~TEngineSpans() { scheduler.Clear(); }

    // The span a new server connection of this engine is given.
    TPieceRange *NextSpan()
    {
        // Each call adds a new HTTP connection to the pool and returns the range it was assigned.
        auto *peer = new TScriptedPeer(nullptr, PEER_KIND_HTTP);
        pool.connections.push_back(TRef<TPeerObject>::Adopt(peer));
        EXPECT_TRUE(scheduler.AssignRange(*peer));
        return peer->Range();
    }

    TPieceFlags store{kPieces};
    TConnectionList pool;
    TPieceScheduler scheduler{store, pool};
};

TEST(ServerSpans, TwoEnginesStartApartOnBoundedSpans)
{
    TEngineSpans one(0x12345678u);
    TEngineSpans other(0x9abcdef1u);
    TPieceRange *a = one.NextSpan();
    TPieceRange *b = other.NextSpan();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_NE(a->first, b->first) << "two engines' origin streams carry different pieces";
    for (const TPieceRange *span : {a, b}) {
        EXPECT_EQ(span->first % TEngineSpans::kSpan, 0) << "a span starts at a span boundary";
        EXPECT_EQ(span->last - span->first + 1, TEngineSpans::kSpan) << "8 MiB, not the rest of the file";
    }
    // Each engine keeps its own start for the run.
    TEngineSpans again(0x12345678u);
    // A fresh engine with the same seed starts on the same span, so the start depends only on the
    // seed.
    EXPECT_EQ(again.NextSpan()->first, a->first);
}

TEST(ServerSpans, ALoneStreamGoesStraightOnAndAnotherConnectionTakesAnotherSpan)
{
    TEngineSpans engine(0);
    TPieceRange *first = engine.NextSpan();
    ASSERT_NE(first, nullptr);
    // Seed 0 puts the first span at piece 0.
    EXPECT_EQ(first->first, 0);
    auto *stream = static_cast<TScriptedPeer *>(first->owner);
    // The stream finished piece 127, and pieces 0 to 127 are now present before the range is
    // released.
    stream->lastFinishedPiece = first->last;
    for (int32_t p = first->first; p <= first->last; ++p)
        engine.store.needed[static_cast<size_t>(p)] = false;
    stream->ReleaseRange();
    ASSERT_TRUE(engine.scheduler.AssignRange(*stream));
    // It carries on at piece 128. A second connection then skips span 1, which is owned, and takes
    // span 2 at piece 256.
    EXPECT_EQ(stream->Range()->first, first->last + 1) << "no jump while nothing tells the spans apart";
    EXPECT_EQ(engine.NextSpan()->first, 2 * TEngineSpans::kSpan) << "a second connection takes a free span";
}

TEST(ServerSpans, TheNextSpanIsTheOneThePeersHaveLeastOf)
{
    TEngineSpans engine(0x12345678u);
    // The peers have everything but span 11 and half of span 3.
    std::vector<uint8_t> have(TEngineSpans::kPieces / 8, 0xFF);
    // Clears span 11, pieces 1408 to 1535.
    for (int32_t p = 11 * TEngineSpans::kSpan; p < 12 * TEngineSpans::kSpan; ++p)
        have[static_cast<size_t>(p / 8)] &= static_cast<uint8_t>(~(0x80 >> (p % 8)));
    // Clears the first half of span 3, pieces 384 to 447.
    for (int32_t p = 3 * TEngineSpans::kSpan; p < 3 * TEngineSpans::kSpan + 64; ++p)
        have[static_cast<size_t>(p / 8)] &= static_cast<uint8_t>(~(0x80 >> (p % 8)));
    auto *peer = new TBtDouble(nullptr);
    peer->have = have;
    engine.pool.connections.push_back(TRef<TPeerObject>::Adopt(peer));
    EXPECT_EQ(engine.NextSpan()->first, 11 * TEngineSpans::kSpan) << "the origin sends what no peer can";
    // Span 3 lacks 64 pieces against span 11's 128, so it comes second.
    EXPECT_EQ(engine.NextSpan()->first, 3 * TEngineSpans::kSpan);
    // A peer that left no longer counts.
    peer->connected = false;
    TPieceRange *next = engine.NextSpan();
    EXPECT_NE(next->first, 11 * TEngineSpans::kSpan);
    EXPECT_NE(next->first, 3 * TEngineSpans::kSpan);
}

TEST(ServerSpans, EnginesPickingAtOnceTakeDifferentSpansNearlyAsGoodAsTheBest)
{
    constexpr int32_t kSpan = TEngineSpans::kSpan;
    // The peers lack span 5, span 9 but one piece, and half of span 3.
    auto lacking = [](TEngineSpans &engine) {
        auto *peer = new TBtDouble(nullptr);
        peer->have.assign(TEngineSpans::kPieces / 8, 0xFF);
        auto drop = [&](int32_t first, int32_t last) {
            for (int32_t p = first; p <= last; ++p)
                peer->have[static_cast<size_t>(p / 8)] &= static_cast<uint8_t>(~(0x80 >> (p % 8)));
        };
        // Span 5 is wholly missing, 128 pieces, from 640 to 767.
        drop(5 * kSpan, 6 * kSpan - 1);
        // Span 9 is missing 127 pieces: piece 1152 is held and 1153 to 1279 are missing.
        drop(9 * kSpan + 1, 10 * kSpan - 1);
        // Half of span 3 is missing, 64 pieces, from 384 to 447.
        drop(3 * kSpan, 3 * kSpan + kSpan / 2 - 1);
        engine.pool.connections.push_back(TRef<TPeerObject>::Adopt(peer));
    };
    // Seeds pointing just before span 5, just before span 9, and at span 3.
    TEngineSpans one(5 * kSpan - 40);
    TEngineSpans other(9 * kSpan - 40);
    TEngineSpans third(3 * kSpan);
    for (TEngineSpans *engine : {&one, &other, &third})
        lacking(*engine);
    EXPECT_EQ(one.NextSpan()->first, 5 * kSpan);
    // With 127 missing against 128, span 9 counts as near the best. That engine starts there, at
    // 1153, past the held first piece.
    EXPECT_EQ(other.NextSpan()->first, 9 * kSpan + 1) << "one piece fewer is as good: not both on span 5";
    const int32_t taken = third.NextSpan()->first;
    // At 64 missing, span 3 is too far below 128. The third engine goes to span 5 or 9 even though
    // its seed points at span 3.
    EXPECT_TRUE(taken == 5 * kSpan || taken == 9 * kSpan + 1) << "half as many is not near the best: " << taken;
}

// A peer whose pieces the test lists; announced marks them as told one
// have at a time just now, as a peer streaming them from the origin does.
TBtDouble *PeerHolding(TEngineSpans &engine, int32_t first, int32_t last, bool announced)
{
    auto *peer = new TBtDouble(nullptr);
    // The map starts empty and sets one most-significant-first bit per piece from first to last.
    peer->have.assign(TEngineSpans::kPieces / 8, 0);
    for (int32_t p = first; p <= last; ++p) {
        peer->have[static_cast<size_t>(p / 8)] |= static_cast<uint8_t>(0x80 >> (p % 8));
        if (announced)
            peer->haves.Note(p, EngineSeconds());
    }
    engine.pool.connections.push_back(TRef<TPeerObject>::Adopt(peer));
    return peer;
}

TEST(ServerSpans, ASpanDoesNotStartJustAheadOfAPeersStream)
{
    constexpr int32_t kSpan = TEngineSpans::kSpan;
    // The peer streamed the second half of span 0: span 1 comes to it next.
    TEngineSpans streaming(0);
    // The peer announced pieces 64 to 127 just now, so span 1, pieces 128 to 255, is taken as
    // arriving and skipped.
    PeerHolding(streaming, kSpan / 2, kSpan - 1, true);
    EXPECT_EQ(streaming.NextSpan()->first, 2 * kSpan) << "span 1 is on its way from another engine's stream";

    // The same pieces known from a bitfield tell of no stream.
    TEngineSpans settled(0);
    PeerHolding(settled, kSpan / 2, kSpan - 1, false);
    // The same pieces from a bitfield leave span 1 open at 128.
    EXPECT_EQ(settled.NextSpan()->first, kSpan);

    // An announcement long past is no stream either.
    TEngineSpans stale(0);
    PeerHolding(stale, kSpan / 2, kSpan - 1, true);
    // Moving the clock past kFrontierFreshSeconds ages the announcements out.
    AdvanceEngineClock(tuning::kFrontierFreshSeconds + 1);
    EXPECT_EQ(stale.NextSpan()->first, kSpan);
}

TEST(ServerSpans, AStreamIsOnePeersOwnRunOfAnnouncementsNotPiecesOthersAnnounced)
{
    constexpr int32_t kSpan = TEngineSpans::kSpan;
    TEngineSpans engine(0);
    // One peer has span 0 from its bitfield; another just announced the
    // span's last piece, copied from it.
    PeerHolding(engine, 0, kSpan - 1, false);
    // A single piece, 127, announced by a second peer is not read as a run heading into span 1.
    PeerHolding(engine, kSpan - 1, kSpan - 1, true);
    EXPECT_EQ(engine.NextSpan()->first, kSpan) << "nobody streams towards span 1";
}

TEST(ServerSpans, AStreamCarriesOnlyTheStretchNoPeerHoldsOrIsAboutTo)
{
    constexpr int32_t kSpan = TEngineSpans::kSpan;
    TEngineSpans engine(0);
    // A peer holds everything but span 2, whose head another engine streams
    // now: pieces 256..299 are left, 300..310 are held, 311.. come next.
    auto *seed = PeerHolding(engine, 0, TEngineSpans::kPieces - 1, false);
    for (int32_t p = 2 * kSpan; p < 3 * kSpan; ++p)
        seed->have[static_cast<size_t>(p / 8)] &= static_cast<uint8_t>(~(0x80 >> (p % 8)));
    // Span 2 runs from 256 to 383. The streaming peer just announced 300 to 310.
    PeerHolding(engine, 300, 310, true);
    TPieceRange *span = engine.NextSpan();
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->first, 2 * kSpan);
    // The span is cut to 256 to 299, ending before the announced pieces.
    EXPECT_EQ(span->last, 299) << "the origin does not send what the swarm holds or is fetching";
    // What was cut off stays free, for when nobody else brings it.
    auto rest = std::find_if(engine.scheduler.Ranges().begin(), engine.scheduler.Ranges().end(),
                             [](const auto &r) { return r->first == 300; });
    ASSERT_NE(rest, engine.scheduler.Ranges().end());
    EXPECT_EQ((*rest)->last, 3 * kSpan - 1);
    // Pieces 300 to 383 stay a range with no owner.
    EXPECT_EQ((*rest)->owner, nullptr);

    // A short run the peers hold is read through, not asked around.
    TEngineSpans other(0);
    PeerHolding(other, kSpan, TEngineSpans::kPieces - 1, false);
    // The two held pieces, 2 and 3, are too short a run to split span 0, which stays whole at 0 to
    // 127.
    PeerHolding(other, 2, 3, false);
    TPieceRange *whole = other.NextSpan();
    EXPECT_EQ(whole->first, 0);
    EXPECT_EQ(whole->last, kSpan - 1);
}

TEST(ServerSpans, AStreamEndsBeforeWhatAPeerStreamedAheadOfItButNotForAFollower)
{
    constexpr int32_t kSpan = TEngineSpans::kSpan;
    TEngineSpans engine(0);
    TPieceRange *span = engine.NextSpan();
    ASSERT_EQ(span->first, 0);
    auto *stream = static_cast<TScriptedPeer *>(span->owner);
    // The stream stands at piece 20, and its cursor matches.
    stream->counters.currentPiece = 20;
    span->cursor = 20;

    // A peer that follows our stream a few pieces behind: we go on, it moves.
    auto *follower = PeerHolding(engine, 10, 18, true);
    engine.scheduler.ReviewSpan(*stream);
    EXPECT_EQ(span->last, kSpan - 1);

    // Another engine's stream got ahead of ours in the same span: what it
    // holds is left to the peers.
    follower->connected = false;
    // A run announced at 40 to 60 lies ahead of the stream inside the same span.
    PeerHolding(engine, 40, 60, true);
    engine.scheduler.ReviewSpan(*stream);
    // Without the clock moving, the review does not look again.
    EXPECT_EQ(span->last, kSpan - 1) << "looked at once per second";
    ++engine.pool.clock;
    engine.scheduler.ReviewSpan(*stream);
    // After one tick the span ends at 39, and pieces 40 to 127 are left as an unowned range.
    EXPECT_EQ(span->last, 39);
    auto rest = std::find_if(engine.scheduler.Ranges().begin(), engine.scheduler.Ranges().end(),
                             [](const auto &r) { return r->first == 40; });
    ASSERT_NE(rest, engine.scheduler.Ranges().end());
    EXPECT_EQ((*rest)->last, kSpan - 1);
    EXPECT_EQ((*rest)->owner, nullptr);
}

TEST(ServerSpans, OfTwoStreamsLevelInOneSpanTheOneWithTheHigherPeerIdMoves)
{
    // The test runs once with our id all 0x00 and once with it all 0xFF, against another stream
    // whose peer id is all 0x7F.
    for (const uint8_t ours : {0x00, 0xFF}) {
        TEngineSpans engine(0);
        const std::array<uint8_t, 20> ownId = [&] {
            std::array<uint8_t, 20> id{};
            id.fill(ours);
            return id;
        }();
        engine.pool.ownId = ownId.data();
        TPieceRange *span = engine.NextSpan();
        auto *stream = static_cast<TScriptedPeer *>(span->owner);
        // Both streams are in span 0: ours at piece 20, the other's announced run ending at 18.
        stream->counters.currentPiece = span->cursor = 20;
        // The other engine's stream stands at piece 18; its peer id is 0x7F...
        PeerHolding(engine, 10, 18, true)->peerId.fill(0x7F);
        engine.scheduler.ReviewSpan(*stream);
        if (ours == 0x00)
            EXPECT_EQ(span->last, TEngineSpans::kSpan - 1) << "the lower id keeps streaming";
        else
            EXPECT_EQ(span->last, 20) << "the higher id ends its stream and moves";
    }
}

} // namespace
