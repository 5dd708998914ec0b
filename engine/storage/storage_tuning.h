#pragma once
#include <cstddef>
#include <cstdint>

// The storage layer's tunables in one table: each value with what it
// governs. Formats (record layouts, hash sizes, file suffixes) live beside
// their codecs, not here.
namespace storage_tuning {

// --- memory of the piece store ---
// The cache budget is counted in units of this many bytes.
inline constexpr int64_t kCacheUnitBytes = 262144;
// The budget in units until the task hands over its setting.
inline constexpr int32_t kDefaultCacheUnits = 32;
// The task's setting is clamped to this range of units.
inline constexpr int32_t kMinCacheUnits = 4;
inline constexpr int32_t kMaxCacheUnits = 8000;
// A piece untouched this long (seconds) with at least kStallFlushMinimum
// bytes in memory has its beginning written out.
inline constexpr int64_t kStallSeconds = 600;
inline constexpr int32_t kStallFlushMinimum = 131072;
// The read cache is trimmed at least this often (seconds), or when full.
inline constexpr int64_t kEvictionPeriod = 21600;
// A read-cache copy unread this long (seconds) is dropped at the next trim.
inline constexpr int64_t kReadCacheAge = 3600;
// Copies read for uploads are kept up to this many bytes, oldest dropped
// first: the system's page cache holds the file anyway, and many engines
// on one machine each keeping the whole budget would add up.
inline constexpr int64_t kReadCacheBytes = 2097152;
// Below this many cached bytes nothing is trimmed; also the least room a
// trim leaves free.
inline constexpr int64_t kEvictionFloor = 262144;
// Ages given on write and read (seconds back): a written verified piece
// looks older than any read so it leaves the cache first.
inline constexpr int64_t kVerifiedAge = 1805;
inline constexpr int64_t kReadAge = 1800;
// Bytes read ahead for an upload without a hint, and per 16 KiB block of
// the peer's hint.
inline constexpr int64_t kDefaultReadAhead = 65536;
inline constexpr int64_t kReadAheadPerHintBlock = 98304;
// Failed pieces of several writers whose blocks are kept as evidence (a
// digest and the writer per block) until the piece passes; the oldest go.
inline constexpr size_t kEvidencePieces = 32;

// --- files ---
// While the disk is full, free space is asked again this often (ms), and a
// stop request is noticed within kStopPollMs.
inline constexpr uint32_t kSpaceWaitMs = 2000;
inline constexpr uint32_t kStopPollMs = 100;
// Open handles allowed per 256 KiB (kHandleStep) of piece length before
// housekeeping closes them all.
inline constexpr int32_t kHandleBudget = 128;
inline constexpr int32_t kHandleStep = 262144;
// The start-up check asks whether to stop every so many pieces (full check)
// or files (fast check).
inline constexpr int32_t kStopPollPieces = 10;
inline constexpr int32_t kStopPollFiles = 100;

// --- the task state file and the block spill file ---
// A state file holds a torrent of at most this size and small records.
inline constexpr size_t kMaxStateFileBytes = size_t{80} << 20;
// Spill records are written in batches of about this size, in a buffer of
// this capacity, so a stop costs few writes under the disk lock.
inline constexpr size_t kSpillBatchBytes = 1048576;
inline constexpr size_t kSpillBatchCapacity = 1179648;

} // namespace storage_tuning
