#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/core/data_read.h"

class QThread;
class QTMutex;
struct TTaskStatus;

// The task's data as its readers reach it, on the worker.
class IReadableData {
public:
    // Bytes of the data; 0 while unknown.
    virtual int64_t FileSize() = 0;
    virtual int32_t PieceLength() = 0;
    // Verified bytes from offset up to the first piece not yet complete; -1
    // without a data file.
    virtual int64_t ReadPresent(int64_t offset, uint8_t *buffer, int64_t length) = 0;
    // The focus of the scheduling: the piece a reader waits for, or -1.
    virtual void SetFocusPiece(int32_t piece) = 0;

protected:
    ~IReadableData() = default;
};

// Reads of a task's data by a front-end: the reader registers its request
// and polls; the worker serves it between the rounds of its loop, because
// only the worker may touch the data file. A read that waits makes its
// piece the scheduler's focus, so the connections fetch that piece first.
// The list is kept under the task's own lock; the published status decides
// reads at or past the end, and a stopped worker ends every wait.
class TTaskReads {
public:
    TTaskReads(QThread &worker, QTMutex &lock, const TTaskStatus &published, IReadableData &data);

    // Registers a read, or settles it at once (done) when the published
    // size already rules on it.
    void BeginRead(TDataRead &read);
    // Waits for the worker to serve the read and takes it off the list. The
    // task is not destroyed while a read is registered, so the wait needs
    // no engine lock.
    int32_t ReadData(TDataRead &read);
    // The worker's part, every round: serves the registered reads whose
    // bytes are present and makes the piece the oldest other one waits for
    // the focus of the scheduling.
    void ServeReads();
    // Waits until no reader is registered; readers leave once the worker
    // has stopped.
    void WaitForReaders();

private:
    QThread &worker;
    QTMutex &lock;
    const TTaskStatus &published;
    IReadableData &data;

    // Registered reads, oldest first, under the task's lock; the count lets
    // the worker skip the lock while nobody reads.
    std::vector<TDataRead *> reads;
    std::atomic<int32_t> readCount{0};
    uint64_t lastReadSerial = 0;
    // The worker's buffer for reads, so the disk is read without the lock.
    std::vector<uint8_t> readScratch;
};
