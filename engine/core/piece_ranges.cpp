// Piece ranges of the server sources: the initial split over the addresses
// into spans, the choice of a connection's next span, take-over of stalled
// ranges and stealing in proportion to rates.
#include <algorithm>
#include <cstring>

#include "engine/base/engine_clock.h"
#include "engine/core/piece_scheduler.h"
#include "engine/core/range_plan.h"
#include "engine/core/task_tuning.h"
#include "engine/net/bt_connection.h"
#include "engine/net/peer_object.h"

using namespace tuning;

// Rejects a negative start or reversed bounds with null. Otherwise the range starts with its
// cursor at first, is stamped with the task clock and shares the source reference. The list holds
// it by unique_ptr, so the returned pointer stays valid until RemoveRange or Clear erases it. With
// an owner given, both sides are linked: the owner field and the connection's TakeRange.
TPieceRange *TPieceScheduler::AddRange(int32_t first, int32_t last, TPeerObject *owner, TPeerId *source)
{
    if (first < 0 || last < first)
        return nullptr;
    auto range = std::make_unique<TPieceRange>();
    range->first = first;
    range->last = last;
    range->cursor = first;
    range->time = pool.TaskClock();
    range->source = TRef<TPeerId>::Share(source);
    // The pointer is taken before the unique_ptr moves into the list. Growing the vector moves
    // only the unique_ptrs, not the range object.
    TPieceRange *added = range.get();
    ranges.push_back(std::move(range));
    if (owner != nullptr) {
        added->owner = owner;
        owner->TakeRange(added);
    }
    return added;
}

// A pointer that is not in the list is ignored. The owner forgets the range before erase destroys
// it, so no connection keeps a dangling pointer.
void TPieceScheduler::RemoveRange(TPieceRange *range)
{
    auto it = std::find_if(ranges.begin(), ranges.end(), [range](const auto &r) { return r.get() == range; });
    if (it == ranges.end())
        return;
    if (range->owner != nullptr)
        range->owner->ForgetRange();
    ranges.erase(it);
}

void TPieceScheduler::ReopenRangeOf(TPeerObject &peer)
{
    if (TPieceRange *range = peer.Range())
        range->reopened = true;
}

// The initial split runs once. It returns while any range exists or before the piece layer is
// ready. With no source or no pieces, nothing is added.
void TPieceScheduler::EngageRanges()
{
    if (!ranges.empty() || !pieces.PieceLayerReady())
        return;
    int32_t n = pieces.PieceCount();
    std::vector<TPeerId *> sources;
    // Only parsed server candidates that are not flagged mainTorrent become sources.
    for (TPeerId *c : pool.Candidates()) {
        if (c->parsed && c->IsServer() && !c->mainTorrent)
            sources.push_back(c);
    }
    auto a = static_cast<int32_t>(sources.size());
    if (a == 0 || n == 0)
        return;
    // The product is widened to 64 bits so that count times piece length cannot overflow int32.
    const int32_t spanPieces = SpanPieces(static_cast<int64_t>(n) * pieces.PieceLength(), pieces.PieceLength());
    for (int32_t k = 0; k < a; ++k) {
        TPeerId *source = sources[static_cast<size_t>(k)];
        // Source k of a gets the ranges InitialRanges gives for its allowance. These are cut into
        // spans of spanPieces pieces, left unowned and stamped with that source.
        for (const TPieceSpan &span : CutIntoSpans(InitialRanges(n, a, k, source->allowance), spanPieces))
            AddRange(span.first, span.second, nullptr, source);
    }
}

TPieceScheduler::TPeerView TPieceScheduler::LookAtPeers(int32_t ownPiece)
{
    const int32_t n = std::max(pieces.PieceCount(), 0);
    TPeerView view{std::vector<bool>(static_cast<size_t>(n), false), std::vector<bool>(static_cast<size_t>(n), false)};
    const uint32_t now = EngineSeconds();
    // Reach is kept at least 1, so a frontier always marks at least its next piece.
    const int32_t reach = std::max(SpanPieces(static_cast<int64_t>(n) * pieces.PieceLength(), pieces.PieceLength()), 1);
    const int32_t level = LeavePieces();
    const uint8_t *ownId = pool.OwnPeerId();
    for (TPeerObject *peer : pool.Connections()) {
        const IBtConnection *bt = peer->Bt();
        if (bt == nullptr || !peer->IsConnected())
            continue;
        // Level with our stream, one of the two must move: the one with the
        // lower peer id keeps streaming, as both sides can tell.
        const uint8_t *theirId = bt->RemotePeerId();
        // A missing id on either side counts as ours keeping the stream. Otherwise the lower of
        // the two 20-byte ids keeps it.
        const bool weKeep = ownId == nullptr || theirId == nullptr || std::memcmp(ownId, theirId, 20) < 0;
        const std::vector<uint8_t> &have = bt->RemoteHave();
        // Bits run most significant first. Piece 9 is byte 1 under mask 0x80 >> 1 = 0x40. Bytes
        // past the end of the bitfield count as not held.
        auto has = [&have](int32_t p) {
            const auto byte = static_cast<size_t>(p) / 8;
            return byte < have.size() && (have[byte] & (0x80 >> (p % 8))) != 0;
        };
        for (int32_t p = 0; p < n; ++p) {
            if (has(p))
                view.held[static_cast<size_t>(p)] = true;
        }
        // The peer announced a run of pieces one by one up to p just now,
        // and p + 1 is still missing: its stream stands there and goes on.
        const uint32_t since = now > kFrontierFreshSeconds ? now - kFrontierFreshSeconds : 0;
        // since is clamped at 0 so the unsigned subtraction cannot wrap when the engine has run
        // for less than kFrontierFreshSeconds.
        const int32_t p = bt->RecentHaves().StreamFrontier(kFrontierRun, since);
        // No frontier, a frontier on the last piece, or a next piece the peer already has means no
        // stream stands there.
        if (p < 0 || p + 1 >= n || has(p + 1))
            continue;
        // A frontier behind ownPiece but within reach is a peer following our stream. It is
        // ignored when the gap exceeds level, or, when closer, if we keep by id order. For
        // example, with ownPiece 100, p 95 and level 4, the gap of 5 is ignored whatever the ids
        // are.
        const bool following =
            ownPiece >= 0 && p < ownPiece && p + reach >= ownPiece && (ownPiece - p > level || weKeep);
        if (following)
            continue;
        // Marks from p + 1 up to p + reach, stopping at the first piece the peer already has.
        for (int32_t q = p + 1; q < n && q <= p + reach && !has(q); ++q)
            view.ahead[static_cast<size_t>(q)] = true;
    }
    return view;
}

bool TPieceScheduler::OnlyFromServers(int32_t piece, const TPeerView &view)
{
    const auto at = static_cast<size_t>(piece);
    // The size check makes out-of-range pieces count as not server-only. ahead has the same size
    // as held.
    return pieces.IsPieceNeeded(piece) && at < view.held.size() && !view.held[at] && !view.ahead[at];
}

int32_t TPieceScheduler::OnlyFromServers(const TPieceRange &range, const TPeerView &view)
{
    int32_t count = 0;
    // Counting starts at the cursor. Pieces below it are already the owner's work.
    for (int32_t p = range.cursor; p <= range.last; ++p)
        count += OnlyFromServers(p, view) ? 1 : 0;
    return count;
}

TPieceRange *TPieceScheduler::NextSpanFor(TPeerObject &peer, const TPeerView &view)
{
    // n is at least 1 so the modulo below never divides by zero.
    const int64_t n = std::max(pieces.PieceCount(), 1);
    const int64_t start = pool.SpreadSeed() % n;
    std::vector<std::pair<TPieceRange *, int32_t>> free;
    int32_t most = 0;
    for (auto &r : ranges) {
        // Free spans are unowned and not scanned, reopened or given up. Reopened ranges go through
        // the take-over loop in AssignRange instead.
        if (r->owner != nullptr || r->scanned || r->reopened || r->givenUp)
            continue;
        free.emplace_back(r.get(), OnlyFromServers(*r, view));
        most = std::max(most, free.back().second);
    }
    // Engines whose spans end in the same second see the same swarm: were
    // the very best span taken, they would all stream it side by side. Any
    // span close to the best will do, so each takes the one its seed
    // points to.
    TPieceRange *best = nullptr;
    int64_t bestDistance = 0;
    for (const auto &[r, only] : free) {
        // A span stays in if its count reaches at least (D-1)/D of the best, where D is
        // kNearBestDivisor. When most is 0, every free span passes.
        if (only * kNearBestDivisor < most * (kNearBestDivisor - 1))
            continue;
        // Going straight on is free for a stream that ran to this range.
        const bool next = peer.lastFinishedPiece >= 0 && r->cursor == peer.lastFinishedPiece + 1;
        // -1 makes the continuation beat every other span. Otherwise this is the cyclic distance
        // from start, kept non-negative: with n 100, start 90 and cursor 10, (10-90)%100 = -80,
        // then +100 gives 20. Ties keep the earlier range.
        const int64_t distance = next ? -1 : ((r->cursor - start) % n + n) % n;
        if (best == nullptr || distance < bestDistance) {
            best = r;
            bestDistance = distance;
        }
    }
    return best;
}

int32_t TPieceScheduler::LeavePieces()
{
    // A zero piece length is guarded, and the result is at least 1 piece.
    return std::max(static_cast<int32_t>(kLeaveToPeersBytes / std::max(pieces.PieceLength(), 1)), 1);
}

// A server-only piece resets the run. A needed piece the peers hold or are about to bring extends
// it. A piece no longer needed neither extends nor breaks it. With leave 3 and pieces server,
// peer, unneeded, peer, peer, the run reaches 3 at the fifth piece and returns the second.
int32_t TPieceScheduler::RunLeftToPeers(int32_t from, int32_t last, const TPeerView &view)
{
    const int32_t leave = LeavePieces();
    int32_t runStart = -1;
    int32_t run = 0;
    for (int32_t p = from; p <= last; ++p) {
        if (OnlyFromServers(p, view)) {
            run = 0;
        } else if (pieces.IsPieceNeeded(p)) {
            runStart = run == 0 ? p : runStart;
            if (++run >= leave)
                return runStart;
        }
    }
    return -1;
}

void TPieceScheduler::CutBefore(TPieceRange &range, int32_t at)
{
    // A cut at or before first would leave the range empty, and a cut past last has nothing to
    // move.
    if (at <= range.first || at > range.last)
        return;
    // The tail from at to last becomes a free range of the same source. The original keeps first
    // to at-1.
    AddRange(at, range.last, nullptr, range.source);
    range.last = at - 1;
}

void TPieceScheduler::NarrowToServerStretch(TPieceRange &range, const TPeerView &view)
{
    int32_t from = range.cursor;
    while (from <= range.last && !OnlyFromServers(from, view))
        ++from;
    // Nothing only the servers have: the span is taken whole, as without
    // peers.
    if (from > range.last)
        return;
    // Pieces skipped before the first server-only one stay free as their own range, so they are
    // not lost to the list.
    if (from > range.cursor)
        AddRange(range.cursor, from - 1, nullptr, range.source);
    // first moves up together with cursor, so the span now begins at its first server-only piece.
    range.first = range.cursor = from;
    const int32_t run = RunLeftToPeers(from, range.last, view);
    if (run >= 0)
        CutBefore(range, run);
}

void TPieceScheduler::ReviewSpan(TPeerObject &stream)
{
    // Given-up or scanned ranges are left alone. Cutting them would hand out pieces already being
    // released.
    TPieceRange *range = stream.Range();
    if (range == nullptr || range->givenUp || range->scanned)
        return;
    // Once a second is enough to follow streams moving at server rates.
    const int64_t clock = pool.TaskClock();
    if (range->reviewed == clock)
        return;
    range->reviewed = clock;
    // The scan starts past both the stream's current piece and the cursor, so the piece in flight
    // is never cut off.
    const int32_t from = std::max(stream.GetCounters().currentPiece + 1, range->cursor + 1);
    if (from > range->last)
        return;
    // Passing the current piece keeps peers that follow this stream from counting as ahead of it.
    const TPeerView view = LookAtPeers(stream.GetCounters().currentPiece);
    const int32_t run = RunLeftToPeers(from, range->last, view);
    if (run >= 0)
        CutBefore(*range, run);
}

void TPieceScheduler::Assign(TPieceRange &range, TPeerObject &peer)
{
    range.owner = &peer;
    // The stamp restarts the age that take-over and Steal measure.
    range.time = pool.TaskClock();
    peer.TakeRange(&range);
}

// The order is a fresh span first, then a stalled or reopened range, then stealing. With no ranges
// at all, it returns false.
bool TPieceScheduler::AssignRange(TPeerObject &peer)
{
    if (ranges.empty())
        return false;
    int64_t clock = pool.TaskClock();
    // No own piece is passed, since the connection has no stream yet.
    const TPeerView view = LookAtPeers();
    if (TPieceRange *span = NextSpanFor(peer, view)) {
        NarrowToServerStretch(*span, view);
        Assign(*span, peer);
        return true;
    }
    for (auto &r : ranges) {
        if (r->scanned && !r->reopened)
            continue;
        // Stalled means another connection owns the range, it has made no progress at all (cursor
        // still at first, no arrivals), it is not reopened, and it is older than kTakeOverSeconds.
        // The old owner releases it before it is reassigned.
        bool stalled = r->owner != nullptr && r->owner != &peer && r->cursor == r->first && r->arrivals == 0 &&
                       !r->reopened && clock - r->time > kTakeOverSeconds;
        if (stalled) {
            r->owner->ReleaseRange();
            Assign(*r, peer);
            return true;
        }
        if (r->owner == nullptr && r->reopened) {
            Assign(*r, peer);
            return true;
        }
    }
    // A connection that already holds ranges but shows no download rate does not steal.
    if (peer.period.downRate == 0 && peer.rangesHeld > 0)
        return false;
    return Steal(peer);
}

bool TPieceScheduler::Steal(TPeerObject &peer)
{
    int64_t clock = pool.TaskClock();
    int64_t askerRate = peer.period.downRate;
    bool heldBefore = peer.rangesHeld > 0;
    int32_t missing = pieces.MissingPieceCount();
    int32_t pieceLength = pieces.PieceLength();

    // Picks the owned, unscanned range of another connection with the longest estimated time left.
    // A negative estimate is taken at once.
    auto choose = [&](bool fallback) -> TPieceRange * {
        TPieceRange *victim = nullptr;
        int64_t best = -1;
        for (auto &r : ranges) {
            if (r->owner == nullptr || r->owner == &peer || r->scanned)
                continue;
            int64_t ownerRate = r->owner->period.downRate;
            if (fallback) {
                // The fallback pass skips a range just cut down to one piece, so it is not split
                // again within kRecentCut.
                if (clock - r->time <= kRecentCut && r->Remaining() <= 1)
                    continue;
            } else {
                // The strict pass needs an old assignment or a moving owner. A range on its last
                // piece is taken only from an owner less than half as fast as the asker.
                if (!(clock - r->time > kTakeOverSeconds || ownerRate > 0))
                    continue;
                if (r->cursor == r->last && 2 * ownerRate > askerRate)
                    continue;
            }
            int64_t estimate = SecondsLeft(r->Remaining(), pieceLength, ownerRate);
            // While many pieces are missing, a range close to done is left to its owner.
            if (!fallback && estimate >= 0 && estimate <= kShortEstimate && missing >= kManyMissing)
                continue;
            if (estimate < 0)
                return r.get();
            if (estimate > best) {
                best = estimate;
                victim = r.get();
            }
        }
        return victim;
    };
    TPieceRange *victim = choose(false);
    // The fallback runs only for a connection that held no range before.
    if (victim == nullptr && !heldBefore)
        victim = choose(true);
    if (victim == nullptr)
        return false;

    // Trailing pieces no longer needed are trimmed first, down to the cursor, so the stolen tail
    // holds work.
    while (victim->last > victim->cursor && !NeedsPiece(victim->last))
        --victim->last;
    TPeerObject *owner = victim->owner;
    int64_t ownerRate = owner->period.downRate;
    int32_t taken = StealCount(victim->Remaining(), askerRate, ownerRate, heldBefore);
    if (taken <= 0)
        return false;
    int32_t newFirst = victim->last - taken + 1;
    TPieceRange *stolen = AddRange(newFirst, victim->last, &peer, victim->source);
    if (stolen == nullptr)
        return false;
    // The victim keeps at least its cursor piece and is stamped, which restarts the fallback's
    // recent-cut window.
    victim->last = std::max(newFirst - 1, victim->cursor);
    victim->time = clock;
    // Suppose the victim is left only its cursor piece, which is also the first stolen piece, with
    // no queued requests and an asker at least three times faster. Then the victim is marked
    // scanned and its owner released, leaving that piece to the asker.
    if (victim->cursor == victim->last && victim->last == newFirst && owner->requests.empty() &&
        askerRate >= 3 * ownerRate) {
        victim->scanned = true;
        owner->ReleaseRange();
    }
    return true;
}
