/*
 * Records which peer wrote each byte range and whether that write is checked, as non-overlapping
 * spans sorted by start. NoteWrite extends or inserts spans, and Forget cuts away whatever they
 * overlap. SpanAt finds the span holding an offset, and Blame picks whom to hold responsible.
 * Vouch, TakeUnchecked and TakeWritten mark or remove one writer's spans. Disputes and accusations
 * are separate bounded lists of peers held through TRef.
 */
#include "engine/net/server_data_check.h"

#include <algorithm>

// Overlapping spans are trimmed to the parts outside [start, end): forgetting [40, 60) from [0,
// 100) leaves [0, 40) and [60, 100), still in start order.
void TServerDataCheck::Forget(int64_t start, int64_t end)
{
    std::vector<TSpan> kept;
    for (TSpan &span : spans) {
        if (span.end <= start || span.start >= end) {
            kept.push_back(std::move(span));
            continue;
        }
        if (span.start < start) {
            TSpan before = span;
            before.end = start;
            kept.push_back(std::move(before));
        }
        if (span.end > end) {
            span.start = end;
            kept.push_back(std::move(span));
        }
    }
    spans.swap(kept);
}

void TServerDataCheck::NoteWrite(TPeerId *writer, int64_t offset, int64_t length, bool checked)
{
    if (writer == nullptr || length <= 0)
        return;
    const int64_t end = offset + length;
    // This finds the first span starting at or after offset; the span before it may end exactly at
    // offset.
    auto next = std::lower_bound(spans.begin(), spans.end(), offset,
                                 [](const TSpan &span, int64_t at) { return span.start < at; });
    // The usual case: a stream going on past its own last bytes.
    if (next != spans.begin()) {
        TSpan &last = *(next - 1);
        // The span grows only for the same writer and checked state, touching exactly, with the
        // next span starting at or after the new end: [0, 100) plus a write of 50 at 100 becomes
        // [0, 150).
        if (last.writer == writer && last.checked == checked && last.end == offset &&
            (next == spans.end() || next->start >= end)) {
            last.end = end;
            return;
        }
    }
    // Older bytes under the new write are dropped so the write owns them. The search runs again
    // because Forget rebuilt the vector.
    Forget(offset, end);
    next = std::lower_bound(spans.begin(), spans.end(), offset,
                            [](const TSpan &span, int64_t at) { return span.start < at; });
    spans.insert(next, TSpan{offset, end, TRef<TPeerId>::Share(writer), checked});
    KeepBound();
}

void TServerDataCheck::KeepBound()
{
    if (spans.size() <= kMostSpans)
        return;
    // Past kMostSpans, one span is removed: the lowest-starting checked one, or failing that the
    // first.
    auto oldest = std::find_if(spans.begin(), spans.end(), [](const TSpan &span) { return span.checked; });
    spans.erase(oldest != spans.end() ? oldest : spans.begin());
}

const TServerDataCheck::TSpan *TServerDataCheck::SpanAt(int64_t offset) const
{
    // The only span that can hold offset is the last one starting at or before it.
    auto after = std::upper_bound(spans.begin(), spans.end(), offset,
                                  [](int64_t at, const TSpan &span) { return at < span.start; });
    if (after == spans.begin())
        return nullptr;
    const TSpan &span = *(after - 1);
    // The end is exclusive, so an offset equal to span.end finds nothing.
    return offset < span.end ? &span : nullptr;
}

void TServerDataCheck::Vouch(const TPeerId *writer)
{
    for (TSpan &span : spans) {
        if (span.writer == writer)
            span.checked = true;
    }
}

TPeerId *TServerDataCheck::Blame(TPeerId *reader, bool readerChecked, const TSpan &held)
{
    // A checked reader disputing an unchecked writer's bytes blames the writer; every other case
    // blames the reader.
    return readerChecked && !held.checked ? held.writer.Get() : reader;
}

std::vector<std::pair<int64_t, int64_t>> TServerDataCheck::TakeUnchecked(const TPeerId *liar)
{
    return Take(liar, false);
}

std::vector<std::pair<int64_t, int64_t>> TServerDataCheck::TakeWritten(const TPeerId *liar)
{
    return Take(liar, true);
}

// This removes the liar's spans, and checked ones only when alsoChecked is set. It returns their
// [start, end) ranges.
std::vector<std::pair<int64_t, int64_t>> TServerDataCheck::Take(const TPeerId *liar, bool alsoChecked)
{
    std::vector<std::pair<int64_t, int64_t>> taken;
    std::erase_if(spans, [&](const TSpan &span) {
        if (span.writer != liar || (span.checked && !alsoChecked))
            return false;
        taken.emplace_back(span.start, span.end);
        return true;
    });
    return taken;
}

int32_t TServerDataCheck::NoteDispute(TPeerId *reader)
{
    // Counts per reader: a third call for one reader returns 3. A new reader past kMostDisputants
    // drops the earliest entry.
    auto found = std::find_if(disputes.begin(), disputes.end(), [reader](const auto &d) { return d.first == reader; });
    if (found != disputes.end())
        return ++found->second;
    if (disputes.size() >= kMostDisputants)
        disputes.erase(disputes.begin());
    disputes.emplace_back(TRef<TPeerId>::Share(reader), 1);
    return 1;
}

void TServerDataCheck::NoteAccusation(TPeerId *accused, TPeerId *accuser)
{
    // Duplicate pairs are kept; past the bound, the earliest entry goes first.
    if (accusations.size() >= kMostDisputants)
        accusations.erase(accusations.begin());
    accusations.emplace_back(TRef<TPeerId>::Share(accused), TRef<TPeerId>::Share(accuser));
}

std::vector<TRef<TPeerId>> TServerDataCheck::TakeAccusedBy(const TPeerId *accuser)
{
    std::vector<TRef<TPeerId>> accused;
    auto byAccuser = [&](const std::pair<TRef<TPeerId>, TRef<TPeerId>> &entry) {
        if (entry.second != accuser)
            return false;
        accused.push_back(entry.first);
        return true;
    };
    // Every pair naming this accuser is removed, and its accused peers are returned.
    accusations.erase(std::remove_if(accusations.begin(), accusations.end(), byAccuser), accusations.end());
    return accused;
}
