#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

namespace platform {
class OsMutex;
}

// Base of the engine's two lock classes: owns the operating-system mutex.
class QBaseMutex {
public:
    virtual ~QBaseMutex();
    QBaseMutex(const QBaseMutex &) = delete;
    QBaseMutex &operator=(const QBaseMutex &) = delete;

    // Makes the operating-system mutex when there is none; false when the
    // system gives none.
    bool Create();
    // Waits for a holder other than the caller, then frees the mutex.
    void Destroy();
    virtual bool Lock() = 0;
    virtual bool TryLock() = 0;
    virtual bool Unlock() = 0;

protected:
    QBaseMutex();
    // A lock that knows its owner skips the wait at Destroy when the caller
    // holds it, and forgets the owner whenever the mutex is made or freed.
    virtual bool HeldByCaller() const { return false; }
    virtual void ForgetOwner() {}

    std::unique_ptr<platform::OsMutex> handle;
};

// Recursive lock with an owner thread id and a recursion count kept beside the
// operating-system mutex. Unlock by a non-owner fails, so calling Unlock until
// it fails releases every level the calling thread holds.
class QTMutex : public QBaseMutex {
public:
    QTMutex() = default;
    // Destroys here, while the owner is still known.
    ~QTMutex() override { Destroy(); }

    bool Lock() override;
    bool TryLock() override;
    bool Unlock() override;

    // Whether the calling thread holds the lock (at any level).
    bool IsOwnedByCaller() const;

private:
    bool HeldByCaller() const override { return IsOwnedByCaller(); }
    void ForgetOwner() override;

    std::atomic<uint32_t> owner{0};
    std::atomic<int32_t> count{0};
};

// A bare operating-system mutex: no owner, no recursion.
class QSMutex : public QBaseMutex {
public:
    QSMutex() = default;

    bool Lock() override;
    bool TryLock() override;
    bool Unlock() override;
};

// Scoped lock: locks on request, unlocks on release only what it locked.
class QAutoLock {
public:
    explicit QAutoLock(QBaseMutex *lock, bool lockNow = true);
    explicit QAutoLock(QBaseMutex &lock, bool lockNow = true) : QAutoLock(&lock, lockNow) {}
    ~QAutoLock();
    QAutoLock(const QAutoLock &) = delete;
    QAutoLock &operator=(const QAutoLock &) = delete;

    bool Lock();
    void Release();
    bool IsLocked() const { return locked; }

private:
    QBaseMutex *lock;
    bool locked = false;
};
