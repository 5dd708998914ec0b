#pragma once
#include "engine/core/base_work.h"
#include "engine/core/peer_pool.h"
#include "engine/net/peer_task.h"

// The peer layer of a task: it owns the peer pool, which the peers reach as
// their task's pool role.
class TWorkWithPeers : public TBaseWork, public IPeerTask {
public:
    ~TWorkWithPeers() override;

    TPeerPool pool;

    virtual void Reset(bool release, bool full);

    ITaskPool &Pool() override { return pool; }

protected:
    // The layers above supply what the pool asks of the rest of the task.
    TWorkWithPeers(IPoolPieces &pieces, IPoolMeter &meter, IPoolTask &owner);
};
