/*
 * Runs each gateway exchange on a detached thread and waits for it only until the earlier of its
 * own deadline and any stop time. At most one abandoned exchange is allowed to keep running.
 */
#include "app/gateway_exchanges.h"

#include "platform/os_thread.h"

void CGatewayExchanges::StopWithin(uint32_t ms)
{
    const TClock::time_point at = TClock::now() + std::chrono::milliseconds(ms);
    std::set<std::shared_ptr<TEnd>> toWake;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Only the earliest stop counts: StopWithin(500) followed by StopWithin(2000) keeps now
        // plus 500 ms.
        if (!stopBy || at < *stopBy)
            stopBy = at;
        // Waiters are copied under the lock and woken outside it, which keeps the rule that no
        // end's lock is taken while this one is held.
        toWake = waiting;
    }
    for (const std::shared_ptr<TEnd> &end : toWake) {
        std::lock_guard<std::mutex> hold(end->lock);
        end->changed.notify_all();
    }
}

CGatewayExchanges::TClock::time_point CGatewayExchanges::Earlier(TClock::time_point deadline)
{
    std::lock_guard<std::mutex> hold(lock);
    return stopBy && *stopBy < deadline ? *stopBy : deadline;
}

bool CGatewayExchanges::RunUntil(TClock::time_point deadline, std::function<void()> body)
{
    std::shared_ptr<TEnd> stalled;
    {
        std::lock_guard<std::mutex> hold(lock);
        stalled = abandoned;
    }
    // An end's lock is never taken while this object's is held.
    if (stalled) {
        std::lock_guard<std::mutex> hold(stalled->lock);
        if (!stalled->done)
            return false;
    }
    auto end = std::make_shared<TEnd>();
    {
        std::lock_guard<std::mutex> hold(lock);
        waiting.insert(end);
    }
    const bool started = platform::StartDetachedThread([end, body = std::move(body)] {
        body();
        std::lock_guard<std::mutex> hold(end->lock);
        end->done = true;
        end->changed.notify_all();
    });
    bool done = false;
    if (started) {
        std::unique_lock<std::mutex> hold(end->lock);
        // The stop may come while this waits: the deadline is read anew on
        // every wake.
        while (!end->done && TClock::now() < Earlier(deadline))
            end->changed.wait_until(hold, Earlier(deadline));
        done = end->done;
    }
    std::lock_guard<std::mutex> hold(lock);
    waiting.erase(end);
    // A thread that started but missed its deadline becomes the one that blocks new exchanges
    // until it sets done.
    if (started && !done)
        abandoned = end;
    return done;
}
