#pragma once
// A task's detail as a test writes it: received bytes and, per source, its
// failures, in the order the engine would note them.
#include <cstring>

#include "engine/core/engine_interface.h"

// A reading of the task: bytes received from servers and, per source, its
// failure.
struct TReading {
    TTaskDetail detail;
    explicit TReading(uint64_t received = 0)
    {
        std::memset(&detail, 0, sizeof detail);
        detail.info.httpBytes = received;
    }
    TReading &Fail(const char *source, const char *what, uint32_t failures, int32_t retry,
                   int32_t kind = SOURCE_FAILURE_REFUSED)
    {
        TTaskSourceFailure *slot = nullptr;
        for (int32_t i = 0; i < detail.sourceCount; ++i)
            if (std::strcmp(detail.sources[i].source, source) == 0)
                slot = &detail.sources[i];
        if (slot == nullptr)
            slot = &detail.sources[detail.sourceCount++];
        std::strcpy(slot->source, source);
        std::strcpy(slot->what, what);
        slot->failures = failures;
        slot->retrySeconds = retry;
        slot->kind = kind;
        slot->serial = ++detail.sourceFailureSerial;
        if (detail.recentCount == kTaskRecentFailures) {
            std::memmove(&detail.recent[0], &detail.recent[1], sizeof detail.recent[0] * (kTaskRecentFailures - 1));
            --detail.recentCount;
        }
        detail.recent[detail.recentCount++] = *slot;
        return *this;
    }
};

