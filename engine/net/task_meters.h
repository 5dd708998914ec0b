#pragma once
#include <cstdint>

// What a peer asks of its task's meters and limits.
class ITaskMeters {
public:
    // Bytes the task may still read in this second (0: skip reading).
    virtual int32_t DownloadAllowance() = 0;
    virtual int32_t UploadAllowance() = 0;
    // File data delivered to the piece layer.
    virtual void CountPayload(int64_t bytes) = 0;
    // Piece data a BitTorrent connection served.
    virtual void CountUpload(int64_t bytes) = 0;
    // A connection has data waiting to be sent in this round.
    virtual void NoteUploading() = 0;
    // Connections counted by NoteUploading in this round.
    virtual int32_t UploadsThisRound() = 0;
    // Adds delivered bytes to the per-kind totals (HTTP sources, peers).
    virtual void CountKindBytes(int32_t kind, int64_t bytes) = 0;
    // Of a delivered block, the bytes new to the store are kept; the rest
    // (a duplicate, a piece already complete) is discarded.
    virtual void CountKeptBytes(int32_t kind, int64_t delivered, int64_t kept) = 0;
    // A server stream read past bytes the task already holds (or never
    // asked for) on its way to the next wanted block: the origin sent them
    // for nothing.
    virtual void CountSkippedBytes(int64_t bytes) = 0;
    // A completed piece failed its hash: all it held is discarded, the
    // last block included.
    virtual void CountFailedPiece(int32_t kind, int64_t pieceBytes, int64_t lastBlock) = 0;

protected:
    ~ITaskMeters() = default;
};
