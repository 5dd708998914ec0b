/*
 * Writes and reads a block spill file. The writer frames each piece's bytes into a batch string,
 * flushes it under the process-wide disk lock once it is full, and replaces the file only at
 * Finish. The reader feeds records to a callback through TBlockSpillReader. Begin comes first,
 * then Add calls, then Finish.
 */
#include "engine/storage/block_spill_file.h"

#include "engine/base/engine_locks.h"
#include "engine/storage/disk_file.h"
#include "engine/storage/storage_tuning.h"
#include "platform/crash_point.h"
#include "platform/data_file_paths.h"

using storage_tuning::kSpillBatchBytes;
using storage_tuning::kSpillBatchCapacity;

TBlockSpillWriter::TBlockSpillWriter(std::string spillPath, const uint8_t *hash)
    : path(std::move(spillPath)), infoHash(hash)
{
}

bool TBlockSpillWriter::Begin()
{
    batch.reserve(kSpillBatchCapacity);
    return out.Begin(path);
}

bool TBlockSpillWriter::WriteLocked(const std::string &bytes)
{
    QAutoLock lock(DiskLock());
    const bool written = out.Write(bytes.data(), bytes.size());
    platform::CrashPointReached("spill-write");
    return written;
}

bool TBlockSpillWriter::Add(int32_t piece, const uint8_t *data, size_t length)
{
    const size_t framed = kSpillHeaderBytes + length;
    // A pending batch is written first when the new record will go out alone or would overflow the
    // batch's capacity, so records keep their file order.
    if (!batch.empty() && (framed >= kSpillBatchBytes || batch.size() + framed > kSpillBatchCapacity)) {
        if (!WriteLocked(batch))
            return false;
        batch.clear();
    }
    // Counted before the write, so Finish sees any record that was attempted.
    ++records;
    // A record as large as a batch goes out on its own, not copied twice.
    if (framed >= kSpillBatchBytes) {
        record.clear();
        AppendSpillRecord(record, piece, infoHash, data, length);
        return WriteLocked(record);
    }
    AppendSpillRecord(batch, piece, infoHash, data, length);
    if (batch.size() < kSpillBatchBytes)
        return true;
    const bool written = WriteLocked(batch);
    batch.clear();
    return written;
}

bool TBlockSpillWriter::Finish()
{
    if (!batch.empty() && !WriteLocked(batch))
        return false;
    // With no records the replacement is abandoned and the path removed, so no empty spill file is
    // left behind.
    if (records == 0) {
        out.Abandon();
        platform::RemoveFile(path);
        return false;
    }
    return out.Commit(true);
}

bool ReadBlockSpillFile(const std::string &path, const uint8_t *infoHash, int32_t pieceLength, int32_t pieceCount,
                        const std::function<bool(const TSpillRecord &)> &apply)
{
    TDiskFile in;
    if (!in.Open(path, true, false))
        return false;
    int64_t position = 0;
    // The position advances only on a positive read; the lock is held for each read alone.
    auto read = [&](uint8_t *buffer, int64_t length) {
        QAutoLock lock(DiskLock());
        const int64_t done = in.ReadAt(buffer, length, position);
        if (done > 0)
            position += done;
        return done;
    };
    TBlockSpillReader reader(read, infoHash, pieceLength, pieceCount);
    TSpillRecord record;
    // Stops at the first bad record or when apply declines; still true, since only a failed open
    // returns false.
    while (reader.Next(record) && apply(record)) {
    }
    return true;
}
