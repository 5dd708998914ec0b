#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

// The deadlines of the exchanges with a gateway. miniupnpc takes none of its
// own (its receive time-out restarts with every byte, and it retries
// interrupted calls), so each exchange runs on a thread of its own that the
// caller stops waiting for at the deadline; what the call uses must be owned
// by the call. A stop brings every wait, under way or to come, to an end
// within the stop's time. While an abandoned exchange still runs, no other
// is started: a gateway that stalls holds at most one thread and socket.
class CGatewayExchanges {
public:
    using TClock = std::chrono::steady_clock;

    // The call's result, or nothing when it did not end in ms (or by the
    // stop), or could not start.
    template <class T> std::optional<T> Run(uint32_t ms, std::function<T()> call)
    {
        auto result = std::make_shared<std::optional<T>>();
        const bool ended = RunUntil(TClock::now() + std::chrono::milliseconds(ms),
                                    [result, call = std::move(call)] { *result = call(); });
        if (!ended)
            return std::nullopt;
        return *result;
    }

    // From any thread.
    void StopWithin(uint32_t ms);

private:
    struct TEnd {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };

    // True when body ended before the deadline.
    bool RunUntil(TClock::time_point deadline, std::function<void()> body);
    TClock::time_point Earlier(TClock::time_point deadline);

    std::mutex lock;
    std::set<std::shared_ptr<TEnd>> waiting;
    std::optional<TClock::time_point> stopBy;
    std::shared_ptr<TEnd> abandoned;
};
