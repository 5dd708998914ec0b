#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/base/ref_handle.h"
#include "engine/net/peer_id.h"

// Without piece hashes nothing vouches for a server's bytes but another
// source's. So a server stream that reaches bytes held from another source
// reads kServerOverlapBytes into them, and they must match byte for byte:
// the bytes after the last block it delivers when the next block is held,
// and the bytes before the offset it starts at when those are held (the
// request, a REST or a Range, asks that much earlier). This record keeps which server
// wrote which held bytes, and judges a mismatch.
//
// Who lied: a stream is checked when it began at byte 0 (where even a
// server that ignores the offset sends the right bytes) or once one of its
// overlaps matched; the bytes a stream writes before that are unchecked. A
// mismatch blames the writer of the held bytes when those are unchecked and
// the reading stream is checked, else the reader: held bytes are the
// reference. The blamed source is condemned and its unchecked bytes are
// fetched again from others. When neither side is checked nothing tells
// them apart yet: both lose their unchecked bytes and the reader's stream
// ends, so the refetch starts next to held bytes and is checked there; a
// reader caught in kMostDisputes such ties is blamed.
//
// What it cannot tell: a lone first writer at byte 0 is the reference, so
// when it sends wrong bytes an honest source checked against it is blamed;
// when neither side is checked in kMostDisputes ties the reader is
// blamed, right or wrong; bytes no other
// server's stream runs into, and bytes resumed from an earlier run, are
// never compared; with one source nothing is compared at all. An answer
// that ends where its bytes meet held ones (a bounded range) is not
// compared either: a bounded request must reach kServerOverlapBytes past a
// held block to be checked.
// Bytes of each overlap: enough that a shifted or foreign stream cannot
// match by chance, few enough to cost an honest server nothing.
constexpr int32_t kServerOverlapBytes = 4096;

class TServerDataCheck {
public:
    // A run of held bytes one server wrote: [start, end).
    struct TSpan {
        int64_t start = 0;
        int64_t end = 0;
        TRef<TPeerId> writer;
        bool checked = false;
    };

    // A server wrote [offset, offset + length); what others wrote there is
    // forgotten.
    void NoteWrite(TPeerId *writer, int64_t offset, int64_t length, bool checked);
    // The span holding offset, null when no server is known to have written it.
    const TSpan *SpanAt(int64_t offset) const;
    // Another source's bytes matched the writer's: what it wrote so far is
    // checked.
    void Vouch(const TPeerId *writer);
    // The liar of a mismatch between a reading stream and held bytes.
    static TPeerId *Blame(TPeerId *reader, bool readerChecked, const TSpan &held);
    // Forgets and returns the liar's unchecked spans as [start, end) pairs.
    std::vector<std::pair<int64_t, int64_t>> TakeUnchecked(const TPeerId *liar);
    // The same for every span it wrote: a source given up for lying is no
    // reference, whatever started its stream.
    std::vector<std::pair<int64_t, int64_t>> TakeWritten(const TPeerId *liar);
    // A tie the reader was part of; its count so far.
    int32_t NoteDispute(TPeerId *reader);
    // The accused was condemned on the accuser's bytes alone.
    void NoteAccusation(TPeerId *accused, TPeerId *accuser);
    // Forgets and returns those condemned on the word of a source that has
    // itself proved false.
    std::vector<TRef<TPeerId>> TakeAccusedBy(const TPeerId *accuser);
    void Clear()
    {
        spans.clear();
        disputes.clear();
        accusations.clear();
    }
    size_t SpanCount() const { return spans.size(); }

    // Spans kept at most: past it checked spans are forgotten first, from
    // the file's start.
    static constexpr size_t kMostSpans = 1024;
    static constexpr int32_t kMostDisputes = 3;
    // Readers whose ties are counted, at most.
    static constexpr size_t kMostDisputants = 64;

private:
    std::vector<std::pair<int64_t, int64_t>> Take(const TPeerId *liar, bool alsoChecked);
    void Forget(int64_t start, int64_t end);
    void KeepBound();

    // Disjoint, in order of start.
    std::vector<TSpan> spans;
    std::vector<std::pair<TRef<TPeerId>, int32_t>> disputes;
    // (accused, accuser), at most kMostDisputants: the oldest go first.
    std::vector<std::pair<TRef<TPeerId>, TRef<TPeerId>>> accusations;
};
