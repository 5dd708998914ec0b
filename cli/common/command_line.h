#pragma once
// The command-line parser every Quarrowlight program uses, on getopt_long:
// GNU long options (--name=value and --name value, unambiguous prefixes),
// short options (-o value, -ovalue, -qO), operands anywhere, "--" ending the
// options, and --help (-h) and --version (-V) added to every table.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct TOptionSpec {
    const char *longName; // without the leading "--"
    char shortName;       // 0: none
    bool takesValue;
};

struct TOptionValue {
    std::string name;  // the long name, whichever spelling was used
    std::string value; // empty for an option without a value
};

struct TCommandLine {
    std::vector<TOptionValue> options; // in the order given
    std::vector<std::string> operands;
    bool help = false;
    bool version = false;
};

// Parses args (without the program name). --help or --version anywhere wins
// over any mistake elsewhere, so they always answer. Otherwise a wrong option
// returns false with a one-line error ("unknown option --x", "--limit needs
// a value", "--force takes no value"). Not reentrant: getopt's state is
// global, so programs parse once, in main's thread.
bool ParseCommandLine(const std::vector<TOptionSpec> &specs, const std::vector<std::string> &args,
                      TCommandLine &line, std::string &error);

// A number with an optional binary unit suffix, K, M or G (either case,
// an optional "B" or "iB" after it): "500K" is 512000, "10M" 10485760.
// unitWithoutSuffix scales a bare number. False on anything else or when
// the result passes limit.
bool ParseSuffixedNumber(const std::string &text, uint64_t unitWithoutSuffix, uint64_t limit, uint64_t &value);

// "qlget 1.0.0" and the build's features, for --version.
std::string VersionText(const std::string &program);

// The one-line error and the pointer to --help, to standard error.
void ReportUsageError(std::ostream &err, const std::string &program, const std::string &error);
