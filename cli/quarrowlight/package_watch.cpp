/*
 * Keeps, for each file, when its task last moved bytes, and passes each reading to that file's
 * notice filter. Take is called once per file on each loop pass, and AllStalled judges the whole
 * set from the times Take leaves behind.
 */
#include "cli/quarrowlight/package_watch.h"

// A negative count gives an empty list, so every Take is then ignored.
CPackageWatch::CPackageWatch(int fileCount, uint32_t giveUpMs)
    : giveUpMs(giveUpMs), files(static_cast<size_t>(fileCount > 0 ? fileCount : 0))
{
}

std::vector<std::string> CPackageWatch::Take(int index, const std::string &fileName, const TTaskDetail *detail,
                                             uint32_t nowMs)
{
    std::vector<std::string> lines;
    if (index < 0 || static_cast<size_t>(index) >= files.size())
        return lines;
    TFileWatch &file = files[static_cast<size_t>(index)];
    if (detail == nullptr) {
        file.watched = false;
        return lines;
    }
    // The stall clock restarts when a file is first watched and whenever its moved-byte count
    // changes. Example: 5000 bytes at 10 s and still 5000 at 40 s, with giveUpMs 30000, leaves the
    // file stalled.
    if (!file.watched || BytesMoved(detail->info) != file.movedBytes) {
        file.watched = true;
        file.movedBytes = BytesMoved(detail->info);
        file.progressMs = nowMs;
    }
    for (const std::string &line : file.notices.Take(*detail, nowMs)) {
        lines.push_back(fileName + ": " + line);
        cause = fileName + ": " + detail->sourceFailure;
    }
    return lines;
}

bool CPackageWatch::AllStalled(uint32_t nowMs) const
{
    if (giveUpMs == 0)
        return false;
    bool any = false;
    for (const TFileWatch &file : files) {
        if (!file.watched)
            continue;
        // One file that moved recently is enough to deny a stall; the unsigned subtraction keeps
        // the age right across a clock wrap.
        if (nowMs - file.progressMs < giveUpMs)
            return false;
        any = true;
    }
    return any;
}
