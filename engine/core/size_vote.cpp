/*
 * Keeps the servers' size reports in arrival order and picks the source whose size the file takes.
 * Report admits one report per source. Winner prefers the first URL's live report and otherwise
 * takes the size with the most live reports. Revoke marks a liar's reports and lists the sources
 * behind the size that decides afterwards. IsRevoked and SizeOf read the same list, and Clear
 * empties it together with the first URL.
 */
#include "engine/core/size_vote.h"

#include <algorithm>
#include <map>

#include "engine/core/task_tuning.h"

void TSizeVote::Report(TPeerId &source, int64_t size)
{
    const bool known =
        std::any_of(reports.begin(), reports.end(), [&](const TReport &r) { return r.source.Get() == &source; });
    // Ignored: reports from a URL already revoked, sizes that are not positive, and any report
    // past kMaxSizeReports.
    if (known || IsRevoked(source.url) || size <= 0 || reports.size() >= tuning::kMaxSizeReports)
        return;
    reports.push_back({TRef<TPeerId>::Share(&source), size, false});
}

TPeerId *TSizeVote::Winner(bool firstCanAnswer, bool timeoutNear) const
{
    bool firstRevoked = false;
    for (const TReport &r : reports) {
        // The first URL's earliest live report wins outright.
        if (firstUrl.empty() || r.source->url != firstUrl)
            continue;
        if (!r.revoked)
            return r.source.Get();
        firstRevoked = true;
    }
    // Null means keep waiting for the first URL.
    if (!firstUrl.empty() && firstCanAnswer && !firstRevoked && !timeoutNear)
        return nullptr;
    std::map<int64_t, int32_t> votes;
    for (const TReport &r : reports) {
        if (!r.revoked)
            ++votes[r.size];
    }
    const TReport *best = nullptr;
    for (const TReport &r : reports) {
        // The strict comparison keeps the earliest report on a tie: sizes 100, 200, 200, 100 give
        // two votes each, and the first report (100) wins.
        if (!r.revoked && (best == nullptr || votes[r.size] > votes[best->size]))
            best = &r;
    }
    return best != nullptr ? best->source.Get() : nullptr;
}

TSizeVote::TRevocation TSizeVote::Revoke(TPeerId &liar, int64_t taskSize)
{
    bool taskSizeWasLiars = false;
    for (TReport &r : reports) {
        if (r.source.Get() == &liar && !r.revoked) {
            r.revoked = true;
            taskSizeWasLiars = taskSize > 0 && r.size == taskSize;
        }
    }
    TRevocation revocation;
    // The liar is dropped, so a first URL that lied cannot answer again.
    const TPeerId *winner = Winner(false, true);
    const int64_t size = winner != nullptr ? SizeOf(*winner) : 0;
    // With no winner left the size is 0, so a task size that only the liar reported is false.
    revocation.sizeFalse = taskSizeWasLiars && size != taskSize;
    if (!revocation.sizeFalse)
        return revocation;
    for (const TReport &r : reports) {
        if (!r.revoked && r.size == size)
            revocation.takeBack.push_back(r.source.Get());
    }
    return revocation;
}

bool TSizeVote::IsRevoked(const std::string &url) const
{
    return std::any_of(reports.begin(), reports.end(),
                       [&](const TReport &r) { return r.revoked && r.source->url == url; });
}

int64_t TSizeVote::SizeOf(const TPeerId &source) const
{
    for (const TReport &r : reports) {
        if (r.source.Get() == &source)
            return r.size;
    }
    return 0;
}

void TSizeVote::Clear()
{
    firstUrl.clear();
    reports.clear();
}
