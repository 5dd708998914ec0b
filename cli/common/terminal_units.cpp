/*
 * Formats byte counts and durations for display, and parses speed-limit and whole-number option
 * values. On bad input the parsers fill an error message and return false.
 */
#include "cli/common/terminal_units.h"

#include <charconv>
#include <cstdio>

#include "cli/common/command_line.h"

std::string FormatBytes(uint64_t bytes)
{
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at TiB, so 2 PiB shows as "2048.0 TiB".
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Two decimals under 10, else one: 1536 gives "1.50 KiB", 12 MiB gives "12.0 MiB".
    std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : "%.1f %s", value, units[unit]);
    return text;
}

std::string FormatDuration(int64_t seconds)
{
    if (seconds < 0)
        return "--:--";
    char text[32];
    // Hours appear only from 3600 s: 3725 s becomes "1:02:05", 125 s becomes "2:05".
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

bool ParseSpeedLimit(const std::string &name, const std::string &text, int32_t &value, std::string &error)
{
    // A bare number is KB/s, as the engine counts; "500K" and "10M" are
    // bytes a second with a binary unit, as curl and aria2c read them.
    uint64_t bytes = 0;
    if (!ParseSuffixedNumber(text, 1024, uint64_t{kMaxSpeedLimitKBps} * 1024, bytes)) {
        error = name + " takes KB/s from 0 (no limit) to " + std::to_string(kMaxSpeedLimitKBps) + ", not '" + text +
                "' (a suffix reads 500K or 10M)";
        return false;
    }
    // Integer division drops any part of a KiB. The bound passed above keeps the quotient at or
    // under kMaxSpeedLimitKBps.
    value = static_cast<int32_t>(bytes / 1024);
    return true;
}

bool ParseWholeNumber(const std::string &name, const std::string &text, uint32_t most, int32_t &value,
                      std::string &error)
{
    uint32_t parsed = 0;
    // Parsing into uint32_t rejects a sign, leading spaces and values past its range. The end
    // check below rejects trailing text, so "12s" fails.
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || problem != std::errc() || end != text.data() + text.size() || parsed > most) {
        error = name + " needs a whole number from 0 to " + std::to_string(most);
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}
