#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/datagram_batch.h"

// Datagrams the server loop sends during one wake-up (or one socket call),
// queued and handed to the system together: one sendmmsg instead of a
// system call per packet of a window.
class TStreamSendBatch {
public:
    static constexpr int kCapacity = 64;

    TStreamSendBatch();
    // Queues a copy of the datagram, or with kept the datagram where it is
    // (its bytes must stay there until the batch is sent); false when the
    // batch is full or the datagram too large.
    bool Add(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port, bool kept = false);
    int Count() const { return count; }
    const platform::DatagramSlot &Slot(int index) const { return slots[index]; }
    const platform::DatagramSlot *Slots() const { return slots; }
    void Clear() { count = 0; }

private:
    std::vector<uint8_t> storage;
    platform::DatagramSlot slots[kCapacity];
    int count = 0;
};
