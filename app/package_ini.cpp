/*
 * Keeps the package's task record in one ini file, guarded by a single lock. ReadRecord reads the
 * record back as a TPackageIniRecord, blanking the hash, save folder, installer name and resume
 * paths when they fail their checks. The Write methods store start, save-folder, completion, size,
 * download-time and close-choice keys through WriteValues. Every read or write gives an empty
 * answer or does nothing while the path is empty, so SetPath must come first. Downloaded-byte
 * counts are throttled: NoteDownloadedBytes writes at most once per tuning gap, and
 * FlushDownloadedBytes writes whatever is still waiting.
 */
#include "app/package_ini.h"

#include "app/app_tuning.h"
#include "app/digest_text.h"
#include "app/package_paths.h"
#include "app/path_text.h"
#include "engine/core/engine_interface.h"
#include "platform/ini.h"

#include <cinttypes>
#include <cstdio>

namespace {

// A byte count is split into two ini integers: High is bytes / 2147483648 and Low is the
// remainder, so Low always stays below 2147483648. For example, 5000000000 bytes gives High 2 and
// Low 705032704.
constexpr uint64_t kSizeSplit = 2147483648ULL;
// The engine appends this to a target path while the file is incomplete.
constexpr size_t kPartialSuffixBytes = 6;
// This is the longest installer name ReadRecord keeps; a longer one is blanked.
constexpr size_t kMaxFileNameBytes = 255;

// Gives the decimal text of a 64-bit value; 32 bytes hold its at most 20 digits and the
// terminator.
std::string Unsigned(uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

// Fills the single %d in format with index, as the per-file key names need; snprintf cuts any
// result longer than 95 bytes.
std::string Indexed(const char *format, int index)
{
    char text[96];
    std::snprintf(text, sizeof text, format, index);
    return text;
}

// True only when the path plus the engine's partial-file suffix stays strictly below
// kEnginePathChars, so the engine can still name the file while it is incomplete.
bool FitsEnginePath(const std::string &path)
{
    return path.size() + kPartialSuffixBytes < static_cast<size_t>(kEnginePathChars);
}

} // namespace

// A save folder is usable only when it is absolute and each manifest file name joined to it passes
// FitsEnginePath.
bool IsUsableSaveFolder(const std::string &folder, const PackageManifest &manifest)
{
    if (!IsAbsolutePath(folder))
        return false;
    for (const std::string &name : manifest.name) {
        if (!FitsEnginePath(JoinPath(folder, name)))
            return false;
    }
    return true;
}

CPackageIni::CPackageIni(IAppFileSystem &files, IAppClock &clock) : files(files), clock(clock) {}

// A new path resets the size throttle, so the first count after it is written at once instead of
// waiting out a gap measured against the old file.
void CPackageIni::SetPath(const std::string &newPath)
{
    QAutoLock hold(lock);
    path = newPath;
    sizeWritten = false;
    sizeWaiting = false;
}

std::string CPackageIni::Path()
{
    QAutoLock hold(lock);
    return path;
}

bool CPackageIni::Exists()
{
    QAutoLock hold(lock);
    return !path.empty() && files.Exists(path);
}

// Clearing sizeWaiting keeps a later FlushDownloadedBytes from writing the pending count and so
// recreating the removed file; both flags are cleared even when no path is set.
bool CPackageIni::Remove()
{
    QAutoLock hold(lock);
    sizeWritten = false;
    sizeWaiting = false;
    return !path.empty() && files.RemoveFile(path);
}

// With no path or no file, the record comes back with exists false and every other field at its
// default; otherwise a missing key reads as empty text or 0.
TPackageIniRecord CPackageIni::ReadRecord(const PackageManifest &manifest)
{
    QAutoLock hold(lock);
    TPackageIniRecord record;
    record.exists = !path.empty() && files.Exists(path);
    if (!record.exists)
        return record;
    auto read = [&](const std::string &key) { return platform::IniReadString(path, kPackageTaskSection, key, ""); };

    // Only whether the creation time is present is kept, not its text.
    record.createTimeEmpty = read("QuarrowlightTaskCreateTime").empty();
    record.lastSizeHigh = platform::IniReadInt(path, kPackageTaskSection, "QuarrowlightTaskLastSizeHigh", 0);
    record.lastSizeLow = platform::IniReadInt(path, kPackageTaskSection, "QuarrowlightTaskLastSizeLow", 0);
    record.hash = read("QuarrowlightTaskHash");
    if (!IsMd5Text(record.hash, false))
        record.hash.clear();
    record.saveFolder = read("QuarrowlightTaskSavePath");
    // The folder is checked against the current manifest's names, so a stored folder where a
    // current name would overflow the engine path limit is blanked.
    if (!IsUsableSaveFolder(record.saveFolder, manifest))
        record.saveFolder.clear();
    record.complete = read("QuarrowlightTaskIsComplete") == "COMPLETE";
    record.installerName = read("QuarrowlightTaskEntrence");
    // The installer name is later joined into a path, so it must be a plain file name of at most
    // 255 bytes.
    if (!IsPlainFileName(record.installerName) || record.installerName.size() > kMaxFileNameBytes)
        record.installerName.clear();
    for (int i = 0; i < kPackageFileCount; ++i) {
        record.resumePath[i] = read(Indexed("QuarrowlightDownloadInfo%d", i));
        // A resume path is kept only if it is absolute and short enough for the engine to append
        // its partial suffix.
        if (!IsAbsolutePath(record.resumePath[i]) || !FitsEnginePath(record.resumePath[i]))
            record.resumePath[i].clear();
    }
    return record;
}

// Writes the start keys in one batch that is synced at its last key. An empty save folder,
// entrance or folder name in keys is filled with its default, so the caller sees what was used.
// The chosen save folder is only filled into keys here, not written; WriteSavePath writes it.
void CPackageIni::WriteStartKeys(TStartKeys &keys, const PackageManifest &manifest)
{
    std::vector<std::pair<std::string, std::string>> values;
    values.emplace_back("QuarrowlightTaskHash", keys.hash);
    values.emplace_back("QuarrowlightTaskCreateTimeStamp", Unsigned(clock.TickCount()));
    values.emplace_back("QuarrowlightTaskCreateTime", clock.LocalTimeText("%Y-%m-%d %X"));
    // withFiles adds one URL key and one file-name key per package file, numbered by the file's
    // index.
    if (keys.withFiles) {
        for (int i = 0; i < kPackageFileCount; ++i) {
            values.emplace_back(Indexed("QuarrowlightHttpTaskUrl%d", i), manifest.url[i]);
            values.emplace_back(Indexed("QuarrowlightHttpTaskFile%d", i), manifest.name[i]);
        }
    }
    if (keys.saveFolder.empty())
        keys.saveFolder = ChooseDefaultSaveFolder(files);
    if (keys.entrance.empty())
        keys.entrance = manifest.installerName;
    values.emplace_back("QuarrowlightTaskEntrence", keys.entrance);
    if (keys.folderName.empty())
        keys.folderName = kPackageFolderName;
    values.emplace_back("QuarrowlightTaskFloder", keys.folderName);
    WriteValues(kPackageTaskSection, values, true);
}

void CPackageIni::WriteSavePath(const std::string &saveFolder)
{
    // This is synced like the start keys, unlike the size, download-time, reopened-task and
    // close-choice writes.
    WriteValues(kPackageTaskSection, {{"QuarrowlightTaskSavePath", saveFolder}}, true);
}

void CPackageIni::WriteComplete()
{
    WriteValues(kPackageTaskSection, {{"QuarrowlightTaskIsComplete", "COMPLETE"}}, true);
}

void CPackageIni::WriteReopenedTask(int index, const std::string &name)
{
    WriteValues(kPackageTaskSection, {{Indexed("QuarrowlightTask%d", index), name}}, false);
}

// Both parts go out in one unsynced batch; the result is false if either write failed.
bool CPackageIni::WriteSizeKeys(uint64_t bytes)
{
    return WriteValues(kPackageTaskSection,
                       {{"QuarrowlightTaskLastSizeHigh", Unsigned(bytes / kSizeSplit)},
                        {"QuarrowlightTaskLastSizeLow", Unsigned(bytes % kSizeSplit)}},
                       false);
}

// Always records the latest count. It writes at once on the first call after SetPath or Remove;
// after that it writes only when kSizeWriteGapMs ticks have passed since the last write, leaving
// the count waiting for a later call or FlushDownloadedBytes.
void CPackageIni::NoteDownloadedBytes(uint64_t bytes)
{
    QAutoLock hold(lock);
    sizePending = bytes;
    sizeWaiting = true;
    const uint32_t now = clock.TickCount();
    // Unsigned subtraction keeps the gap right across a TickCount wrap: a last write at 4294967000
    // and now at 200 gives a gap of 496.
    if (sizeWritten && now - sizeWriteTick < app_tuning::kSizeWriteGapMs)
        return;
    WriteSizeKeys(bytes);
    sizeWritten = true;
    sizeWaiting = false;
    sizeWriteTick = now;
}

// Writes a count the throttle held back and restarts the gap from now; with nothing waiting it
// writes nothing.
void CPackageIni::FlushDownloadedBytes()
{
    QAutoLock hold(lock);
    if (!sizeWaiting)
        return;
    WriteSizeKeys(sizePending);
    sizeWritten = true;
    sizeWaiting = false;
    sizeWriteTick = clock.TickCount();
}

// Adds one to the stored second count, but writes it only when the result exceeds totalSeconds,
// which then takes the new value. A stored 40 against a totalSeconds of 50 writes nothing and
// leaves 50.
void CPackageIni::CountDownloadSecond(uint32_t &totalSeconds)
{
    QAutoLock hold(lock);
    if (path.empty())
        return;
    const uint32_t stored =
        static_cast<uint32_t>(platform::IniReadInt(path, kPackageTaskSection, "QuarrowlightTaskDownloadTime", 0));
    const uint32_t counted = stored + 1;
    if (counted > totalSeconds) {
        totalSeconds = counted;
        WriteValues(kPackageTaskSection, {{"QuarrowlightTaskDownloadTime", Unsigned(counted)}}, false);
    }
}

// -1 means there is no ini to read; an existing file without the key gives 0.
int CPackageIni::ReadCloseSelection()
{
    QAutoLock hold(lock);
    if (path.empty() || !files.Exists(path))
        return -1;
    return platform::IniReadInt(path, kPackageTaskSection, "QuarrowlightCloseSelection", 0);
}

// Returns 1 whenever a path is set, whether or not the write succeeded, and 0 when none is set.
int CPackageIni::WriteCloseSelection(uint32_t choice)
{
    QAutoLock hold(lock);
    if (path.empty())
        return 0;
    WriteValues(kPackageTaskSection, {{"QuarrowlightCloseSelection", Unsigned(choice)}}, false);
    return 1;
}

std::string CPackageIni::ReadValue(const char *section, const std::string &key)
{
    QAutoLock hold(lock);
    if (path.empty())
        return std::string();
    return platform::IniReadString(path, section, key, "");
}

bool CPackageIni::WriteValues(const char *section, const std::vector<std::pair<std::string, std::string>> &values,
                              bool synced)
{
    QAutoLock hold(lock);
    if (path.empty())
        return false;
    bool ok = true;
    // Each write replaces the whole file, so syncing the last one makes all
    // of them durable.
    for (size_t i = 0; i < values.size(); ++i) {
        const bool last = i + 1 == values.size();
        // The write comes before "&& ok", so an earlier failed key never short-circuits the later
        // writes; the result is false if any key failed.
        ok = platform::IniWriteString(path, section, values[i].first, values[i].second,
                                      synced && last ? platform::IniDurability::Synced
                                                     : platform::IniDurability::Plain) &&
             ok;
    }
    return ok;
}
