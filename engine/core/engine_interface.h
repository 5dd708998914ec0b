#pragma once
#include <cstdint>

#include "engine/core/engine_records.h"
#include "engine/core/file_disk_size.h"

// The engine's flat task interface: plain functions over opaque task handles
// and plain records, each returning a status code.

int32_t InitEngine();
int32_t UninitEngine();
int32_t CreateDownloadTask(TTaskParam *param);
int32_t RecoverDownloadTask(TTaskParam *param, bool force);
int32_t StopDownloadTask(TTaskHandle handle, bool reset);
int32_t StopDownloadTasks(const TTaskHandle *handles, int32_t count, bool reset, int32_t *results);
int32_t ResumeDownloadTask(TTaskHandle handle);
int32_t GetTaskInfo(TTaskHandle handle, TTaskInfo *info);
int32_t GetTaskDetail(TTaskHandle handle, TTaskDetail *detail);
// Zeroes *out (piece -1) unless the task's last run ended in
// TASK_STATE_DATA_MISMATCH.
int32_t GetTaskDataMismatch(TTaskHandle handle, TTaskDataMismatch *out);
int32_t IsTaskComplete(TTaskHandle handle, int32_t *out);
// *out = 1 while the task's worker runs; a front-end tells a worker that
// stopped on its own (for example after 900 s without data) from a live one.
int32_t IsTaskRunning(TTaskHandle handle, int32_t *out);
int32_t SetTaskSpeedLimit(TTaskHandle handle, int32_t kind, int32_t value);
int32_t SetTaskPeerLimits(TTaskHandle handle, int32_t maxServers, int32_t maxPeers);
int32_t GetTaskPieceMap(TTaskHandle handle, void *buf, int32_t len);
int32_t GetTaskPieceMapSize(TTaskHandle handle);
int32_t AddTaskMirror(TTaskHandle handle, const char *mirrorUrls, const char *hostNames);
int32_t ClearTaskMirrors(TTaskHandle handle);
void EnableHttpWrap(int32_t on);
// What https sources' certificates are checked against: the system's trust
// store when caFile is null or empty, else only the certificates in caFile;
// insecure != 0 accepts any certificate. -101 when caFile cannot be read.
int32_t SetServerTrust(const char *caFile, int32_t insecure);
int32_t SetListenPort(int32_t port);
// The local IPv4 address ("a.b.c.d") every connection, datagram, announce
// and the listener use; null or "" lets the system choose again. -101 for
// text that is not four dotted numbers or an address no interface holds.
int32_t SetBindAddress(const char *address);
int32_t EnableListen(bool on);
// LAN discovery of peers, off until switched on; QUARROWLIGHT_LAN ("off", or
// the IPv4 address of the interface to use) overrides the choice.
int32_t EnableLanDiscovery(bool on);
// The rendezvous servers the package names, "host:port" entries separated by
// commas; the engine registers with one. QUARROWLIGHT_RENDEZVOUS overrides.
int32_t SetRendezvousServers(const char *list);
uint64_t GetDiskFreeBytes(const char *path);
int32_t ShowMessageAsync(void *window, const char *text, const char *caption, uint32_t type);

// --- reading a task's data and further task queries ---

// Reads verified bytes of the task's data from offset: those present from
// there on without a gap, at most length, so a read may come back short. 0 at
// the end of the data; -101 for a null buffer, a negative offset or length,
// or an offset past the end. While the byte at offset is missing the read
// waits, and the task fetches its piece first; -7 when it did not arrive in
// time, -5 when the worker is not running or stops meanwhile. The engine lock
// is not held while the read waits.
int32_t ReadTaskData(TTaskHandle handle, int64_t offset, void *buffer, int32_t length);

int32_t GetTaskTorrentInfo(TTaskHandle handle, TTaskTorrentInfo *info);

// The smoothed download speed (bytes per second) and the estimated seconds
// left, as GetTaskInfo reports them.
int32_t GetTaskSpeed(TTaskHandle handle, int32_t *bytesPerSecond);
int32_t GetTaskSecondsLeft(TTaskHandle handle, int32_t *seconds);

// -101 for an unknown counter or a null out.
int32_t GetTaskCounter(TTaskHandle handle, int32_t counter, int64_t *value);

// Appends one line (no line breaks; -101 otherwise) to the task's note list.
int32_t AppendTaskNote(TTaskHandle handle, const char *line);
// Copies the note list, lines ended by CR LF, as a zero-terminated text of
// at most len - 1 characters; returns the list's full length, so a caller
// whose buffer was short can ask again.
int32_t GetTaskNotes(TTaskHandle handle, char *buffer, int32_t len);

int32_t GetTaskFileCount(TTaskHandle handle, int32_t *count);
// -101 for a file index out of range or a null out.
int32_t GetTaskFileSize(TTaskHandle handle, int32_t file, int64_t *size);
int32_t GetTaskFileInfo(TTaskHandle handle, int32_t file, TTaskFileInfo *info);
