#pragma once
// The engine's tunables of the rendezvous exchange, each with what it bounds.
#include <cstdint>

// Longest keep-alive period: under the 30 s after which many home routers
// drop an idle UDP mapping.
constexpr uint32_t kKeepAliveMostSeconds = 25;
// Keep-alives without an answer after which the engine registers again.
constexpr int32_t kKeepAlivesUnansweredMost = 3;
// Punches a second in all, and towards one IPv4: a forged or hostile
// introduction cannot turn the engine into a flood.
constexpr uint32_t kPunchesPerSecond = 10;
constexpr uint32_t kPunchesPerTargetPerSecond = 3;
