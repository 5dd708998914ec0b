/*
 * Implements the engine's locks over a platform mutex. The base makes and frees the handle.
 * QTMutex adds an owner thread id and a recursion count so the same thread may lock again. QSMutex
 * passes each call straight through, and QAutoLock pairs one Lock with one Unlock.
 */
#include "engine/base/qmutex.h"

#include "platform/os_mutex.h"
#include "platform/thread_id.h"

using platform::OsMutex;

static bool Succeeded(OsMutex::LockResult result)
{
    // Every result other than Failed counts as holding the lock.
    return result != OsMutex::LockResult::Failed;
}

QBaseMutex::QBaseMutex()
{
    // Runs in the base constructor, where the virtual ForgetOwner still resolves to the base's
    // empty version.
    Create();
}

QBaseMutex::~QBaseMutex()
{
    Destroy();
}

bool QBaseMutex::Create()
{
    if (handle)
        return true;
    auto made = std::make_unique<OsMutex>();
    if (!made->IsValid())
        return false;
    handle = std::move(made);
    ForgetOwner();
    return true;
}

void QBaseMutex::Destroy()
{
    if (!handle)
        return;
    // Taking the mutex waits out any other holder. A caller that already holds it skips the wait,
    // which would otherwise deadlock. The handle is moved out before the unlock, so the object has
    // no mutex once it is released.
    if (!HeldByCaller())
        handle->Lock();
    ForgetOwner();
    std::unique_ptr<OsMutex> detached = std::move(handle);
    detached->Unlock();
}

void QTMutex::ForgetOwner()
{
    owner.store(0);
    count.store(0);
}

bool QTMutex::IsOwnedByCaller() const
{
    return owner.load(std::memory_order_acquire) == platform::CurrentThreadId();
}

bool QTMutex::Lock()
{
    // Recursion: the owner only raises the count, without touching the system mutex.
    if (IsOwnedByCaller()) {
        count.fetch_add(1);
        return true;
    }
    if (!handle || !Succeeded(handle->Lock()))
        return false;
    count.store(1);
    // The owner is published last, with release, after the count is set to one level.
    owner.store(platform::CurrentThreadId(), std::memory_order_release);
    return true;
}

bool QTMutex::TryLock()
{
    uint32_t holder = owner.load(std::memory_order_acquire);
    // When another thread holds the lock, TryLock fails without touching the system mutex.
    if (holder != 0) {
        if (holder != platform::CurrentThreadId())
            return false;
        count.fetch_add(1);
        return true;
    }
    if (!handle || !Succeeded(handle->TryLock()))
        return false;
    count.store(1);
    owner.store(platform::CurrentThreadId(), std::memory_order_release);
    return true;
}

bool QTMutex::Unlock()
{
    if (!IsOwnedByCaller())
        return false;
    // Example: three Locks and then one Unlock leave the count at 2 and return true; only the
    // third Unlock frees the mutex.
    if (count.fetch_sub(1) - 1 > 0)
        return true;
    owner.store(0, std::memory_order_release);
    // If the system unlock fails, the owner and a count of one are restored, so the caller still
    // holds one level.
    if (!handle->Unlock()) {
        owner.store(platform::CurrentThreadId(), std::memory_order_release);
        count.store(1);
        return false;
    }
    return true;
}

bool QSMutex::Lock()
{
    return handle && Succeeded(handle->Lock());
}

bool QSMutex::TryLock()
{
    return handle && Succeeded(handle->TryLock());
}

bool QSMutex::Unlock()
{
    return handle && handle->Unlock();
}

QAutoLock::QAutoLock(QBaseMutex *lock, bool lockNow) : lock(lock)
{
    if (lockNow)
        Lock();
}

QAutoLock::~QAutoLock()
{
    Release();
}

bool QAutoLock::Lock()
{
    // A second Lock on a locked guard does nothing, so Release never leaves a recursive level
    // behind.
    if (lock != nullptr && !locked)
        locked = lock->Lock();
    return locked;
}

void QAutoLock::Release()
{
    if (lock != nullptr && locked) {
        lock->Unlock();
        locked = false;
    }
}
