/*
 * Remembers host names whose look-up failed, in one process-wide set guarded by a mutex and never
 * destroyed. ASCII letters are lower-cased before storing and lookup, so the same host in any case
 * matches.
 */
#include "engine/net/negative_dns_cache.h"

#include <algorithm>
#include <unordered_set>

#include "engine/base/qmutex.h"
#include "engine/net/net_tuning.h"

namespace {
struct Cache {
    QSMutex guard;
    std::unordered_set<std::string> names;
};

Cache &TheCache()
{
    static Cache *cache = new Cache;
    return *cache;
}

std::string Folded(const std::string &host)
{
    std::string folded(host);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return folded;
}
} // namespace

void AddToNegativeDnsCache(const std::string &host)
{
    Cache &cache = TheCache();
    QAutoLock hold(cache.guard);
    // Once 4096 names are held, new ones are not added until ClearNegativeDnsCache empties the
    // set. A duplicate adds nothing.
    if (cache.names.size() < kNegativeDnsMostNames)
        cache.names.insert(Folded(host));
}

bool IsInNegativeDnsCache(const std::string &host)
{
    Cache &cache = TheCache();
    QAutoLock hold(cache.guard);
    return cache.names.count(Folded(host)) != 0;
}

void ClearNegativeDnsCache()
{
    Cache &cache = TheCache();
    QAutoLock hold(cache.guard);
    cache.names.clear();
}
