/*
 * Parses a comma- or blank-separated list of host[:port] entries into TRendezvousEntry values and
 * joins them back into one comma-separated string. ParseRendezvousList cuts the text into pieces,
 * enforces the entry cap and passes each piece to ParseEntry. ParseEntry checks the host with
 * IsHostName and reads the optional port with from_chars. The first bad piece ends the parse with
 * an error quoting it; entries was cleared at the start, so it keeps only the entries before that
 * piece.
 */
#include "app/rendezvous_list.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr size_t kMaxHostBytes = 253;

bool IsHostName(std::string_view host)
{
    // An empty host fails here, so ":90" is rejected.
    if (host.empty() || host.size() > kMaxHostBytes || host.front() == '.' || host.front() == '-')
        return false;
    for (char c : host) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '.' && c != '-')
            return false;
    }
    return true;
}

bool ParseEntry(std::string_view text, TRendezvousEntry &entry, std::string &error)
{
    // Only the first colon splits, so in "a:1:2" the port text is "1:2"; from_chars stops at the
    // second colon and the end check rejects it.
    const size_t colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    if (!IsHostName(host)) {
        error = "\"" + std::string(text) + "\" is no host[:port] (a host is a DNS name or an IPv4 address)";
        return false;
    }
    entry.host = host;
    entry.port = kDefaultRendezvousPort;
    if (colon == std::string_view::npos)
        return true;
    const std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    const auto [end, problem] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The empty case catches "host:", the end check catches "82x", and the range check rejects 0
    // and 65536.
    if (port.empty() || problem != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
        error = "\"" + std::string(text) + "\": the port must be a number from 1 to 65535";
        return false;
    }
    entry.port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

bool ParseRendezvousList(std::string_view text, std::vector<TRendezvousEntry> &entries, std::string &error)
{
    entries.clear();
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(", \t", at);
        if (start == std::string_view::npos)
            break;
        // An entry that runs to the end of the text gets npos here, which the min turns into the
        // text's size.
        const size_t end = std::min(text.find_first_of(", \t", start), text.size());
        // The cap is checked before the next piece is parsed, so a ninth piece gives the count
        // error even if it is malformed.
        if (entries.size() == kMaxRendezvousServers) {
            error = "at most " + std::to_string(kMaxRendezvousServers) + " rendezvous servers";
            return false;
        }
        TRendezvousEntry entry;
        if (!ParseEntry(text.substr(start, end - start), entry, error))
            return false;
        entries.push_back(entry);
        at = end;
    }
    return true;
}

std::string RendezvousListText(const std::vector<TRendezvousEntry> &entries)
{
    std::string text;
    for (const TRendezvousEntry &entry : entries)
        text += (text.empty() ? "" : ",") + entry.Text();
    return text;
}
