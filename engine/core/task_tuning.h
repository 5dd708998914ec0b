#pragma once
#include <cstddef>
#include <cstdint>

// The tunables of a task in one table: limits, periods and thresholds of its
// peer pool, main loop, scheduling and transfer meter. Times are engine
// seconds unless named in milliseconds; rates are bytes per second.
namespace tuning {

// --- peer pool: limits ---
// Server connections before the application sets a limit.
inline constexpr int32_t kDefaultMaxServers = 49;
// Peer connections before then, so a task with a dead server is not stuck.
inline constexpr int32_t kDefaultMaxPeers = 50;
// Candidate addresses kept; the worst are evicted.
inline constexpr size_t kMaxCandidates = 2000;
// Addresses and peer ids banned for the run (this engine itself, peers
// planting data or sending data that fails the hashes), each.
inline constexpr size_t kMaxBannedParties = 64;
// Servers' size reports kept while the size of a file without a torrent is
// chosen, and the seconds before the size time-out when the vote stops
// waiting for the first URL.
inline constexpr size_t kMaxSizeReports = 64;
inline constexpr int32_t kSizeVoteMarginSeconds = 2;
// BitTorrent connections from one address (players behind one router share
// one).
inline constexpr int32_t kMaxConnectionsPerAddress = 8;
// Seconds without a block either way after which a connection is the first
// to make room for a newcomer.
inline constexpr int64_t kEvictIdleSeconds = 30;
// A connection faster than this is serviced every round.
inline constexpr int32_t kFastRate = 28671;

// --- peer pool: connecting ---
// Connect rounds that opened nothing before sources and mirrors are re-added.
inline constexpr int32_t kIdleRoundsBeforeRefill = 10;
// Back-off of a candidate whose kind this engine cannot drive.
inline constexpr int32_t kUnsupportedBackOff = 600;
// A source that refused us for load (HTTP 503 or 429, FTP 421) waits this
// long, doubled with each refusal in a row, at most kMostRefusalWait: an
// origin at its connection limit must not see one request per connect round.
// Its own Retry-After replaces the first wait, within the same bound.
inline constexpr int64_t kRefusalWait = 60;
inline constexpr int64_t kMostRefusalWait = 900;
// Servers let go while peers offer every missing piece (origin_relief.h):
// the peers have this long to show their rate, then must bring at least a
// quarter of what the task drew before, and never less than the floor;
// falling short brings the servers back for the hold, doubled with
// each shortfall.
inline constexpr int64_t kReliefGraceSeconds = 6;
inline constexpr int64_t kReliefShareDivisor = 4;
inline constexpr int64_t kReliefLeastPeerRate = 65536;
inline constexpr int64_t kReliefHoldSeconds = 20;
inline constexpr int32_t kReliefHoldDoublings = 5;
// Least seconds between announces to one tracker.
inline constexpr int64_t kTrackerPause = 600;

// --- peer pool: incoming connections ---
// Connections accepted per dispatch.
inline constexpr int kAcceptsPerDispatch = 11;
// A pending connection is read while it holds fewer bytes.
inline constexpr int32_t kReadWhileBelow = 1092;
// Bytes read from a pending connection at once.
inline constexpr int32_t kReadBytes = 1024;
// Seconds a pending connection waits for its handshake.
inline constexpr int64_t kPendingAge = 3;
// Seconds it waits for a task once its handshake is in.
inline constexpr int64_t kPendingAgeWithHandshake = 5;
// Pending connections above which slow ones are dropped.
inline constexpr size_t kCrowded = 32;
// Seconds a crowded list lets a connection send its handshake.
inline constexpr int64_t kCrowdedAge = 1;

// --- peer pool: servicing and uploads ---
// Rounds after a tick before slow uploaders are serviced anyway.
inline constexpr uint32_t kRoundsBeforeSlowUploads = 18;
// Bytes a second one upload slot is meant to carry.
inline constexpr int64_t kUploadSlotBytes = 8192;

// --- peer pool: choking ---
// Upload slots handed out by rate; one optimistic slot comes on top. Few
// slots make each piece we pass on reach few peers directly, so the others
// fetch it from those and every engine of a swarm uploads its share.
inline constexpr int32_t kRegularUnchokes = 2;
// Seconds between the choker's decisions; the rates it ranks by cover this
// many rounds. A launch-day download lasts a few of them.
inline constexpr int64_t kChokeRoundSeconds = 6;
inline constexpr int32_t kChokeWindowRounds = 2;
// Seconds between moves of the optimistic slot: every round, so a newcomer
// holds one within seconds.
inline constexpr int64_t kOptimisticUnchokeSeconds = 6;
// Seconds a seeding slot is held while other leechers wait for one.
inline constexpr int64_t kSeedTurnSeconds = 12;

// --- peer pool: upkeep ---
// Back-off of a peer trimmed as finished or unproductive.
inline constexpr int32_t kTrimPenalty = 6;
// Choke rounds without traffic before a peer is choked.
inline constexpr int32_t kStallsToChoke = 3;
// Choke rounds without traffic before its socket is closed.
inline constexpr int32_t kStallsToClose = 6;
// Failed outcomes (and half of all) that condemn a server.
inline constexpr int32_t kBadServerFailures = 32;
// Least seconds between mirror rotations.
inline constexpr int64_t kMirrorRotationSeconds = 31;
// Least seconds between slow-server rotations.
inline constexpr int64_t kServerRotationSeconds = 45;
// Seconds of a run before servers are rotated.
inline constexpr uint32_t kRotationAfterSeconds = 45;
// Slow: below the average rate per connection divided by this.
inline constexpr int32_t kSlowServerDivisor = 5;

// --- main loop ---
// Milliseconds between dispatches of incoming connections.
inline constexpr uint32_t kDispatchMs = 400;
// Seconds between rate rounds (rates, trim, choke, bad servers).
inline constexpr uint32_t kRatePeriod = 3;
// Seconds between buffer-pool trims; every fourth bounds the pending list.
inline constexpr uint32_t kTrimPeriod = 8;
// Seconds between LAN exchanges.
inline constexpr uint32_t kLanPeriod = 10;
// Seconds between candidate maintenances.
inline constexpr uint32_t kCandidatePeriod = 15;
// Seconds without speed or candidates before a task gives up.
inline constexpr uint32_t kNoSourceSeconds = 15;
// Seconds of only trackers left before a complete task slows down.
inline constexpr uint32_t kTrackerOnlySeconds = 60;
// Milliseconds such a task sleeps per round.
inline constexpr uint32_t kTrackerOnlyPauseMs = 200;
// Largest local torrent file read.
inline constexpr size_t kMaxTorrentBytes = 64u << 20;

// --- scheduling ---
// Floor of the marks a piece in progress may take, less the missing pieces.
inline constexpr int32_t kMinMarkSpread = 64;
// Pending blocks a picker takes when it names no number.
inline constexpr int32_t kDefaultPick = 16;
// Seconds peers wait for server ranges early in a run.
inline constexpr uint32_t kServerWaitSeconds = 60;
// Seconds before another connection may take a stalled range.
inline constexpr int64_t kTakeOverSeconds = 10;
// Server ranges are cut into spans, and each connection asks for one span at
// a time (Range: bytes=A-B), starting where this engine's own seed points
// and going on where the swarm's peers have least: engines that share an
// origin then fetch different pieces and have something to trade. A
// sixteenth of the file gives ten or twenty engines distinct starts; at
// least 8 MiB keeps the one request a span costs negligible, and at most
// 64 MiB lets the choice follow the swarm within a minute at 1 MB/s.
inline constexpr int64_t kSpansPerFile = 16;
inline constexpr int64_t kLeastSpanBytes = 8 * 1024 * 1024;
inline constexpr int64_t kMostSpanBytes = 64 * 1024 * 1024;
// A peer that announced the last of at least kFrontierRun pieces in a row
// within kFrontierFreshSeconds, and lacks the next, is streaming them from a
// server: the span's worth of pieces after it counts as on its way, and a
// span is neither chosen for it nor streamed into it.
inline constexpr int32_t kFrontierRun = 3;
inline constexpr uint32_t kFrontierFreshSeconds = 3;
// A stream stops before a run this long of pieces the peers hold or are
// about to; shorter runs are cheaper read through than asked around.
inline constexpr int64_t kLeaveToPeersBytes = 1024 * 1024;
// A free span with at least (d - 1) / d of the best span's pieces only the
// servers can bring is as good a next span as the best.
inline constexpr int32_t kNearBestDivisor = 4;
// An owner done within these seconds keeps its range...
inline constexpr int64_t kShortEstimate = 10;
// ...while at least this many pieces are missing.
inline constexpr int32_t kManyMissing = 4;
// Seconds a new range with one piece left is safe from a last-resort steal.
inline constexpr int64_t kRecentCut = 3;

// --- transfer meter ---
// Bytes a second allowed without a limit.
inline constexpr int64_t kUnlimitedBudget = 1048576000;
// Least bytes a second any limit allows.
inline constexpr int64_t kMinBudget = 3072;
// Rate below which no time left is estimated.
inline constexpr int64_t kRateFloorForEstimate = 1024;
// Least connection budget the rates set.
inline constexpr int32_t kMinConnectionBudget = 52;
// Seconds between saves of the resume record.
inline constexpr uint32_t kSaveSeconds = 20;
// Seconds between data-file upkeeps.
inline constexpr uint32_t kUpkeepSeconds = 5;
// Server rate below which a tick counts as slow.
inline constexpr int64_t kSlowServerRate = 1024;
// Slow ticks in a row before the sources are added again.
inline constexpr int32_t kSlowServerTicks = 15;
// Seconds without data before an incomplete task stops.
inline constexpr int64_t kNoDataStopSeconds = 900;

// --- the front-end's reads and notes ---
// Milliseconds between a waiting reader's looks.
inline constexpr uint32_t kReadPollMs = 5;
// Bytes served to one read at once, so a round stays short.
inline constexpr int64_t kMaxServedBytes = 1 << 20;
// Size of a task's note list.
inline constexpr size_t kMaxNoteBytes = 1 << 20;

} // namespace tuning
