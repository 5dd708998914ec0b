#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/engine_interface.h"

// What a command-line program tells about a task's sources while it follows
// it: each time the data is begun again because the file changed on the
// server, and each source's failure as the engine notes it ("127.0.0.1:8080:
// connection refused; retrying in 5 s"). A failure that repeats word for word is told
// again only every 30 s, so a server refusing every few seconds does not
// fill the screen.
class TSourceNotices {
public:
    static constexpr uint32_t kReminderMs = 30000;

    // The lines to print for this reading of the task, taken at nowMs.
    std::vector<std::string> Take(const TTaskDetail &detail, uint32_t nowMs);
    // The latest failure while no byte arrived since it, with the
    // engine's plan for the source now; empty otherwise. For the progress
    // line.
    const std::string &Status() const { return status; }

private:
    struct TTold {
        std::string what;
        uint32_t atMs = 0;
    };

    uint32_t restarts = 0;
    uint32_t seenSerial = 0;
    // The serial when bytes last arrived.
    uint32_t statusSerial = 0;
    uint64_t movedBytes = 0;
    bool started = false;
    std::map<std::string, TTold> told;
    std::string status;
};

// What shows a task moving: bytes received from servers and peers. The
// verified count would mislead both ways: a large piece verifies only once
// whole, so a slow download may go minutes without a verified byte, and
// blocks held in the cache are counted when they reach the disk, seconds
// after the server died. Data that keeps failing its hash keeps a task
// alive only briefly: the engine drops its source.
inline uint64_t BytesMoved(const TTaskInfo &info)
{
    return info.httpBytes + info.peerBytes;
}

// "127.0.0.1:8080: connection refused; retrying in 5 s".
std::string SourceFailureLine(const TTaskSourceFailure &failure);
