/*
 * Turns successive readings of a task into printable lines and a progress-line status.
 * SourceFailureLine formats one failure. TSourceNotices::Take is called once per reading and
 * compares it with what earlier calls kept: the restart count, the highest failure serial seen,
 * each source's last text and time, and the bytes moved. From that it prints each new event and
 * refreshes the string Status returns.
 */
#include "cli/common/source_notices.h"

#include <algorithm>

std::string SourceFailureLine(const TTaskSourceFailure &failure)
{
    std::string line = std::string(failure.source) + ": " + failure.what;
    // A negative retrySeconds means the engine no longer retries this source; zero gets no time,
    // so "in 0 s" is never printed.
    if (failure.retrySeconds < 0)
        return line + "; this source is given up";
    if (failure.retrySeconds == 0)
        return line + "; retrying";
    return line + "; retrying in " + std::to_string(failure.retrySeconds) + " s";
}

std::vector<std::string> TSourceNotices::Take(const TTaskDetail &detail, uint32_t nowMs)
{
    std::vector<std::string> lines;
    // The first reading only records the bytes moved, so bytes already held then do not count as
    // new data.
    if (!started) {
        started = true;
        movedBytes = BytesMoved(detail.info);
    }
    if (detail.dataRestarts != restarts) {
        restarts = detail.dataRestarts;
        lines.emplace_back("the file changed on the server; starting again");
    }
    // Oldest first: a quick succession of failures is told in its order.
    const int32_t recent = std::clamp(detail.recentCount, 0, kTaskRecentFailures);
    for (int32_t i = 0; i < recent; ++i) {
        const TTaskSourceFailure &failure = detail.recent[i];
        // The recent list repeats across readings; skipping serials at or below seenSerial keeps
        // each entry from printing again.
        if (failure.serial <= seenSerial)
            continue;
        seenSerial = failure.serial;
        TTold &last = told[failure.source];
        // The same text from one source at 10 s and at 25 s prints once; at 41 s it prints again.
        // Unsigned subtraction stays right across a tick wrap.
        if (last.what == failure.what && nowMs - last.atMs < kReminderMs)
            continue;
        last = {failure.what, nowMs};
        lines.push_back(SourceFailureLine(failure));
    }
    // The progress line shows the source's state now, with its retry time.
    const int32_t count = std::clamp(detail.sourceCount, 0, kTaskSourceFailures);
    const TTaskSourceFailure *latest = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if (latest == nullptr || detail.sources[i].serial > latest->serial)
            latest = &detail.sources[i];
    }
    // New bytes clear the status and record the serial, so only later failures show.
    if (BytesMoved(detail.info) != movedBytes) {
        movedBytes = BytesMoved(detail.info);
        status.clear();
        // Only failures after these bytes explain a silence.
        statusSerial = detail.sourceFailureSerial;
    } else if (latest != nullptr && latest->serial > statusSerial) {
        status = SourceFailureLine(*latest);
    }
    return lines;
}
