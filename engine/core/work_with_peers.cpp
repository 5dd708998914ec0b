/*
 * Builds the pool from this layer and the pieces, meter and owning task it is given; Reset only
 * clears the pool.
 */
#include "engine/core/work_with_peers.h"

TWorkWithPeers::TWorkWithPeers(IPoolPieces &pieces, IPoolMeter &meter, IPoolTask &owner)
    : pool(*this, pieces, meter, owner)
{
}

TWorkWithPeers::~TWorkWithPeers() = default;

void TWorkWithPeers::Reset(bool, bool)
{
    pool.Reset();
}
