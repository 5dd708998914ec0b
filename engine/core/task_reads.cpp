/*
 * Hands reads of the task's data from front-end threads to the worker. BeginRead registers a read
 * under the shared lock, the worker's ServeReads fills it from the data that is present, and
 * ReadData polls until the read is done, stopped or timed out and then takes it off the list.
 * readCount follows the list outside the lock, so ServeReads can skip rounds with no reader and
 * WaitForReaders can wait until every reader has left. Because the lock is dropped for the disk
 * read, reads are matched again by serial.
 */
#include "engine/core/task_reads.h"

#include <algorithm>
#include <cstring>

#include "engine/base/qthread.h"
#include "engine/core/engine_records.h"
#include "engine/core/task_status.h"
#include "engine/core/task_tuning.h"
#include "platform/tick.h"

namespace {
using namespace tuning;

// A read whose offset alone decides the answer, against data of total bytes
// (0 while the size is unknown): 0 at the end, an invalid argument past it.
bool SettledByPlace(int64_t offset, uint64_t total, int32_t &result)
{
    // With total 100: offset 99 is not settled, 100 ends with 0, and 150 is an invalid argument. A
    // negative offset cast to unsigned is past the end as well.
    if (total == 0 || static_cast<uint64_t>(offset) < total)
        return false;
    result = static_cast<uint64_t>(offset) == total ? 0 : ENGINE_INVALID_ARGUMENT;
    return true;
}
} // namespace

TTaskReads::TTaskReads(QThread &worker, QTMutex &lock, const TTaskStatus &published, IReadableData &data)
    : worker(worker), lock(lock), published(published), data(data)
{
}

void TTaskReads::BeginRead(TDataRead &read)
{
    QAutoLock hold(lock);
    if (SettledByPlace(read.offset, published.totalSize, read.result)) {
        read.done = true;
        return;
    }
    // Serials only grow, so the list stays oldest first.
    read.serial = ++lastReadSerial;
    read.since = platform::TickCount();
    reads.push_back(&read);
    ++readCount;
}

int32_t TTaskReads::ReadData(TDataRead &read)
{
    bool listed = false;
    for (;;) {
        {
            QAutoLock hold(lock);
            bool settled = read.done;
            // A worker that is stopping or stopped ends the wait.
            if (!settled && (worker.StopRequested() || !worker.IsRunning())) {
                read.result = ENGINE_READ_STOPPED;
                settled = true;
            } else if (!settled && platform::TickCount() - read.since >= kEngineReadWaitMs) {
                read.result = ENGINE_READ_TIMED_OUT;
                settled = true;
            }
            if (settled) {
                auto found = std::find(reads.begin(), reads.end(), &read);
                listed = found != reads.end();
                // A read settled in BeginRead was never listed, so it does not lower the count.
                if (listed)
                    reads.erase(found);
                break;
            }
        }
        // Sleeps without holding the lock, so the worker can serve the read meanwhile.
        platform::SleepMs(kReadPollMs);
    }
    // The last touch of this object, after the lock is released: once the
    // count is down the task may be destroyed.
    if (listed)
        --readCount;
    return read.result;
}

void TTaskReads::ServeReads()
{
    if (readCount.load() == 0) {
        // With no reader the focus is cleared.
        data.SetFocusPiece(-1);
        return;
    }
    struct TWanted {
        uint64_t serial;
        int64_t offset;
        int32_t length;
    };
    // Copies of the requests, so the disk is read with the lock released.
    std::vector<TWanted> wanted;
    {
        QAutoLock hold(lock);
        for (const TDataRead *read : reads) {
            if (!read->done)
                wanted.push_back({read->serial, read->offset, read->length});
        }
    }
    // Until the size is known no read can be placed, nor a focus chosen.
    const int64_t total = data.FileSize();
    // The focus is left as it was.
    if (total <= 0)
        return;
    int32_t focus = -1;
    for (const TWanted &want : wanted) {
        int32_t result = 0;
        int64_t got = 0;
        if (!SettledByPlace(want.offset, static_cast<uint64_t>(total), result)) {
            // At most kMaxServedBytes per round, so the reader may get a short count.
            const int64_t length = std::min<int64_t>(want.length, kMaxServedBytes);
            if (readScratch.size() < static_cast<size_t>(length))
                readScratch.resize(static_cast<size_t>(length));
            got = data.ReadPresent(want.offset, readScratch.data(), length);
            // Nothing is present at the offset yet: the read stays registered and waits.
            if (got == 0) {
                // The oldest waiting read decides where the connections go.
                if (focus < 0)
                    focus = static_cast<int32_t>(want.offset / data.PieceLength());
                continue;
            }
            result = got < 0 ? ENGINE_TASK_FAILED : static_cast<int32_t>(got);
        }
        QAutoLock hold(lock);
        for (TDataRead *read : reads) {
            // Skips reads that have already timed out or left the list while the lock was free.
            if (read->serial != want.serial || read->done)
                continue;
            if (got > 0)
                std::memcpy(read->buffer, readScratch.data(), static_cast<size_t>(got));
            read->result = result;
            read->done = true;
        }
    }
    // -1 when every waiting read was served or settled.
    data.SetFocusPiece(focus);
}

void TTaskReads::WaitForReaders()
{
    while (readCount.load() > 0)
        platform::SleepMs(kReadPollMs);
}
