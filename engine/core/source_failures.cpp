/*
 * Records each source's failures in a bounded note, copies that note into the fixed-size fields of
 * a task detail record, and computes the waits after refusals. NoteSourceFailure keys each entry
 * by the source text cut to the detail field's width, so the stored key matches the text that gets
 * copied. Every note bumps a serial, which orders the entries and chooses which one to evict.
 * RefusalWait and RetryAfterSeconds share the kMostRefusalWait bound.
 */
#include "engine/core/source_failures.h"

#include <algorithm>
#include <cstring>

#include "engine/core/task_tuning.h"

namespace {
// One byte of each fixed field is kept for the terminating NUL.
constexpr size_t kMostSourceChars = sizeof(TTaskSourceFailure::source) - 1;
constexpr size_t kMostWhatChars = sizeof(TTaskSourceFailure::what) - 1;

template <size_t N> void CopyText(char (&field)[N], const std::string &text)
{
    // Longer text is cut, and the field always ends in NUL.
    const size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}
} // namespace

void NoteSourceFailure(TSourceFailureNote &note, const std::string &source, int32_t kind, const std::string &what,
                       bool givenUp, int32_t retrySeconds)
{
    // Sources that differ only past the field width share one entry.
    const std::string key = source.substr(0, kMostSourceChars);
    note.text = key + ": " + what;
    ++note.serial;
    if (givenUp)
        ++note.givenUp;
    auto entry = std::find_if(note.sources.begin(), note.sources.end(),
                              [&key](const TSourceFailureEntry &e) { return e.source == key; });
    if (entry == note.sources.end()) {
        if (note.sources.size() >= static_cast<size_t>(kTaskSourceFailures)) {
            // When the list is full, the entry with the smallest serial (the oldest last failure)
            // is reset and reused, so its failure count starts again.
            entry = std::min_element(note.sources.begin(), note.sources.end(),
                                     [](const TSourceFailureEntry &a, const TSourceFailureEntry &b) {
                                         return a.serial < b.serial;
                                     });
            *entry = TSourceFailureEntry();
        } else {
            entry = note.sources.emplace(note.sources.end());
        }
        entry->source = key;
    }
    entry->what = what.substr(0, kMostWhatChars);
    entry->kind = kind;
    ++entry->failures;
    entry->serial = note.serial;
    entry->retrySeconds = givenUp ? -1 : std::max(retrySeconds, 0);
    // Recent holds copies, so later changes to the entry leave earlier records as they were.
    note.recent.push_back(*entry);
    if (note.recent.size() > static_cast<size_t>(kTaskRecentFailures))
        note.recent.pop_front();
}

namespace {
void CopyEntry(const TSourceFailureEntry &from, TTaskSourceFailure &to)
{
    CopyText(to.source, from.source);
    CopyText(to.what, from.what);
    to.kind = from.kind;
    to.failures = from.failures;
    to.serial = from.serial;
    to.retrySeconds = from.retrySeconds;
}
} // namespace

void CopySourceFailures(const TSourceFailureNote &note, TTaskDetail &detail)
{
    CopyText(detail.sourceFailure, note.text);
    detail.sourceFailureSerial = note.serial;
    detail.sourcesGivenUp = note.givenUp;
    detail.sourceCount = static_cast<int32_t>(std::min(note.sources.size(), static_cast<size_t>(kTaskSourceFailures)));
    for (int32_t i = 0; i < detail.sourceCount; ++i)
        CopyEntry(note.sources[static_cast<size_t>(i)], detail.sources[i]);
    detail.recentCount = static_cast<int32_t>(std::min(note.recent.size(), static_cast<size_t>(kTaskRecentFailures)));
    for (int32_t i = 0; i < detail.recentCount; ++i)
        CopyEntry(note.recent[static_cast<size_t>(i)], detail.recent[i]);
}

int64_t RefusalWait(int32_t refusals, int64_t retryAfter)
{
    // With no Retry-After and 3 refusals the wait goes 60, 120, 240. A Retry-After of 500 with 2
    // refusals gives 1000, cut to 900.
    int64_t wait = retryAfter > 0 ? std::min(retryAfter, tuning::kMostRefusalWait) : tuning::kRefusalWait;
    for (int32_t n = 1; n < refusals && wait < tuning::kMostRefusalWait; ++n)
        wait *= 2;
    return std::min(wait, tuning::kMostRefusalWait);
}

int64_t RetryAfterSeconds(const std::string &value)
{
    size_t from = value.find_first_not_of(" \t");
    size_t to = value.find_last_not_of(" \t");
    // An empty or all-blank value gives 0. Otherwise `to` is also found.
    if (from == std::string::npos)
        return 0;
    int64_t seconds = 0;
    for (size_t i = from; i <= to; ++i) {
        // Any character other than a digit, such as a sign or an inner space, makes the value 0.
        if (value[i] < '0' || value[i] > '9')
            return 0;
        // Past the bound the exact figure does not matter.
        seconds = std::min<int64_t>(seconds * 10 + (value[i] - '0'), tuning::kMostRefusalWait);
    }
    // "120" gives 120; "5000" is held at 900 while it is parsed.
    return seconds;
}
