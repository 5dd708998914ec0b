#pragma once
// The rendezvous server on a UDP socket: reads datagrams in batches, hands
// each to the server logic with a monotonic seconds clock, and sends what it
// answers in batches too. In a group it looks up what a batch asks about
// before handling it, sends what the batch changed after, settles the claims
// whose outcome has come (never waiting for the others), and hands the
// messages of its channel to the server; a line of figures goes to the log
// every minute.
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>

#include "engine/net/qudp_socket.h"
#include "tools/qlrendezvous/redis_group.h"
#include "tools/qlrendezvous/rendezvous_server.h"

class TRendezvousService {
public:
    explicit TRendezvousService(const TRendezvousLimits &limits = {});

    // Binds the socket; false when the address cannot be had (LastError
    // holds the system's reason as a Winsock number).
    bool Open(TRendezvousEndpoint listen);
    uint16_t BoundPort() const { return static_cast<uint16_t>(socket.BoundPort()); }
    uint32_t LastError() const { return socket.LastError(); }

    // Serves as one of the group (before Run; it outlives the service).
    void JoinGroup(TRedisGroup &joined);
    // Where the line of figures goes every minute (none: no line).
    void SetLog(std::ostream &minuteLog) { log = &minuteLog; }

    // Serves until stop answers true; it is asked at least every 200 ms.
    void Run(const std::function<bool()> &stop);

    // Answers the socket could not take (its buffer full).
    uint64_t DroppedAnswers() const { return server.Counters().droppedAnswers; }
    const TRendezvousCounters &Counters() const { return server.Counters(); }
    TRendezvousCounters &Counters() { return server.Counters(); }

private:
    void KeepGroup(uint32_t now, class TBatchSender &sender);
    void HandleGroupMessages(uint32_t now, class TBatchSender &sender);
    void SettleClaims(class TBatchSender &sender);
    // Answers the registrations of the claims already settled.
    void AnswerSettled(class TBatchSender &sender);
    void LookUpAsked(const struct TReceiveBatch &batch, int count, uint32_t now);
    // Reads waiting datagrams after the count already in batch; the new count.
    int Receive(struct TReceiveBatch &batch, int count);
    int GatherUnderLoad(struct TReceiveBatch &batch, int count);
    void LogEveryMinute(uint32_t now);

    TRendezvousLimits limits;
    TRendezvousServer server;
    QUdpSocket socket;
    TRedisGroup *group = nullptr;
    std::ostream *log = nullptr;
    uint32_t lastLog = 0;
    // When datagrams last woke the loop.
    std::chrono::steady_clock::time_point lastWake;
    // Engines are still being written again after the store came back.
    bool republishing = false;
    TMinuteFigures minute;
};
