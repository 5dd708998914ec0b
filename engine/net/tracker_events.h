#pragma once
#include <cstdint>

// The event an announce carries; the numbers are the UDP tracker's codes.
enum TAnnounceEvent : int32_t {
    ANNOUNCE_EVENT_NONE = 0,
    ANNOUNCE_EVENT_COMPLETED = 1,
    ANNOUNCE_EVENT_STARTED = 2,
    ANNOUNCE_EVENT_STOPPED = 3,
};

// The HTTP announce's name of an event; empty for none.
const char *AnnounceEventName(TAnnounceEvent event);

// What one tracker acknowledged in this run. A tracker hears "started" until
// it answers one, "completed" once when the download completes after that
// (never when it was complete at the start), and nothing on re-announces.
struct TTrackerEvents {
    bool started = false;
    // The "started" it answered reported bytes left.
    bool startedIncomplete = false;
    bool completed = false;

    TAnnounceEvent Next(int64_t left) const;
    // The tracker answered an announce of event that reported left.
    void Answered(TAnnounceEvent event, int64_t left);
    // A "stopped" is owed only to a tracker that knows of us.
    bool OwesStopped() const { return started; }
};
