/*
 * Turns a parsed package description into the values StampProgramImage writes. It checks the
 * package URLs first. Then, for each of the kPackageFileCount files, it checks the name, URL and
 * MD5, takes size and MD5 from the file itself when a path is given, and gathers a torrent as a
 * resource, making one with mktorrent in a private temporary folder when none is named.
 * CFileResolver holds the state shared across files, and BuildStampValues then refuses names or
 * MD5s repeated between files and finally adds the report configuration as a base64 resource.
 * Every failure returns false, with error naming the section and key at fault.
 */
#include "tools/qlpack/stamp_values.h"

#include "app/base64.h"
#include "app/digest_text.h"
#include "app/file_md5.h"
#include "app/path_text.h"
#include "app/resource_extractor.h"
#include "engine/base/source_url.h"
#include "platform/private_temp_folder.h"
#include "platform/read_file.h"
#include "tools/qlpack/package_torrent.h"

#include <set>

namespace {

// File i gets torrent id kFirstTorrentId + i, so file2 gets 303. Show looks each torrent up by
// this id.
constexpr int32_t kFirstTorrentId = 301;
constexpr size_t kMaxFileNameBytes = 255;
constexpr size_t kMaxReportConfigSource = 64 * 1024;

// rfind starting at position 0 can only match at the start, so this is a prefix test that does not
// scan the rest of the text.
bool StartsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Refuses the space, every control character below it and DEL. Bytes from 0x80 up pass.
bool Printable(const std::string &text)
{
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7f)
            return false;
    }
    return true;
}

// A URL of one of the schemes, without blanks or control characters, that
// fits a slot.
std::string CheckUrl(const std::string &url, std::initializer_list<const char *> schemes)
{
    bool known = false;
    std::string names;
    for (const char *scheme : schemes) {
        known = known || StartsWith(url, scheme);
        names += (names.empty() ? "" : " or ") + std::string(scheme);
    }
    if (!known)
        return "must start with " + names + ", got \"" + url + "\"";
    if (!Printable(url))
        return "contains blanks or control characters";
    // The raw URL length is compared with kManifestTextLimit. The message relates that limit to
    // the slot after base64 encoding with its NUL.
    if (url.size() > kManifestTextLimit)
        return "is " + std::to_string(url.size()) + " bytes; a slot holds at most " +
               std::to_string(kManifestTextLimit) + " (after base64 with its NUL)";
    return std::string();
}

// Unlike Printable, this allows spaces and bytes from 0x80 up; it refuses only control characters
// below space and DEL.
std::string CheckName(const std::string &name)
{
    if (!IsPlainFileName(name))
        return "must be a plain file name (no '/', not \".\" or \"..\"), got \"" + name + "\"";
    for (unsigned char c : name) {
        if (c < ' ' || c == 0x7f)
            return "contains control characters";
    }
    // The length counts bytes, so a multibyte name reaches 255 in fewer characters.
    if (name.size() > kMaxFileNameBytes)
        return "is longer than 255 bytes";
    return std::string();
}

// Fails both for a file over kMaxResourceBytes and for one that cannot be read. The TooLarge
// message states that limit as 64 MiB.
bool ReadResource(const std::string &path, std::string &bytes, std::string &error)
{
    switch (platform::ReadWholeFile(path, kMaxResourceBytes, bytes)) {
    case platform::ReadFileStatus::Ok:
        return true;
    case platform::ReadFileStatus::TooLarge:
        error = path + ": larger than the 64 MiB a resource may hold";
        return false;
    case platform::ReadFileStatus::Unreadable:
        break;
    }
    error = path + ": cannot be read";
    return false;
}

// Resolves one described file at a time into values. It keeps references, so the description, the
// mktorrent text, the file system, the log and values must all outlive it. Resolve fills name, url
// and torrentId before Measure and Torrent run, and Torrent checks against the size Measure
// stored.
class CFileResolver {
public:
    CFileResolver(const TPackageDescription &description, const std::string &mktorrent, IAppFileSystem &files,
                  std::ostream &log, TStampValues &values)
        : description(description), mktorrent(mktorrent), files(files), log(log), values(values)
    {
    }

    bool Resolve(int index, std::string &error);

private:
    bool Measure(int index, const TDescribedFile &file, std::string &error);
    bool Torrent(int index, const TDescribedFile &file, std::string &error);

    const TPackageDescription &description;
    const std::string &mktorrent;
    IAppFileSystem &files;
    std::ostream &log;
    TStampValues &values;
    // Created by the first torrent that has to be made and shared by every later one. Each torrent
    // is written as INDEX.torrent, so the files do not collide.
    platform::PrivateTempFolder temp;
};

bool CFileResolver::Resolve(int index, std::string &error)
{
    const TDescribedFile &file = description.files[index];
    const std::string where = "[file" + std::to_string(index) + "] ";
    std::string problem = CheckName(file.name);
    if (!problem.empty()) {
        error = where + "name " + problem;
        return false;
    }
    // The checks run in a fixed order and the first problem is reported: name, then scheme,
    // characters and length, then the program's own URL split, then the MD5 format.
    problem = CheckUrl(file.url, {"http://", "https://", "ftp://"});
    TSourceUrl split;
    // The program splits it the same way; a URL it cannot fetch must not
    // be stamped into it.
    if (problem.empty() && !SplitSourceUrl(file.url, split, problem))
        problem = problem + " in \"" + file.url + "\"";
    if (!problem.empty()) {
        error = where + "url " + problem;
        return false;
    }
    // An empty md5 skips the format check. When a path is given, Measure computes the MD5 instead.
    if (!file.md5.empty() && !IsMd5Text(file.md5, true)) {
        error = where + "md5 must be 32 lower-case hex digits, got \"" + file.md5 + "\"";
        return false;
    }
    values.name[index] = file.name;
    values.url[index] = file.url;
    values.torrentId[index] = kFirstTorrentId + index;
    // Measure and Torrent return bare messages, and the [fileN] section is put in front of them
    // here, e.g. "[file1] the file is empty".
    if (!Measure(index, file, error) || !Torrent(index, file, error)) {
        error = where + error;
        return false;
    }
    return true;
}

bool CFileResolver::Measure(int index, const TDescribedFile &file, std::string &error)
{
    if (file.path.empty()) {
        // Without a path, the size is dereferenced from the description unchecked, so this code
        // depends on a size being present in that case.
        values.size[index] = *file.size;
        values.md5[index] = file.md5;
    } else {
        TFileFacts facts;
        if (!files.QueryFile(file.path, facts)) {
            error = "path " + file.path + " is not a readable file";
            return false;
        }
        log << "qlpack: computing the MD5 of " << file.path << "\n";
        // The progress callback ignores its argument and the cancel callback always returns false.
        // The digest therefore runs to the end unless a read fails.
        const TFileDigest digest = FileMd5(files, file.path, [](uint32_t) {}, [] { return false; });
        if (digest.outcome != Md5Outcome::Done) {
            error = "path " + file.path + " cannot be read";
            return false;
        }
        // A size or md5 given alongside a path is a check, not an override. Any mismatch fails,
        // and the file's own figures are what get stored.
        if (file.size && *file.size != facts.size) {
            error = "size " + std::to_string(*file.size) + " differs from the file's " + std::to_string(facts.size);
            return false;
        }
        if (!file.md5.empty() && file.md5 != digest.hex) {
            error = "md5 " + file.md5 + " differs from the file's " + digest.hex;
            return false;
        }
        values.size[index] = facts.size;
        values.md5[index] = digest.hex;
    }
    // This applies to both branches: a described size of 0 or an empty file is refused.
    if (values.size[index] == 0) {
        error = "the file is empty";
        return false;
    }
    return true;
}

bool CFileResolver::Torrent(int index, const TDescribedFile &file, std::string &error)
{
    std::string torrentPath = file.torrentPath;
    // No torrent is needed when noTorrent is set. None is made either when neither a torrent path
    // nor a file path is given, since mktorrent needs the file.
    if (file.noTorrent || (torrentPath.empty() && file.path.empty()))
        return true;
    if (torrentPath.empty()) {
        if (description.announce.empty()) {
            error = "a torrent is to be made, but [package] has no announce URL (or give torrent = none)";
            return false;
        }
        if (temp.Path().empty() && !temp.Create("qlpack-")) {
            error = "cannot make a temporary folder for the torrents";
            return false;
        }
        // For example, file 1 gets TEMP/1.torrent, where TEMP is the folder made above.
        torrentPath = temp.Path() + "/" + std::to_string(index) + ".torrent";
        log << "qlpack: making the torrent of " << file.path << "\n";
        error = MakePackageTorrent(mktorrent, file.path, file.name, description.announce,
                                   description.pieceLengthExponent, torrentPath);
        if (!error.empty())
            return false;
    }
    TResourcePayload resource;
    resource.type = kTorrentResourceType;
    resource.id = values.torrentId[index];
    if (!ReadResource(torrentPath, resource.bytes, error))
        return false;
    // Every torrent, whether given or made here, is checked against the size Measure stored before
    // it is kept as a resource under the file's torrent id.
    const std::string problem = CheckPackageTorrent(resource.bytes, values.size[index]);
    if (!problem.empty()) {
        error = "torrent " + torrentPath + ": " + problem;
        return false;
    }
    values.resources.push_back(std::move(resource));
    return true;
}

// Optional: with no report_config path, no resource is added. Otherwise the source is read up to
// kMaxReportConfigSource, must hold no NUL byte, and is stored base64-encoded.
bool ReportConfig(const TPackageDescription &description, TStampValues &values, std::string &error)
{
    if (description.reportConfigPath.empty())
        return true;
    std::string text;
    switch (platform::ReadWholeFile(description.reportConfigPath, kMaxReportConfigSource, text)) {
    case platform::ReadFileStatus::Ok:
        break;
    case platform::ReadFileStatus::TooLarge:
    case platform::ReadFileStatus::Unreadable:
        error = "[package] report_config " + description.reportConfigPath + " cannot be read";
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        error = "[package] report_config holds a NUL byte; it must be an ini text";
        return false;
    }
    const std::string encoded = Base64Encode(text);
    // The encoded text is decoded and compared with the original, which refuses empty text. The
    // message puts any other mismatch down to the text exceeding kBase64DecodedLimit.
    if (text.empty() || Base64Decode(encoded) != text) {
        error = "[package] report_config is " + std::to_string(text.size()) +
                " bytes; it must be 1 to " + std::to_string(kBase64DecodedLimit) + " bytes to decode whole";
        return false;
    }
    TResourcePayload resource;
    resource.type = kReportConfigResourceType;
    resource.id = kReportConfigResourceId;
    resource.bytes = encoded;
    values.resources.push_back(std::move(resource));
    return true;
}

} // namespace

bool BuildStampValues(const TPackageDescription &description, const std::string &mktorrent, IAppFileSystem &files,
                      std::ostream &log, TStampValues &values, std::string &error)
{
    // values is reset so that a reused object starts empty. On failure it is returned partly
    // filled.
    values = TStampValues();
    // An empty resource list URL or an empty announce URL skips its check. The resource list
    // accepts only http and https; the announce also accepts udp.
    if (!description.resourceListUrl.empty()) {
        const std::string problem = CheckUrl(description.resourceListUrl, {"https://", "http://"});
        if (!problem.empty()) {
            error = "[package] resource_list_url " + problem;
            return false;
        }
    }
    if (!description.announce.empty()) {
        const std::string problem = CheckUrl(description.announce, {"http://", "https://", "udp://"});
        if (!problem.empty()) {
            error = "[package] announce " + problem;
            return false;
        }
    }
    values.resourceListUrl = description.resourceListUrl;
    values.rendezvous = RendezvousListText(description.rendezvous);
    values.gameVersion = description.gameVersion;
    values.lanDiscovery = description.lanDiscovery;
    values.portMapping = description.portMapping;

    // The resolver writes into values as each file resolves. Its temporary folder lives exactly as
    // long as resolver.
    CFileResolver resolver(description, mktorrent, files, log, values);
    std::set<std::string> names;
    std::set<std::string> digests;
    for (int i = 0; i < kPackageFileCount; ++i) {
        if (!resolver.Resolve(i, error))
            return false;
        // Names and MD5s are compared only after each file resolves, so a duplicate is reported at
        // the later file. For example, if file0 and file2 share a name, the error is at [file2].
        if (!names.insert(values.name[i]).second) {
            error = "[file" + std::to_string(i) + "] name \"" + values.name[i] + "\" is used by another file";
            return false;
        }
        if (!digests.insert(values.md5[i]).second) {
            error = "[file" + std::to_string(i) + "] has the same MD5 as another file; the files must differ";
            return false;
        }
    }
    // The report configuration is resolved last and follows all the torrents in values.resources.
    return ReportConfig(description, values, error);
}
