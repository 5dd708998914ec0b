#pragma once
// Follows the unfinished files' tasks for quarrowlight-cli: tells each
// source failure at once, prefixed with its file, and decides when the
// download has stopped delivering: every unfinished file without a byte
// (BytesMoved) for the give-up time. The controller keeps retrying by its own rules;
// a terminal user wants to hear why nothing moves and to get the prompt back.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/common/source_notices.h"
#include "engine/core/engine_interface.h"

class CPackageWatch {
public:
    // giveUpMs 0: never stalled, only the controller's own stop ends the run.
    CPackageWatch(int fileCount, uint32_t giveUpMs);

    // One reading of file index taken at nowMs; detail null when the file
    // is done or has no task. Returns the lines to print.
    std::vector<std::string> Take(int index, const std::string &fileName, const TTaskDetail *detail, uint32_t nowMs);
    // Every unfinished file went without a byte for the give-up time (false while none is unfinished).
    bool AllStalled(uint32_t nowMs) const;
    // The latest failure of any file's source ("file: host:port: what"),
    // empty when none failed.
    const std::string &Cause() const { return cause; }

private:
    struct TFileWatch {
        TSourceNotices notices;
        bool watched = false;
        uint64_t movedBytes = 0;
        uint32_t progressMs = 0;
    };

    const uint32_t giveUpMs;
    std::vector<TFileWatch> files;
    std::string cause;
};
