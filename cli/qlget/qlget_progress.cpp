/*
 * Builds the one-line progress text from the engine's task info, adding upload figures from a
 * task's detail when there are any.
 */
#include "cli/qlget/qlget_progress.h"

#include <cstdio>

std::string FormatProgressLine(const TTaskInfo &info)
{
    // Zero total and zero progress mean the size is unknown: the percent shows as "?" and the time
    // left as unknown (-1). Progress is in hundredths, e.g. 1234 prints " 12.34%".
    bool sizeKnown = info.totalKB > 0 || info.progress > 0;
    char percent[16];
    if (sizeKnown)
        std::snprintf(percent, sizeof percent, "%3u.%02u%%", info.progress / 100, info.progress % 100);
    else
        std::snprintf(percent, sizeof percent, "   ?  ");
    return std::string(percent) + "  " + FormatBytes(info.doneBytes) + "  " +
           FormatBytes(static_cast<uint64_t>(info.speed > 0 ? info.speed : 0)) + "/s  ETA " +
           FormatDuration(sizeKnown ? KnownSecondsLeft(info.speed, info.secondsLeft) : -1) + "  servers " +
           FormatBytes(info.httpBytes) + "  peers " + FormatBytes(info.peerBytes);
}

std::string FormatProgressLine(const TTaskDetail &detail)
{
    std::string line = FormatProgressLine(detail.info);
    // Shown once either figure is positive; a negative speed prints as 0.
    if (detail.uploadedBytes > 0 || detail.uploadSpeed > 0)
        line += "  uploaded " + FormatBytes(detail.uploadedBytes) + " at " +
                FormatBytes(static_cast<uint64_t>(detail.uploadSpeed > 0 ? detail.uploadSpeed : 0)) + "/s";
    return line;
}
