#pragma once
// The figures an operator watches, kept as relaxed atomics: the serving
// thread counts, the metrics listener and the minute log read. Counters only
// grow (Prometheus takes rates from them); gauges hold the latest value.
#include <atomic>
#include <cstdint>
#include <string>

struct TRendezvousCounters {
    std::atomic<uint64_t> registrations{0};
    std::atomic<uint64_t> keepAlives{0};
    std::atomic<uint64_t> introductions{0};
    // Notices sent to engines held here, and handed to the instance holding
    // the target.
    std::atomic<uint64_t> notices{0};
    std::atomic<uint64_t> noticesForwarded{0};
    // Datagrams dropped, or answered without effect, by the rule that
    // stopped them.
    std::atomic<uint64_t> droppedMalformed{0};
    std::atomic<uint64_t> droppedUnregistered{0};
    std::atomic<uint64_t> droppedRegistrationRefused{0};
    std::atomic<uint64_t> droppedSlash24Full{0};
    std::atomic<uint64_t> droppedSourceBudget{0};
    std::atomic<uint64_t> droppedTargetBudget{0};
    std::atomic<uint64_t> droppedAddressBudget{0};
    std::atomic<uint64_t> droppedAnswers{0};
    // The store: commands that failed, notices nobody took, round trips.
    std::atomic<uint64_t> redisErrors{0};
    std::atomic<uint64_t> redisNoticesUndelivered{0};
    std::atomic<uint64_t> redisRoundTrips{0};
    std::atomic<uint64_t> redisRoundTripMicroseconds{0};
    // Gauges.
    std::atomic<uint64_t> enginesHeld{0};
    std::atomic<uint64_t> redisUp{0};
    std::atomic<uint64_t> redisConfigured{0};

    static void Add(std::atomic<uint64_t> &counter, uint64_t by = 1)
    {
        counter.fetch_add(by, std::memory_order_relaxed);
    }
};

// Everything in the Prometheus text format (version 0.0.4), each metric
// with its HELP and TYPE lines, labelled with the instance's name.
std::string PrometheusText(const TRendezvousCounters &counters, const std::string &instance);

// The figures of one minute as a log line: rates over the seconds since the
// last line (previous: what the counters were then; it becomes now's).
struct TMinuteFigures {
    uint64_t registrations = 0, keepAlives = 0, introductions = 0, notices = 0, dropped = 0, redisErrors = 0,
             roundTrips = 0, roundTripMicroseconds = 0;
};
std::string MinuteLogLine(const TRendezvousCounters &counters, TMinuteFigures &previous, double seconds);
