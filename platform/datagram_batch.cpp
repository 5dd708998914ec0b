#include "platform/datagram_batch.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

#include "platform/winsock_codes.h"

namespace platform {
namespace {
constexpr int kChunk = 64;

int Fail()
{
    SetLastSocketError(WinsockCode(errno));
    return -1;
}

struct Chunk {
    mmsghdr headers[kChunk];
    iovec vectors[kChunk];
    sockaddr_in addresses[kChunk];
    alignas(cmsghdr) uint8_t controls[kChunk][CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(uint16_t))];
};

void Describe(Chunk &chunk, int i, void *data, size_t size)
{
    chunk.vectors[i] = {data, size};
    msghdr &message = chunk.headers[i].msg_hdr;
    message = {};
    message.msg_name = &chunk.addresses[i];
    message.msg_namelen = sizeof chunk.addresses[i];
    message.msg_iov = &chunk.vectors[i];
    message.msg_iovlen = 1;
}

// The length of the datagrams a coalesced receive holds, 0 for one.
size_t SegmentSize(msghdr &message)
{
    for (cmsghdr *control = CMSG_FIRSTHDR(&message); control != nullptr; control = CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level != SOL_UDP || control->cmsg_type != UDP_GRO ||
            control->cmsg_len < CMSG_LEN(sizeof(int)))
            continue;
        int size = 0;
        std::memcpy(&size, CMSG_DATA(control), sizeof size);
        return size > 0 ? static_cast<size_t>(size) : 0;
    }
    return 0;
}

// Asks the kernel to send from this local address (IP_PKTINFO).
void SendFrom(Chunk &chunk, int i, uint32_t from)
{
    msghdr &message = chunk.headers[i].msg_hdr;
    message.msg_control = chunk.controls[i];
    message.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
    cmsghdr *control = CMSG_FIRSTHDR(&message);
    control->cmsg_level = IPPROTO_IP;
    control->cmsg_type = IP_PKTINFO;
    control->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = from;
    std::memcpy(CMSG_DATA(control), &info, sizeof info);
}
} // namespace

int OsRecvDatagrams(int fd, DatagramSlot *slots, int count)
{
    int done = 0;
    Chunk chunk;
    while (done < count) {
        const int want = count - done < kChunk ? count - done : kChunk;
        for (int i = 0; i < want; ++i) {
            Describe(chunk, i, slots[done + i].data, slots[done + i].capacity);
            chunk.headers[i].msg_hdr.msg_control = chunk.controls[i];
            chunk.headers[i].msg_hdr.msg_controllen = sizeof chunk.controls[i];
        }
        int got;
        do {
            got = ::recvmmsg(fd, chunk.headers, static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            // An ICMP error left on the socket says nothing of what waits.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED)
                return done;
            return done > 0 ? done : Fail();
        }
        for (int i = 0; i < got; ++i) {
            DatagramSlot &slot = slots[done + i];
            slot.length = chunk.headers[i].msg_len;
            slot.peer = {};
            slot.peer.ip = chunk.addresses[i].sin_addr.s_addr;
            slot.peer.port = ntohs(chunk.addresses[i].sin_port);
            slot.segmentSize = SegmentSize(chunk.headers[i].msg_hdr);
        }
        done += got;
        if (got < want)
            break;
    }
    return done;
}

namespace {
// Equal datagrams in a row to one peer leave as one message the kernel
// cuts into segments (UDP_SEGMENT): one trip through the stack for up to
// kMostSegments of them. The total stays well inside one IP datagram.
constexpr int kMostSegments = 32;
constexpr size_t kMostSegmentedBytes = 60000;
std::atomic<bool> segmentation{true};

bool SameRun(const DatagramSlot &first, const DatagramSlot &next)
{
    return next.peer.ip == first.peer.ip && next.peer.port == first.peer.port && next.from == first.from &&
           next.length > 0 && next.length <= first.length;
}

// Slots from first that go as one message: a run of equal lengths (the
// last may be shorter) to one peer.
int RunLength(const DatagramSlot *slots, int first, int end, bool segmented)
{
    int run = 1;
    size_t bytes = slots[first].length;
    while (segmented && first + run < end && run < kMostSegments && SameRun(slots[first], slots[first + run]) &&
           bytes + slots[first + run].length <= kMostSegmentedBytes) {
        bytes += slots[first + run].length;
        const bool shorter = slots[first + run].length < slots[first].length;
        ++run;
        if (shorter)
            break;
    }
    return run;
}

// Adds the segment size after any control message already there.
void Segment(Chunk &chunk, int message, uint16_t size)
{
    msghdr &header = chunk.headers[message].msg_hdr;
    const size_t offset = header.msg_control == nullptr ? 0 : header.msg_controllen;
    header.msg_control = chunk.controls[message];
    header.msg_controllen = offset + CMSG_SPACE(sizeof size);
    auto *control = reinterpret_cast<cmsghdr *>(chunk.controls[message] + offset);
    control->cmsg_level = SOL_UDP;
    control->cmsg_type = UDP_SEGMENT;
    control->cmsg_len = CMSG_LEN(sizeof size);
    std::memcpy(CMSG_DATA(control), &size, sizeof size);
}

// Describes slots [first, end) as messages; runs[m] is how many slots
// message m carries, its vectors those of its slots. The count of messages.
int DescribeSends(Chunk &chunk, const DatagramSlot *slots, int first, int end, int *runs, bool segmented)
{
    int messages = 0;
    for (int i = first; i < end; i += runs[messages++]) {
        const int run = RunLength(slots, i, end, segmented);
        runs[messages] = run;
        msghdr &header = chunk.headers[messages].msg_hdr;
        header = {};
        header.msg_name = &chunk.addresses[messages];
        header.msg_namelen = sizeof chunk.addresses[messages];
        for (int k = 0; k < run; ++k)
            chunk.vectors[i - first + k] = {slots[i + k].data, slots[i + k].length};
        header.msg_iov = &chunk.vectors[i - first];
        header.msg_iovlen = static_cast<size_t>(run);
        chunk.addresses[messages] = {};
        chunk.addresses[messages].sin_family = AF_INET;
        chunk.addresses[messages].sin_addr.s_addr = slots[i].peer.ip;
        chunk.addresses[messages].sin_port = htons(slots[i].peer.port);
        if (slots[i].from != 0)
            SendFrom(chunk, messages, slots[i].from);
        if (run > 1)
            Segment(chunk, messages, static_cast<uint16_t>(slots[i].length));
    }
    return messages;
}
} // namespace

int OsSendDatagrams(int fd, const DatagramSlot *slots, int count)
{
    int done = 0;
    Chunk chunk;
    int runs[kChunk];
    bool segmented = segmentation.load(std::memory_order_relaxed);
    while (done < count) {
        const int end = count - done < kChunk ? count : done + kChunk;
        const int messages = DescribeSends(chunk, slots, done, end, runs, segmented);
        int sent;
        do {
            sent = ::sendmmsg(fd, chunk.headers, static_cast<unsigned>(messages), MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0 && runs[0] > 1 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // A kernel or device without segmentation: single datagrams
            // from now on. Anything else (a path narrower than a segment)
            // sends only this batch singly.
            if (errno == ENOPROTOOPT || errno == EOPNOTSUPP || errno == EIO)
                segmentation = false;
            segmented = false;
            continue;
        }
        if (sent < 0)
            return done > 0 ? done : Fail();
        for (int m = 0; m < sent; ++m)
            done += runs[m];
        if (sent < messages)
            break;
    }
    return done;
}

int OsEnableReceiveCoalescing(int fd)
{
    const int on = 1;
    return ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0 ? 0 : Fail();
}

int OsSetSendBuffer(int fd, int bytes)
{
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0 ? 0 : Fail();
}

} // namespace platform
