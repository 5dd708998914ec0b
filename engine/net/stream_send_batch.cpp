/*
 * Collects up to kCapacity datagrams with their peers in a slot array for one batched send. A
 * copied datagram goes to its slot's own kMaxDatagram-sized region of storage, so slot i always
 * writes at i times that size. A kept datagram points at the caller's bytes instead.
 */
#include "engine/net/stream_send_batch.h"

#include <cstring>

#include "engine/net/qudp_socket.h"

TStreamSendBatch::TStreamSendBatch() : storage(static_cast<size_t>(kCapacity) * QUdpSocket::kMaxDatagram)
{
    for (int i = 0; i < kCapacity; ++i)
        slots[i].capacity = QUdpSocket::kMaxDatagram;
}

bool TStreamSendBatch::Add(const uint8_t *bytes, size_t length, uint32_t ip, int32_t port, bool kept)
{
    if (count == kCapacity || length > QUdpSocket::kMaxDatagram)
        return false;
    platform::DatagramSlot &slot = slots[count];
    if (kept) {
        // Only read: the system call takes the bytes as they are.
        slot.data = const_cast<uint8_t *>(bytes);
    } else {
        slot.data = storage.data() + static_cast<size_t>(count) * QUdpSocket::kMaxDatagram;
        std::memcpy(slot.data, bytes, length);
    }
    ++count;
    slot.length = length;
    slot.peer = platform::SocketAddress();
    slot.peer.ip = ip;
    slot.peer.port = static_cast<uint16_t>(port);
    return true;
}
