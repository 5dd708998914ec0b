/*
 * Reads a publisher's ini package description into a TPackageDescription and refuses anything it
 * does not recognise. The file is read whole under a 1 MiB cap and parsed by IniDocument. One pass
 * over the parsed lines checks sections and keys, then collects values by lower-cased section and
 * key, refusing unknown names, duplicates, keys before any section and malformed lines. A second
 * stage turns the collected strings into typed fields, requires every file section, and resolves
 * relative paths against the description's folder. out is reset at the start, so a failure can
 * leave it partly filled, with error naming the file, line or section.
 */
#include "tools/qlpack/package_description.h"

#include "app/package_manifest.h"
#include "platform/ini_parser.h"
#include "platform/read_file.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>

namespace {

// Passed to ReadWholeFile as the byte cap; the TooLarge message states the same limit.
constexpr size_t kMaxDescriptionBytes = 1024 * 1024;

// Only ASCII A–Z are folded, so non-ASCII bytes, such as UTF-8 text, pass through unchanged.
std::string Lower(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Only '/' counts as a separator. For example, "/a/b.ini" gives "/a", "/b.ini" gives "/", and
// "b.ini" gives ".".
std::string FolderOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// An empty path stays empty, so a key that was not given still reads as not given. With base "."
// the path "files/x.exe" becomes "./files/x.exe".
std::string Resolve(const std::string &base, const std::string &path)
{
    if (path.empty() || path[0] == '/')
        return path;
    return base + "/" + path;
}

// Accepts only plain decimal digits, with no sign or spaces. Twenty characters is the digit count
// of UINT64_MAX, and the check before each step refuses overflow. For example,
// "18446744073709551615" passes and "18446744073709551616" fails.
bool ParseUnsigned(const std::string &text, uint64_t &value)
{
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// Matching ignores case. Any other text returns false and leaves value untouched.
bool ParseSwitch(const std::string &text, bool &value)
{
    const std::string lower = Lower(text);
    if (lower == "on" || lower == "yes" || lower == "true" || lower == "1") {
        value = true;
        return true;
    }
    if (lower == "off" || lower == "no" || lower == "false" || lower == "0") {
        value = false;
        return true;
    }
    return false;
}

using Section = std::map<std::string, std::string>;

const std::set<std::string> kPackageKeys = {"resource_list_url", "rendezvous",    "game_version", "report_config",
                                            "announce",          "piece_length",  "lan_discovery", "port_mapping"};
const std::set<std::string> kFileKeys = {"name", "url", "path", "size", "md5", "torrent"};

} // namespace

bool ReadPackageDescription(const std::string &path, TPackageDescription &out, std::string &error)
{
    out = TPackageDescription();
    std::string text;
    switch (platform::ReadWholeFile(path, kMaxDescriptionBytes, text)) {
    case platform::ReadFileStatus::Ok:
        break;
    case platform::ReadFileStatus::TooLarge:
        error = path + ": a description is at most 1 MiB";
        return false;
    case platform::ReadFileStatus::Unreadable:
        error = path + ": cannot be read";
        return false;
    }

    // Section name (lower case) -> key (lower case) -> value.
    std::map<std::string, Section> sections;
    const platform::IniDocument document = platform::IniDocument::Parse(text);
    size_t lineNumber = 0;
    for (const platform::IniDocument::Line &line : document.Lines()) {
        ++lineNumber;
        const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
        if (line.kind == platform::IniDocument::Kind::Section) {
            const std::string name = Lower(line.name);
            // Accepts "package", or "file" followed by a single digit below kPackageFileCount.
            // With six files, "file5" passes while "file6" and "file10" are refused.
            if (name != "package" && !(name.size() == 5 && name.compare(0, 4, "file") == 0 && name[4] >= '0' &&
                                       name[4] < '0' + kPackageFileCount)) {
                error = where + "unknown section [" + line.name + "] (expected [package] or [file0] to [file5])";
                return false;
            }
            // operator[] creates the section even when it has no keys, so an empty [fileN] still
            // counts as present. A repeated header reuses the same map, so the duplicate-key check
            // spans both copies.
            sections[name];
            continue;
        }
        if (line.kind == platform::IniDocument::Kind::Other) {
            error = where + "not a section, a key = value line or a comment";
            return false;
        }
        // Line kinds other than Section, Other and Entry are skipped.
        if (line.kind != platform::IniDocument::Kind::Entry)
            continue;
        if (!line.inSection) {
            error = where + "a key before the first section";
            return false;
        }
        // line.section indexes the header's own line in Lines(), and its name is lower-cased to
        // match the map key.
        const std::string section = Lower(document.Lines()[line.section].name);
        const std::string key = Lower(line.name);
        // Every section other than [package] must be a file section, since headers were checked
        // when first seen.
        const std::set<std::string> &known = section == "package" ? kPackageKeys : kFileKeys;
        if (known.count(key) == 0) {
            error = where + "unknown key \"" + line.name + "\" in [" + section + "]";
            return false;
        }
        // Keys are compared lower-cased, so "URL" and "url" in one section count as the same key
        // given twice.
        if (sections[section].count(key) != 0) {
            error = where + "\"" + line.name + "\" given twice in [" + section + "]";
            return false;
        }
        sections[section][key] = line.value;
    }

    const std::string base = FolderOf(path);
    // operator[] yields empty strings for absent keys, so every check below treats an empty value
    // as not given.
    Section &package = sections["package"];
    out.resourceListUrl = package["resource_list_url"];
    if (!ParseRendezvousList(package["rendezvous"], out.rendezvous, error)) {
        error = "[package] rendezvous: " + error;
        return false;
    }
    out.gameVersion = package["game_version"];
    if (!out.gameVersion.empty() && !IsGameVersionText(out.gameVersion)) {
        error = "[package] game_version: one line of at most " + std::to_string(kMaxGameVersionBytes) +
                " bytes, got \"" + out.gameVersion + "\"";
        return false;
    }
    out.reportConfigPath = Resolve(base, package["report_config"]);
    out.announce = package["announce"];
    // The exponent range gives pieces from 2^15 = 32768 to 2^24 = 16777216 bytes. When the key is
    // absent, the struct default of 18 stays.
    if (!package["piece_length"].empty()) {
        uint64_t exponent = 0;
        if (!ParseUnsigned(package["piece_length"], exponent) || exponent < 15 || exponent > 24) {
            error = "[package] piece_length: a power of two from 15 to 24, got \"" + package["piece_length"] + "\"";
            return false;
        }
        out.pieceLengthExponent = static_cast<int>(exponent);
    }
    // When a switch is absent, value stays false and is still written, which matches the struct
    // defaults.
    for (const char *key : {"lan_discovery", "port_mapping"}) {
        bool value = false;
        if (!package[key].empty() && !ParseSwitch(package[key], value)) {
            error = std::string("[package] ") + key + ": on or off, got \"" + package[key] + "\"";
            return false;
        }
        (std::string(key) == "lan_discovery" ? out.lanDiscovery : out.portMapping) = value;
    }

    for (int i = 0; i < kPackageFileCount; ++i) {
        const std::string name = "file" + std::to_string(i);
        if (sections.count(name) == 0) {
            error = "[" + name + "] is missing: a package has six files, [file0] (the installer) to [file5]";
            return false;
        }
        Section &section = sections[name];
        TDescribedFile &file = out.files[i];
        file.name = section["name"];
        file.url = section["url"];
        file.path = Resolve(base, section["path"]);
        file.md5 = section["md5"];
        if (!section["size"].empty()) {
            uint64_t size = 0;
            if (!ParseUnsigned(section["size"], size)) {
                error = "[" + name + "] size: a byte count, got \"" + section["size"] + "\"";
                return false;
            }
            // The engine keeps file sizes and offsets signed.
            if (size > static_cast<uint64_t>(INT64_MAX)) {
                error = "[" + name + "] size: at most " + std::to_string(INT64_MAX) + " bytes, got " + section["size"];
                return false;
            }
            file.size = size;
        }
        // "none" is matched in any case. Otherwise the resolved path is stored, which is empty
        // when the key is absent.
        if (Lower(section["torrent"]) == "none")
            file.noTorrent = true;
        else
            file.torrentPath = Resolve(base, section["torrent"]);
        for (const char *required : {"name", "url"}) {
            if (section[required].empty()) {
                error = "[" + name + "] " + required + " is missing";
                return false;
            }
        }
        // !file.size is true only when no size was given, so an explicit "size = 0" counts as
        // present. A path alone is enough.
        if (file.path.empty() && (!file.size || file.md5.empty())) {
            error = "[" + name + "] needs either path (the file itself) or both size and md5";
            return false;
        }
    }
    return true;
}
