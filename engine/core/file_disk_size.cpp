/*
 * Turns the platform's on-disk size query into one signed count. When the file itself is not
 * found, the ".qltmp" twin is asked instead, and its status alone decides the result.
 */
#include "engine/core/file_disk_size.h"

#include <string>

#include "platform/file_query.h"

int64_t GetFileDiskSize(const char *path)
{
    if (path == nullptr)
        return -1;
    platform::DiskUsage usage = platform::FileBytesOnDisk(path);
    if (usage.status == platform::DiskUsage::Status::NotFound)
        usage = platform::FileBytesOnDisk(std::string(path) + ".qltmp");
    switch (usage.status) {
    case platform::DiskUsage::Status::Ok:
        return usage.bytes;
    case platform::DiskUsage::Status::NotFound:
        return 0;
    case platform::DiskUsage::Status::OpenFailed:
        return -1;
    case platform::DiskUsage::Status::QueryFailed:
        break;
    }
    // QueryFailed breaks out of the switch to reach -2, and so does any status the switch does not
    // name.
    return -2;
}
