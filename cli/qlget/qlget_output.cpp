/*
 * Decides where one qlget run writes, and later moves the finished data into place. Claim runs
 * first. It makes the output and state paths absolute and takes a lock named after the output. It
 * then refuses any path that holds the wrong kind of thing: a regular file is needed, or a folder
 * for a torrent of several files. Last, it picks the target: the output itself, or its staging
 * name when an existing output is to be replaced or checked. ClearEarlierAttempt and Publish rely
 * on the paths and flags Claim sets, so Claim must succeed before either is called.
 */
#include "cli/qlget/qlget_output.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/storage/torrent.h"

namespace fs = std::filesystem;

namespace {

// A completed staged download is renamed over the output; the engine adds
// its own temporary suffix while the data is incomplete.
constexpr char kStagingSuffix[] = ".qlnew";
constexpr char kPartialSuffix[] = ".qltmp";

// Appends to the whole name and does not replace an extension: "a.iso" with ".qlnew" gives
// "a.iso.qlnew".
fs::path WithSuffix(const fs::path &path, const char *suffix)
{
    return path.string() + suffix;
}

// symlink_status looks at a link itself, so a dangling link counts as present. An error leaves a
// status that exists() rejects, so an unreadable path counts as absent.
bool Present(const fs::path &path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The default case covers kinds with no name here, such as not_found, none and unknown.
const char *KindOf(fs::file_type type)
{
    switch (type) {
    case fs::file_type::regular:
        return "a file";
    case fs::file_type::directory:
        return "a folder";
    case fs::file_type::symlink:
        return "a symbolic link";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::character:
        return "a character device";
    case fs::file_type::fifo:
        return "a named pipe";
    case fs::file_type::socket:
        return "a socket";
    default:
        return "not a file";
    }
}

// Renaming or removing would destroy what is there (a device node, a folder)
// or act on a link's target's name instead of the link: refused. The files
// of a torrent of several files go in a folder, where a file is refused.
std::optional<TQlgetOutcome> RefuseUnlessPlaceFor(const fs::path &path, bool folder)
{
    // An absent path passes. So does a folder when folder is set, or a regular file otherwise.
    // Because the status is the link's own, a link to a regular file is still refused.
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status) || (folder ? fs::is_directory(status) : fs::is_regular_file(status)))
        return std::nullopt;
    return TQlgetOutcome{QLGET_BAD_ARGUMENTS,
                         path.string() + " is " + KindOf(status.type()) +
                             (folder ? ", not a folder; the torrent's files go in a folder"
                                     : ", not a regular file; qlget only ever replaces regular files")};
}

std::optional<TQlgetOutcome> RefuseUnlessRegular(const fs::path &path)
{
    return RefuseUnlessPlaceFor(path, false);
}

// Any error, including an already absent path, is dropped, so clearing leftovers never stops at a
// missing file.
void RemoveQuietly(const fs::path &path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool TorrentHasSeveralFiles(const fs::path &path)
{
    TTorrent *torrent = new TTorrent("file://" + path.string(), nullptr);
    const bool several = torrent->LoadMetainfo() && !torrent->DescribesOneFile();
    torrent->Release();
    return several;
}

std::optional<TQlgetOutcome> NotRenamed(const fs::path &path)
{
    return TQlgetOutcome{QLGET_NOT_RENAMED,
                         "the download completed but " + path.string() + " did not get its final name"};
}

} // namespace

// Only the folder is canonicalised, since the output itself may not exist yet. On error the folder
// is used as given.
std::string OutputLockName(const fs::path &output)
{
    std::error_code error;
    fs::path folder = fs::weakly_canonical(output.parent_path(), error);
    if (error)
        folder = output.parent_path();
    const std::string key = (folder / output.filename()).string();
    // FNV-1a: stable across builds; a collision only refuses a run, with a
    // message naming the lock.
    uint64_t hash = 14695981039346656037ULL;
    // Every byte of the joined path is folded in; the 64-bit hash wraps by unsigned arithmetic.
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    // "qlget-" plus 16 hex digits plus ".lock" is 27 characters, well within the buffer.
    char name[48];
    std::snprintf(name, sizeof name, "qlget-%016llx.lock", static_cast<unsigned long long>(hash));
    return name;
}

std::optional<TQlgetOutcome> TQlgetOutput::Claim(const TQlgetOptions &options)
{
    std::error_code error;
    // Both paths are made absolute and normalised so that later comparisons such as target ==
    // output see one spelling.
    output = fs::absolute(options.output, error).lexically_normal();
    state = fs::absolute(options.statePath, error).lexically_normal();
    // A path ending in a separator keeps an empty filename after normalisation: e.g. "dl/" or
    // "dl/." both end as ".../dl/".
    if (output.filename().empty())
        return TQlgetOutcome{QLGET_BAD_ARGUMENTS, output.string() + " names a folder; -o takes a file's name"};

    // The lock is taken before any path is looked at, so a second run on the same output stops
    // here before it reads what this run writes.
    switch (lock.Acquire(OutputLockName(output))) {
    case platform::InstanceLock::Result::Acquired:
        break;
    case platform::InstanceLock::Result::HeldByAnother:
        return TQlgetOutcome{QLGET_OUTPUT_IN_USE, "another qlget is downloading to " + output.string() + " (lock " +
                                                      lock.Path() + "); nothing was changed"};
    case platform::InstanceLock::Result::Failed:
        return TQlgetOutcome{QLGET_FILE_OPEN_FAILED,
                             "cannot take the lock " + lock.Path() + " that keeps other runs off " + output.string()};
    }

    // A folder output arises only from a torrent that loads and names more than one file; without
    // a torrent the output is always one file.
    folder = !options.torrent.empty() && TorrentHasSeveralFiles(fs::absolute(options.torrent, error));
    const fs::path staged = WithSuffix(output, kStagingSuffix);
    // The output and its staging name must each be absent or of the kind the output needs.
    for (const fs::path &path : {output, staged}) {
        if (std::optional<TQlgetOutcome> refused = RefuseUnlessPlaceFor(path, folder))
            return refused;
    }
    // The engine's partial files, the state file and its "df" companion are always single files,
    // whatever kind the output is.
    for (const fs::path &path :
         {WithSuffix(output, kPartialSuffix), WithSuffix(staged, kPartialSuffix), state, WithSuffix(state, "df")}) {
        if (std::optional<TQlgetOutcome> refused = RefuseUnlessRegular(path))
            return refused;
    }
    // An absent output is downloaded straight into place, with no staging.
    target = output;
    if (!Present(output))
        return std::nullopt;
    // The torrent's hashes tell which of the existing bytes are good.
    if (!options.torrent.empty())
        existing = output;
    else if (!options.force)
        return TQlgetOutcome{QLGET_OUTPUT_EXISTS, output.string() + " already exists; --force downloads it again"};
    // From here the output exists and is left alone: the engine writes under the staging name, and
    // Publish renames that over the output.
    target = staged;
    // Partial staged data with its state is a replacement under way.
    startAfresh = !(Present(folder ? staged : WithSuffix(staged, kPartialSuffix)) && Present(state));
    return std::nullopt;
}

void TQlgetOutput::ClearEarlierAttempt() const
{
    // Only a replacement not yet under way clears anything. A direct download into the output, or
    // a resumed replacement, keeps its partial data and state.
    if (!startAfresh)
        return;
    // A staged folder is removed whole, since the names of its files are not known here.
    if (folder) {
        std::error_code ignored;
        fs::remove_all(target, ignored);
    }
    // The output's own partial name goes too, so a partial file from an earlier direct download
    // does not stay beside the replacement.
    for (const fs::path &path : {WithSuffix(output, kPartialSuffix), target, WithSuffix(target, kPartialSuffix), state,
                                 WithSuffix(state, "df")})
        RemoveQuietly(path);
}

std::optional<TQlgetOutcome> TQlgetOutput::Publish(bool outputVerified, const std::vector<std::string> &files) const
{
    // A folder whose existing files all verified was served in place and has nothing staged to
    // move.
    if (folder)
        return outputVerified && !existing.empty() ? std::nullopt : PublishFolder(files);
    // A verified file output counts as published only when nothing is staged. For example, out.bin
    // verified, with no out.bin.qlnew and no out.bin.qlnew.qltmp.
    if (outputVerified && !existing.empty() && !Present(target) && !Present(WithSuffix(target, kPartialSuffix)))
        return std::nullopt;
    // A missing target, or a partial file still beside it, means the engine never gave its data
    // the final name.
    if (!Present(target) || Present(WithSuffix(target, kPartialSuffix)))
        return NotRenamed(target);
    if (target == output)
        return std::nullopt;
    // The output may have changed kind while the download ran.
    if (std::optional<TQlgetOutcome> refused = RefuseUnlessRegular(output))
        return refused;
    // On failure, errno from rename is put into the message.
    if (std::rename(target.c_str(), output.c_str()) != 0)
        return TQlgetOutcome{QLGET_NOT_RENAMED, "the download completed as " + target.string() + " but cannot replace " +
                                                    output.string() + ": " + std::strerror(errno)};
    return std::nullopt;
}

// Each file of the staged folder replaces its namesake in the output, so
// whatever else the output folder holds stays.
std::optional<TQlgetOutcome> TQlgetOutput::PublishFolder(const std::vector<std::string> &files) const
{
    // Every listed file must be complete before any is moved, so an incomplete download leaves the
    // output folder unchanged.
    for (const std::string &file : files) {
        if (!Present(file) || Present(WithSuffix(file, kPartialSuffix)))
            return NotRenamed(file);
    }
    if (target == output)
        return std::nullopt;
    // Checked again because the output may have become something other than a folder while the
    // download ran.
    if (std::optional<TQlgetOutcome> refused = RefuseUnlessPlaceFor(output, true))
        return refused;
    for (const std::string &file : files) {
        // lexically_relative is empty when no relative path exists, and starts with ".." for a
        // file outside target. For example, target /d/out.qlnew and file /d/out.qlnew/sub/a.bin
        // give sub/a.bin, which moves to /d/out/sub/a.bin.
        const fs::path inside = fs::path(file).lexically_relative(target);
        if (inside.empty() || *inside.begin() == "..")
            return NotRenamed(file);
        const fs::path destination = output / inside;
        std::error_code error;
        // Subfolders of the destination are made as needed; an error here shows up as the rename
        // failing.
        fs::create_directories(destination.parent_path(), error);
        if (std::optional<TQlgetOutcome> refused = RefuseUnlessRegular(destination))
            return refused;
        // A failure midway leaves the earlier files moved and the rest still in the staged folder.
        if (std::rename(file.c_str(), destination.c_str()) != 0)
            return TQlgetOutcome{QLGET_NOT_RENAMED, "the download completed as " + file + " but cannot replace " +
                                                        destination.string() + ": " + std::strerror(errno)};
    }
    std::error_code ignored;
    // The staged folder goes with whatever it still holds; an error here leaves it behind without
    // failing the publish.
    fs::remove_all(target, ignored);
    return std::nullopt;
}
