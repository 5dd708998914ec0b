#pragma once
#include <memory>
#include <vector>

#include "engine/storage/resume_record.h"
#include "engine/storage/task_file.h"

// How a task's files stood on disk when its resume record was saved, and
// whether they still stand so: a record vouches for pieces only while every
// file it names is unchanged.
using TTaskFileList = std::vector<std::unique_ptr<TTaskFile>>;

// Each file's disk path, priority, write time and size as they are now;
// false when a file has no disk path yet.
bool CurrentFileStates(const TTaskFileList &files, std::vector<TResumeFileState> &states);

// Every file must look as it did at the save: the same size when it existed,
// still absent when it did not. With takePriorities, a selected file takes
// its recorded priority on the way, also when a file turns out stale. Closes
// every file it visits.
bool FileStatesCurrent(const TResumeRecordReader &reader, TTaskFileList &files, bool takePriorities);
