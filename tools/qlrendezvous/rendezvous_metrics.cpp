/*
 * Renders the service's counters in two forms: Prometheus text for scraping, and one summary line
 * of per-second rates for the log. TExposition builds the text: Metric writes a metric's HELP and
 * TYPE lines and makes it current, and then Sample and Part add lines under that name, each
 * labelled with the instance. MinuteLogLine keeps the previous snapshot in the caller's
 * TMinuteFigures, so each call reports differences over the span since the last one.
 */
#include "tools/qlrendezvous/rendezvous_metrics.h"

#include <cstdio>

namespace {
uint64_t Read(const std::atomic<uint64_t> &value)
{
    // Relaxed loads: each counter is read on its own, so one rendering may mix values from
    // slightly different moments.
    return value.load(std::memory_order_relaxed);
}

uint64_t Dropped(const TRendezvousCounters &c)
{
    // All eight drop rules summed for the log line; the Prometheus text reports each one
    // separately under a rule label.
    return Read(c.droppedMalformed) + Read(c.droppedUnregistered) + Read(c.droppedRegistrationRefused) +
           Read(c.droppedSlash24Full) + Read(c.droppedSourceBudget) + Read(c.droppedTargetBudget) +
           Read(c.droppedAddressBudget) + Read(c.droppedAnswers);
}

// Metric must come before its Sample or Part calls, since those write under the current name.
class TExposition {
public:
    explicit TExposition(const std::string &instance) : instance(instance) {}

    void Metric(const char *name, const char *type, const char *help)
    {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
        current = name;
    }
    void Sample(uint64_t value, const char *label = nullptr, const char *labelValue = nullptr)
    {
        text += current + "{rendezvous_instance=\"" + instance + "\"";
        if (label != nullptr)
            text += std::string(",") + label + "=\"" + labelValue + "\"";
        text += "} " + std::to_string(value) + "\n";
    }
    // A line of a summary or histogram: the metric's name with a suffix.
    void Part(const char *suffix, const std::string &value)
    {
        text += current + suffix + "{rendezvous_instance=\"" + instance + "\"} " + value + "\n";
    }

    std::string text;

private:
    // Instance names are letters, digits and ".-_" only: nothing to escape.
    const std::string &instance;
    std::string current;
};
} // namespace

std::string PrometheusText(const TRendezvousCounters &c, const std::string &instance)
{
    TExposition out(instance);
    out.Metric("qlrendezvous_engines", "gauge", "Engines registered with this instance.");
    out.Sample(Read(c.enginesHeld));
    out.Metric("qlrendezvous_registrations_total", "counter", "Registrations received.");
    out.Sample(Read(c.registrations));
    out.Metric("qlrendezvous_keepalives_total", "counter", "Keep-alives received.");
    out.Sample(Read(c.keepAlives));
    out.Metric("qlrendezvous_introductions_total", "counter", "Introduction requests received.");
    out.Sample(Read(c.introductions));
    out.Metric("qlrendezvous_notices_total", "counter", "Notices sent to engines held here.");
    out.Sample(Read(c.notices));
    out.Metric("qlrendezvous_notices_forwarded_total", "counter", "Notices handed to the instance holding the target.");
    out.Sample(Read(c.noticesForwarded));
    out.Metric("qlrendezvous_dropped_total", "counter", "Datagrams dropped or left without effect, by rule.");
    // One metric with eight samples told apart by their rule label.
    out.Sample(Read(c.droppedMalformed), "rule", "malformed");
    out.Sample(Read(c.droppedUnregistered), "rule", "unregistered_source");
    out.Sample(Read(c.droppedRegistrationRefused), "rule", "registration_refused");
    out.Sample(Read(c.droppedSlash24Full), "rule", "slash24_full");
    out.Sample(Read(c.droppedSourceBudget), "rule", "source_budget");
    out.Sample(Read(c.droppedTargetBudget), "rule", "target_budget");
    out.Sample(Read(c.droppedAddressBudget), "rule", "address_query_budget");
    out.Sample(Read(c.droppedAnswers), "rule", "socket_full");
    out.Metric("qlrendezvous_redis_up", "gauge", "1 while the shared store answers (0 without one).");
    out.Sample(Read(c.redisUp));
    out.Metric("qlrendezvous_redis_errors_total", "counter", "Store commands or connections that failed.");
    out.Sample(Read(c.redisErrors));
    out.Metric("qlrendezvous_redis_notices_undelivered_total", "counter", "Notices handed on that no instance took.");
    out.Sample(Read(c.redisNoticesUndelivered));
    out.Metric("qlrendezvous_redis_round_trip_seconds", "summary", "Round trips to the store.");
    // A summary with only _sum and _count. The sum is the microsecond total in seconds to six
    // places: 2,500,000 gives "2.500000".
    char sum[32];
    std::snprintf(sum, sizeof sum, "%.6f", static_cast<double>(Read(c.redisRoundTripMicroseconds)) / 1e6);
    out.Part("_sum", sum);
    out.Part("_count", std::to_string(Read(c.redisRoundTrips)));
    return out.text;
}

std::string MinuteLogLine(const TRendezvousCounters &c, TMinuteFigures &previous, double seconds)
{
    TMinuteFigures now;
    now.registrations = Read(c.registrations);
    now.keepAlives = Read(c.keepAlives);
    now.introductions = Read(c.introductions);
    now.notices = Read(c.notices) + Read(c.noticesForwarded);
    now.dropped = Dropped(c);
    now.redisErrors = Read(c.redisErrors);
    now.roundTrips = Read(c.redisRoundTrips);
    now.roundTripMicroseconds = Read(c.redisRoundTripMicroseconds);
    // A zero or negative span is replaced by 1, so the rates never divide by zero.
    const double span = seconds > 0 ? seconds : 1;
    // Differences of counters that only grow: 6,000 registrations now against 3,000 before, over
    // 60 seconds, give 50.0.
    const auto rate = [&](uint64_t a, uint64_t b) { return static_cast<double>(a - b) / span; };
    const uint64_t trips = now.roundTrips - previous.roundTrips;
    // Mean per round trip in this span: 30,000 microseconds over 20 trips gives 1.5 ms; 0 when
    // there were no trips.
    const double roundTripMs =
        trips > 0 ? static_cast<double>(now.roundTripMicroseconds - previous.roundTripMicroseconds) / trips / 1000 : 0;
    // snprintf cuts the line to 511 characters if the figures make it longer.
    char line[512];
    std::snprintf(line, sizeof line,
                  "qlrendezvous: %llu engines; per second: %.1f registrations, %.1f keep-alives, %.1f "
                  "introductions, %.1f notices, %.1f dropped; redis %s, %.2f ms a round trip, %llu errors",
                  static_cast<unsigned long long>(Read(c.enginesHeld)), rate(now.registrations, previous.registrations),
                  rate(now.keepAlives, previous.keepAlives), rate(now.introductions, previous.introductions),
                  rate(now.notices, previous.notices), rate(now.dropped, previous.dropped),
                  Read(c.redisConfigured) == 0 ? "not used"
                  : Read(c.redisUp) != 0       ? "up"
                                               : "UNREACHABLE",
                  roundTripMs, static_cast<unsigned long long>(now.redisErrors - previous.redisErrors));
    // The next call measures from this snapshot, so each line covers only its own span.
    previous = now;
    return line;
}
