#pragma once
#include "engine/core/peer_pool.h"
#include "engine/core/transfer_meter.h"

// The periodic steps the main loop takes on the pool and the meter. The task
// takes them on its own parts; a test may put a recorder in their place to
// see when the loop takes them.
class ILoopSteps {
public:
    virtual void MaintainCandidates() = 0;
    virtual bool HasCandidates() = 0;
    virtual void LanExchange() = 0;
    // Once a second.
    virtual void StatTick(bool complete) = 0;
    // Every three seconds.
    virtual void RateRound() = 0;

protected:
    ~ILoopSteps() = default;
};

// The steps on a task's own pool and meter.
class TPartSteps final : public ILoopSteps {
public:
    TPartSteps(TPeerPool &pool, TTransferMeter &meter) : pool(pool), meter(meter) {}

    void MaintainCandidates() override { pool.MaintainCandidates(); }
    bool HasCandidates() override { return pool.HasCandidates(); }
    void LanExchange() override { pool.LanExchange(); }
    void StatTick(bool complete) override { meter.StatTick(complete); }
    void RateRound() override { meter.RateRound(); }

private:
    TPeerPool &pool;
    TTransferMeter &meter;
};
