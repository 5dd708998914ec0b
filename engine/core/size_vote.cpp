#include "engine/core/size_vote.h"

#include <algorithm>
#include <map>

#include "engine/core/task_tuning.h"

void TSizeVote::Report(TPeerId &source, int64_t size)
{
    const bool known =
        std::any_of(reports.begin(), reports.end(), [&](const TReport &r) { return r.source.Get() == &source; });
    if (known || size <= 0 || reports.size() >= tuning::kMaxSizeReports)
        return;
    reports.push_back({TRef<TPeerId>::Share(&source), size});
}

TPeerId *TSizeVote::Winner(bool firstCanAnswer, bool timeoutNear) const
{
    for (const TReport &r : reports) {
        if (!firstUrl.empty() && r.source->url == firstUrl)
            return r.source.Get();
    }
    if (reports.empty() || (!firstUrl.empty() && firstCanAnswer && !timeoutNear))
        return nullptr;
    std::map<int64_t, int32_t> votes;
    for (const TReport &r : reports)
        ++votes[r.size];
    const TReport *best = &reports.front();
    for (const TReport &r : reports) {
        if (votes[r.size] > votes[best->size])
            best = &r;
    }
    return best->source.Get();
}

void TSizeVote::Clear()
{
    firstUrl.clear();
    reports.clear();
}
