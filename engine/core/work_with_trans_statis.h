#pragma once
#include "engine/core/transfer_meter.h"
#include "engine/core/work_with_pieces.h"

// The statistics layer of a task: it owns the transfer meter, which the
// peers reach as their task's meters.
class TWorkWithTransStatis : public TWorkWithPieces {
public:
    TTransferMeter meter;

    void Reset(bool release, bool full) override
    {
        TWorkWithPieces::Reset(release, full);
        meter.Reset();
    }

    ITaskMeters &Meters() override { return meter; }

protected:
    // The task above supplies what the pool asks of it.
    explicit TWorkWithTransStatis(IPoolTask &owner)
        : TWorkWithPieces(meter, owner), meter(*this, pool, pieceLayer, owner)
    {
    }
};
