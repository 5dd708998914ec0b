#include "engine/storage/torrent.h"

#include <memory>
#include <string_view>

#include "engine/base/hex_digits.h"
#include "engine/base/source_url.h"
#include "engine/storage/bencode.h"
#include "engine/storage/task_phase.h"
#include "engine/storage/torrent_owner.h"
#include "platform/read_file.h"

namespace {

// Only 'A' to 'Z' are folded; every other byte must match exactly, and strings of different sizes
// never match.
bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

bool StartsWithFileScheme(const std::string &source)
{
    return source.size() >= 7 && EqualsIgnoringCase(std::string_view(source).substr(0, 7), "file://");
}

// The value a key names, when that value is a separate element rather than
// an integer carried by the key itself.
const QElement *SeparateValue(const QElement &dict, std::string_view key)
{
    const QElement *found = dict.FindValue(key);
    return found && !found->CarriesInteger() ? found : nullptr;
}

// A tracker URL starts at its scheme, so junk in front of it is dropped;
// trailing '|' separators go, and what is left must be at least two bytes.
std::string NormaliseTrackerUrl(std::string_view bytes)
{
    size_t start = bytes.find_first_of("hHuU");
    if (start == std::string_view::npos)
        return std::string();
    std::string_view url = bytes.substr(start);
    while (!url.empty() && url.back() == '|')
        url.remove_suffix(1);
    return url.size() < 2 ? std::string() : std::string(url);
}

bool IsBlankOrControl(char c)
{
    // NUL is not counted, so trimming stops at it; with a signed char, bytes from 0x80 up are
    // negative and are kept as well.
    return c >= 0x01 && c <= 0x20;
}

std::string TrimBlanksAndControls(std::string text)
{
    size_t begin = 0;
    while (begin < text.size() && IsBlankOrControl(text[begin]))
        ++begin;
    size_t end = text.size();
    while (end > begin && IsBlankOrControl(text[end - 1]))
        --end;
    // When every byte is blank, begin reaches the size, end stops at begin, and the result is
    // empty.
    return text.substr(begin, end - begin);
}

int32_t CodePageOfEncoding(std::string_view name)
{
    // The names match in any case ("gbk" gives 936); an unknown name gives 0, meaning no code
    // page.
    if (EqualsIgnoringCase(name, "GBK"))
        return 936;
    if (EqualsIgnoringCase(name, "BIG5"))
        return 950;
    if (EqualsIgnoringCase(name, "KOR"))
        return 949;
    if (EqualsIgnoringCase(name, "Shift-JIS"))
        return 932;
    return 0;
}

// A web seed is fetched like a server given by hand, so it must be one the
// engine's source parser takes: no blanks or controls, one of the three
// schemes, and no password sent in clear over http.
bool IsUsableWebSeed(std::string_view url)
{
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    TSourceUrl split;
    std::string problem;
    if (!SplitSourceUrl(std::string(url), split, problem))
        return false;
    return !split.hasUser || split.scheme == "ftp";
}

} // namespace

TTorrent::TTorrent(std::string sourceText, TTorrentOwner *taskOwner)
    : source(std::move(sourceText)), owner(taskOwner)
{
}

void TTorrent::SetPhase(int32_t phase)
{
    if (owner)
        owner->SetMetainfoPhase(phase);
}

void TTorrent::ClearMetainfo()
{
    // The source, the held metainfo bytes and codePage are left alone, so a code page set before a
    // re-parse still applies.
    announce.clear();
    publisher.clear();
    publisherUrl.clear();
    comment.clear();
    creationDate = 0;
    infoHash = TInfoHash();
    infoHashPercent.clear();
    infoHashHex.clear();
    trackers.clear();
    webSeeds.clear();
    rawName.clear();
    singleFile = false;
}

bool TTorrent::LoadMetainfo()
{
    if (!metainfo.empty())
        return ParseMetainfo(metainfo.data(), static_cast<int64_t>(metainfo.size()));
    if (!StartsWithFileScheme(source))
        return false;

    std::string content;
    platform::ReadFileStatus status = platform::ReadWholeFile(source.substr(7), kMaxMetainfoBytes, content);
    // A local torrent that is unreadable, or is no bencoded dictionary, will
    // never become one: the task gives up rather than wait for metadata.
    bool looksBencoded = status == platform::ReadFileStatus::Ok && content.size() > 2 &&
                         (content[0] == 'd' || content[0] == 'D');
    Outcome outcome = looksBencoded ? ParseWithPhases(content.data(), static_cast<int64_t>(content.size()))
                                    : Outcome::NotDictionary;
    // Only NotDictionary reports a bad local torrent; NoFileTable (no info dictionary, or the
    // owner refusing it) just returns false.
    if (outcome == Outcome::NotDictionary && owner)
        owner->OnBadLocalTorrent();
    return outcome == Outcome::Parsed;
}

bool TTorrent::ParseMetainfo(const char *bytes, int64_t length)
{
    // Guards the read of bytes[0] in Interpret.
    if (!bytes || length <= 0)
        return false;
    return ParseWithPhases(bytes, length) == Outcome::Parsed;
}

TTorrent::Outcome TTorrent::ParseWithPhases(const char *bytes, int64_t length)
{
    SetPhase(TASK_PHASE_METAINFO);
    Outcome outcome = Interpret(bytes, length);
    // Set whatever the outcome, so a failed parse does not leave the task in the metainfo phase.
    SetPhase(TASK_PHASE_DOWNLOADING);
    return outcome;
}

TTorrent::Outcome TTorrent::Interpret(const char *bytes, int64_t length)
{
    ClearMetainfo();
    if (bytes[0] != 'd' && bytes[0] != 'D')
        return Outcome::NotDictionary;
    std::unique_ptr<QElement> root = CreateElement(bytes, length);
    if (!root || root->Type() != ELEMENT_DICTIONARY)
        return Outcome::NotDictionary;

    // A code page set earlier, by SetCodePage or a previous parse, wins over the metainfo's own;
    // it is applied to the root before any Text() call decodes a text.
    if (codePage == 0)
        ReadCodePage(*root);
    if (codePage != 0)
        root->SetCodePage(codePage);

    ReadTrackers(*root);
    ReadWebSeeds(*root);
    const QElement *publisherValue = SeparateValue(*root, "publisher");
    const QElement *publisherUrlValue = SeparateValue(*root, "publisher-url");
    if (const QElement *value = SeparateValue(*root, "comment"))
        comment = value->Text();
    // FindValue, not SeparateValue, so an integer carried by the key itself counts.
    if (const QElement *date = root->FindValue("creation date"))
        creationDate = date->Integer();

    const QElement *info = SeparateValue(*root, "info");
    if (!info || info->Type() != ELEMENT_DICTIONARY) {
        ClearMetainfo();
        return Outcome::NoFileTable;
    }
    // The hash covers the info dictionary exactly as it stands in the
    // metainfo, so keys out of order or odd spellings hash as received.
    if (!TInfoHash::Compute(info->Source(), static_cast<size_t>(info->EncodedLength()), infoHash)) {
        ClearMetainfo();
        return Outcome::NoFileTable;
    }
    infoHashPercent = infoHash.Percent();
    infoHashHex = infoHash.Hex();
    if (!publisherValue)
        publisherValue = SeparateValue(*info, "publisher");
    if (!publisherUrlValue)
        publisherUrlValue = SeparateValue(*info, "publisher-url");
    if (publisherValue)
        publisher = publisherValue->Text();
    if (publisherUrlValue)
        publisherUrl = publisherUrlValue->Text();
    ReadFileName(*info);

    // Without an owner no file table is built and the parse still counts as Parsed.
    if (owner && !owner->BuildFileTable(*info)) {
        ClearMetainfo();
        return Outcome::NoFileTable;
    }
    // Kept without any bytes that trailed the dictionary.
    const size_t used = static_cast<size_t>(root->EncodedLength());
    // When the held metainfo is re-parsed, bytes point into it, so it is trimmed in place instead
    // of assigned from itself: 1000 held bytes whose root uses 980 become 980.
    if (bytes == metainfo.data())
        metainfo.resize(used);
    else
        metainfo.assign(bytes, used);
    return Outcome::Parsed;
}

void TTorrent::ReadCodePage(const QElement &root)
{
    const QElement *page = root.FindValue("codepage");
    // Windows code pages are 16-bit numbers; anything else names none.
    if (page && page->CarriesInteger() && page->Integer() > 0 && page->Integer() <= 65535) {
        codePage = static_cast<int32_t>(page->Integer());
        return;
    }
    if (const QElement *encoding = SeparateValue(root, "encoding"))
        codePage = CodePageOfEncoding(encoding->Bytes());
}

void TTorrent::ReadTrackers(const QElement &root)
{
    if (const QElement *value = SeparateValue(root, "announce"))
        announce = TrimBlanksAndControls(NormaliseTrackerUrl(value->Bytes()));
    // Pushed even when empty, so trackers[0] is always the announce slot.
    trackers.push_back(announce);

    const QElement *list = SeparateValue(root, "announce-list");
    // A dictionary is walked by its items just as a list is.
    if (list && (list->Type() == ELEMENT_LIST || list->Type() == ELEMENT_DICTIONARY))
        WalkTrackerList(*list);
}

void TTorrent::WalkTrackerList(const QElement &level)
{
    // Nesting is bounded by the parser's depth limit.
    for (int64_t i = 0; i < level.Count(); ++i) {
        const QElement *child = level.ItemAt(i);
        // Lists inside lists are walked recursively, so tiers of trackers flatten into one ordered
        // list.
        if (child->Type() != ELEMENT_STRING) {
            WalkTrackerList(*child);
            continue;
        }
        std::string_view bytes = child->Bytes();
        if (bytes == "Tracker")
            continue;
        // A "Name" entry ends only the current level; the levels around it carry on walking.
        if (bytes == "Name")
            break; // ends this level only
        if (!bytes.empty())
            trackers.push_back(NormaliseTrackerUrl(bytes));
    }
}

void TTorrent::ReadWebSeeds(const QElement &root)
{
    const QElement *list = SeparateValue(root, "url-list");
    if (!list)
        return;
    // A url-list that is a single string counts as one seed.
    if (list->Type() == ELEMENT_STRING) {
        AddWebSeed(list->Bytes());
        return;
    }
    if (list->Type() != ELEMENT_LIST)
        return;
    // The loop stops as soon as kMaxWebSeeds seeds are held, so the rest of a long list is not
    // scanned.
    for (int64_t i = 0; i < list->Count() && webSeeds.size() < kMaxWebSeeds; ++i) {
        const QElement *entry = list->ItemAt(i);
        if (entry->Type() == ELEMENT_STRING)
            AddWebSeed(entry->Bytes());
    }
}

void TTorrent::AddWebSeed(std::string_view url)
{
    // The cheap bounds come before the URL parse; an empty URL never gets in, which
    // SingleFileWebSeedUrls relies on when it calls back().
    if (url.empty() || url.size() > kMaxWebSeedBytes || webSeeds.size() >= kMaxWebSeeds || !IsUsableWebSeed(url))
        return;
    // Repeats are matched byte for byte, so URLs that differ only in case are both kept.
    for (const std::string &known : webSeeds) {
        if (known == url)
            return;
    }
    webSeeds.emplace_back(url);
}

void TTorrent::ReadFileName(const QElement &info)
{
    if (const QElement *name = SeparateValue(info, "name"); name && name->Type() == ELEMENT_STRING)
        rawName = std::string(name->Bytes());
    // A torrent without a "files" key counts as single-file whether or not it has a name.
    singleFile = info.FindValue("files") == nullptr;
}

std::vector<std::string> TTorrent::SingleFileWebSeedUrls() const
{
    std::vector<std::string> urls;
    if (!singleFile)
        return urls;
    // Escaped whole, so a name holding '/', '?' or '#' stays one path element.
    const std::string escapedName =
        PercentEscapeBinary(reinterpret_cast<const uint8_t *>(rawName.data()), rawName.size());
    for (const std::string &seed : webSeeds) {
        // A seed not ending in '/' is taken as the file's URL itself; a folder seed is skipped
        // when the name is empty.
        if (seed.back() != '/')
            urls.push_back(seed);
        else if (!rawName.empty())
            urls.push_back(seed + escapedName);
    }
    return urls;
}
