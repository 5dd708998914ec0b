#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/ref_handle.h"
#include "engine/net/peer_id.h"

// The size of a file that only its servers tell (no torrent). A server may
// lie, so the first one to answer does not settle it: the first URL of the
// source list does when it answers within the size time-out; when it cannot
// (gone, or silent until the time-out nears) the size most servers report
// does, the earliest report breaking a tie. Servers that disagree with the
// size chosen are dropped by the pool. A server whose own data contradicts
// its size is revoked: it never decides again.
class TSizeVote {
public:
    // What revoking a source's report changes.
    struct TRevocation {
        // The task's size was the liar's alone: its data must go.
        bool sizeFalse = false;
        // The sources that reported the size that decides now (those the
        // false size had dropped are among them).
        std::vector<TPeerId *> takeBack;
    };

    // The URL whose report wins; empty when the list names no server.
    void SetFirstUrl(const std::string &url) { firstUrl = url; }
    const std::string &FirstUrl() const { return firstUrl; }
    // A server reported a size (a repeated report counts once).
    void Report(TPeerId &source, int64_t size);
    // The source whose size the file takes now, or null while the vote
    // waits for the first URL: it has not answered, still can, and the
    // time-out is not near. A revoked report never decides, nor is waited
    // for.
    TPeerId *Winner(bool firstCanAnswer, bool timeoutNear) const;
    // The source's data contradicted its report; taskSize is the size the
    // task's data was built on (0 when none). The size false, the remaining
    // majority decides at once.
    TRevocation Revoke(TPeerId &liar, int64_t taskSize);
    // A source at the URL was revoked: it is not taken again in this run,
    // and its reports count no more.
    bool IsRevoked(const std::string &url) const;
    void Clear();

private:
    int64_t SizeOf(const TPeerId &source) const;

    struct TReport {
        TRef<TPeerId> source;
        int64_t size;
        bool revoked;
    };
    std::string firstUrl;
    std::vector<TReport> reports;
};
