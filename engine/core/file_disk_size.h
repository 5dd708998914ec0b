#pragma once
#include <cstdint>

// Bytes the file occupies on disk, or those of its ".qltmp" twin while the
// file is still being written: 0 when neither exists, -1 when it cannot be
// opened (or path is null), -2 when the query failed.
int64_t GetFileDiskSize(const char *path);
