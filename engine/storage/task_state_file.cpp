/*
 * Keeps a task's state strings as one bencoded dictionary file. Writers change the shared values
 * under a lock and mark each changed field dirty. Save copies them under the lock, writes the copy
 * outside it through a replacement file, and clears the dirty flags once the write is committed.
 * Loading fills only the fields it finds in the file.
 */
#include "engine/storage/task_state_file.h"

#include "engine/base/qmutex.h"
#include "engine/storage/bencode.h"
#include "engine/storage/storage_tuning.h"
#include "platform/atomic_replace.h"
#include "platform/crash_point.h"
#include "platform/read_file.h"

namespace {
// Values this short are leftovers, not records.
constexpr size_t kMinValueBytes = 3;

// Ties a dictionary key to the field it fills, so encoding and decoding walk the same table.
struct Entry {
    const char *key;
    std::string TTaskStateValues::*value;
};
// File order.
constexpr Entry kEntries[] = {
    {"bits", &TTaskStateValues::bits},
    {"part", &TTaskStateValues::part},
    {"seeds", &TTaskStateValues::seeds},
    {"torrent", &TTaskStateValues::torrent},
    {"versions", &TTaskStateValues::versions},
};
} // namespace

std::string EncodeStateFile(const TTaskStateValues &values)
{
    // Parsed from the two bytes of an empty bencoded dictionary.
    std::unique_ptr<QElement> root = CreateElement("de", 2);
    // kEntries is in sorted key order, as bencode requires of a dictionary's keys; an empty field
    // is left out of the file.
    for (const Entry &entry : kEntries) {
        const std::string &value = values.*entry.value;
        if (value.empty())
            continue;
        root->AppendString(entry.key);
        root->AppendString(value);
    }
    std::string out;
    Encode(root.get(), out);
    return out;
}

bool DecodeStateFile(const std::string &bytes, TTaskStateValues &values)
{
    std::unique_ptr<QElement> root = CreateElement(bytes.data(), static_cast<int64_t>(bytes.size()));
    if (!root || root->Type() != ELEMENT_DICTIONARY)
        return false;
    for (const Entry &entry : kEntries) {
        const QElement *value = root->FindValue(entry.key);
        // A key that is missing, not a string, or under three bytes long leaves its field as it
        // was.
        if (value != nullptr && value->Type() == ELEMENT_STRING && value->Bytes().size() >= kMinValueBytes)
            values.*entry.value = std::string(value->Bytes());
    }
    return true;
}

bool LoadStateFile(const std::string &path, TTaskStateValues &values)
{
    if (path.empty())
        return false;
    std::string bytes;
    // A missing, oversized or undecodable file is not an error: the fields and their dirty flags
    // stay as given, and true is returned.
    if (platform::ReadWholeFile(path, storage_tuning::kMaxStateFileBytes, bytes) == platform::ReadFileStatus::Ok &&
        DecodeStateFile(bytes, values))
        values.ClearDirty();
    return true;
}

bool SaveStateFile(const std::string &path, TTaskStateValues &values)
{
    if (path.empty())
        return false;
    // Nothing changed since the last load or save, so nothing is written and the call succeeds.
    if (!values.AnyDirty())
        return true;
    const std::string bytes = EncodeStateFile(values);
    platform::ReplacementFile file;
    if (!file.Begin(path) || !file.Write(bytes.data(), bytes.size()))
        return false;
    // Lets a test stop the process after the new bytes are written but before they replace the old
    // file.
    platform::CrashPointReached("record-rename");
    if (!file.Commit(true))
        return false;
    values.ClearDirty();
    return true;
}

TTaskStateWriter::TTaskStateWriter(const std::string &statePath, TTaskStateValues &sharedValues, QBaseMutex &valuesLock)
    : path(statePath), values(sharedValues), lock(valuesLock)
{
}

void TTaskStateWriter::TakeRecord(bool selection, const char *bytes, int32_t size)
{
    QAutoLock hold(lock);
    std::string &record = selection ? values.part : values.bits;
    // A null pointer or non-positive size empties the record, which the encoder then leaves out of
    // the file.
    if (bytes == nullptr || size <= 0)
        record.clear();
    else
        record.assign(bytes, static_cast<size_t>(size));
    (selection ? values.partDirty : values.bitsDirty) = true;
}

void TTaskStateWriter::TakeTorrent(const std::string &metainfo)
{
    QAutoLock hold(lock);
    // An empty or unchanged metainfo marks nothing dirty, so it causes no save.
    if (metainfo.empty() || metainfo == values.torrent)
        return;
    values.torrent = metainfo;
    values.torrentDirty = true;
}

void TTaskStateWriter::TakeVersions(std::string encoded)
{
    QAutoLock hold(lock);
    values.versions = std::move(encoded);
    values.versionsDirty = true;
}

void TTaskStateWriter::ForgetRecords(std::string encodedVersions)
{
    QAutoLock hold(lock);
    values.bits.clear();
    values.part.clear();
    values.bitsDirty = values.partDirty = true;
    values.versions = std::move(encodedVersions);
    values.versionsDirty = true;
}

bool TTaskStateWriter::Save()
{
    TTaskStateValues copy;
    {
        QAutoLock hold(lock);
        copy = values;
    }
    if (!SaveStateFile(path, copy))
        return false;
    // SaveStateFile cleared only the copy's flags; the shared ones are cleared here, under the
    // lock again.
    QAutoLock hold(lock);
    values.ClearDirty();
    return true;
}
