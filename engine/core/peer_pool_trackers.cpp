// The peer pool's tracker round for a complete task.
#include "engine/core/peer_pool.h"

void TPeerPool::ConnectTrackers()
{
    for (size_t i = 0; i < candidates.size(); ++i) {
        TPeerId &c = *candidates[i];
        if (c.kind == PEER_KIND_TRACKER && Eligible(c) && OpenConnection(c) == TOpenResult::AttachFailed)
            ++c.failures;
    }
}
