#pragma once
// Serves the operator's figures over HTTP on a thread of its own: every GET
// is answered with the Prometheus text of the moment. One client at a time,
// each with a short deadline and a bounded request, so a slow or hostile
// scraper can hold nothing up but itself.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "tools/qlrendezvous/rendezvous_table.h"

class TMetricsListener {
public:
    // clientDeadlineMs: how long one client may take over its request and
    // the answer.
    explicit TMetricsListener(std::function<std::string()> text, int clientDeadlineMs = 2000);
    TMetricsListener(const TMetricsListener &) = delete;
    TMetricsListener &operator=(const TMetricsListener &) = delete;
    ~TMetricsListener();

    // Listens and starts serving; false when the address cannot be had.
    bool Start(TRendezvousEndpoint listen);
    uint16_t BoundPort() const { return boundPort; }

private:
    void Serve();
    void Answer(int client);

    std::function<std::string()> text;
    int clientDeadlineMs;
    int listener = -1;
    uint16_t boundPort = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
