#pragma once
// Reads one line of machine-readable output back as a JSON object, strictly:
// trailing text and repeated member names are refused.
#include <memory>
#include <optional>
#include <string>

#include <json/reader.h>
#include <json/value.h>

inline std::optional<Json::Value> ParseJsonLine(const char *begin, const char *end, std::string &error)
{
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    if (!reader->parse(begin, end, &value, &error))
        return std::nullopt;
    if (!value.isObject()) {
        error = "not an object";
        return std::nullopt;
    }
    return value;
}
