// The piece store: blocks into memory, SHA-1 verification, writing pieces
// out, reading them back for uploads, the cache's housekeeping, and spilling
// unfinished pieces' bytes to survive a stop.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/base/engine_clock.h"
#include "engine/storage/block_spill_file.h"
#include "engine/storage/pieces.h"
#include "engine/storage/storage_tuning.h"
#include "platform/data_file_paths.h"

using namespace storage_tuning;

namespace {
constexpr int32_t kBlock = TBlockStore::kBlockLength;
constexpr const char kCorruptPieceEvent[] = "11500102";

int64_t Now()
{
    return EngineSeconds();
}

std::string AddressText(uint32_t networkOrder, uint16_t port)
{
    uint8_t octets[4];
    std::memcpy(octets, &networkOrder, sizeof(octets));
    char text[32];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d : %d", octets[0], octets[1], octets[2], octets[3], port);
    return text;
}
} // namespace

TPiece *TPieces::PieceOfBlock(int64_t block, int32_t &offset) const
{
    if (!piecesSetUp || block < 0 || block > (totalLength - 1) / kBlock)
        return nullptr;
    const int64_t at = block * kBlock;
    offset = static_cast<int32_t>(at % pieceLength);
    return &pieces[static_cast<size_t>(at / pieceLength)];
}

template <typename Visit>
bool TPieces::ForEachStoredRun(const TPiece &piece, int32_t from, int32_t to, Visit visit)
{
    const TBlockStore &store = piece.store;
    for (int32_t at = from; at < to;) {
        const int32_t unit = at / store.UnitLength();
        const int32_t inUnit = at - unit * store.UnitLength();
        const int32_t bytes = std::min(store.UnitBytes(unit) - inUnit, to - at);
        if (!visit(store.Unit(unit) + inUnit, bytes, at))
            return false;
        at += bytes;
    }
    return true;
}

// Feeds stored bytes of [from, to) to the piece's running hash.
void TPieces::HashStored(TPiece &piece, int32_t from, int32_t to)
{
    ForEachStoredRun(piece, from, to, [&](const uint8_t *bytes, int32_t length, int32_t) {
        piece.runningHash.Update(bytes, static_cast<size_t>(length));
        return true;
    });
}

int32_t TPieces::StoreBlock(TPiece &piece, int32_t offset, const uint8_t *bytes, int32_t length)
{
    const int32_t added = piece.store.Put(offset, bytes, length);
    if (added <= 0)
        return added;
    cacheBytes += added;
    if (piece.verified)
        verifiedInMemory += added;
    resident.insert(piece.index);
    return added;
}

void TPieces::SetVerified(TPiece &piece, bool verified)
{
    if (piece.verified == verified)
        return;
    piece.verified = verified;
    verifiedInMemory += verified ? piece.store.PresentBytes() : -piece.store.PresentBytes();
}

void TPieces::ForgetBlocks(TPiece &piece)
{
    SetVerified(piece, false);
    cacheBytes -= piece.store.Clear();
    resident.erase(piece.index);
}

void TPieces::ForgetBlocksBelow(TPiece &piece, int32_t offset)
{
    const int32_t forgotten = piece.store.ReleaseUnitsBelow(offset);
    cacheBytes -= forgotten;
    if (piece.verified)
        verifiedInMemory -= forgotten;
    if (piece.store.Empty())
        resident.erase(piece.index);
}

// The running hash goes with the prefix it covers: a restored beginning
// never survives a reset to vouch for bytes fetched later.
void TPieces::ResetPiece(TPiece &piece)
{
    ForgetBlocks(piece);
    piece.runningHash.Release();
    if (piece.flushedPrefix > 0 && !spillPath.empty())
        unvouched.insert(piece.index);
    piece.flushedPrefix = 0;
    piece.contributors.Clear();
    LeavePartialList(piece.index);
}

void TPieces::LeavePartialList(int32_t index)
{
    std::erase(partialPieces, index);
}

// Named after the writer of most of the piece's bytes.
void TPieces::ReportCorruptPiece(const TPiece &piece)
{
    const TPieceContributors &writers = piece.contributors;
    size_t most = 0;
    for (size_t i = 1; i < writers.Count(); ++i) {
        if (writers.BytesOf(i) > writers.BytesOf(most))
            most = i;
    }
    if (writers.Count() == 0 || writers.At(most)->SourceKind() != PEER_KIND_BT || !corruptReporter)
        return;
    TCorruptPieceReport report;
    report.eventCode = kCorruptPieceEvent;
    report.serverIp = AddressText(writers.At(most)->SourceAddress(), writers.At(most)->SourcePort());
    report.pieceIndex = piece.index;
    report.fileName = targetPath;
    corruptReporter(report);
}

// A lone writer of the whole piece is to blame; several are each only
// suspected, and the blocks they wrote are kept to settle it once the piece
// passes.
void TPieces::BlameWriters(TPiece &piece)
{
    const TPieceContributors &writers = piece.contributors;
    if (IBlockSource *sole = writers.Sole(piece.length)) {
        sole->CountWholePiece();
        sole->CountBadPiece(piece.index, TPieceBlame::Sole);
        return;
    }
    for (size_t i = 0; i < writers.Count(); ++i)
        writers.At(i)->CountBadPiece(piece.index, TPieceBlame::Shared);
    if (writers.Count() > 1)
        evidence.Record(piece, WholePieceBytes(piece));
}

// The piece is whole in memory from its flushed prefix on; the hash continues
// from the state over the prefix. A mismatch resets the piece (its prefix on
// disk included) and blames its writers.
bool TPieces::VerifyPiece(TPiece &piece, bool report)
{
    bool good = piece.expectedHash == nullptr; // a table without hashes has nothing to check against
    if (!good) {
        HashStored(piece, piece.flushedPrefix, piece.length);
        uint8_t digest[TRunningSha1::kDigestSize];
        piece.runningHash.Finish(digest);
        good = std::memcmp(digest, piece.expectedHash, sizeof(digest)) == 0;
    }
    if (good) {
        piece.runningHash.Release();
        for (size_t i = 0; i < piece.contributors.Count(); ++i)
            piece.contributors.At(i)->CountGoodPiece();
        if (evidence.Holds(piece.index))
            evidence.Judge(piece, WholePieceBytes(piece));
        SetVerified(piece, true);
        piece.lastAccess = Now() - kVerifiedAge;
        return true;
    }
    if (report)
        ReportCorruptPiece(piece);
    BlameWriters(piece);
    ResetPiece(piece);
    return false;
}

int32_t TPieces::WriteBlock(int64_t block, int32_t length, const uint8_t *bytes, IBlockSource *source, bool *needed)
{
    if (needed != nullptr)
        *needed = false;
    int32_t offset = 0;
    TPiece *piece = PieceOfBlock(block, offset);
    if (piece == nullptr || bytes == nullptr)
        return -1;
    // Only whole blocks are taken: a partial one marked present would hold
    // bytes nobody delivered.
    const int32_t blockBytes = std::min(kBlock, piece->length - offset);
    if (length < blockBytes)
        return -1;
    if (!IsNeeded(piece->index))
        return length;
    if (needed != nullptr)
        *needed = true;
    if (offset < piece->flushedPrefix)
        return length; // already on disk
    piece->lastAccess = Now();
    int32_t stored = 0;
    if (offset == piece->flushedPrefix && !piece->store.Has(offset))
        stored = WriteThrough(*piece, bytes, blockBytes);
    if (stored == 0)
        stored = StoreBlock(*piece, offset, bytes, blockBytes);
    if (stored > 0)
        piece->contributors.Note(source, offset / kBlock, stored);
    if (piece->flushedPrefix < piece->length &&
        !piece->store.HasRange(piece->flushedPrefix, piece->length - piece->flushedPrefix))
        return length;
    if (!VerifyPiece(*piece, true))
        return kPieceCorrupt;
    // On disk at once: peers hear of a piece only once it is there, and the
    // page cache serves uploads as well as a copy of ours would. A full disk
    // keeps it in memory for the next flush.
    if (!waitingForSpace)
        FinishPiece(piece->index);
    return length;
}

bool TPieces::WritesThrough(const TPiece &piece)
{
    // Without a hash there is no state to resume a written beginning from;
    // a piece reset since the last record must wait for a newer one; and a
    // deselected file keeps its boundary bytes compactly, in whole pieces.
    if (waitingForSpace || piece.expectedHash == nullptr || piece.unwanted || piece.verified ||
        unvouched.count(piece.index) != 0)
        return false;
    std::vector<TTaskFile *> covered;
    int64_t start = 0;
    if (!MapPieceToFiles(piece.index, covered, start))
        return false;
    return std::all_of(covered.begin(), covered.end(), [](const TTaskFile *file) { return file->Selected(); });
}

// The block continues what is on disk, so it goes there from the caller's
// buffer and into the running hash while it is still in the processor's
// cache: no copy in memory, no second pass to hash it. Blocks that came
// early follow from the store. Returns the bytes taken, 0 when the block is
// left to the store.
int32_t TPieces::WriteThrough(TPiece &piece, const uint8_t *bytes, int32_t length)
{
    if (!WritesThrough(piece))
        return 0;
    const int64_t written = WritePieceRange(piece.index, bytes, length, piece.flushedPrefix);
    if (written != length) {
        waitingForSpace = written == kWriteNoSpace;
        return 0;
    }
    piece.runningHash.Update(bytes, static_cast<size_t>(length));
    piece.flushedPrefix += length;
    const int32_t early = piece.store.ContiguousFrom(piece.flushedPrefix);
    if (early > 0 && ExtendPrefix(piece, piece.flushedPrefix + early) == kWriteNoSpace)
        waitingForSpace = true;
    return length;
}

// A failed write leaves the blocks in the store and the prefix where it was.
int64_t TPieces::ExtendPrefix(TPiece &piece, int32_t to)
{
    const int32_t from = piece.flushedPrefix;
    const int64_t written = WriteUnits(piece, from, to);
    if (written != to - from)
        return written < 0 ? written : -1;
    HashStored(piece, from, to);
    ForgetBlocksBelow(piece, to);
    piece.flushedPrefix = to;
    return written;
}

// Bytes a failed or settled piece held, for the evidence: its beginning is
// read back from disk, the rest comes from the store. Null when any is
// missing or unreadable.
const uint8_t *TPieces::WholePieceBytes(TPiece &piece)
{
    if (scratch.size() < static_cast<size_t>(pieceLength))
        scratch.resize(static_cast<size_t>(pieceLength));
    const int32_t prefix = piece.flushedPrefix;
    if (prefix > 0 && ReadPieceRange(piece.index, scratch.data(), prefix, 0) != prefix)
        return nullptr;
    if (prefix < piece.length && !piece.store.Copy(prefix, piece.length - prefix, scratch.data() + prefix))
        return nullptr;
    return scratch.data();
}

int64_t TPieces::WriteUnits(TPiece &piece, int32_t from, int32_t to)
{
    int64_t written = 0;
    int64_t failed = 0;
    ForEachStoredRun(piece, from, to, [&](const uint8_t *bytes, int32_t length, int32_t at) {
        const int64_t done = WritePieceRange(piece.index, bytes, length, at);
        if (done != length) {
            failed = done < 0 ? done : written + done;
            return false;
        }
        written += length;
        return true;
    });
    return failed != 0 ? failed : written;
}

int32_t TPieces::FlushPrefix(int32_t index, int32_t minimum)
{
    if (!piecesSetUp || index < 0 || index >= pieceCount)
        return 0;
    TPiece &piece = pieces[static_cast<size_t>(index)];
    // A record on disk may still hold the hash of this piece's old
    // beginning; new bytes there wait until a newer record is saved.
    if (Complete(piece) || piece.store.Empty() || unvouched.count(index) != 0)
        return 0;
    const int32_t contiguous = piece.store.ContiguousFrom(piece.flushedPrefix);
    if (piece.flushedPrefix + contiguous >= piece.length)
        return VerifyPiece(piece, false) ? 0 : kPieceCorrupt;
    const int32_t unitLength = piece.store.UnitLength();
    const int32_t to = (piece.flushedPrefix + contiguous) / unitLength * unitLength;
    const int32_t bytes = to - piece.flushedPrefix;
    if (bytes <= 0 || bytes < minimum)
        return 0;
    const int64_t written = ExtendPrefix(piece, to);
    if (written != bytes) {
        // Refetched later; on a full disk the task stops and the blocks stay.
        if (written != kWriteNoSpace)
            ForgetBlocks(piece);
        return 0;
    }
    return bytes;
}

int32_t TPieces::FinishPiece(int32_t index)
{
    if (!piecesSetUp || index < 0 || index >= pieceCount)
        return 0;
    TPiece &piece = pieces[static_cast<size_t>(index)];
    if (!piece.verified)
        return 0;
    const int64_t written = WriteUnits(piece, piece.flushedPrefix, piece.length);
    if (written != piece.length - piece.flushedPrefix) {
        // On a full disk the verified bytes stay in memory while the task
        // stops; any other failure loses them and they are fetched again.
        if (written != kWriteNoSpace)
            ResetPiece(piece);
        return static_cast<int32_t>(std::max<int64_t>(written, 0));
    }
    waitingForSpace = false;
    SetComplete(index, true);
    if (IBlockSource *sole = piece.contributors.Sole(piece.length))
        sole->CountWholePiece();
    ResetPiece(piece);
    return piece.length;
}

void TPieces::FlushVerified()
{
    const std::vector<int32_t> held(resident.begin(), resident.end());
    for (int32_t index : held) {
        if (pieces[static_cast<size_t>(index)].verified)
            FinishPiece(index);
    }
}

bool TPieces::HasBlock(int64_t block) const
{
    int32_t offset = 0;
    const TPiece *piece = PieceOfBlock(block, offset);
    if (piece == nullptr)
        return false;
    return Complete(*piece) || offset < piece->flushedPrefix || piece->store.Has(offset);
}

int32_t TPieces::InMemory(int32_t index) const
{
    if (!piecesSetUp || index < 0 || index >= pieceCount)
        return 0;
    return pieces[static_cast<size_t>(index)].store.PresentBytes();
}

void TPieces::DropPiece(int32_t index)
{
    if (!piecesSetUp || index < 0 || index >= pieceCount)
        return;
    TPiece &piece = pieces[static_cast<size_t>(index)];
    if (!Complete(piece))
        ResetPiece(piece);
}

void TPieces::DiscardPiece(int32_t index)
{
    if (!piecesSetUp || index < 0 || index >= pieceCount)
        return;
    SetComplete(index, false);
    ResetPiece(pieces[static_cast<size_t>(index)]);
}

// The read-ahead window from the block holding offset: the request plus 64
// KiB (or 96 KiB per block of hint), cut to 64 KiB when the rest is in
// memory, and never past what the disk holds for this piece.
int64_t TPieces::ReadStream(int64_t offset, uint8_t *buffer, int64_t length)
{
    if (!piecesSetUp || buffer == nullptr || offset < 0 || length < 0 || offset > totalLength)
        return -1;
    length = std::min(length, totalLength - offset);
    // ReadBlock reads from a block's start, so a read inside a block comes
    // through this scratch block.
    uint8_t block[kBlock];
    int64_t copied = 0;
    while (copied < length) {
        const int64_t at = offset + copied;
        if (!Complete(pieces[static_cast<size_t>(at / pieceLength)]))
            break;
        const auto within = static_cast<int32_t>(at % kBlock);
        const auto wanted = static_cast<int32_t>(std::min<int64_t>(kBlock - within, length - copied));
        const int32_t read = ReadBlock(at / kBlock, within + wanted, block, 0, false);
        if (read < 0)
            return -1;
        if (read <= within)
            break;
        std::memcpy(buffer + copied, block + within, static_cast<size_t>(read - within));
        copied += read - within;
    }
    return copied;
}

int32_t TPieces::ReadWindow(const TPiece &piece, int32_t offset, int32_t length, int32_t hint, int32_t diskLimit) const
{
    const int32_t start = offset / kBlock * kBlock;
    const int64_t hinted = static_cast<int64_t>(std::max(hint, 0) / kBlock) * kReadAheadPerHintBlock;
    const int64_t ahead = hinted > 0 ? hinted : kDefaultReadAhead;
    int64_t window = (length + offset % kBlock + ahead) / kBlock * kBlock;
    const int64_t inPiece = piece.length - start;
    if (window > kDefaultReadAhead && inPiece > kDefaultReadAhead &&
        piece.store.HasRange(start + static_cast<int32_t>(kDefaultReadAhead),
                             static_cast<int32_t>(std::min(window, inPiece) - kDefaultReadAhead)))
        window = kDefaultReadAhead;
    window = std::min({window, inPiece, static_cast<int64_t>(diskLimit) - start});
    return static_cast<int32_t>(std::max<int64_t>(window, 0));
}

int32_t TPieces::ReadBlock(int64_t block, int32_t length, uint8_t *buffer, int32_t readAheadHint,
                           bool mayReadIncomplete)
{
    int32_t offset = 0;
    TPiece *found = PieceOfBlock(block, offset);
    if (found == nullptr || buffer == nullptr || length <= 0)
        return -1;
    TPiece &piece = *found;
    if (!Complete(piece) && !mayReadIncomplete)
        return -1;
    ++readCount;
    length = std::min(length, piece.length - offset);
    if (piece.store.Copy(offset, length, buffer)) {
        piece.lastAccess = Now() - kReadAge;
        ++readHitCount;
        return length;
    }
    // Only bytes that are on disk (the whole piece once complete there, else
    // its hashed prefix) are ever read back.
    const int32_t diskLimit = IsPieceComplete(piece.index) ? piece.length : piece.flushedPrefix;
    for (int32_t at = offset / kBlock * kBlock; at < offset + length; at += kBlock) {
        if (!piece.store.Has(at) && std::min(at + kBlock, piece.length) > diskLimit)
            return 0;
    }
    const int32_t start = offset / kBlock * kBlock;
    const int32_t window = ReadWindow(piece, offset, length, readAheadHint, diskLimit);
    if (scratch.size() < static_cast<size_t>(pieceLength))
        scratch.resize(static_cast<size_t>(pieceLength));
    if (ReadPieceRange(piece.index, scratch.data(), window, start) != window)
        return -1;
    for (int32_t at = start; at < start + window; at += kBlock)
        StoreBlock(piece, at, scratch.data() + (at - start), std::min(kBlock, piece.length - at));
    piece.lastAccess = Now() - kReadAge;
    if (!piece.store.Copy(offset, length, buffer))
        return -1;
    if (cacheBytes >= std::min(CacheBudgetBytes(), kReadCacheBytes))
        Evict(Now());
    return length;
}

bool TPieces::SpillInUse()
{
    if (files.empty() || spillPath.empty() || !hasInfoHash || !piecesSetUp)
        return false;
    if (!AllPiecesComplete())
        return true;
    platform::RemoveFile(spillPath);
    return false;
}

bool TPieces::SaveBlockSpill()
{
    if (!SpillInUse())
        return false;
    CreateDirectories(spillPath, false);
    TBlockSpillWriter out(spillPath, infoHash.Bytes());
    if (!out.Begin())
        return false;
    std::vector<uint8_t> data;
    // The resident set is ordered, so records come in piece order.
    for (int32_t index : resident) {
        const TPiece &piece = pieces[static_cast<size_t>(index)];
        if (Complete(piece) || piece.unwanted)
            continue;
        // Records carry no offset: only the bytes that follow the prefix
        // without a gap can be put back where they belong.
        const int32_t length = piece.store.ContiguousFrom(piece.flushedPrefix);
        if (length <= 0)
            continue;
        data.resize(static_cast<size_t>(length));
        if (piece.store.Copy(piece.flushedPrefix, length, data.data()) && !out.Add(index, data.data(), data.size()))
            return false;
    }
    return out.Finish();
}

bool TPieces::LoadBlockSpill()
{
    if (!SpillInUse())
        return false;
    bool applied = false;
    ReadBlockSpillFile(spillPath, infoHash.Bytes(), pieceLength, pieceCount, [&](const TSpillRecord &record) {
        TPiece &piece = pieces[static_cast<size_t>(record.piece)];
        if (Complete(piece) || piece.unwanted)
            return true;
        const auto length = static_cast<int64_t>(record.data.size());
        const int32_t prefix = piece.flushedPrefix;
        // Whole blocks after the prefix, the last one possibly the piece's
        // short end; a record from another layout or an older prefix that
        // does not fit resets the piece rather than misplace bytes.
        const bool fits = piece.store.Empty() && prefix + length <= piece.length &&
                          (length % kBlock == 0 || prefix + length == piece.length);
        if (!fits) {
            ResetPiece(piece);
            return true;
        }
        for (int64_t at = 0; at < length; at += kBlock) {
            const auto bytes = static_cast<int32_t>(std::min<int64_t>(kBlock, length - at));
            if (StoreBlock(piece, prefix + static_cast<int32_t>(at), record.data.data() + at, bytes) != bytes) {
                ResetPiece(piece);
                return false;
            }
        }
        // Old enough for the next periodic flush to write its beginning.
        piece.lastAccess = 0;
        LeavePartialList(piece.index);
        applied = true;
        // Spilled bytes are trusted no more than fetched ones.
        if (prefix + length == piece.length)
            VerifyPiece(piece, false);
        return true;
    });
    return applied;
}

void TPieces::Housekeeping()
{
    if (!piecesSetUp)
        return;
    const int64_t now = EngineSeconds();
    FlushStalledPieces(now);
    FlushVerified();
    CountDownloaded();
    Evict(now);
}

void TPieces::FlushStalledPieces(int64_t now)
{
    const std::vector<int32_t> held(resident.begin(), resident.end());
    for (int32_t index : held) {
        TPiece &piece = pieces[static_cast<size_t>(index)];
        if (piece.verified || IsPieceComplete(index))
            continue;
        if (piece.unwanted)
            ForgetBlocks(piece); // its files were deselected
        else if (piece.store.PresentBytes() >= kStallFlushMinimum && now - piece.lastAccess > kStallSeconds)
            FlushPrefix(index, kStallFlushMinimum);
    }
}

void TPieces::CountDownloaded()
{
    int64_t onDisk = 0;
    int64_t inMemory = 0;
    for (int32_t i = 0; i < pieceCount; ++i) {
        const TPiece &piece = pieces[static_cast<size_t>(i)];
        if (piece.verified || IsPieceComplete(i))
            continue;
        onDisk += piece.flushedPrefix;
        inMemory += piece.store.PresentBytes();
    }
    downloadedBytes = onDisk;
    downloadedWithMemory = onDisk + inMemory;
}

void TPieces::Evict(int64_t now)
{
    const int64_t budget = CacheBudgetBytes();
    const int64_t readLimit = std::min(budget, kReadCacheBytes);
    if ((cacheBytes < readLimit && now - lastEviction <= kEvictionPeriod) || cacheBytes <= kEvictionFloor)
        return;
    // Candidates: read-cache copies of pieces that are on disk.
    std::vector<std::pair<int64_t, int32_t>> candidates;
    int64_t candidateBytes = 0;
    const std::vector<int32_t> held(resident.begin(), resident.end());
    for (int32_t index : held) {
        TPiece &piece = pieces[static_cast<size_t>(index)];
        if (piece.verified)
            continue;
        if (IsPieceComplete(index)) {
            if (now - piece.lastAccess > kReadCacheAge) {
                ForgetBlocks(piece);
            } else {
                candidates.emplace_back(piece.lastAccess, index);
                candidateBytes += piece.store.PresentBytes();
            }
        } else if (piece.unwanted) {
            ForgetBlocks(piece);
        }
    }
    if (candidateBytes + verifiedInMemory >= budget || candidateBytes > readLimit) {
        // Oldest first; equal ages in piece order.
        std::sort(candidates.begin(), candidates.end());
        const int64_t margin = std::max(budget / 10, kEvictionFloor);
        for (const auto &[age, index] : candidates) {
            if (budget - cacheBytes >= margin && candidateBytes <= readLimit - kEvictionFloor)
                break;
            TPiece &piece = pieces[static_cast<size_t>(index)];
            candidateBytes -= piece.store.PresentBytes();
            ForgetBlocks(piece);
        }
    }
    lastEviction = now;
}
