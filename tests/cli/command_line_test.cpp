// The parser every program shares: spellings of values, operands, the
// standard options, one-line errors, and rates with unit suffixes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cli/common/command_line.h"
#include "cli/common/terminal_units.h"

namespace {

// Each entry gives a long name, a short letter (0 for none) and whether the option takes a value;
// only peer and port share a prefix, so --p is ambiguous while --out is a unique prefix of output.
const std::vector<TOptionSpec> kSpecs = {
    {"output", 'o', true}, {"quiet", 'q', false}, {"remote-name", 'O', false},
    {"peer", 0, true},     {"port", 0, true},     {"limit", 0, true},
};

struct TParsed {
    bool ok;
    TCommandLine line;
    std::string error;
};

// Each call builds a fresh TCommandLine, so nothing carries over between cases except what the
// parser itself keeps.
TParsed Parse(const std::vector<std::string> &args)
{
    TParsed parsed;
    parsed.ok = ParseCommandLine(kSpecs, args, parsed.line, parsed.error);
    return parsed;
}

// Writes name=value; for each option in the order it was parsed, so a flag with no value shows as
// quiet=; and order mistakes change the text.
std::string ValuesOf(const TCommandLine &line)
{
    std::string text;
    for (const TOptionValue &option : line.options)
        text += option.name + "=" + option.value + ";";
    return text;
}

TEST(CommandLine, EverySpellingOfAValueReadsTheSame)
{
    // Long with a space, long with =, short with a space, short with the value attached and a
    // unique long prefix must all give output=f.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--output", "f"}, {"--output=f"}, {"-o", "f"}, {"-of"}, {"--out=f"}}) {
        TParsed parsed = Parse(args);
        ASSERT_TRUE(parsed.ok) << args.front() << ": " << parsed.error;
        EXPECT_EQ(ValuesOf(parsed.line), "output=f;") << args.front();
    }
    // Clustered flags with a value last, options after operands, "--" ending
    // them, and values that look like options or are empty.
    TParsed mixed = Parse({"http://a/f", "-qOo", "x", "--limit=", "--peer", "--port", "--", "-o", "-"});
    ASSERT_TRUE(mixed.ok) << mixed.error;
    // In -qOo the two flags come first and o takes the next argument x; --limit= keeps its empty
    // value, and --peer takes --port as its value although it looks like an option.
    EXPECT_EQ(ValuesOf(mixed.line), "quiet=;remote-name=;output=x;limit=;peer=--port;");
    // After -- the arguments -o and - are operands, and operands keep their order among the
    // options.
    EXPECT_EQ(mixed.line.operands, (std::vector<std::string>{"http://a/f", "-o", "-"}));
    EXPECT_FALSE(mixed.line.help || mixed.line.version);

    // Options after an operand count as options even where POSIXLY_CORRECT
    // would have getopt stop at the first operand.
    setenv("POSIXLY_CORRECT", "1", 1);
    TParsed strict = Parse({"http://a/f", "-q", "http://b/f"});
    // Unset at once, so the variable does not reach the later parses.
    unsetenv("POSIXLY_CORRECT");
    ASSERT_TRUE(strict.ok) << strict.error;
    EXPECT_EQ(ValuesOf(strict.line), "quiet=;");
    EXPECT_EQ(strict.line.operands, (std::vector<std::string>{"http://a/f", "http://b/f"}));

    // A second parse starts afresh (getopt keeps global state).
    TParsed again = Parse({"-q"});
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(ValuesOf(again.line), "quiet=;");
    EXPECT_TRUE(again.line.operands.empty());
}

TEST(CommandLine, MistakesAreOneLineNamingTheOption)
{
    // Each case expects the exact text: -qx accepts q and then names only x, and a long option
    // given with =value is named without the value.
    struct TCase {
        std::vector<std::string> args;
        const char *expected;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus=1", "x"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"-qx"}, "unknown option -x"},
        {{"--output"}, "--output needs a value"},
        {{"x", "-o"}, "-o needs a value"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"--p", "1"}, "ambiguous option --p (--peer, --port)"},
        {{"--bogus", "--quiet=1"}, "unknown option --bogus"}, // the first mistake is told
    };
    for (const TCase &c : cases) {
        TParsed parsed = Parse(c.args);
        EXPECT_FALSE(parsed.ok) << c.args.front();
        EXPECT_EQ(parsed.error, c.expected);
        // The message must hold no line break, because ReportUsageError puts it on one line of its
        // own.
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    }
    std::ostringstream err;
    // The message is prefixed with the program name and followed by a second line pointing to
    // --help.
    ReportUsageError(err, "qlget", "unknown option --bogus");
    EXPECT_EQ(err.str(), "qlget: unknown option --bogus\nTry 'qlget --help' for more information.\n");
}

TEST(CommandLine, HelpAndVersionAnswerWhateverElseIsWrong)
{
    // Help wins over an unknown option before it, over a prefix such as --he and over a valid
    // option before it.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--bogus", "--help"}, {"--he"}, {"-o", "x", "-h"}}) {
        TParsed parsed = Parse(args);
        EXPECT_TRUE(parsed.ok && parsed.line.help) << args.back();
    }
    // --output lacks its value here, yet -V still succeeds as version.
    TParsed version = Parse({"-V", "--output"});
    EXPECT_TRUE(version.ok && version.line.version) << version.error;
    EXPECT_TRUE(Parse({"--version"}).line.version);

    const std::string text = VersionText("qlget");
    // rfind with position 0 tests that the text starts with the name, the version and a features
    // line.
    EXPECT_EQ(text.rfind("qlget " QL_TEST_VERSION "\nfeatures: ", 0), 0u) << text;
    EXPECT_NE(text.find("built: "), std::string::npos) << text;
}

TEST(CommandLine, SuffixedNumbers)
{
    struct TCase {
        const char *text;
        uint64_t expected;
    } good[] = {{"0", 0}, {"7", 7 * 1024}, {"500K", 500 * 1024}, {"500k", 500 * 1024}, {"10M", 10u << 20},
                {"10MB", 10u << 20}, {"10MiB", 10u << 20}, {"1g", 1u << 30}, {"2G", 2ULL << 30}};
    for (const TCase &c : good) {
        uint64_t value = 1;
        EXPECT_TRUE(ParseSuffixedNumber(c.text, 1024, 4ULL << 30, value)) << c.text;
        EXPECT_EQ(value, c.expected) << c.text;
    }
    // 5G exceeds the 4 GiB limit, both long numbers exceed it too, and the second does not fit in
    // 64 bits at all; signs, fractions, spaces, repeated or unknown suffixes and hex are all
    // refused.
    for (const char *bad : {"", "K", "-1", "+1", "1.5M", "10X", "10KK", "10 K", "10Kb?", "5G", "18446744073709551615",
                            "99999999999999999999", "0x10"}) {
        uint64_t value = 0;
        EXPECT_FALSE(ParseSuffixedNumber(bad, 1024, 4ULL << 30, value)) << bad;
    }
}

TEST(CommandLine, RatesAreKilobytesOrSuffixed)
{
    struct TCase {
        const char *text;
        int32_t kbps;
    } good[] = {{"0", 0}, {"500", 500}, {"500K", 500}, {"10M", 10240}, {"31M", 31744}, {"32766", kMaxSpeedLimitKBps}};
    for (const TCase &c : good) {
        int32_t value = -1;
        std::string error;
        EXPECT_TRUE(ParseSpeedLimit("--limit", c.text, value, error)) << c.text << ": " << error;
        EXPECT_EQ(value, c.kbps) << c.text;
    }
    // 32M would be 32768 and 32767 is one past the limit; both are refused like text, negatives
    // and the empty string.
    for (const char *bad : {"32767", "32M", "1G", "12x", "-5", ""}) {
        int32_t value = 0;
        std::string error;
        EXPECT_FALSE(ParseSpeedLimit("--limit", bad, value, error)) << bad;
        // The error names the option, the allowed range and the text that was given.
        EXPECT_NE(error.find("--limit takes KB/s from 0 (no limit) to 32766, not '" + std::string(bad) + "'"),
                  std::string::npos)
            << error;
    }
}

} // namespace
