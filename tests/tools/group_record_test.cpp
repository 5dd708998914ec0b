/*
 * Tests the text forms of group entries and group messages, the keys and fields they are stored
 * under, parsing of Redis addresses, the metrics text and the per-minute log line, and the option
 * checks of RunQlrendezvous. Each encoder is paired with its parser, so an encoded value must
 * parse back equal. Each parser is also fed damaged text, which it must refuse by returning an
 * empty result. MinuteLogLine is called twice with the same TMinuteFigures, which carries the
 * figures from one call to the next.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/qlrendezvous/group_record.h"
#include "tools/qlrendezvous/redis_address.h"
#include "tools/qlrendezvous/rendezvous_command.h"
#include "tools/qlrendezvous/rendezvous_metrics.h"

namespace {

// Every field gets a value with distinct bytes, so a field written in the wrong place does not
// parse back equal.
TGroupEntry Sample()
{
    TGroupEntry entry;
    entry.identity = 0x0123456789ABCDEFull;
    entry.publicAddress = {0x0100007F, 23011};
    entry.localIpv4 = 0x0A01A8C0;
    entry.localPort = 8080;
    entry.proved = true;
    entry.heard = 1797183545;
    entry.instance = "rdv-2.eu";
    return entry;
}

TEST(GroupRecordTest, AnEntryTravelsWholeAndItsIdentityReadsInWireOrder)
{
    const std::string text = EncodeGroupEntry(Sample());
    EXPECT_EQ(ParseGroupEntry(text), Sample());
    // The key spells the identity's bytes from lowest to highest: 0x0123456789ABCDEF gives
    // efcdab8967452301, and identity 0 still gives all 16 digits.
    EXPECT_EQ(GroupEntryKey(Sample().identity), "qlrendezvous:engine:efcdab8967452301");
    EXPECT_EQ(GroupAddressesKey(2723005), "qlrendezvous:addresses:2723005");
    // The field is the stored address value in plain decimal, then the port: 0x0100007F is written
    // as 16777343.
    EXPECT_EQ(GroupAddressField(Sample().publicAddress.ipv4, 8080), "16777343:8080");
    EXPECT_EQ(GroupAddressField(UINT32_MAX, UINT32_MAX), "4294967295:4294967295");
    EXPECT_EQ(GroupEntryKey(0), "qlrendezvous:engine:0000000000000000");
}

// Every field at its widest still fits the encoder's buffer and the
// parser's bound, and comes back whole.
TEST(GroupRecordTest, TheWidestEntryTravelsWhole)
{
    // Every field is set to its widest value: a 20-digit identity, 10-digit addresses, 5-digit
    // ports, an 11-digit heard and an instance name of the longest allowed length.
    TGroupEntry widest = Sample();
    widest.identity = UINT64_MAX;
    widest.publicAddress = {UINT32_MAX, 65535};
    widest.localIpv4 = UINT32_MAX;
    widest.localPort = 65535;
    widest.heard = 99999999999;
    widest.instance = std::string(kMostInstanceNameBytes, 'z');
    const std::string text = EncodeGroupEntry(widest);
    EXPECT_LE(text.size(), kMostRecordBytes);
    EXPECT_EQ(ParseGroupEntry(text), widest);
}

TEST(GroupRecordTest, ADamagedEntryIsRefused)
{
    const std::string good = EncodeGroupEntry(Sample());
    // Each text breaks one rule: it is empty, has trailing data, has a changed first field, lacks
    // the instance, is too long, or has a field that is short, out of range, signed, malformed or
    // doubled-blank as its comment notes.
    const std::vector<std::string> damaged{
        std::string(),
        good + " extra",
        "e2" + good.substr(2),
        good.substr(0, good.rfind(' ')),                  // no instance
        good + std::string(kMostRecordBytes, 'x'),        // too long
        "e1 efcdab896745230 16777343 23011 1 1 1 1 a",    // 15 digits
        "e1 efcdab8967452301 4294967296 23011 1 1 1 1 a", // address past 32 bits
        "e1 efcdab8967452301 16777343 0 1 1 1 1 a",       // port 0
        "e1 efcdab8967452301 16777343 65536 1 1 1 1 a",   // port past 16 bits
        "e1 efcdab8967452301 16777343 23011 1 1 2 1 a",   // proved neither 0 nor 1
        "e1 efcdab8967452301 16777343 -1 1 1 1 1 a",      // signed
        "e1 efcdab8967452301 16777343 23011 1 1 1 1 a/b", // not an instance name
        "e1  efcdab8967452301 16777343 23011 1 1 1 1 a",  // empty field
    };
    for (const std::string &bad : damaged)
        EXPECT_FALSE(ParseGroupEntry(bad)) << bad;
}

TEST(GroupRecordTest, MessagesTravelWholeAndDamagedOnesAreRefused)
{
    const TGroupMessage notice{TGroupMessage::Kind::Notice, 1, 2, {0x0100007F, 4000}};
    // A release is built with the second number at 0 and an empty address, and it must come back
    // equal with those values.
    const TGroupMessage release{TGroupMessage::Kind::Release, 3, 0, {}};
    EXPECT_EQ(ParseGroupMessage(EncodeGroupMessage(notice)), notice);
    EXPECT_EQ(ParseGroupMessage(EncodeGroupMessage(release)), release);
    // Refused: an empty text, a kind with no identity, a non-number field, a notice missing or
    // adding a field, an unknown kind letter, and identities shorter than 16 hex digits.
    for (const char *bad : {"", "r", "r 0100000000000000 x", "n 0100000000000000 0200000000000000 1",
                            "n 0100000000000000 0200000000000000 1 0", "x 0100000000000000", "n 01 02 1 1"})
        EXPECT_FALSE(ParseGroupMessage(bad)) << bad;
}

TEST(GroupRecordTest, InstanceNamesAreShortAndPlain)
{
    // Letters, digits, '-', '.' and '_' pass. An empty name, one byte over kMostInstanceNameBytes,
    // a blank or a double quote are refused; a quote would end the quoted rendezvous_instance
    // label in the metrics text.
    EXPECT_TRUE(IsInstanceName("eu-1.rdv_a"));
    EXPECT_FALSE(IsInstanceName(""));
    EXPECT_FALSE(IsInstanceName(std::string(kMostInstanceNameBytes + 1, 'a')));
    EXPECT_FALSE(IsInstanceName("a b"));
    EXPECT_FALSE(IsInstanceName("a\"b"));
}

TEST(RedisAddressTest, TakesHostPortAndAnOptionalDatabase)
{
    // The database defaults to 0 when no path is given.
    const auto plain = ParseRedisAddress("redis://127.0.0.1:6380");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "127.0.0.1");
    EXPECT_EQ(plain->port, 6380);
    EXPECT_EQ(plain->database, 0u);
    const auto named = ParseRedisAddress("redis://store.example:6379/3");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->host, "store.example");
    EXPECT_EQ(named->database, 3u);
    for (const char *bad :
         {"127.0.0.1:6379", "redis://127.0.0.1", "redis://:6379", "redis://h:0", "redis://h:65536", "redis://h:6379/16",
          "redis://h:6379/", "redis://h:6379/x", "rediss://h:6379", "redis://user@h:6379"})
        EXPECT_FALSE(ParseRedisAddress(bad)) << bad;
}

TEST(RendezvousMetricsTest, PrometheusTextDescribesEveryMetricBeforeItsSamples)
{
    TRendezvousCounters counters;
    counters.enginesHeld = 3;
    counters.registrations = 12;
    counters.droppedTargetBudget = 5;
    counters.redisUp = 1;
    counters.redisRoundTrips = 4;
    counters.redisRoundTripMicroseconds = 2000;
    const std::string text = PrometheusText(counters, "b");
    EXPECT_NE(text.find("qlrendezvous_engines{rendezvous_instance=\"b\"} 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("qlrendezvous_registrations_total{rendezvous_instance=\"b\"} 12\n"), std::string::npos);
    EXPECT_NE(text.find("qlrendezvous_dropped_total{rendezvous_instance=\"b\",rule=\"target_budget\"} 5\n"),
              std::string::npos);
    // 2000 microseconds of round trips give a sum of 0.002000 seconds, printed with six decimals.
    EXPECT_NE(text.find("qlrendezvous_redis_round_trip_seconds_sum{rendezvous_instance=\"b\"} 0.002000\n"),
              std::string::npos);
    EXPECT_NE(text.find("qlrendezvous_redis_round_trip_seconds_count{rendezvous_instance=\"b\"} 4\n"),
              std::string::npos);
    // Each sample's metric was announced by HELP and TYPE lines before it,
    // and every line ends with a newline, as scrapers require.
    ASSERT_EQ(text.back(), '\n');
    // announced holds the metric name from the latest HELP line. The TYPE line after it must name
    // the same metric, and every sample line must start with that name.
    std::string announced;
    size_t at = 0;
    while (at < text.size()) {
        // The final newline asserted above guarantees this find never returns npos.
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("# HELP ", 0) == 0) {
            // The name runs from offset 7, just past "# HELP ", to the next blank.
            announced = line.substr(7, line.find(' ', 7) - 7);
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            EXPECT_EQ(line.substr(7, announced.size()), announced);
            continue;
        }
        EXPECT_EQ(line.rfind(announced, 0), 0u) << line;
        EXPECT_NE(line.find("} "), std::string::npos) << line;
    }
}

TEST(RendezvousMetricsTest, TheMinuteLineGivesRatesSinceTheLastLine)
{
    TRendezvousCounters counters;
    // previous starts empty. Each call divides the growth in registrations since the figures the
    // last call stored by the seconds given: 600 over 60 gives 10.0, then 60 more over 60 gives
    // 1.0.
    TMinuteFigures previous;
    counters.registrations = 600;
    counters.redisConfigured = 1;
    EXPECT_NE(MinuteLogLine(counters, previous, 60).find("10.0 registrations"), std::string::npos);
    counters.registrations = 660;
    const std::string line = MinuteLogLine(counters, previous, 60);
    EXPECT_NE(line.find("1.0 registrations"), std::string::npos) << line;
    // redisConfigured is set while redisUp stays 0, which the line reports as unreachable.
    EXPECT_NE(line.find("redis UNREACHABLE"), std::string::npos) << line;
}

} // namespace

namespace {

// Every refusal is bad usage: exit 2, one line naming the fault, nothing run.
TEST(RendezvousCommandTest, GroupOptionsAreCheckedBeforeAnythingStarts)
{
    // Each pair holds the arguments and a piece of the message err must contain. The first two
    // pairs show that --redis and --instance are refused when either is given alone.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused{
        {{"--redis", "redis://127.0.0.1:6379"}, "--redis and --instance go together"},
        {{"--instance", "a"}, "--redis and --instance go together"},
        {{"--redis", "127.0.0.1:6379", "--instance", "a"}, "not a Redis address"},
        {{"--redis", "redis://127.0.0.1:6379", "--instance", "a b"}, "not an instance name"},
        {{"--metrics", "localhost:9182"}, "not an address to serve metrics on"},
    };
    for (const auto &[args, said] : refused) {
        std::ostringstream out, err;
        EXPECT_EQ(RunQlrendezvous(args, out, err), 2) << said;
        EXPECT_NE(err.str().find(said), std::string::npos) << err.str();
        EXPECT_TRUE(out.str().empty());
    }
    std::ostringstream out, err;
    // --help succeeds with exit 0 and writes the usage to out, naming the group and metrics
    // options with their value forms.
    EXPECT_EQ(RunQlrendezvous({"--help"}, out, err), 0);
    EXPECT_NE(out.str().find("--redis URL"), std::string::npos);
    EXPECT_NE(out.str().find("--metrics ADDR:PORT"), std::string::npos);
}

} // namespace
