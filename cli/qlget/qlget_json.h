#pragma once
// qlget --json: progress, each source failure and the result as one JSON
// object a line on standard output, for scripts and front-ends.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/qlget/qlget_outcome.h"
#include "engine/core/engine_interface.h"

// {"type":"progress","done":...,"total":...,"speed":...,"servers":...,
//  "peers":...,"servers_skipped":...,"uploaded":...,"upload_speed":...,
//  "sources":[{"source":...,"kind":...,"failures":...,"retry":...}]}
// total is null while the size is unknown; servers_skipped counts bytes
// server streams delivered past pieces already held (not in servers).
std::string JsonProgressLine(const TTaskDetail &detail);

// {"type":"failure","source":...,"kind":...,"text":...,"failures":...,
//  "retry":S or null,"given_up":bool}
std::string JsonFailureLine(const TTaskSourceFailure &failure);

// {"type":"result","exit":...,"ok":bool,"path":...,"bytes":...,"seconds":...,
//  "servers":...,"peers":...,"servers_skipped":...,"uploaded":...,
//  "cause":... (only when failed)}
std::string JsonResultLine(const TQlgetOutcome &outcome, const std::string &path);

// The check of an existing output against the torrent's hashes:
// {"type":"check","path":...,"pieces":...,"checked":...,"verified":...,"done":bool}
std::string JsonCheckLine(const TTaskDetail &detail, const std::string &path);

// The word for a TSourceFailureKind: "refused", "lost", "timeout", ...
const char *SourceFailureKindWord(int32_t kind);

// The lines for one reading of the task taken at nowMs: a failure line for
// each failure not told yet, oldest first, then a progress line when a
// second has passed since the last one (the first reading has one). While
// checkedPath is checked a check line comes before each progress line, and
// one more as soon as the check ended.
class TJsonStream {
public:
    static constexpr uint32_t kProgressMs = 1000;

    explicit TJsonStream(std::string checkedPath = std::string()) : checkedPath(std::move(checkedPath)) {}

    std::vector<std::string> Take(const TTaskDetail &detail, uint32_t nowMs);

private:
    std::string checkedPath;
    bool checkTold = false;
    uint32_t seenSerial = 0;
    uint32_t lastProgressMs = 0;
    bool started = false;
};
