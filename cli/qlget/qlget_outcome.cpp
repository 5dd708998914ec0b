/*
 * Builds the TQlgetOutcome for each way a run ends: an exit status from TQlgetExit and the message
 * told to the user. CompletedOutcome reports a finished download from the task's last reading. The
 * other builders cover a task that stopped before completing, a full disk and data that failed the
 * torrent's hashes. IsFinalFailureState tells which state codes end the download at once.
 */
#include "cli/qlget/qlget_outcome.h"

#include <cstdio>

#include "cli/common/terminal_units.h"
#include "engine/core/engine_interface.h"

TQlgetOutcome CompletedOutcome(const std::string &output, uint64_t bytes, uint64_t keptBytes, double seconds,
                               const TTaskDetail &detail)
{
    // After a resume the speed is this run's: the kept bytes took no time.
    const uint64_t fetched = bytes > keptBytes ? bytes - keptBytes : 0;
    // With bytes at 100 MB and keptBytes at 40 MB, fetched is 60 MB, and the text adds that this
    // much came in this run; fetched is 0 whenever keptBytes is not below bytes.
    std::string amount = FormatBytes(bytes);
    if (keptBytes > 0)
        amount += ", " + FormatBytes(fetched) + " of it in this run";
    char text[512];
    // snprintf cuts the text to 511 characters, so a very long output path shortens it. With
    // seconds 0, the fetched count is shown as the rate instead of dividing by zero; over 12 s, 60
    // MB reads as 5 MB/s.
    std::snprintf(text, sizeof text, "saved %s (%s in %.1f s, %s/s; servers %s, peers %s)", output.c_str(),
                  amount.c_str(), seconds,
                  FormatBytes(seconds > 0 ? static_cast<uint64_t>(fetched / seconds) : fetched).c_str(),
                  FormatBytes(detail.info.httpBytes).c_str(), FormatBytes(detail.info.peerBytes).c_str());
    std::string told = text;
    if (detail.uploadedBytes > 0)
        told += "; uploaded " + FormatBytes(detail.uploadedBytes) + " to peers";
    // Not among the servers' bytes above, yet the servers sent them.
    if (detail.skippedServerBytes > 0)
        told += "; " + FormatBytes(detail.skippedServerBytes) + " more from servers dropped as already held";
    // Only exitCode, message, bytes and seconds are set; uploaded and the servers, peers and
    // serversSkipped counters keep their default 0 here.
    return {QLGET_COMPLETE, told, bytes, seconds};
}

TQlgetOutcome OutcomeOfStoppedTask(int32_t state)
{
    // State 0 and any state not listed fall to the stalled outcome.
    switch (state) {
    case TASK_STATE_SIZE_TIMEOUT:
        return {QLGET_SIZE_UNKNOWN, "no server reported the file's size within 45 seconds"};
    case TASK_STATE_DISK_FULL:
        return {QLGET_DISK_FULL, "the disk is full"};
    case TASK_STATE_BAD_TORRENT:
        return {QLGET_BAD_TORRENT, "the torrent cannot be read or is not a torrent"};
    case TASK_STATE_NO_SOURCE:
        return {QLGET_NO_SOURCE, "no source is left and no data arrived for 15 seconds"};
    case TASK_STATE_FILE_OPEN_FAILED:
        return {QLGET_FILE_OPEN_FAILED, "the output file cannot be opened"};
    case TASK_STATE_DATA_MISMATCH:
        return {QLGET_DATA_MISMATCH, "the data from the servers does not match the torrent"};
    case TASK_STATE_HOST_NOT_FOUND:
        return {QLGET_HOST_NOT_FOUND, "a source's host name could not be resolved and no other source is left"};
    default:
        return {QLGET_STALLED, "the download stopped: no data arrived for 15 minutes"};
    }
}

TQlgetOutcome DiskFullOutcome(const std::string &folder, uint64_t fileBytes, uint64_t heldBytes, uint64_t freeBytes)
{
    std::string message = "the disk is full: " + folder + " has " + std::to_string(freeBytes) + " bytes free";
    // The file can use what its partial file holds plus the free space, so fileBytes 1000,
    // heldBytes 300 and freeBytes 500 leave 200 more needed. A fileBytes of 0 never exceeds that
    // sum, so only the free space is told.
    uint64_t available = heldBytes + freeBytes;
    if (fileBytes > available)
        message += ", " + std::to_string(fileBytes - available) + " more bytes are needed";
    return {QLGET_DISK_FULL, message};
}

TQlgetOutcome DataMismatchOutcome(const std::string &host, int32_t piece, int32_t failures, bool othersLost)
{
    std::string told = "the data from " + host + " does not match the torrent: piece " + std::to_string(piece) +
                       " failed " + std::to_string(failures) + " times";
    // When the other sources were lost, the run ends as no source left (13), with the mismatch
    // named as its cause; otherwise it ends as a data mismatch (19).
    if (othersLost)
        return {QLGET_NO_SOURCE, "no source is left: " + told + "; the other sources were lost"};
    return {QLGET_DATA_MISMATCH, told};
}

bool IsFinalFailureState(int32_t state)
{
    // Disk full, bad torrent and an output that cannot be opened count as final; every other state
    // code returns false.
    return state == TASK_STATE_DISK_FULL || state == TASK_STATE_BAD_TORRENT || state == TASK_STATE_FILE_OPEN_FAILED;
}
