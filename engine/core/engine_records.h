#pragma once
#include <cstdint>

// The codes and plain records of the engine's flat task interface
// (engine_interface.h), which the task and its registry share.

constexpr int32_t ENGINE_OK = 0;
constexpr int32_t ENGINE_INVALID_ARGUMENT = -101;
constexpr int32_t ENGINE_SOCKET_STARTUP_FAILED = -102;
constexpr int32_t ENGINE_DUPLICATE_TASK = -105;
constexpr int32_t ENGINE_UNKNOWN_TASK = -106;
constexpr int32_t ENGINE_TASK_FAILED = -107;
constexpr int32_t ENGINE_OUT_OF_MEMORY = -109;

constexpr uint32_t TASK_FLAG_FILE_PATH = 0x2;
constexpr uint32_t TASK_FLAG_STORE_MODE = 0x20;
constexpr uint32_t TASK_FLAG_BT = 0x10000;
constexpr uint32_t TASK_FLAG_P2SP = 0x1000000;

enum TTaskState : int32_t {
    TASK_STATE_NONE = 0,
    TASK_STATE_COMPLETE = 20206,
    TASK_STATE_SIZE_TIMEOUT = 20209,
    TASK_STATE_DISK_FULL = 20210,
    TASK_STATE_BAD_TORRENT = 20211,
    TASK_STATE_NO_SOURCE = 20214,
    TASK_STATE_FILE_OPEN_FAILED = 20215,
    TASK_STATE_HOST_NOT_FOUND = 20216,
    // Every source left sends data that fails the torrent's hashes.
    TASK_STATE_DATA_MISMATCH = 20217,
};

// Which limit SetTaskSpeedLimit sets.
enum TSpeedLimitKind : int32_t {
    SPEED_LIMIT_UPLOAD = 0,
    SPEED_LIMIT_DOWNLOAD = 1,
};

// Opaque: a handle is an id that is never reused, so a stale handle can never
// name a task created later.
using TTaskHandle = void *;

constexpr int kEnginePathChars = 4096;

struct TTaskParam {
    uint32_t userState;               // the caller's; the engine never touches it
    char p2spUrl[kEnginePathChars];   // main source of a P2SP task
    const char *sourceList;           // one source per line (CR, LF or CR LF)
    char targetPath[kEnginePathChars];
    char resumePath[kEnginePathChars];
    uint32_t flags;
    TTaskHandle hTask;                // out
    // Speed limits in KB/s (0: none), in force before the worker's first
    // byte; SetTaskSpeedLimit changes them later.
    int32_t downloadLimitKBps;
    int32_t uploadLimitKBps;
    // A front-end's retry rules for the servers, in seconds up to
    // kMostSourceRetrySeconds (0, or a value out of range: the engine's own):
    // the least time between two attempts at one server, and the time a new
    // connection may take to answer.
    int32_t retryWaitSeconds;
    int32_t connectTimeoutSeconds;
    // A single-file torrent's data already on disk under another name (an
    // earlier download of the target); empty: none. Without a resume record
    // its pieces are checked against the hashes and those that verify are
    // kept; the file is only ever read.
    char existingDataPath[kEnginePathChars];
};
constexpr int32_t kMostSourceRetrySeconds = 3600;

// Why a task ended in TASK_STATE_DATA_MISMATCH: the source whose data failed
// and the piece that failed most often from it; othersLost is 1 when other
// sources were lost for other reasons.
struct TTaskDataMismatch {
    char host[256];
    int32_t piece;
    int32_t failures;
    int32_t othersLost;
};

struct TTaskInfo {
    char fileName[kEnginePathChars];
    uint32_t progress; // ten-thousandths
    int32_t state;
    int32_t speed;
    int32_t secondsLeft;
    uint32_t totalKB;
    uint64_t httpBytes;
    uint64_t peerBytes;
    uint64_t doneBytes;
};

// What went wrong with a server source, so a front-end can tell a dead
// server from one that answered without the file's size.
enum TSourceFailureKind : int32_t {
    SOURCE_FAILURE_REFUSED = 1,    // the connection was refused
    SOURCE_FAILURE_LOST = 2,       // reset, or closed by the server mid-transfer
    SOURCE_FAILURE_TIMED_OUT = 3,  // no connection or no data in time
    SOURCE_FAILURE_HOST = 4,       // the host name did not resolve
    SOURCE_FAILURE_ANSWER = 5,     // an HTTP status or FTP reply other than the one asked for
    SOURCE_FAILURE_NO_SIZE = 6,    // answered without telling the file's size
    SOURCE_FAILURE_BAD_ANSWER = 7, // an answer refused (wrong size, malformed, wrong place)
    SOURCE_FAILURE_SECURITY = 8,   // the TLS handshake or the certificate was refused
};

// The most sources a task's detail tells about; further sources replace the
// one whose failure is oldest.
constexpr int kTaskSourceFailures = 16;
// The most recent failures a task's detail keeps in order, so that a
// front-end reading now and then misses none of a quick succession ("closed
// after 1048576 bytes", then "connection refused" a moment later).
constexpr int kTaskRecentFailures = 8;

// One source's last failure.
struct TTaskSourceFailure {
    char source[128]; // "host:port"
    char what[256];   // "connection refused", "HTTP 500 Internal Server Error"
    int32_t kind;     // TSourceFailureKind
    uint32_t failures; // of this source in this run
    uint32_t serial;   // the task's sourceFailureSerial when it happened
    // Seconds until the engine tries the source again; -1 when it is given
    // up, 0 when it is being tried now.
    int32_t retrySeconds;
};

// TTaskInfo and what a front-end needs to explain a run: the bytes the target
// occupies on disk, the file count, the seconds the worker has run, the
// times the data was begun again because a source's file changed, the
// latest failure of any source ("host:port: what", with a serial that grows
// at every failure and a count of the sources given up), each source's last
// failure, and the latest failures of all sources, oldest first.
struct TTaskDetail {
    TTaskInfo info;
    int64_t diskBytes;
    int32_t fileCount;
    uint32_t runSeconds;
    uint32_t dataRestarts;
    char sourceFailure[512];
    uint32_t sourceFailureSerial;
    uint32_t sourcesGivenUp;
    // Bytes the target holds, verified or not yet (at least doneBytes), and
    // the delivered bytes kept from servers and from peers and thrown away.
    uint64_t heldBytes;
    uint64_t keptHttpBytes;
    uint64_t keptPeerBytes;
    uint64_t discardedBytes;
    // Bytes server streams read past on the way to a wanted block.
    uint64_t skippedServerBytes;
    // Piece bytes served to peers in this run, and their rate in bytes per
    // second.
    uint64_t uploadedBytes;
    int32_t uploadSpeed;
    int32_t sourceCount;
    TTaskSourceFailure sources[kTaskSourceFailures];
    int32_t recentCount;
    TTaskSourceFailure recent[kTaskRecentFailures];
    // The check of existingDataPath: the torrent's pieces, those read so far
    // and those that verified; existingDone once it ended (0 while pieces
    // is 0: no check ran).
    int32_t existingPieces;
    int32_t existingChecked;
    int32_t existingVerified;
    int32_t existingDone;
};

// ReadTaskData: the worker is not running or stopped while the read waited.
constexpr int32_t ENGINE_READ_STOPPED = -5;
// ReadTaskData: the bytes were not there within kEngineReadWaitMs.
constexpr int32_t ENGINE_READ_TIMED_OUT = -7;
constexpr uint32_t kEngineReadWaitMs = 3000;

struct TTaskTorrentInfo {
    uint64_t totalSize;
    int32_t pieceCount;
    int32_t pieceLength;
    char infoHash[41]; // 40 lower-case hex digits; empty without metainfo
    char name[kEnginePathChars];
};

// Counters of the task's published status, for GetTaskCounter.
enum TTaskCounter : int32_t {
    TASK_COUNTER_TOTAL_BYTES = 0,
    TASK_COUNTER_DONE_BYTES = 1,
    TASK_COUNTER_HTTP_BYTES = 2,
    TASK_COUNTER_PEER_BYTES = 3,
    TASK_COUNTER_PIECE_COUNT = 4,
    TASK_COUNTER_PIECES_DONE = 5,
    TASK_COUNTER_DISK_BYTES = 6,
};

// The task's files, in the order of its data; 0 files until the data file
// is known.
struct TTaskFileInfo {
    char path[kEnginePathChars]; // the final name
    int64_t size;
    int64_t offset; // where the file starts in the task's data
};
