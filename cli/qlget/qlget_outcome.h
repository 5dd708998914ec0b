#pragma once
// How a qlget run ends: the exit status and the message for each way.
#include <cstdint>
#include <string>

enum TQlgetExit : int {
    QLGET_COMPLETE = 0,
    QLGET_BAD_ARGUMENTS = 2,
    QLGET_OUTPUT_EXISTS = 3,
    QLGET_ENGINE_REFUSED = 4,
    QLGET_SIZE_UNKNOWN = 10,
    QLGET_DISK_FULL = 11,
    QLGET_BAD_TORRENT = 12,
    QLGET_NO_SOURCE = 13,
    QLGET_FILE_OPEN_FAILED = 14,
    QLGET_HOST_NOT_FOUND = 15,
    QLGET_STALLED = 16,
    QLGET_NOT_RENAMED = 17,
    QLGET_OUTPUT_IN_USE = 18,
    QLGET_DATA_MISMATCH = 19,
};

struct TQlgetOutcome {
    int exitCode;
    std::string message;
    // The file's bytes held at the end and this run's seconds, for --json.
    uint64_t bytes = 0;
    double seconds = 0;
    // Piece bytes this run served to peers.
    uint64_t uploaded = 0;
    // Bytes this run took from servers and from peers, and the bytes server
    // streams delivered past pieces already held and dropped.
    uint64_t servers = 0;
    uint64_t peers = 0;
    uint64_t serversSkipped = 0;
};

struct TTaskDetail;

// The outcome of a complete download of bytes in seconds to output, of which
// keptBytes were there before this run, told from the task's last reading.
TQlgetOutcome CompletedOutcome(const std::string &output, uint64_t bytes, uint64_t keptBytes, double seconds,
                               const TTaskDetail &detail);

// The outcome of a task whose worker stopped on its own before completing,
// from the task's state code (0 when it stopped without one).
TQlgetOutcome OutcomeOfStoppedTask(int32_t state);

// The disk-full outcome, naming the folder and the bytes that did not fit:
// the file's size less what its partial file already holds and the free
// space (fileBytes 0: the size is unknown, so only the free space is told).
TQlgetOutcome DiskFullOutcome(const std::string &folder, uint64_t fileBytes, uint64_t heldBytes, uint64_t freeBytes);

// The outcome of a task that ended after a source was dropped for data that
// fails the torrent's hashes, naming it and the piece that failed most often
// from it: a data mismatch when every source left was dropped so, no source
// left when others were lost for other reasons.
TQlgetOutcome DataMismatchOutcome(const std::string &host, int32_t piece, int32_t failures, bool othersLost);

// True for a state code that ends the download even while the worker still
// runs (the worker stops itself right after setting it).
bool IsFinalFailureState(int32_t state);
