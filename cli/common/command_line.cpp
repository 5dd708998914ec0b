#include "cli/common/command_line.h"

#include <getopt.h>

#include <cctype>
#include <charconv>

namespace {

// getopt_long's value for the option at index i of the table.
constexpr int kFirstOptionValue = 256;

std::vector<TOptionSpec> WithStandardOptions(const std::vector<TOptionSpec> &specs)
{
    std::vector<TOptionSpec> all = specs;
    all.push_back({"help", 'h', false});
    all.push_back({"version", 'V', false});
    return all;
}

// glibc reports an unknown and an ambiguous long option alike; the table
// tells them apart, so the message can name the candidates.
std::string UnknownLongOption(const std::vector<TOptionSpec> &specs, const std::string &arg)
{
    const std::string name = arg.substr(2, arg.find('=') - 2);
    std::string candidates;
    int matches = 0;
    for (const TOptionSpec &spec : specs) {
        if (std::string(spec.longName).compare(0, name.size(), name) == 0) {
            candidates += (matches++ == 0 ? "--" : ", --") + std::string(spec.longName);
        }
    }
    if (matches > 1 && !name.empty())
        return "ambiguous option --" + name + " (" + candidates + ")";
    return "unknown option " + arg.substr(0, arg.find('='));
}

// The option getopt answered with code (its table value or its letter).
const TOptionSpec *OptionOfCode(const std::vector<TOptionSpec> &all, int code)
{
    if (code >= kFirstOptionValue)
        return &all[static_cast<size_t>(code - kFirstOptionValue)];
    for (const TOptionSpec &spec : all)
        if (spec.shortName != 0 && spec.shortName == code)
            return &spec;
    return nullptr;
}

// The spelling of the option getopt just looked at, for a message.
std::string Spelling(const TOptionSpec &spec, const std::string &arg)
{
    if (arg.rfind("--", 0) == 0 || spec.shortName == 0)
        return "--" + std::string(spec.longName);
    return std::string("-") + spec.shortName;
}

} // namespace

bool ParseCommandLine(const std::vector<TOptionSpec> &specs, const std::vector<std::string> &args,
                      TCommandLine &line, std::string &error)
{
    const std::vector<TOptionSpec> all = WithStandardOptions(specs);
    // '-' hands operands over in place (code 1), so their order and where
    // they may stand never depend on POSIXLY_CORRECT; ':' makes a missing
    // value its own answer and keeps getopt quiet.
    std::string shortOptions = "-:";
    std::vector<option> longOptions;
    for (size_t i = 0; i < all.size(); ++i) {
        const int value = kFirstOptionValue + static_cast<int>(i);
        longOptions.push_back({all[i].longName, all[i].takesValue ? required_argument : no_argument, nullptr, value});
        if (all[i].shortName != 0)
            shortOptions += std::string(1, all[i].shortName) + (all[i].takesValue ? ":" : "");
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt may reorder its array; it gets copies, and a program name in front.
    std::vector<std::string> copies;
    copies.reserve(args.size() + 1);
    copies.push_back("program");
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &copy : copies)
        argv.push_back(copy.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());

    std::string firstError;
    auto fail = [&](const std::string &message) {
        if (firstError.empty())
            firstError = message;
    };
    opterr = 0;
    optind = 0; // 0, not 1: glibc starts afresh, forgetting a previous parse
    for (;;) {
        const int code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1)
            break;
        if (code == 1) {
            line.operands.push_back(optarg);
            continue;
        }
        // On a mistake optind has just passed the argument at fault.
        auto argAtFault = [&] { return std::string(argv[optind > 1 ? optind - 1 : 1]); };
        if (code == ':') {
            const TOptionSpec *missing = OptionOfCode(all, optopt);
            fail((missing != nullptr ? Spelling(*missing, argAtFault()) : argAtFault()) + " needs a value");
            continue;
        }
        // '?' with the option's table value: a value given to a flag
        // ("--force=1"); with a letter: an unknown short option; with 0: an
        // unknown or ambiguous long one.
        if (code == '?') {
            if (optopt >= kFirstOptionValue)
                fail("--" + std::string(OptionOfCode(all, optopt)->longName) + " takes no value");
            else if (optopt != 0)
                fail(std::string("unknown option -") + static_cast<char>(optopt));
            else
                fail(UnknownLongOption(all, argAtFault()));
            continue;
        }
        const TOptionSpec *spec = OptionOfCode(all, code);
        if (spec == nullptr)
            continue;
        const std::string name = spec->longName;
        if (name == "help")
            line.help = true;
        else if (name == "version")
            line.version = true;
        else
            line.options.push_back({name, spec->takesValue && optarg != nullptr ? optarg : ""});
    }
    // What follows "--".
    for (int i = optind; i < argc; ++i)
        line.operands.push_back(argv[i]);
    if (line.help || line.version)
        return true;
    error = firstError;
    return firstError.empty();
}

bool ParseSuffixedNumber(const std::string &text, uint64_t unitWithoutSuffix, uint64_t limit, uint64_t &value)
{
    uint64_t number = 0;
    const char *const end = text.data() + text.size();
    const auto [rest, problem] = std::from_chars(text.data(), end, number);
    if (problem != std::errc() || rest == text.data())
        return false;
    std::string suffix(rest, end);
    for (char &c : suffix)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    uint64_t unit = unitWithoutSuffix;
    if (!suffix.empty()) {
        const std::string tail = suffix.substr(1);
        if (tail != "" && tail != "B" && tail != "IB")
            return false;
        switch (suffix[0]) {
        case 'K':
            unit = 1ULL << 10;
            break;
        case 'M':
            unit = 1ULL << 20;
            break;
        case 'G':
            unit = 1ULL << 30;
            break;
        default:
            return false;
        }
    }
    if (number > limit / unit)
        return false;
    value = number * unit;
    return true;
}

std::string VersionText(const std::string &program)
{
    return program + " " QL_VERSION "\nfeatures: " QL_FEATURES "\nbuilt: " QL_BUILT_WITH "\n";
}

void ReportUsageError(std::ostream &err, const std::string &program, const std::string &error)
{
    err << program << ": " << error << "\nTry '" << program << " --help' for more information.\n";
}
