#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "engine/core/task_tuning.h"

// Who gets our upload slots. Every round (tuning::kChokeRoundSeconds) the
// regular slots go, while we still download, to the interested peers that
// gave us the most payload over the last two rounds (tit for tat); once we
// seed, to the peers we upload to fastest, each for at most one turn while
// others wait, so every leecher gets data. One more slot rotates among the
// interested peers left over, newly connected ones and those that waited
// longest first, so a newcomer with nothing to trade yet gets its first
// pieces. Between rounds a slot left free goes to a peer that just became
// interested. Time is passed in (engine seconds), so tests drive the rounds.
class TChoker {
public:
    // One BitTorrent connection as the choker sees it: key names it across
    // rounds; the byte totals only grow.
    struct TCandidate {
        uintptr_t key = 0;
        bool interested = false;
        bool unchoked = false;
        uint64_t receivedTotal = 0; // payload it gave us
        uint64_t sentTotal = 0;     // bytes we sent it
        int64_t connectedAt = 0;
    };

    // The full decision, due when RoundDue says so: one flag per candidate,
    // true to unchoke.
    std::vector<bool> Decide(const std::vector<TCandidate> &peers, bool seeding, int64_t now);
    bool RoundDue(int64_t now) const { return lastRound < 0 || now - lastRound >= tuning::kChokeRoundSeconds; }
    // Between rounds: keeps every current choice and hands slots left free
    // to interested peers, newest first.
    std::vector<bool> FillFreeSlots(const std::vector<TCandidate> &peers, int64_t now);
    // Slots counted with the optimistic one.
    static constexpr int32_t Slots() { return tuning::kRegularUnchokes + 1; }

private:
    struct THistory {
        uint64_t receivedAtRound = 0;
        uint64_t sentAtRound = 0;
        // Bytes per round, newest last, at most kChokeWindowRounds.
        std::vector<uint64_t> received;
        std::vector<uint64_t> sent;
        int64_t unchokedSince = -1; // -1 while choked
        int64_t lastUnchoked = -1;
        int64_t lastOptimistic = -1;
        bool seen = false;
    };
    // Updates each candidate's window and forgets departed keys.
    void Observe(const std::vector<TCandidate> &peers);
    static uint64_t Sum(const std::vector<uint64_t> &bytes);
    // Picks the optimistic slot's holder among the interested peers not in
    // chosen, or -1.
    int32_t PickOptimistic(const std::vector<TCandidate> &peers, const std::vector<bool> &chosen, int64_t now);
    void Record(const std::vector<TCandidate> &peers, const std::vector<bool> &chosen, int64_t now);

    std::map<uintptr_t, THistory> history;
    int64_t lastRound = -1;
    int64_t lastOptimisticRotation = -1;
    uintptr_t optimisticKey = 0;
};
