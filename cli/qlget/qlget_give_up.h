#pragma once
// When qlget stops trying: every server given up or failed --max-tries
// times in a row, or no byte for --timeout seconds (BytesMoved). The engine
// alone would keep trying for 15 minutes; a command-line user wants the
// cause at once, as curl and aria2c give it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "cli/qlget/qlget_outcome.h"
#include "engine/core/engine_interface.h"

class TQlgetGiveUp {
public:
    // serverCount: the URLs given; maxTries and timeoutSeconds 0 for none.
    TQlgetGiveUp(int32_t serverCount, int32_t maxTries, int32_t timeoutSeconds);

    // The outcome once the download should end, from a reading taken at
    // nowMs; nothing while it goes on.
    std::optional<TQlgetOutcome> Check(const TTaskDetail &detail, uint32_t nowMs);

private:
    bool EveryServerDead(const TTaskDetail &detail) const;

    const int32_t serverCount;
    const int32_t maxTries;
    const int32_t timeoutSeconds;
    bool started = false;
    uint64_t movedBytes = 0;
    uint32_t lastDataMs = 0;
    uint32_t serialAtData = 0;
    // Each source's failure count when bytes last arrived: tries count in a
    // row.
    std::map<std::string, uint32_t> failuresAtData;
};

// The outcome of a download that ended without its data: the latest
// failure of a source after the failure serial sinceSerial names the cause,
// else the otherwise outcome stands.
TQlgetOutcome OutcomeOfFailedSources(const TTaskDetail &detail, uint32_t sinceSerial, const TQlgetOutcome &otherwise);
