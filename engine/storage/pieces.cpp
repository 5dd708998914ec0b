// A task's data file: the table of its files and pieces, built from a
// torrent's info dictionary or from a size; which files are selected and the
// record of that choice; and the start-up check that decides what on disk
// counts as complete (the resume record, a fast or a full check).
#include "engine/storage/pieces.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/base/engine_clock.h"
#include "engine/storage/bencode.h"
#include "engine/storage/file_table.h"
#include "engine/storage/qelement.h"
#include "engine/storage/resume_file_states.h"
#include "engine/storage/selection_record.h"
#include "engine/storage/storage_tuning.h"
#include "platform/crash_point.h"
#include "platform/data_file_paths.h"
#include "platform/file_status.h"

using namespace storage_tuning;

namespace {
constexpr size_t kHashLength = 20;
constexpr int32_t kBlock = TBlockStore::kBlockLength;

// Whether every other file of positive length that shares the piece
// [pieceStart, pieceEnd) on one side of the file at index is deselected.
bool SharersDeselected(const std::vector<std::unique_ptr<TTaskFile>> &files, int32_t index, int64_t pieceStart,
                       int64_t pieceEnd, int step)
{
    for (int32_t i = index + step; i >= 0 && i < static_cast<int32_t>(files.size()); i += step) {
        const TTaskFile &other = *files[static_cast<size_t>(i)];
        if (other.length == 0)
            continue;
        if (other.End() <= pieceStart || other.offset >= pieceEnd)
            break;
        if (other.Selected())
            return false;
    }
    return true;
}
} // namespace

TPieces::TPieces(IPiecesEventSink *ownerSink, std::string saveDirectoryPath, std::string targetFilePath)
    : owner(ownerSink), saveDirectory(std::move(saveDirectoryPath)), targetPath(std::move(targetFilePath))
{
}

TPieces::~TPieces()
{
    // Nothing is written here: the task flushes and closes with finishing
    // before it lets go, and a table being replaced must not touch the files.
    ResetTable();
}

void TPieces::SetCacheBudget(int32_t units)
{
    cacheBudgetUnits = std::min(kMaxCacheUnits, std::max(units, kMinCacheUnits));
}

TTaskFile *TPieces::File(int32_t index) const
{
    if (index < 0 || index >= FileCount())
        return nullptr;
    return files[static_cast<size_t>(index)].get();
}

void TPieces::Send(int32_t code, int32_t argument, int32_t size, int32_t value)
{
    if (owner == nullptr)
        return;
    TPiecesEvent event;
    event.code = code;
    event.argument = argument;
    event.size = size;
    event.value = value;
    owner->OnDataFileEvent(event);
}

void TPieces::SendRecord(int32_t code, const std::string &bytes)
{
    if (owner == nullptr)
        return;
    TPiecesEvent event;
    event.code = code;
    event.argument = 1;
    event.size = static_cast<int32_t>(bytes.size());
    event.bytes = bytes.empty() ? nullptr : bytes.data();
    owner->OnDataFileEvent(event);
}

void TPieces::ReportDiskFull()
{
    diskFullRaised = true;
    Send(PIECES_EVENT_DISK_FULL, 1, 0, 0);
}

void TPieces::ResetTable()
{
    files.clear();
    evidence.Clear();
    pieces.reset();
    resident.clear();
    bitfield.clear();
    scratch.clear();
    piecesSetUp = false;
    name.clear();
    pieceLength = 0;
    pieceHashes.clear();
    pieceCount = 0;
    totalLength = 0;
    checkedBytes = 0;
    wantedBytes = 0;
    wantedPieces = 0;
    doneOrUnwanted = 0;
    completePieces = 0;
    verifiedBytes = 0;
    lastCompleted = -1;
    cacheBytes = 0;
    verifiedInMemory = 0;
    downloadedBytes = 0;
    downloadedWithMemory = 0;
    unsynced.clear();
    partialPieces.clear();
    unvouched.clear();
}

void TPieces::SetStartupInput(std::string resumeRecord, std::string selectionRecord, std::string spillFilePath,
                              bool storeModeFlag)
{
    resumeInput = std::move(resumeRecord);
    selectionInput = std::move(selectionRecord);
    spillPath = std::move(spillFilePath);
    storeMode = storeModeFlag;
}

bool TPieces::BuildFromInfo(const QElement *info, TPieces *previous)
{
    if (info == nullptr || info->Type() != ELEMENT_DICTIONARY)
        return false;
    if (previous == this)
        previous = nullptr;
    // Held through the build: the caller may drop it while we take its names.
    auto held = TRef<TPieces>::Share(previous);
    if (previous != nullptr) {
        if (previous->PiecesSetUp())
            previous->CloseFiles(false);
    }
    TFileTableLayout layout;
    const bool built = BuildFileTable(info, saveDirectory, targetPath, layout);
    if (built) {
        ResetTable();
        saveDirectory = layout.saveDirectory;
        name = layout.name;
        pieceLength = layout.pieceLength;
        pieceCount = layout.pieceCount;
        totalLength = layout.totalLength;
        for (const std::string &folder : layout.directories)
            CreateDirectories(folder, true);
        for (TFileTableLayout::Entry &entry : layout.files) {
            auto file = std::make_unique<TTaskFile>();
            file->index = FileCount();
            file->diskPath = std::move(entry.diskPath);
            file->relativeName = std::move(entry.relativeName);
            file->length = entry.length;
            file->offset = entry.offset;
            file->firstPiece = entry.firstPiece;
            file->pieceCount = entry.pieceCount;
            ChooseTemporaryName(*file);
            files.push_back(std::move(file));
        }
        if (previous != nullptr)
            TakeOverNames(*previous);
        // A parsed element encodes to exactly the bytes it was read from, so
        // this is the hash of the dictionary as received, without relying
        // on the caller's text still being there.
        std::string encoded;
        hasInfoHash = Encode(info, encoded) && TInfoHash::Compute(encoded.data(), encoded.size(), infoHash);
        BuildPieces(std::move(layout.pieceHashes));
        ApplySelectionRecord();
        StartupCheck(previous);
        CreateAllFiles();
    }
    return built;
}

bool TPieces::BuildSingleFile(const std::string &fileName, int64_t length, int32_t pieceBytes)
{
    if (fileName.empty() || length <= 0 || pieceBytes <= 0 || pieceBytes % kBlockLength != 0 ||
        pieceBytes > kMaxPieceLength)
        return false;
    const int64_t count = (length + pieceBytes - 1) / pieceBytes;
    if (count > INT32_MAX)
        return false;
    ResetTable();
    name = fileName;
    pieceLength = pieceBytes;
    pieceCount = static_cast<int32_t>(count);
    totalLength = length;
    auto file = std::make_unique<TTaskFile>();
    file->index = 0;
    file->diskPath = targetPath.empty() ? saveDirectory + fileName : targetPath;
    file->relativeName = fileName;
    file->length = length;
    file->offset = 0;
    file->firstPiece = 0;
    file->pieceCount = FilePieceCount(0, length, pieceBytes);
    ChooseTemporaryName(*file);
    files.push_back(std::move(file));
    // No torrent names this content; the record is bound to the geometry
    // instead, so a server that now reports another size starts afresh.
    const std::string geometry = std::to_string(length) + ":" + std::to_string(pieceBytes);
    if (!TInfoHash::Compute(geometry.data(), geometry.size(), infoHash))
        infoHash = TInfoHash();
    hasInfoHash = false;
    BuildPieces(std::string());
    StartupCheck(nullptr);
    CreateAllFiles();
    return true;
}

void TPieces::ChooseTemporaryName(TTaskFile &file) const
{
    // A file already under its final name (complete, or someone else's) is
    // used in place; a new download always starts under the temporary name.
    if (file.temporaryName || file.diskPath.empty() || platform::PathExists(file.diskPath))
        return;
    file.finalPath = file.diskPath;
    file.diskPath += kTemporarySuffix;
    file.temporaryName = true;
}

void TPieces::TakeOverNames(const TPieces &previous)
{
    for (auto &file : files) {
        const TTaskFile *before = previous.File(file->index);
        if (before == nullptr || before->diskPath.empty() || !platform::PathExists(before->diskPath))
            continue;
        file->diskPath = before->diskPath;
        file->finalPath = before->finalPath;
        file->temporaryName = before->temporaryName;
    }
}

void TPieces::BuildPieces(std::string hashes)
{
    pieceHashes = std::move(hashes);
    pieces = std::make_unique<TPiece[]>(static_cast<size_t>(pieceCount));
    const auto *expected = reinterpret_cast<const uint8_t *>(pieceHashes.data());
    int64_t remaining = totalLength;
    for (int32_t i = 0; i < pieceCount; ++i) {
        TPiece &piece = pieces[static_cast<size_t>(i)];
        piece.index = i;
        piece.length = static_cast<int32_t>(std::min<int64_t>(pieceLength, remaining));
        piece.store.SetUp(piece.length);
        piece.expectedHash = pieceHashes.empty() ? nullptr : expected + static_cast<size_t>(i) * kHashLength;
        remaining -= piece.length;
    }
    bitfield.assign(static_cast<size_t>((pieceCount + 7) / 8), 0);
    wantedBytes = totalLength;
    wantedPieces = pieceCount;
    lastEviction = EngineSeconds();
    piecesSetUp = true;
    Send(PIECES_EVENT_PIECE_COUNT, 1, 4, pieceCount);
}

bool TPieces::IsPieceComplete(int32_t piece) const
{
    if (!piecesSetUp || piece < 0 || piece >= pieceCount)
        return false;
    return (bitfield[static_cast<size_t>(piece / 8)] & (0x80 >> (piece % 8))) != 0;
}

bool TPieces::IsNeeded(int32_t piece) const
{
    if (!piecesSetUp || piece < 0 || piece >= pieceCount)
        return false;
    const TPiece &entry = pieces[static_cast<size_t>(piece)];
    return !entry.unwanted && !Complete(entry);
}

void TPieces::SetComplete(int32_t piece, bool complete)
{
    if (!piecesSetUp || piece < 0 || piece >= pieceCount || IsPieceComplete(piece) == complete)
        return;
    uint8_t &bits = bitfield[static_cast<size_t>(piece / 8)];
    const TPiece &entry = pieces[static_cast<size_t>(piece)];
    const int32_t length = entry.length;
    // An unwanted piece is already counted as done-or-unwanted.
    const int32_t countStep = entry.unwanted ? 0 : 1;
    if (complete) {
        bits = static_cast<uint8_t>(bits | (0x80 >> (piece % 8)));
        ++completePieces;
        doneOrUnwanted += countStep;
        verifiedBytes += length;
        lastCompleted = piece;
    } else {
        bits = static_cast<uint8_t>(bits & ~(0x80 >> (piece % 8)));
        // The saved record may call it complete; it is refetched from scratch.
        if (!spillPath.empty())
            unvouched.insert(piece);
        --completePieces;
        doneOrUnwanted = std::max(doneOrUnwanted - countStep, 0);
        verifiedBytes = std::max<int64_t>(verifiedBytes - length, 0);
        if (lastCompleted == piece)
            lastCompleted = -1;
    }
    doneOrUnwanted = std::min(doneOrUnwanted, pieceCount);
    Send(PIECES_EVENT_PIECE_BIT, complete ? 1 : 0, 4, piece);
}

void TPieces::RecountDoneOrUnwanted()
{
    doneOrUnwanted = 0;
    for (int32_t i = 0; i < pieceCount; ++i) {
        if (pieces[static_cast<size_t>(i)].unwanted || IsPieceComplete(i))
            ++doneOrUnwanted;
    }
}

bool TPieces::SelectFile(int32_t index, bool skip)
{
    TTaskFile *file = File(index);
    if (file == nullptr || file->length < 0)
        return false;
    if (skip != file->Selected())
        return true; // already in the requested state
    file->selection = skip ? kFileDeselected : 0;
    if (skip)
        file->disk.Close();
    if (file->length == 0 || !piecesSetUp)
        return true;

    const int32_t first = file->firstPiece;
    const auto last = static_cast<int32_t>((file->End() - 1) / pieceLength);
    int32_t changed = 0;
    for (int32_t k = first; k <= last; ++k) {
        const int64_t pieceStart = static_cast<int64_t>(k) * pieceLength;
        const int64_t pieceEnd = std::min(pieceStart + pieceLength, totalLength);
        // A piece shared with a file that stays selected stays wanted.
        if (skip && pieceStart < file->offset && !SharersDeselected(files, index, pieceStart, pieceEnd, -1))
            continue;
        if (skip && pieceEnd > file->End() && !SharersDeselected(files, index, pieceStart, pieceEnd, 1))
            continue;
        TPiece &piece = pieces[static_cast<size_t>(k)];
        // Only real changes move the counters.
        if (piece.unwanted == skip)
            continue;
        piece.unwanted = skip;
        ++changed;
        if (CheckFinished() && !IsPieceComplete(k))
            doneOrUnwanted += skip ? 1 : -1;
    }

    // While deselected, the file kept its tail piece's bytes compactly after
    // its head; back at full size that tail is not where the piece says, so
    // unless the file was whole before, the tail piece is fetched again.
    if (!skip && index != FileCount() - 1 && file->End() % pieceLength != 0 && last > 0 &&
        IsPieceComplete(last) && !IsPieceComplete(last - 1))
        SetComplete(last, false);

    if (skip) {
        if (wantedBytes >= file->length)
            wantedBytes -= file->length;
        wantedPieces -= changed;
    } else {
        if (wantedBytes < totalLength)
            wantedBytes += file->length;
        wantedPieces += changed;
    }
    wantedBytes = std::clamp<int64_t>(wantedBytes, 0, totalLength);
    wantedPieces = std::clamp<int64_t>(wantedPieces, 0, pieceCount);
    doneOrUnwanted = std::clamp(doneOrUnwanted, 0, pieceCount);
    return true;
}

void TPieces::BuildSelectionRecord()
{
    if (!CheckFinished())
        return;
    std::vector<TSelectionEntry> entries;
    for (const auto &file : files)
        entries.push_back({file->relativeName, !file->Selected()});
    SendRecord(PIECES_EVENT_SELECTION_RECORD, EncodeSelectionRecord(entries));
}

void TPieces::ApplySelectionRecord()
{
    std::set<std::string> marked;
    if (!piecesSetUp || !DecodeSelectionRecord(selectionInput, marked))
        return;
    std::set<int32_t> skipped;
    for (const auto &file : files) {
        if (marked.count(file->relativeName) != 0)
            skipped.insert(file->index);
    }
    // Every file is deselected first, so that selecting the others again
    // settles the boundary pieces they share.
    for (const auto &file : files)
        SelectFile(file->index, true);
    for (const auto &file : files) {
        if (skipped.count(file->index) == 0)
            SelectFile(file->index, false);
    }
}

bool TPieces::StartupCheck(TPieces *previous)
{
    Send(PIECES_EVENT_FLUSH, 1, 0, 0);
    if (previous != nullptr && TakeOver(*previous))
        return !StopRequested();
    if (storeMode) {
        if (!StopRequested() && !FastCheck() && !pieceHashes.empty())
            FullCheck();
    } else if (!ReadResumeRecord()) {
        if (!pieceHashes.empty()) {
            if (!AdoptExistingData())
                FullCheck();
        } else {
            // Nothing to check against: everything is fetched again.
            CloseFiles(false);
            verifiedBytes = 0;
        }
    }
    return !StopRequested();
}

// A table rebuilt over the same files (same count and total) takes the old
// table's complete data block by block, each new piece verified as it fills.
bool TPieces::TakeOver(TPieces &previous)
{
    if (!previous.PiecesSetUp() || previous.FileCount() != FileCount() || previous.TotalLength() != totalLength ||
        pieceLength % kBlock != 0)
        return false;
    if (previous.PieceLength() == pieceLength && previous.pieceHashes == pieceHashes) {
        // The same pieces over the same files: their state carries over.
        previous.FlushVerified();
        uint8_t image[TRunningSha1::kImageSize];
        for (int32_t i = 0; i < pieceCount; ++i) {
            const TPiece &before = previous.pieces[static_cast<size_t>(i)];
            TPiece &piece = pieces[static_cast<size_t>(i)];
            if (previous.IsPieceComplete(i)) {
                SetComplete(i, true);
            } else if (before.flushedPrefix > 0 && before.runningHash.ExportImage(image) &&
                       piece.runningHash.ImportImage(image)) {
                piece.flushedPrefix = before.flushedPrefix;
                partialPieces.push_back(i);
            }
        }
        previous.CloseFiles(false);
        return true;
    }
    std::vector<uint8_t> block(kBlock);
    const int64_t blocks = (totalLength + kBlock - 1) / kBlock;
    for (int64_t b = 0; b < blocks; ++b) {
        if (b % 64 == 0 && StopRequested())
            break;
        const auto length = static_cast<int32_t>(std::min<int64_t>(kBlock, totalLength - b * kBlock));
        if (previous.ReadBlock(b, length, block.data(), 0, false) != length)
            continue;
        WriteBlock(b, length, block.data(), nullptr);
    }
    FlushVerified();
    previous.CloseFiles(false);
    return true;
}

bool TPieces::PieceOnDiskMatches(int32_t index)
{
    if (index < 0 || index >= pieceCount)
        return false;
    const TPiece &piece = pieces[static_cast<size_t>(index)];
    if (scratch.size() < static_cast<size_t>(pieceLength))
        scratch.resize(static_cast<size_t>(pieceLength));
    checkingFiles = true;
    const int64_t read = ReadPieceRange(index, scratch.data(), piece.length, 0);
    checkingFiles = false;
    return read == piece.length && PieceBytesMatch(index, scratch.data());
}

bool TPieces::PieceBytesMatch(int32_t index, const uint8_t *bytes) const
{
    const TPiece &piece = pieces[static_cast<size_t>(index)];
    if (piece.expectedHash == nullptr)
        return true;
    TRunningSha1 hash;
    hash.Update(bytes, static_cast<size_t>(piece.length));
    uint8_t digest[TRunningSha1::kDigestSize];
    hash.Finish(digest);
    return std::memcmp(digest, piece.expectedHash, sizeof(digest)) == 0;
}

void TPieces::FullCheck()
{
    verifiedBytes = 0;
    checkedBytes = 0;
    for (int32_t i = 0; i < pieceCount; ++i) {
        if (i % kStopPollPieces == 0 && StopRequested())
            break;
        // Pieces over a missing or short file fail and stay missing.
        SetComplete(i, PieceOnDiskMatches(i));
        checkedBytes = std::min<int64_t>(totalLength, static_cast<int64_t>(i + 1) * pieceLength);
        platform::CrashPointReached("full-check");
    }
    CloseFiles(false);
}

void TPieces::MarkAllComplete()
{
    std::fill(bitfield.begin(), bitfield.end(), 0xFF);
    if (pieceCount % 8 != 0)
        bitfield.back() = static_cast<uint8_t>(0xFF << (8 - pieceCount % 8));
    completePieces = pieceCount;
    verifiedBytes = totalLength;
    checkedBytes = totalLength;
    doneOrUnwanted = pieceCount;
    lastCompleted = pieceCount - 1;
}

bool TPieces::FastCheck()
{
    verifiedBytes = 0;
    checkedBytes = 0;
    int32_t visited = 0;
    for (const auto &file : files) {
        if (++visited % kStopPollFiles == 0 && StopRequested())
            return false;
        if (file->length <= 0)
            continue;
        platform::FileStatus status;
        if (!platform::QueryRegularFile(file->diskPath, status) || static_cast<int64_t>(status.size) != file->length)
            return false;
    }
    // Sizes alone do not prove content: three samples must verify.
    const int32_t samples[] = {0, pieceCount - 1, pieceCount / 2};
    for (int32_t index : samples) {
        if (!PieceOnDiskMatches(index)) {
            CloseFiles(false);
            return false;
        }
    }
    MarkAllComplete();
    Send(PIECES_EVENT_ALL_BITS, 1, 0, 0);
    CloseFiles(false);
    return true;
}

bool TPieces::BuildResumeRecord()
{
    SendRecord(PIECES_EVENT_RESUME_BITS, std::string());
    if (!piecesSetUp || files.empty())
        return false;

    TResumeRecordData record;
    std::copy(infoHash.Bytes(), infoHash.Bytes() + TInfoHash::kSize, record.infoHash.begin());
    if (!CurrentFileStates(files, record.files))
        return false;
    for (int32_t i = 0; i < pieceCount; ++i) {
        const TPiece &piece = pieces[static_cast<size_t>(i)];
        if (piece.flushedPrefix <= 0 || !piece.runningHash.Active() || IsPieceComplete(i))
            continue;
        TResumePieceState state;
        state.index = i;
        state.part = piece.flushedPrefix;
        piece.runningHash.ExportImage(state.image.data());
        record.partialPieces.push_back(state);
    }
    record.bitfield.assign(bitfield.begin(), bitfield.end());

    SendRecord(PIECES_EVENT_RESUME_BITS, EncodeResumeRecord(record));
    return true;
}

void TPieces::RestorePartialPieces(const TResumeRecordReader &reader)
{
    for (const TResumePieceState &entry : reader.PieceEntries()) {
        if (entry.index >= pieceCount || IsPieceComplete(entry.index))
            continue;
        TPiece &piece = pieces[static_cast<size_t>(entry.index)];
        if (piece.flushedPrefix > 0)
            continue; // one entry per piece
        // The prefix must be whole blocks short of the piece (blocks go to
        // disk as they continue it), and the image must have hashed exactly
        // that many bytes.
        if (entry.part >= piece.length || entry.part % kBlock != 0 ||
            ImageBitCount(entry.image.data()) != static_cast<uint64_t>(entry.part) * 8 ||
            !piece.runningHash.ImportImage(entry.image.data())) {
            ResetPiece(piece);
            continue;
        }
        piece.flushedPrefix = entry.part;
        partialPieces.push_back(entry.index);
    }
}

bool TPieces::ReadResumeRecord()
{
    if (spillPath.empty() || resumeInput.empty() || !piecesSetUp)
        return false;
    TResumeRecordReader reader;
    if (!reader.Parse(resumeInput) || !reader.InfoHashMatches(infoHash.Bytes()) ||
        !FileStatesCurrent(reader, files, !pieceHashes.empty()))
        return false;
    std::string_view recorded;
    if (!reader.BitField(recorded) || recorded.size() != bitfield.size())
        return false;
    verifiedBytes = 0;
    for (int32_t i = 0; i < pieceCount; ++i) {
        const auto byte = static_cast<uint8_t>(recorded[static_cast<size_t>(i / 8)]);
        SetComplete(i, (byte & (0x80 >> (i % 8))) != 0);
    }
    RestorePartialPieces(reader);
    checkedBytes = totalLength;
    LoadBlockSpill();
    Send(PIECES_EVENT_FLUSH, 1, 0, 0);
    return true;
}
