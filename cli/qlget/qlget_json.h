#pragma once
// qlget --json: progress, each source failure and the result as one JSON
// object a line on standard output, for scripts and front-ends.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/qlget/qlget_outcome.h"
#include "engine/core/engine_interface.h"

// {"type":"progress","done":...,"total":...,"speed":...,"servers":...,
//  "peers":...,"uploaded":...,"upload_speed":...,"sources":[{"source":...,"kind":...,"failures":...,"retry":...}]}
// total is null while the size is unknown.
std::string JsonProgressLine(const TTaskDetail &detail);

// {"type":"failure","source":...,"kind":...,"text":...,"failures":...,
//  "retry":S or null,"given_up":bool}
std::string JsonFailureLine(const TTaskSourceFailure &failure);

// {"type":"result","exit":...,"ok":bool,"path":...,"bytes":...,"seconds":...,
//  "uploaded":...,"cause":... (only when failed)}
std::string JsonResultLine(const TQlgetOutcome &outcome, const std::string &path);

// The word for a TSourceFailureKind: "refused", "lost", "timeout", ...
const char *SourceFailureKindWord(int32_t kind);

// The lines for one reading of the task taken at nowMs: a failure line for
// each failure not told yet, oldest first, then a progress line when a
// second has passed since the last one (the first reading has one).
class TJsonStream {
public:
    static constexpr uint32_t kProgressMs = 1000;

    std::vector<std::string> Take(const TTaskDetail &detail, uint32_t nowMs);

private:
    uint32_t seenSerial = 0;
    uint32_t lastProgressMs = 0;
    bool started = false;
};
