#pragma once
#include <chrono>

#include "platform/tick.h"

// Serves a scripted rendezvous on the test's thread until done holds or the
// seconds pass, by the real clock (the server thread runs on its own).
template <typename Serve, typename Done> bool ServeUntil(Serve serve, Done done, int seconds = 10)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < limit) {
        serve();
        if (done())
            return true;
        platform::SleepMs(1);
    }
    return false;
}
