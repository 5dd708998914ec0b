#pragma once
#include "engine/core/piece_layer.h"
#include "engine/core/work_with_peers.h"

// The piece layer of a task: it owns the piece layer part, which the peers
// reach as their task's piece store and scheduling.
class TWorkWithPieces : public TWorkWithPeers {
public:
    TPieceLayer pieceLayer;

    void Reset(bool release, bool full) override
    {
        TWorkWithPeers::Reset(release, full);
        pieceLayer.Reset(release);
    }

    ITaskPieceStore &Store() override { return pieceLayer; }
    TPieceScheduler &Scheduling() override { return pieceLayer.Scheduling(); }

protected:
    // The layers above supply the meter and the task the pool and the
    // piece layer ask.
    TWorkWithPieces(IPoolMeter &meter, IPoolTask &owner)
        : TWorkWithPeers(pieceLayer, meter, owner), pieceLayer(*this, pool, owner)
    {
    }
};
