/*
 * Decides when qlget stops following a download. Check runs on each reading and notes when the
 * bytes moved last changed. At each change it snapshots the failure serial and each source's
 * failure count. It ends the run when every server has failed maxTries times since then, or when
 * no data came for timeoutSeconds. OutcomeOfFailedSources names the cause from the failure with
 * the highest serial, found by LatestFailure.
 */
#include "cli/qlget/qlget_give_up.h"

#include <algorithm>

#include "cli/common/source_notices.h"

namespace {
const TTaskSourceFailure *LatestFailure(const TTaskDetail &detail)
{
    const TTaskSourceFailure *latest = nullptr;
    const int32_t count = std::clamp(detail.sourceCount, 0, kTaskSourceFailures);
    for (int32_t i = 0; i < count; ++i) {
        if (latest == nullptr || detail.sources[i].serial > latest->serial)
            latest = &detail.sources[i];
    }
    return latest;
}
} // namespace

TQlgetGiveUp::TQlgetGiveUp(int32_t serverCount, int32_t maxTries, int32_t timeoutSeconds)
    : serverCount(serverCount), maxTries(maxTries), timeoutSeconds(timeoutSeconds)
{
}

bool TQlgetGiveUp::EveryServerDead(const TTaskDetail &detail) const
{
    // Clamped so an engine count never indexes past the sources array.
    const int32_t count = std::clamp(detail.sourceCount, 0, kTaskSourceFailures);
    // A server that never failed may still deliver.
    if (serverCount <= 0 || count < std::min(serverCount, kTaskSourceFailures))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const TTaskSourceFailure &failure = detail.sources[i];
        // A source the engine gave up on counts as dead whatever its tally.
        if (failure.retrySeconds < 0)
            continue;
        auto before = failuresAtData.find(failure.source);
        // A source at 7 failures that had 4 when data last arrived has failed 3 times in a row,
        // enough for maxTries 3.
        const uint32_t inARow = failure.failures - (before == failuresAtData.end() ? 0 : before->second);
        // With maxTries 0, only a run whose listed sources were all given up ends here.
        if (maxTries <= 0 || inARow < static_cast<uint32_t>(maxTries))
            return false;
    }
    return true;
}

std::optional<TQlgetOutcome> TQlgetGiveUp::Check(const TTaskDetail &detail, uint32_t nowMs)
{
    if (!started || BytesMoved(detail.info) != movedBytes) {
        // Bytes kept from an earlier run are no sign of a live server.
        if (started) {
            serialAtData = detail.sourceFailureSerial;
            const int32_t count = std::clamp(detail.sourceCount, 0, kTaskSourceFailures);
            for (int32_t i = 0; i < count; ++i)
                failuresAtData[detail.sources[i].source] = detail.sources[i].failures;
        }
        started = true;
        movedBytes = BytesMoved(detail.info);
        lastDataMs = nowMs;
    }
    if (EveryServerDead(detail))
        return OutcomeOfFailedSources(detail, 0, {QLGET_NO_SOURCE, "every source failed"});
    // With timeout 60 this fires 60000 ms after the last data. Unsigned subtraction survives a
    // tick wrap.
    if (timeoutSeconds > 0 && nowMs - lastDataMs >= static_cast<uint32_t>(timeoutSeconds) * 1000u)
        return OutcomeOfFailedSources(
            detail, serialAtData,
            {QLGET_STALLED, "no data arrived for " + std::to_string(timeoutSeconds) + " seconds"});
    return std::nullopt;
}

TQlgetOutcome OutcomeOfFailedSources(const TTaskDetail &detail, uint32_t sinceSerial, const TQlgetOutcome &otherwise)
{
    const TTaskSourceFailure *latest = LatestFailure(detail);
    // With sinceSerial serialAtData, only failures after the last data can name the cause.
    if (latest == nullptr || latest->serial <= sinceSerial)
        return otherwise;
    const std::string cause = std::string(latest->source) + ": " + latest->what;
    // A missing size gets its own exit code rather than QLGET_NO_SOURCE.
    if (latest->kind == SOURCE_FAILURE_NO_SIZE)
        return {QLGET_SIZE_UNKNOWN, "no server reported the file's size (" + cause + ")"};
    return {QLGET_NO_SOURCE, "every source failed; the last: " + cause};
}
