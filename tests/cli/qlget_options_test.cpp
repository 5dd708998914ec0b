// The qlget command line and its progress text.
#include <gtest/gtest.h>

#include <set>

#include "cli/qlget/qlget_options.h"
#include "cli/qlget/qlget_outcome.h"
#include "cli/qlget/qlget_progress.h"

namespace {

// ok holds ParseQlgetOptions' return value, and error holds its message when ok is false.
struct TParsed {
    bool ok;
    TQlgetOptions options;
    std::string error;
};

// Takes args by value, so brace lists can be passed straight in.
TParsed Parse(std::vector<std::string> args)
{
    TParsed parsed;
    parsed.ok = ParseQlgetOptions(args, parsed.options, parsed.error);
    return parsed;
}

TEST(QlgetOptions, MirrorsOutputAndLimits)
{
    // Options and URLs are mixed freely. The URLs are collected in the order given, and the scheme
    // matches without regard to case.
    TParsed parsed = Parse({"--limit", "500", "http://a/x/file.bin?sig=1", "-o", "/tmp/out", "--upload-limit",
                            "32766", "HTTP://b/file.bin", "--force"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.urls, (std::vector<std::string>{"http://a/x/file.bin?sig=1", "HTTP://b/file.bin"}));
    EXPECT_EQ(parsed.options.output, "/tmp/out");
    // statePath is the output path plus ".qlinfo" unless --state is given.
    EXPECT_EQ(parsed.options.statePath, "/tmp/out.qlinfo") << "state sits beside the output";
    EXPECT_EQ(parsed.options.limitKBps, 500);
    EXPECT_EQ(parsed.options.uploadLimitKBps, 32766);
    EXPECT_TRUE(parsed.options.force);
}

TEST(QlgetOptions, TrackersAreHttpOrUdpAndRepeatable)
{
    // --tracker may repeat, and each value keeps its order and its full text, query included.
    TParsed parsed = Parse({"--tracker", "udp://127.0.0.1:6969/announce", "http://a/f.bin", "--tracker",
                            "HTTP://127.0.0.1:6969/announce?passkey=x"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.trackers,
              (std::vector<std::string>{"udp://127.0.0.1:6969/announce", "HTTP://127.0.0.1:6969/announce?passkey=x"}));
    EXPECT_EQ(parsed.options.urls, (std::vector<std::string>{"http://a/f.bin"}));
    // Refused here: https and wss trackers, a tracker holding a line break, and a --tracker with
    // nothing after it.
    EXPECT_FALSE(Parse({"--tracker", "https://t/announce", "http://a/f.bin"}).ok) << "never announced in clear";
    EXPECT_FALSE(Parse({"--tracker", "wss://t/announce", "http://a/f.bin"}).ok);
    EXPECT_FALSE(Parse({"--tracker", "udp://t/a\nX", "http://a/f.bin"}).ok);
    EXPECT_FALSE(Parse({"http://a/f.bin", "--tracker"}).ok);
}

TEST(QlgetOptions, OutputDefaultsToTheUrlsLastPathElement)
{
    EXPECT_EQ(Parse({"http://h:8/a/b/pkg.7z#frag"}).options.output, "pkg.7z");
    EXPECT_EQ(Parse({"http://h/a?x=/y/z"}).options.output, "a") << "a query's slashes are not path";
    EXPECT_EQ(Parse({"http://h/f", "--state", "/s/st"}).options.statePath, "/s/st");
    // These URLs end with an empty path, a slash, ".." or only a query, so they yield no name.
    // Each is refused with an error that mentions -o.
    for (const char *nameless : {"http://h", "http://h/", "http://h/a/", "http://h/..", "http://h/?q=1"}) {
        TParsed parsed = Parse({nameless});
        EXPECT_FALSE(parsed.ok) << nameless;
        EXPECT_NE(parsed.error.find("-o"), std::string::npos) << parsed.error;
    }
}

TEST(QlgetOptions, RefusesWhatTheEngineCannotDo)
{
    // Each case pairs arguments with one piece of the expected error, and only that piece is
    // matched. FTP URLs fail here only for host, port or blanks; the list further down accepts one
    // with a user and password.
    struct TCase {
        std::vector<std::string> args;
        const char *expected;
    } cases[] = {
        {{"file:///etc/passwd"}, "not an http://, https:// or ftp:// URL"},
        {{"http://"}, "no host"},
        {{"https://"}, "no host"},
        {{"https://u:p@h/f"}, "cannot carry a user or password"},
        {{"https://h:0/f"}, "port must be a number from 1 to 65535"},
        {{"--ca-certificate", "/nonexistent/ca.pem", "https://h/f"}, "cannot read /nonexistent/ca.pem"},
        {{"ftp://u:p@:21/f"}, "no host"},
        {{"ftp://h:99999/f"}, "port must be a number from 1 to 65535"},
        {{"ftp://h/a b.bin"}, "blank"},
        {{"--limit", "32767", "http://h/f"}, "0 (no limit) to 32766"},
        {{"--upload-limit", "-1", "http://h/f"}, "0 (no limit) to 32766"},
        {{"--limit", "12x", "http://h/f"}, "not '12x'"},
        {{"--limit", "32M", "http://h/f"}, "not '32M'"},
        {{"-o", "-", "http://h/f"}, "pieces arrive out of order"},
        {{"-O", "-o", "x", "http://h/f"}, "give one of them"},
        {{"-O", "--torrent", "t.torrent"}, "no URL is given"},
        {{"-d", "", "http://h/f"}, "--dir needs a folder"},
        {{"--limit", "99999999999999999999", "http://h/f"}, "32766"},
        {{"http://h/f", "--limit"}, "needs a value"},
        {{"--bogus", "http://h/f"}, "unknown option --bogus"},
        {{"-o", "x"}, "no URL given"},
        {{"http://user:secret@h/f"}, "cannot carry a user or password"},
        {{"http://user@h:8080/f"}, "cannot carry a user or password"},
        {{"http://h:0/f"}, "port must be a number from 1 to 65535"},
        {{"http://h:65536/f"}, "port must be a number from 1 to 65535"},
        {{"http://h:8o/f"}, "port must be a number from 1 to 65535"},
        {{"http://h:99999999999999999999/f"}, "port must be a number from 1 to 65535"},
        {{"http://h.ex ample/f"}, "blank"},
        {{"http://h:80:81/f"}, "port must be a number from 1 to 65535"},
        {{"http://[::1/f"}, "IPv6"},
        {{"http:///f"}, "no host"},
        {{"http://:80/f"}, "no host"},
        {{"http://h/a b.bin"}, "blank"},
        {{"http://h/a\tb.bin"}, "blank"},
    };
    // The first argument labels a failing case in the output.
    for (const TCase &c : cases) {
        TParsed parsed = Parse(c.args);
        EXPECT_FALSE(parsed.ok) << c.args.front();
        EXPECT_NE(parsed.error.find(c.expected), std::string::npos) << c.args.front() << ": " << parsed.error;
    }
    // --help is recorded even when it follows the URL.
    EXPECT_TRUE(Parse({"http://h/f", "--help"}).options.help);
    // Uses -k and the "=" form of --ca-certificate. /dev/null is readable, so it passes the read
    // check that /nonexistent/ca.pem fails.
    TParsed secure = Parse({"-k", "--ca-certificate=/dev/null", "HTTPS://h:8443/f"});
    ASSERT_TRUE(secure.ok) << secure.error;
    EXPECT_TRUE(secure.options.insecure);
    EXPECT_EQ(secure.options.caCertificate, "/dev/null");
    // What only looks like a user or a port after the host is path.
    // An empty port or leading zeros still name a port, as RFC 3986 has it.
    for (const char *fine : {"http://h:65535/f", "http://h:/f", "http://h:000080/f", "http://h:1/a@b:0/f", "http://h/f?to=a@b&port=:0", "http://h#x@y",
                             "ftp://h/pub/f.bin", "FTP://bob:secret@h:2121/f", "ftp://h/a@b:0/f"})
        EXPECT_TRUE(Parse({fine, "-o", "x"}).ok) << fine;
}

TEST(QlgetOptions, CurlAndAria2Habits)
{
    // "-qO" packs two short flags: q sets quiet, and O takes the name from the URL. K keeps the
    // number as given and M multiplies by 1024, so 10M is 10240 and 500K is 500.
    TParsed parsed = Parse({"-qO", "-d", "/dl", "--limit=10M", "--upload-limit", "500K", "http://h/a/pkg.7z"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_TRUE(parsed.options.quiet);
    EXPECT_FALSE(parsed.options.json);
    EXPECT_TRUE(Parse({"--json", "http://h/f"}).options.json);
    // --json takes no value, so "--json=yes" is refused.
    EXPECT_FALSE(Parse({"--json=yes", "http://h/f"}).ok);
    EXPECT_EQ(parsed.options.output, "/dl/pkg.7z");
    EXPECT_EQ(parsed.options.statePath, "/dl/pkg.7z.qlinfo");
    EXPECT_EQ(parsed.options.limitKBps, 10240);
    EXPECT_EQ(parsed.options.uploadLimitKBps, 500);
    // -d holds a relative -o, not an absolute one.
    EXPECT_EQ(Parse({"--dir=/dl/", "-o", "sub/x", "http://h/f"}).options.output, "/dl/sub/x");
    EXPECT_EQ(Parse({"-d", "/dl", "-o", "/abs/x", "http://h/f"}).options.output, "/abs/x");
    // A torrent alone names the output after the torrent file without ".torrent", joined under -d.
    EXPECT_EQ(Parse({"-d", "dl", "--torrent", "/t/game.iso.torrent"}).options.output, "dl/game.iso");
    // --version is recorded even though an unknown option follows it.
    EXPECT_TRUE(Parse({"--version", "--bogus"}).options.version);
}

TEST(QlgetOptions, RetryRulesEndADeadDownloadWithin60SecondsUnlessToldOtherwise)
{
    // With a URL, the defaults are 5 tries, 5 s between them, 15 s to connect and a 55 s time-out.
    TParsed plain = Parse({"http://h/f"});
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.options.maxTries, 5);
    EXPECT_EQ(plain.options.retryWaitSeconds, 5);
    EXPECT_EQ(plain.options.connectTimeoutSeconds, 15);
    EXPECT_EQ(plain.options.timeoutSeconds, 55);
    // Peers of a torrent alone may come late: no default time-out then.
    EXPECT_EQ(Parse({"--torrent", "/t/x.torrent"}).options.timeoutSeconds, 0);

    // Every retry setting is given explicitly here, and --timeout 0 is accepted.
    TParsed told = Parse({"--max-tries=0", "--retry-wait", "2", "--connect-timeout", "3", "--timeout", "0",
                          "--torrent", "/t/x.torrent"});
    ASSERT_TRUE(told.ok) << told.error;
    EXPECT_EQ(told.options.maxTries, 0);
    EXPECT_EQ(told.options.retryWaitSeconds, 2);
    EXPECT_EQ(told.options.connectTimeoutSeconds, 3);
    EXPECT_EQ(Parse({"--timeout", "7", "--torrent", "/t/x.torrent"}).options.timeoutSeconds, 7);

    // A sign, a unit, an empty value and 3601 all fail with the same message.
    for (const char *bad : {"-1", "5s", "", "3601"}) {
        TParsed refused = Parse({"--retry-wait", bad, "http://h/f"});
        EXPECT_FALSE(refused.ok) << bad;
        EXPECT_EQ(refused.error, "--retry-wait needs a whole number from 0 to 3600") << bad;
    }
    // 99999 is out of --connect-timeout's range.
    EXPECT_FALSE(Parse({"--connect-timeout", "99999", "http://h/f"}).ok);
}

TEST(QlgetOptions, PeersWithOrWithoutServers)
{
    // A torrent with no URL accepts --peer, --port, --seed, --http-wrap and --interface, and
    // UsesPeers is then true.
    TParsed alone = Parse({"--torrent", "/t/game.iso.torrent", "--peer", "btnode://127.0.0.2:6881", "--port", "7000",
                           "--seed", "--http-wrap", "--interface", "127.0.0.3"});
    ASSERT_TRUE(alone.ok) << alone.error;
    EXPECT_TRUE(alone.options.urls.empty());
    EXPECT_EQ(alone.options.output, "game.iso") << "named after the torrent";
    EXPECT_EQ(alone.options.peers, (std::vector<std::string>{"btnode://127.0.0.2:6881"}));
    EXPECT_EQ(alone.options.listenPort, 7000);
    EXPECT_EQ(alone.options.bindAddress, "127.0.0.3");
    EXPECT_TRUE(alone.options.seed && alone.options.httpWrap && alone.options.UsesPeers());

    // With a URL beside the torrent, UsesPeers is false.
    TParsed servers = Parse({"--torrent", "t.torrent", "http://a/f.bin"});
    ASSERT_TRUE(servers.ok) << servers.error;
    EXPECT_FALSE(servers.options.UsesPeers()) << "a torrent beside servers only verifies";

    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--peer", "btnode://127.0.0.2:6881", "http://a/f.bin"},
          {"--torrent", "t", "--peer", "btnode://host.example:6881"},
          {"--torrent", "t", "--peer", "btnode://1.2.3.4:0"},
          {"--torrent", "t", "--peer", "btnode://1.2.3.256:80"},
          {"--torrent", "t", "--peer", "http://1.2.3.4:80/"},
          {"--torrent", "t", "--port", "65536"},
          {"--torrent", "t", "--port", "x"},
          {"--torrent", "t", "--interface", "127.1"},
          {"--torrent", "t", "--interface", "eth0"},
          {"--torrent", "t", "--interface", "1.2.3.4.5"},
          {"--torrent", "t", "--interface", ""}}) {
        TParsed parsed = Parse(bad);
        // The last argument labels the case.
        EXPECT_FALSE(parsed.ok) << bad[bad.size() - 1];
        EXPECT_FALSE(parsed.error.empty());
    }
}

TEST(QlgetProgress, UnitsAndDurations)
{
    // Values under 1024 show as whole bytes, and larger ones show three significant figures: 1536
    // is 1.50 KiB, and 12 MiB is 12.0 MiB.
    EXPECT_EQ(FormatBytes(0), "0 B");
    EXPECT_EQ(FormatBytes(1023), "1023 B");
    EXPECT_EQ(FormatBytes(1536), "1.50 KiB");
    EXPECT_EQ(FormatBytes(12ull << 20), "12.0 MiB");
    EXPECT_EQ(FormatBytes(5ull << 40), "5.00 TiB");
    // TiB is the largest unit, so 5000 TiB stays in TiB with one decimal.
    EXPECT_EQ(FormatBytes(5000ull << 40), "5000.0 TiB") << "the largest unit carries the rest";
    // -1 means unknown. Under an hour the form is m:ss, so 725 is 12:05. Above an hour it is
    // h:mm:ss, so 10921 = 3×3600 + 2×60 + 1 gives 3:02:01.
    EXPECT_EQ(FormatDuration(-1), "--:--");
    EXPECT_EQ(FormatDuration(7), "0:07");
    EXPECT_EQ(FormatDuration(725), "12:05");
    EXPECT_EQ(FormatDuration(10921), "3:02:01");
}

TEST(QlgetProgress, LineShowsUnknownsAsUnknown)
{
    // Everything is zero here: the unknown total shows as "?" and the missing estimate as --:--.
    TTaskInfo info{};
    info.secondsLeft = 0;
    std::string waiting = FormatProgressLine(info);
    EXPECT_NE(waiting.find("?"), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("ETA --:--"), std::string::npos) << waiting;

    info.totalKB = 2048;
    // progress is in hundredths of a percent, so 4217 prints as 42.17%. A speed of 3<<20 prints as
    // 3.00 MiB/s, and 83 s prints as 1:23.
    info.progress = 4217;
    info.speed = 3 << 20;
    info.secondsLeft = 83;
    info.doneBytes = 884ull << 10;
    info.httpBytes = 800ull << 10;
    info.peerBytes = 84ull << 10;
    std::string line = FormatProgressLine(info);
    EXPECT_NE(line.find(" 42.17%"), std::string::npos) << line;
    EXPECT_NE(line.find("3.00 MiB/s"), std::string::npos) << line;
    EXPECT_NE(line.find("ETA 1:23"), std::string::npos) << line;
    EXPECT_NE(line.find("servers 800.0 KiB"), std::string::npos) << line;
    EXPECT_NE(line.find("peers 84.0 KiB"), std::string::npos) << line;

    // Data flows but the engine has no estimate yet (it says 0 seconds).
    info.secondsLeft = 0;
    // A speed with 0 seconds left still counts as no estimate.
    line = FormatProgressLine(info);
    EXPECT_NE(line.find("ETA --:--"), std::string::npos) << line;
    // A time left with no speed also shows no estimate.
    info.speed = 0;
    info.secondsLeft = 83;
    line = FormatProgressLine(info);
    EXPECT_NE(line.find("ETA --:--"), std::string::npos) << line;
}

TEST(QlgetProgress, UploadShowsOnceAnythingWentUp)
{
    TTaskDetail detail{};
    detail.info.totalKB = 2048;
    detail.info.progress = 10000;
    // There is no upload part while uploadedBytes is 0.
    EXPECT_EQ(FormatProgressLine(detail).find("uploaded"), std::string::npos);

    // Seeding: nothing comes in, the rate going up is what moves.
    detail.uploadedBytes = 5ull << 20;
    detail.uploadSpeed = 512 << 10;
    std::string line = FormatProgressLine(detail);
    // The detail line begins with the same text as the line built from info alone, and the upload
    // part is appended after it.
    EXPECT_EQ(line.rfind(FormatProgressLine(detail.info), 0), 0u) << line;
    EXPECT_NE(line.find("uploaded 5.00 MiB at 512.0 KiB/s"), std::string::npos) << line;
}

TEST(QlgetOutcome, EveryFailureStateHasItsOwnExitCode)
{
    // Eight states must give eight distinct non-zero codes, and the set size checks that none are
    // shared.
    std::set<int> codes;
    for (int32_t state : {TASK_STATE_SIZE_TIMEOUT, TASK_STATE_DISK_FULL, TASK_STATE_BAD_TORRENT, TASK_STATE_NO_SOURCE,
                          TASK_STATE_FILE_OPEN_FAILED, TASK_STATE_HOST_NOT_FOUND, TASK_STATE_DATA_MISMATCH,
                          TASK_STATE_NONE}) {
        TQlgetOutcome outcome = OutcomeOfStoppedTask(state);
        EXPECT_NE(outcome.exitCode, 0) << state;
        EXPECT_FALSE(outcome.message.empty());
        codes.insert(outcome.exitCode);
    }
    EXPECT_EQ(codes.size(), 8u);
    EXPECT_EQ(OutcomeOfStoppedTask(TASK_STATE_NONE).exitCode, QLGET_STALLED);
    // Signal 2 gives 130, which is 128 plus the signal number.
    EXPECT_EQ(ExitCodeOfSignal(2), 130);
}

TEST(QlgetOutcome, TheFinalLineTellsUploadsAndServerBytesDroppedOnlyWhenThereAreAny)
{
    TTaskDetail detail{};
    detail.info.httpBytes = 3u << 20;
    detail.info.peerBytes = 1u << 20;
    // 4 MiB in 2.0 s gives 2.00 MiB/s.
    TQlgetOutcome plain = CompletedOutcome("/x/f.bin", 4u << 20, 0, 2.0, detail);
    EXPECT_EQ(plain.exitCode, QLGET_COMPLETE);
    EXPECT_EQ(plain.message, "saved /x/f.bin (4.00 MiB in 2.0 s, 2.00 MiB/s; servers 3.00 MiB, peers 1.00 MiB)");

    detail.uploadedBytes = 5u << 20;
    detail.skippedServerBytes = 512u << 10;
    // With 1 MiB already held, 3 MiB came in this run, and 3 MiB over 2.0 s is 1.50 MiB/s. Uploads
    // and dropped server bytes appear only because they are now non-zero.
    TQlgetOutcome told = CompletedOutcome("/x/f.bin", 4u << 20, 1u << 20, 2.0, detail);
    EXPECT_EQ(told.message, "saved /x/f.bin (4.00 MiB, 3.00 MiB of it in this run in 2.0 s, 1.50 MiB/s; servers "
                            "3.00 MiB, peers 1.00 MiB); uploaded 5.00 MiB to peers; 512.0 KiB more from servers "
                            "dropped as already held");
}

TEST(QlgetOutcome, ABadDataEndIsAMismatchOnlyWhenNoSourceWasLostOtherwise)
{
    // With the last flag false the code is QLGET_DATA_MISMATCH, and with it true the code is
    // QLGET_NO_SOURCE. The source is named either way.
    TQlgetOutcome alone = DataMismatchOutcome("10.0.0.5:6881", 4, 1, false);
    EXPECT_EQ(alone.exitCode, QLGET_DATA_MISMATCH);
    EXPECT_NE(alone.message.find("10.0.0.5:6881"), std::string::npos) << alone.message;
    TQlgetOutcome lost = DataMismatchOutcome("10.0.0.5:6881", 4, 1, true);
    EXPECT_EQ(lost.exitCode, QLGET_NO_SOURCE);
    EXPECT_NE(lost.message.find("10.0.0.5:6881"), std::string::npos) << lost.message;
}

} // namespace
