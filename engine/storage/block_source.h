#pragma once
#include <cstdint>
#include <string>

#include "engine/base/peer_kind.h"

// How a piece that failed its hash implicates one source that wrote it.
enum class TPieceBlame {
    Sole,   // it wrote the whole piece alone
    Shared, // it wrote part of it; others did too
    Proven, // a block it wrote differs from the block that later verified
};

// A connection that delivered blocks, as the piece store sees it: the store
// keeps it counted while it is recorded as a writer of a piece, judges it by
// the piece's hash and never touches it otherwise.
class IBlockSource {
public:
    virtual void AddSourceReference() = 0;
    virtual void ReleaseSourceReference() = 0;
    // One of PEER_KIND_BT, PEER_KIND_HTTP and PEER_KIND_FTP.
    virtual int32_t SourceKind() const = 0;
    // The remote IPv4 address in network order, and the port.
    virtual uint32_t SourceAddress() const = 0;
    virtual uint16_t SourcePort() const = 0;
    // It delivered a whole piece alone (judged good or bad).
    virtual void CountWholePiece() = 0;
    // A piece it wrote to failed its hash, or was shown to hold its bad block.
    virtual void CountBadPiece(int32_t piece, TPieceBlame blame) = 0;
    // A piece it wrote to passed its hash.
    virtual void CountGoodPiece() = 0;
    // A failed piece it was suspected in passed later with its blocks intact.
    virtual void ClearSuspicion(int32_t piece) = 0;

protected:
    ~IBlockSource() = default;
};

// The report of a corrupt piece from a BitTorrent peer; the task sends it to
// the download report (event "11500102").
struct TCorruptPieceReport {
    std::string eventCode;
    std::string serverIp;  // the peer, "%d.%d.%d.%d : %d"
    int32_t pieceIndex = 0;
    std::string fileName;  // the task's target path
};
