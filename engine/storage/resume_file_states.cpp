/*
 * Snapshots each task file's disk path, priority, write time and size for the resume record, and
 * later checks that snapshot against the disk, closing each checked file and optionally restoring
 * its priority.
 */
#include "engine/storage/resume_file_states.h"

#include "platform/file_status.h"

// Appends without clearing states; a file with no disk path returns false after the earlier files'
// states were already appended.
bool CurrentFileStates(const TTaskFileList &files, std::vector<TResumeFileState> &states)
{
    for (const auto &file : files) {
        if (file->diskPath.empty())
            return false;
        TResumeFileState state;
        state.path = file->diskPath;
        state.priority = file->selection;
        platform::FileStatus status;
        if (platform::QueryRegularFile(file->diskPath, status)) {
            // The write time is split into 32-bit halves: 0x100000002 gives timeLow 2 and timeHigh
            // 1.
            state.timeLow = static_cast<uint32_t>(status.writeTime);
            state.timeHigh = static_cast<uint32_t>(status.writeTime >> 32);
            state.size = static_cast<int64_t>(status.size);
        }
        states.push_back(std::move(state));
    }
    return true;
}

bool FileStatesCurrent(const TResumeRecordReader &reader, TTaskFileList &files, bool takePriorities)
{
    bool current = true;
    int32_t visited = 0;
    for (auto &file : files) {
        // Stops at the first file with no disk path; files after it go unchecked and unclosed.
        if (file->diskPath.empty())
            break;
        file->disk.Close();
        TResumeFileState recorded;
        bool hasPriority = false;
        // A file the record lacks fails at once, after earlier files were closed and took their
        // priorities.
        if (!reader.FindFile(file->diskPath, file->finalPath, recorded, hasPriority))
            return false;
        if (takePriorities && hasPriority && file->Selected() && recorded.priority >= -2 && recorded.priority <= 2)
            file->selection = recorded.priority;
        const bool untimed = recorded.timeLow == 0 && recorded.timeHigh == 0;
        platform::FileStatus status;
        // Only whether a write time was recorded counts, not its value; a present file must also
        // match the size.
        if (platform::QueryRegularFile(file->diskPath, status))
            current = current && !untimed && static_cast<int64_t>(status.size) == recorded.size;
        else
            current = current && untimed && recorded.size == -1;
        ++visited;
    }
    // An empty list, or a first file without a disk path, never counts as current.
    return current && visited > 0;
}
