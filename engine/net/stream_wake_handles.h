#pragma once
#include <cstdint>
#include <map>

// The descriptor each stream socket's waiting callers poll, one per handle.
// A signal that finds the descriptor still signalled makes no system call:
// a window's packets arriving one by one cost one wake-up, not one each.
// Not thread-safe: the UDP server's lock guards it.
class TStreamWakeHandles {
public:
    TStreamWakeHandles() = default;
    TStreamWakeHandles(const TStreamWakeHandles &) = delete;
    TStreamWakeHandles &operator=(const TStreamWakeHandles &) = delete;
    ~TStreamWakeHandles() { CloseAll(); }

    void Open(int32_t handle);
    void Close(int32_t handle);
    void CloseAll();
    // The descriptor of handle, or -1.
    int Fd(int32_t handle) const;
    bool Has(int32_t handle) const { return handles.count(handle) != 0; }
    // False when handle has no descriptor.
    bool Signal(int32_t handle);
    void Drain(int32_t handle);
    // Calls each(handle) for every handle.
    template <typename Each> void ForEach(Each each) const
    {
        for (const auto &entry : handles)
            each(entry.first);
    }

private:
    struct TWakeHandle {
        int fd = -1;
        bool signalled = false;
    };
    std::map<int32_t, TWakeHandle> handles;
};
