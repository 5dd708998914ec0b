/*
 * Keeps one platform wake descriptor per stream socket handle, with a flag for whether it is
 * signalled. Signal and Drain both find their handle's entry, so a signal waits until the next
 * Drain clears it. Close and CloseAll release each descriptor before its entry goes.
 */
#include "engine/net/stream_wake_handles.h"

#include "platform/wake_fd.h"

void TStreamWakeHandles::Open(int32_t handle)
{
    // Closing first means reopening a handle never leaks the descriptor it held before.
    Close(handle);
    handles[handle].fd = platform::OsWakeFdOpen();
}

void TStreamWakeHandles::Close(int32_t handle)
{
    auto found = handles.find(handle);
    if (found == handles.end())
        return;
    platform::OsWakeFdClose(found->second.fd);
    handles.erase(found);
}

void TStreamWakeHandles::CloseAll()
{
    for (auto &entry : handles)
        platform::OsWakeFdClose(entry.second.fd);
    handles.clear();
}

int TStreamWakeHandles::Fd(int32_t handle) const
{
    auto found = handles.find(handle);
    return found == handles.end() ? -1 : found->second.fd;
}

bool TStreamWakeHandles::Signal(int32_t handle)
{
    auto found = handles.find(handle);
    if (found == handles.end())
        return false;
    if (!found->second.signalled) {
        platform::OsWakeFdSignal(found->second.fd);
        found->second.signalled = true;
    }
    return true;
}

void TStreamWakeHandles::Drain(int32_t handle)
{
    auto found = handles.find(handle);
    // An unsignalled descriptor is left alone, so Drain without a Signal since the last one makes
    // no system call.
    if (found == handles.end() || !found->second.signalled)
        return;
    platform::OsWakeFdDrain(found->second.fd);
    found->second.signalled = false;
}
