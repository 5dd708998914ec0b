/*
 * Builds the --json output. Each function formats one JSON object as a single line by joining
 * strings. Text a server sent goes through EscapeJsonString, and fixed char fields are read only
 * up to their bound. JsonProgressLine, JsonFailureLine and JsonCheckLine read a TTaskDetail
 * snapshot, and JsonResultLine reads a TQlgetOutcome. TJsonStream::Take is the one stateful part:
 * it is called on each reading of the task and remembers the last failure serial told, whether the
 * check's end was told and when progress was last printed. Repeated calls therefore emit each
 * failure once and progress at most once per kProgressMs.
 */
#include "cli/qlget/qlget_json.h"

#include <algorithm>
#include <cstdio>

#include "report/json_text.h"

namespace {
// A server's text may hold any bytes: escaped, and made valid UTF-8.
std::string Quoted(const std::string &text)
{
    return "\"" + EscapeJsonString(text) + "\"";
}

// The fixed char fields the engine fills are terminated, but only a bound
// read keeps a damaged record from running past its field.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    // std::find stops at the first NUL or at field + N, so a field with no terminator yields all N
    // chars and nothing beyond them.
    return std::string(field, std::find(field, field + N, '\0'));
}

std::string RetryMembers(const TTaskSourceFailure &failure)
{
    // A negative retrySeconds means the source will not be tried again: -1 gives
    // "retry":null,"given_up":true, while 30 gives "retry":30,"given_up":false.
    const bool givenUp = failure.retrySeconds < 0;
    return std::string(",\"retry\":") + (givenUp ? "null" : std::to_string(failure.retrySeconds)) +
           ",\"given_up\":" + (givenUp ? "true" : "false");
}

std::string SourceMembers(const TTaskSourceFailure &failure)
{
    // Yields members without braces so the progress array and the failure line can share them; the
    // failure line appends its "text" member after these.
    return "\"source\":" + Quoted(FieldText(failure.source)) + ",\"kind\":\"" + SourceFailureKindWord(failure.kind) +
           "\",\"failures\":" + std::to_string(failure.failures) + RetryMembers(failure);
}
} // namespace

const char *SourceFailureKindWord(int32_t kind)
{
    // Any value not listed falls to "other", so every source entry names some kind.
    switch (kind) {
    case SOURCE_FAILURE_REFUSED:
        return "refused";
    case SOURCE_FAILURE_LOST:
        return "lost";
    case SOURCE_FAILURE_TIMED_OUT:
        return "timeout";
    case SOURCE_FAILURE_HOST:
        return "host";
    case SOURCE_FAILURE_ANSWER:
        return "answer";
    case SOURCE_FAILURE_NO_SIZE:
        return "no_size";
    case SOURCE_FAILURE_BAD_ANSWER:
        return "bad_answer";
    case SOURCE_FAILURE_SECURITY:
        return "security";
    default:
        return "other";
    }
}

std::string JsonProgressLine(const TTaskDetail &detail)
{
    const TTaskInfo &info = detail.info;
    // A totalKB of 0 or less means the size is not known yet, and total is written as null;
    // otherwise KB become bytes in 64 bits, so 2048 gives 2097152.
    const bool sizeKnown = info.totalKB > 0;
    std::string line =
        "{\"type\":\"progress\",\"done\":" + std::to_string(info.doneBytes) +
        ",\"total\":" + (sizeKnown ? std::to_string(static_cast<uint64_t>(info.totalKB) * 1024) : "null") +
        ",\"speed\":" + std::to_string(std::max<int32_t>(info.speed, 0)) +
        ",\"servers\":" + std::to_string(info.httpBytes) + ",\"peers\":" + std::to_string(info.peerBytes) +
        ",\"servers_skipped\":" + std::to_string(detail.skippedServerBytes) +
        ",\"uploaded\":" + std::to_string(detail.uploadedBytes) +
        ",\"upload_speed\":" + std::to_string(std::max<int32_t>(detail.uploadSpeed, 0)) + ",\"sources\":[";
    // sourceCount is clamped to 0..kTaskSourceFailures, so a negative or oversized count never
    // indexes past the sources array.
    const int32_t count = std::clamp(detail.sourceCount, 0, kTaskSourceFailures);
    for (int32_t i = 0; i < count; ++i)
        line += (i > 0 ? ",{" : "{") + SourceMembers(detail.sources[i]) + "}";
    return line + "]}";
}

std::string JsonFailureLine(const TTaskSourceFailure &failure)
{
    return "{\"type\":\"failure\"," + SourceMembers(failure) + ",\"text\":" + Quoted(FieldText(failure.what)) + "}";
}

std::string JsonResultLine(const TQlgetOutcome &outcome, const std::string &path)
{
    char seconds[32];
    // One decimal, so 12.345 prints 12.3; the text is inserted unquoted, as a JSON number.
    std::snprintf(seconds, sizeof seconds, "%.1f", outcome.seconds);
    const bool ok = outcome.exitCode == QLGET_COMPLETE;
    std::string line =
        "{\"type\":\"result\",\"exit\":" + std::to_string(outcome.exitCode) + ",\"ok\":" + (ok ? "true" : "false") +
        ",\"path\":" + Quoted(path) + ",\"bytes\":" + std::to_string(outcome.bytes) + ",\"seconds\":" + seconds +
        ",\"servers\":" + std::to_string(outcome.servers) + ",\"peers\":" + std::to_string(outcome.peers) +
        ",\"servers_skipped\":" + std::to_string(outcome.serversSkipped) +
        ",\"uploaded\":" + std::to_string(outcome.uploaded);
    // cause appears only on failure and carries the outcome's message.
    if (!ok)
        line += ",\"cause\":" + Quoted(outcome.message);
    return line + "}";
}

std::string JsonCheckLine(const TTaskDetail &detail, const std::string &path)
{
    return "{\"type\":\"check\",\"path\":" + Quoted(path) + ",\"pieces\":" + std::to_string(detail.existingPieces) +
           ",\"checked\":" + std::to_string(detail.existingChecked) +
           ",\"verified\":" + std::to_string(detail.existingVerified) +
           ",\"done\":" + (detail.existingDone != 0 ? "true" : "false") + "}";
}

std::vector<std::string> TJsonStream::Take(const TTaskDetail &detail, uint32_t nowMs)
{
    std::vector<std::string> lines;
    // Clamped like the sources count, so recent is never read past kTaskRecentFailures entries.
    const int32_t recent = std::clamp(detail.recentCount, 0, kTaskRecentFailures);
    for (int32_t i = 0; i < recent; ++i) {
        // A failure is told once: only serials above the highest one already told pass, and
        // seenSerial follows each one emitted, so the next reading skips them.
        if (detail.recent[i].serial <= seenSerial)
            continue;
        seenSerial = detail.recent[i].serial;
        lines.push_back(JsonFailureLine(detail.recent[i]));
    }
    // Computed once, before either check line. After the done line below, checkTold stays true,
    // and no further check line is emitted, neither at this progress step nor later.
    const bool checking = detail.existingPieces > 0 && !checkTold;
    // The check's end is told at once, its progress with the progress line.
    if (checking && detail.existingDone != 0) {
        checkTold = true;
        lines.push_back(JsonCheckLine(detail, checkedPath));
    }
    // The first call always prints. The subtraction is unsigned, so a wrapped millisecond clock
    // still measures the gap: a last value of 4294967000 and a now of 700 give 996.
    if (!started || nowMs - lastProgressMs >= kProgressMs) {
        started = true;
        lastProgressMs = nowMs;
        if (checking && detail.existingDone == 0)
            lines.push_back(JsonCheckLine(detail, checkedPath));
        lines.push_back(JsonProgressLine(detail));
    }
    return lines;
}
