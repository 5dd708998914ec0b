#pragma once
#include <cstdint>

#include "engine/core/peer_pool.h"
#include "engine/core/piece_layer.h"
#include "engine/core/transfer_meter.h"

// The steps the main loop takes on the pool, the meter and the piece layer.
// The task takes them on its own parts; a test may put a recorder in their
// place to see when the loop takes them.
class ILoopSteps {
public:
    virtual void MaintainCandidates() = 0;
    virtual bool HasCandidates() = 0;
    virtual void LanExchange() = 0;
    // Once a second.
    virtual void StatTick(bool complete) = 0;
    // Every three seconds.
    virtual void RateRound() = 0;
    // Twice in every round, and once as the loop ends (now 0).
    virtual bool CheckComplete(int64_t now) = 0;
    // Builds the data file of a task whose metainfo is known at the start.
    virtual void OpenDataFile() = 0;
    // At the stop: an unfinished task saves its record, a complete one
    // deletes it.
    virtual void SaveResumeRecord() = 0;
    virtual void DeleteResumeRecord() = 0;

protected:
    ~ILoopSteps() = default;
};

// The steps on a task's own parts.
class TPartSteps final : public ILoopSteps {
public:
    TPartSteps(TPeerPool &pool, TTransferMeter &meter, TPieceLayer &pieces) : pool(pool), meter(meter), pieces(pieces)
    {
    }

    void MaintainCandidates() override { pool.MaintainCandidates(); }
    bool HasCandidates() override { return pool.HasCandidates(); }
    void LanExchange() override { pool.LanExchange(); }
    void StatTick(bool complete) override { meter.StatTick(complete); }
    void RateRound() override { meter.RateRound(); }
    bool CheckComplete(int64_t now) override { return pieces.CheckComplete(now); }
    void OpenDataFile() override { pieces.OpenDataFile(); }
    void SaveResumeRecord() override { pieces.SaveResumeRecord(); }
    void DeleteResumeRecord() override { pieces.DeleteResumeRecord(); }

private:
    TPeerPool &pool;
    TTransferMeter &meter;
    TPieceLayer &pieces;
};
