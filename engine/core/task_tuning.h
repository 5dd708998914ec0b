#pragma once
#include <cstddef>
#include <cstdint>

// The tunables of a task in one table: limits, periods and thresholds of its
// peer pool, main loop, scheduling and transfer meter. Times are engine
// seconds unless named in milliseconds; rates are bytes per second.
namespace tuning {

// --- peer pool: limits ---
inline constexpr int32_t kDefaultMaxServers = 49;   // server connections before the application sets a limit
inline constexpr int32_t kDefaultMaxPeers = 50;     // peer connections before then, so a task with a dead server is not stuck
inline constexpr size_t kMaxCandidates = 2000;      // candidate addresses kept; the worst are evicted
inline constexpr int32_t kFastRate = 28671;         // a connection faster than this is serviced every round

// --- peer pool: connecting ---
inline constexpr int32_t kIdleRoundsBeforeRefill = 10; // connect rounds that opened nothing before sources and mirrors are re-added
inline constexpr int32_t kUnsupportedBackOff = 600;    // back-off of a candidate whose kind this engine cannot drive
inline constexpr int64_t kTrackerPause = 600;          // least seconds between announces to one tracker

// --- peer pool: incoming connections ---
inline constexpr int kAcceptsPerDispatch = 11;          // connections accepted per dispatch
inline constexpr int32_t kReadWhileBelow = 1092;        // a pending connection is read while it holds fewer bytes
inline constexpr int32_t kReadBytes = 1024;             // bytes read from a pending connection at once
inline constexpr int64_t kPendingAge = 3;               // seconds a pending connection waits for its handshake
inline constexpr int64_t kPendingAgeWithHandshake = 5;  // seconds it waits for a task once its handshake is in
inline constexpr size_t kCrowded = 32;                  // pending connections above which slow ones are dropped
inline constexpr int64_t kCrowdedAge = 1;               // seconds a crowded list lets a connection send its handshake

// --- peer pool: servicing and uploads ---
inline constexpr uint32_t kRoundsBeforeSlowUploads = 18; // rounds after a tick before slow uploaders are serviced anyway
inline constexpr int64_t kUploadSlotBytes = 8192;        // bytes a second one upload slot is meant to carry

// --- peer pool: upkeep ---
inline constexpr int32_t kTrimPenalty = 6;               // back-off of a peer trimmed as finished or unproductive
inline constexpr int32_t kStallsToChoke = 3;             // choke rounds without traffic before a peer is choked
inline constexpr int32_t kStallsToClose = 6;             // choke rounds without traffic before its socket is closed
inline constexpr int32_t kBadServerFailures = 32;        // failed outcomes (and half of all) that condemn a server
inline constexpr int64_t kMirrorRotationSeconds = 31;    // least seconds between mirror rotations
inline constexpr int64_t kServerRotationSeconds = 45;    // least seconds between slow-server rotations
inline constexpr uint32_t kRotationAfterSeconds = 45;    // seconds of a run before servers are rotated
inline constexpr int32_t kSlowServerDivisor = 5;         // slow: below the average rate per connection divided by this

// --- main loop ---
inline constexpr uint32_t kDispatchMs = 400;         // milliseconds between dispatches of incoming connections
inline constexpr uint32_t kRatePeriod = 3;           // seconds between rate rounds (rates, trim, choke, bad servers)
inline constexpr uint32_t kTrimPeriod = 8;           // seconds between buffer-pool trims; every fourth bounds the pending list
inline constexpr uint32_t kLanPeriod = 10;           // seconds between LAN exchanges
inline constexpr uint32_t kCandidatePeriod = 15;     // seconds between candidate maintenances
inline constexpr uint32_t kNoSourceSeconds = 15;     // seconds without speed or candidates before a task gives up
inline constexpr uint32_t kTrackerOnlySeconds = 60;  // seconds of only trackers left before a complete task slows down
inline constexpr uint32_t kTrackerOnlyPauseMs = 200; // milliseconds such a task sleeps per round
inline constexpr size_t kMaxTorrentBytes = 64u << 20; // largest local torrent file read

// --- scheduling ---
inline constexpr int32_t kMinMarkSpread = 64;        // floor of the marks a piece in progress may take, less the missing pieces
inline constexpr int32_t kDefaultPick = 16;          // pending blocks a picker takes when it names no number
inline constexpr uint32_t kServerWaitSeconds = 60;   // seconds peers wait for server ranges early in a run
inline constexpr int64_t kTakeOverSeconds = 10;      // seconds before another connection may take a stalled range
inline constexpr int64_t kShortEstimate = 10;        // an owner done within these seconds keeps its range...
inline constexpr int32_t kManyMissing = 4;           // ...while at least this many pieces are missing
inline constexpr int64_t kRecentCut = 3;             // seconds a new range with one piece left is safe from a last-resort steal

// --- transfer meter ---
inline constexpr int64_t kUnlimitedBudget = 1048576000; // bytes a second allowed without a limit
inline constexpr int64_t kMinBudget = 3072;             // least bytes a second any limit allows
inline constexpr int64_t kRateFloorForEstimate = 1024;  // rate below which no time left is estimated
inline constexpr int32_t kMinConnectionBudget = 52;     // least connection budget the rates set
inline constexpr uint32_t kSaveSeconds = 20;            // seconds between saves of the resume record
inline constexpr uint32_t kUpkeepSeconds = 5;           // seconds between data-file upkeeps
inline constexpr int64_t kSlowServerRate = 1024;        // server rate below which a tick counts as slow
inline constexpr int32_t kSlowServerTicks = 15;         // slow ticks in a row before the sources are added again
inline constexpr int64_t kNoDataStopSeconds = 900;      // seconds without data before an incomplete task stops

// --- the front-end's reads and notes ---
inline constexpr uint32_t kReadPollMs = 5;          // milliseconds between a waiting reader's looks
inline constexpr int64_t kMaxServedBytes = 1 << 20; // bytes served to one read at once, so a round stays short
inline constexpr size_t kMaxNoteBytes = 1 << 20;    // size of a task's note list

} // namespace tuning
