#include "tools/qlrendezvous/rendezvous_service.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/datagram_batch.h"
#include "platform/socket_os.h"
#include "platform/tick.h"
#include "platform/winsock_codes.h"

namespace {
constexpr int kBatch = 256;
// Datagrams read before they are handled: in a group, one look-up in the
// store serves them all, so a flood costs a round trip per this many.
constexpr int kRound = 4 * kBatch;
// One byte more than the longest datagram taken: anything longer arrives cut
// to this length, which no parser accepts.
constexpr size_t kReceiveBytes = kIntroductionRequestMaxBytes + 1;
constexpr int kStopCheckMs = 200;
constexpr uint32_t kLogSeconds = 60;
// Bursts of registrations must not overflow the socket between two reads.
constexpr int kSocketBufferBytes = 8 << 20;
// A wake-up finding fewer datagrams than this within kBusyWithin of the last
// one waits kGatherWait for more (in a group): about what a batch of claims
// takes the store on a shared core, and far below anything an engine times.
constexpr int kGatherBelow = 32;
constexpr auto kGatherWait = std::chrono::microseconds(150);
constexpr auto kBusyWithin = std::chrono::milliseconds(2);
// Claims awaited are settled at least this often when no datagram comes.
constexpr int kClaimWaitMs = 1;
// Engines written again per turn of the loop after the store came back:
// about 20 ms of the store's work, so datagrams are served in between. The
// next slice goes once the store has answered all but one slice: at its
// pace, so a republish never makes another instance's replies wait long.
constexpr size_t kRepublishSlice = 4096;

// Seconds since start from the wrapping 32-bit tick: the silence rule needs
// a clock that never goes back.
class TSecondsClock {
public:
    uint32_t Now()
    {
        const uint32_t tick = platform::TickCount();
        elapsedMs += tick - lastTick;
        lastTick = tick;
        return static_cast<uint32_t>(elapsedMs / 1000);
    }

private:
    uint32_t lastTick = platform::TickCount();
    uint64_t elapsedMs = 0;
};

} // namespace

// Collects the answers to one read batch and sends them in one call.
class TBatchSender : public IRendezvousSender {
public:
    TBatchSender(int fd, std::atomic<uint64_t> &dropped) : fd(fd), dropped(dropped) {}

    void Send(TRendezvousEndpoint to, const uint8_t *bytes, size_t length) override
    {
        if (length > kIntroductionMaxBytes)
            return;
        if (count == kBatch)
            Flush();
        std::memcpy(buffers[count].data(), bytes, length);
        platform::DatagramSlot &slot = slots[count];
        slot.data = buffers[count].data();
        slot.length = length;
        slot.peer = {};
        slot.peer.ip = to.ipv4;
        slot.peer.port = to.port;
        ++count;
    }

    // What the socket does not take is dropped, as a datagram lost on the
    // way would be: engines ask again.
    void Flush()
    {
        int sent = 0;
        while (sent < count) {
            const int went = platform::OsSendDatagrams(fd, slots.data() + sent, count - sent);
            if (went > 0) {
                sent += went;
            } else if (went < 0 && platform::LastSocketError() != platform::WSAEWOULDBLOCK) {
                // One that cannot go at all must not hold up the rest.
                ++dropped;
                ++sent;
            } else {
                break;
            }
        }
        dropped += static_cast<uint64_t>(count - sent);
        count = 0;
    }

private:
    int fd;
    std::atomic<uint64_t> &dropped;
    int count = 0;
    std::array<platform::DatagramSlot, kBatch> slots{};
    std::array<std::array<uint8_t, kIntroductionMaxBytes>, kBatch> buffers{};
};

struct TReceiveBatch {
    std::array<platform::DatagramSlot, kRound> slots{};
    std::array<std::array<uint8_t, kReceiveBytes>, kRound> buffers{};

    TReceiveBatch()
    {
        for (int i = 0; i < kRound; ++i) {
            slots[i].data = buffers[i].data();
            slots[i].capacity = kReceiveBytes;
        }
    }
};

TRendezvousService::TRendezvousService(const TRendezvousLimits &limits) : limits(limits), server(limits) {}

void TRendezvousService::JoinGroup(TRedisGroup &joined)
{
    group = &joined;
    server.SetGroup(group);
}

bool TRendezvousService::Open(TRendezvousEndpoint listen)
{
    if (!socket.Open(listen.port, listen.ipv4))
        return false;
    platform::OsSetReceiveBuffer(socket.Handle(), kSocketBufferBytes);
    platform::OsSetSendBuffer(socket.Handle(), kSocketBufferBytes);
    // Every answer is far below any path's MTU.
    platform::OsSkipIpId(socket.Handle());
    return true;
}

void TRendezvousService::Run(const std::function<bool()> &stop)
{
    TSecondsClock clock;
    auto received = std::make_unique<TReceiveBatch>();
    auto sender = std::make_unique<TBatchSender>(socket.Handle(), server.Counters().droppedAnswers);
    lastLog = clock.Now();
    while (!stop()) {
        KeepGroup(clock.Now(), *sender);
        LogEveryMinute(clock.Now());
        pollfd waits[2] = {{socket.Handle(), POLLIN, 0},
                           {group != nullptr ? group->SubscriberFd() : -1, POLLIN, 0}};
        // What the last turn wrote to the store goes out with the next
        // datagrams' claims, or now when none wait. The replies to claims
        // are read with the next datagrams too, or after kClaimWaitMs: a
        // wake-up of their own for each batch would cost as much as the
        // batch.
        const bool unsent = group != nullptr && group->HasUnsent();
        const bool awaiting = group != nullptr && group->AwaitsClaims();
        const bool republishNow = republishing && group->Awaited() < kRepublishSlice;
        const bool replyDue = awaiting || republishing;
        const int timeout = republishNow || unsent ? 0 : replyDue ? kClaimWaitMs : kStopCheckMs;
        if (::poll(waits, 2, timeout) <= 0) {
            if (unsent)
                group->Send();
            else if (replyDue)
                SettleClaims(*sender);
            continue;
        }
        if (waits[1].revents != 0)
            HandleGroupMessages(clock.Now(), *sender);
        if (waits[0].revents == 0)
            continue;
        // Drain what waits, but look at stop now and then under a flood.
        for (int round = 0; round < 16; ++round) {
            int count = Receive(*received, 0);
            if (round == 0)
                count = GatherUnderLoad(*received, count);
            if (count == 0)
                break;
            const uint32_t now = clock.Now();
            // Claims the look-up brought back are settled first: this batch
            // may ask for the engines they registered.
            LookUpAsked(*received, count, now);
            if (group != nullptr)
                AnswerSettled(*sender);
            for (int i = 0; i < count; ++i) {
                const platform::DatagramSlot &slot = received->slots[i];
                server.Handle(slot.data, slot.length, {slot.peer.ip, slot.peer.port}, now, *sender);
            }
            if (group != nullptr)
                SettleClaims(*sender);
            sender->Flush();
            if (count < kRound)
                break;
        }
        server.Counters().enginesHeld.store(server.HostCount(), std::memory_order_relaxed);
    }
}

int TRendezvousService::Receive(TReceiveBatch &batch, int count)
{
    for (int got = kBatch; got == kBatch && count < kRound; count += std::max(got, 0))
        got = platform::OsRecvDatagrams(socket.Handle(), batch.slots.data() + count, std::min(kBatch, kRound - count));
    return count;
}

// In a group every wake-up costs a write to the store, a wake-up of it and
// a read of its replies besides the poll and the switch, and a busy group
// shares its cores with the store: a wake-up that finds only a few datagrams
// soon after the last one waits a moment for more, so those costs are shared
// by more of them. An instance that was idle answers at once.
int TRendezvousService::GatherUnderLoad(TReceiveBatch &batch, int count)
{
    const auto now = std::chrono::steady_clock::now();
    const bool busy = now - lastWake < kBusyWithin;
    if (count > 0)
        lastWake = now;
    if (group == nullptr || !busy || count == 0 || count >= kGatherBelow)
        return count;
    std::this_thread::sleep_for(kGatherWait);
    return Receive(batch, count);
}

void TRendezvousService::KeepGroup(uint32_t now, TBatchSender &sender)
{
    if (group == nullptr)
        return;
    if (group->Maintain(now)) {
        if (const auto key = group->TokenKey())
            server.SetTokens(TRendezvousTokens(limits.tokenPeriodSeconds, key->first, key->second));
        // A store that restarted lost every entry; one that was only out of
        // reach holds stale ones. Either way ours are written again.
        server.StartRepublishing();
        republishing = true;
    }
    const bool wrote = republishing;
    if (republishing && group->Awaited() < kRepublishSlice)
        republishing = group->Up() && server.Republish(kRepublishSlice);
    // Looking at the store settled claims (what came, or all in flight when
    // it was given up), and what republishing wrote goes out.
    if (wrote || group->HasSettled())
        SettleClaims(sender);
}

// Sends what is queued, takes the replies that came and answers the
// registrations their claims settled; what settling wrote goes out with the
// next claims, or before the loop sleeps.
void TRendezvousService::SettleClaims(TBatchSender &sender)
{
    group->Flush();
    AnswerSettled(sender);
    sender.Flush();
}

void TRendezvousService::AnswerSettled(TBatchSender &sender)
{
    std::vector<TClaimOutcome> outcomes;
    group->TakeSettled(outcomes);
    for (const TClaimOutcome &outcome : outcomes)
        server.SettleClaim(outcome, sender);
}

void TRendezvousService::HandleGroupMessages(uint32_t now, TBatchSender &sender)
{
    std::vector<TGroupMessage> messages;
    group->Receive(messages);
    for (const TGroupMessage &message : messages)
        server.OnGroupMessage(message, now, sender);
    // The channel's loss settled the claims in flight.
    SettleClaims(sender);
}

void TRendezvousService::LookUpAsked(const TReceiveBatch &batch, int count, uint32_t now)
{
    if (group == nullptr || !group->Up())
        return;
    TAskedAbout asked;
    for (int i = 0; i < count; ++i) {
        const platform::DatagramSlot &slot = batch.slots[i];
        server.AskedAbout(slot.data, slot.length, {slot.peer.ip, slot.peer.port}, now, asked);
    }
    group->LookUp(asked);
}

void TRendezvousService::LogEveryMinute(uint32_t now)
{
    if (log == nullptr || now - lastLog < kLogSeconds)
        return;
    *log << MinuteLogLine(server.Counters(), minute, now - lastLog) << std::endl;
    lastLog = now;
}
