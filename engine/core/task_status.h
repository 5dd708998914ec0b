#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/storage/pieces_event.h"
#include "engine/storage/task_phase.h"

// A source dropped because its data fails the torrent's hashes, told by the
// piece that failed most often from it (or that condemned a peer), and
// whether other sources were lost for other reasons.
struct TBadDataVerdict {
    std::string host;
    int32_t piece = -1;
    int32_t failures = 0;
    bool othersLost = false;
};

// One source's last failure, as TTaskSourceFailure tells it.
struct TSourceFailureEntry {
    std::string source; // "host:port"
    std::string what;
    int32_t kind = 0;
    uint32_t failures = 0;
    uint32_t serial = 0;
    int32_t retrySeconds = 0;
};

// The sources' failures, worded for a front-end to show: the latest of any
// source ("127.0.0.1:8080: HTTP 500 Internal Server Error") and each
// source's last one.
struct TSourceFailureNote {
    std::string text;
    // Grows with every failure noted.
    uint32_t serial = 0;
    // Sources dropped for good so far in this run.
    uint32_t givenUp = 0;
    // At most kTaskSourceFailures entries.
    std::vector<TSourceFailureEntry> sources;
    // The latest failures, oldest first, at most kTaskRecentFailures.
    std::deque<TSourceFailureEntry> recent;
};

// The task's status: the worker writes the live copy; Flush publishes it as
// the snapshot that interface queries read, so one reading is consistent.
struct TTaskStatus {
    int32_t phase = TASK_PHASE_IDLE;
    int32_t state = 0;
    std::string fileName;
    uint64_t totalSize = 0;
    uint64_t doneBytes = 0;
    int32_t speed = 0;
    int32_t secondsLeft = 0;
    uint64_t httpBytes = 0;
    uint64_t peerBytes = 0;
    // Of the bytes above, those the task kept, and those it threw away
    // (duplicates, unasked blocks, pieces that failed their hash).
    uint64_t keptHttpBytes = 0;
    uint64_t keptPeerBytes = 0;
    uint64_t discardedBytes = 0;
    // Bytes server streams read and dropped before a wanted block.
    uint64_t skippedServerBytes = 0;
    // Piece bytes served to peers in this run, and their rate per second.
    uint64_t uploadedBytes = 0;
    int32_t uploadSpeed = 0;
    // Verified bytes plus kept bytes of pieces not yet verified.
    uint64_t heldBytes = 0;
    uint32_t pieceCount = 0;
    uint32_t piecesDone = 0;
    int64_t diskBytes = 0;
    int32_t fileCount = 0;
    uint32_t runSeconds = 0;
    // Times the data was discarded because a source's file is another
    // version than the one it was begun from.
    uint32_t dataRestarts = 0;
    TBadDataVerdict badData;
    TSourceFailureNote sourceFailure;
    TExistingCheck existingCheck;
};
