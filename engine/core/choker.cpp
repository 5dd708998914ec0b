/*
 * Decides which BitTorrent peers to unchoke each round. Observe keeps, for each peer key, the
 * bytes received and sent in each of the last rounds. Decide ranks the interested peers from those
 * windows: by what they gave while downloading, and by turns while seeding. It unchokes the first
 * kRegularUnchokes peers, adds one optimistic pick, and Record notes when each choice began.
 * FillFreeSlots tops up unchoked peers between rounds without ranking them again.
 */
#include "engine/core/choker.h"

#include <algorithm>
#include <numeric>

using namespace tuning;

uint64_t TChoker::Sum(const std::vector<uint64_t> &bytes)
{
    return std::accumulate(bytes.begin(), bytes.end(), uint64_t{0});
}

void TChoker::Observe(const std::vector<TCandidate> &peers)
{
    // A round's bytes are the difference from the previous total. Example: totals of 1000 and then
    // 1500 add 500; a total of 200 after 1500 adds 200. The oldest round is dropped once the
    // window exceeds kChokeWindowRounds.
    auto window = [](std::vector<uint64_t> &rounds, uint64_t &atRound, uint64_t total) {
        // A total below the last look belongs to a new connection.
        rounds.push_back(total >= atRound ? total - atRound : total);
        atRound = total;
        if (rounds.size() > static_cast<size_t>(kChokeWindowRounds))
            rounds.erase(rounds.begin());
    };
    // Entries are unmarked first, so peers missing from this call's list are erased afterwards
    // along with their timing.
    for (auto &[key, h] : history)
        h.seen = false;
    for (const TCandidate &peer : peers) {
        // A new key starts at zero, so its first round counts its whole total.
        THistory &h = history[peer.key];
        h.seen = true;
        window(h.received, h.receivedAtRound, peer.receivedTotal);
        window(h.sent, h.sentAtRound, peer.sentTotal);
    }
    std::erase_if(history, [](const auto &entry) { return !entry.second.seen; });
}

std::vector<bool> TChoker::Decide(const std::vector<TCandidate> &peers, bool seeding, int64_t now)
{
    Observe(peers);
    lastRound = now;
    std::vector<size_t> order;
    for (size_t i = 0; i < peers.size(); ++i) {
        if (peers[i].interested)
            order.push_back(i);
    }
    // These are sums over the window, so only recent rounds count.
    auto gave = [&](size_t i) { return Sum(history[peers[i].key].received); };
    auto took = [&](size_t i) { return Sum(history[peers[i].key].sent); };
    if (!seeding) {
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            // While downloading, the peer that gave most comes first, with ties broken by most
            // sent. stable_sort keeps list order on full ties.
            return gave(a) != gave(b) ? gave(a) > gave(b) : took(a) > took(b);
        });
    } else {
        // Holders within their turn first, then those waiting (longest
        // first), then holders whose turn is up.
        auto group = [&](size_t i) {
            const THistory &h = history[peers[i].key];
            if (!peers[i].unchoked)
                return 1;
            // An unchokedSince of -1 means no recorded start, and such a holder stays in the first
            // group.
            return h.unchokedSince >= 0 && now - h.unchokedSince >= kSeedTurnSeconds ? 2 : 0;
        };
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            int ga = group(a);
            int gb = group(b);
            if (ga != gb)
                return ga < gb;
            if (ga == 1)
                return history[peers[a].key].lastUnchoked < history[peers[b].key].lastUnchoked;
            return took(a) > took(b);
        });
    }
    std::vector<bool> chosen(peers.size(), false);
    // Regular unchokes go to the highest-ranked interested peers; uninterested peers are never
    // chosen here.
    for (size_t k = 0; k < order.size() && k < static_cast<size_t>(kRegularUnchokes); ++k)
        chosen[order[k]] = true;
    int32_t optimistic = PickOptimistic(peers, chosen, now);
    if (optimistic >= 0)
        chosen[static_cast<size_t>(optimistic)] = true;
    Record(peers, chosen, now);
    return chosen;
}

int32_t TChoker::PickOptimistic(const std::vector<TCandidate> &peers, const std::vector<bool> &chosen, int64_t now)
{
    // A rotation is due on the first call, or once kOptimisticUnchokeSeconds have passed since the
    // last one.
    bool rotate = lastOptimisticRotation < 0 || now - lastOptimisticRotation >= kOptimisticUnchokeSeconds;
    int32_t holder = -1;
    int32_t best = -1;
    for (size_t i = 0; i < peers.size(); ++i) {
        if (!peers[i].interested || chosen[i])
            continue;
        if (peers[i].key == optimisticKey)
            holder = static_cast<int32_t>(i);
        else if (best < 0) {
            best = static_cast<int32_t>(i);
        } else {
            // Never tried before tried; among those, the newest connection;
            // among the tried, the one tried longest ago.
            const THistory &h = history[peers[i].key];
            const THistory &b = history[peers[static_cast<size_t>(best)].key];
            // A smaller lastOptimistic counts as tried longer ago. Ties go to the peer connected
            // most recently.
            bool better = h.lastOptimistic != b.lastOptimistic
                              ? h.lastOptimistic < b.lastOptimistic
                              : peers[i].connectedAt > peers[static_cast<size_t>(best)].connectedAt;
            if (better)
                best = static_cast<int32_t>(i);
        }
    }
    // The holder keeps its slot until a rotation is due, and beyond that while no other interested
    // peer is waiting. A holder that is no longer interested, or is now regularly chosen, is not
    // found here, so a new pick is made.
    if (holder >= 0 && (!rotate || best < 0))
        return holder;
    if (best < 0)
        return -1;
    // Only a new pick moves the rotation time.
    optimisticKey = peers[static_cast<size_t>(best)].key;
    lastOptimisticRotation = now;
    history[optimisticKey].lastOptimistic = now;
    return best;
}

void TChoker::Record(const std::vector<TCandidate> &peers, const std::vector<bool> &chosen, int64_t now)
{
    for (size_t i = 0; i < peers.size(); ++i) {
        THistory &h = history[peers[i].key];
        if (chosen[i]) {
            // A peer that was already unchoked keeps its start time, so a seeding turn runs from
            // the first unchoke. Any peer not chosen has its start cleared.
            if (!peers[i].unchoked || h.unchokedSince < 0)
                h.unchokedSince = now;
            h.lastUnchoked = now;
        } else {
            h.unchokedSince = -1;
        }
    }
}

std::vector<bool> TChoker::FillFreeSlots(const std::vector<TCandidate> &peers, int64_t now)
{
    std::vector<bool> chosen(peers.size(), false);
    int32_t used = 0;
    std::vector<size_t> waiting;
    for (size_t i = 0; i < peers.size(); ++i) {
        // Every unchoked peer stays unchoked, but only the interested ones use a slot.
        chosen[i] = peers[i].unchoked;
        if (peers[i].unchoked && peers[i].interested)
            ++used;
        else if (!peers[i].unchoked && peers[i].interested)
            waiting.push_back(i);
    }
    // Free slots go to the newest connections first.
    std::stable_sort(waiting.begin(), waiting.end(),
                     [&](size_t a, size_t b) { return peers[a].connectedAt > peers[b].connectedAt; });
    for (size_t i : waiting) {
        if (used >= Slots())
            break;
        chosen[i] = true;
        ++used;
    }
    Record(peers, chosen, now);
    return chosen;
}
