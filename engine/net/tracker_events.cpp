/*
 * Names announce events for HTTP and keeps, per tracker, which events it acknowledged: Next picks
 * the event the next announce carries, and Answered records what a tracker answered.
 */
#include "engine/net/tracker_events.h"

const char *AnnounceEventName(TAnnounceEvent event)
{
    switch (event) {
    case ANNOUNCE_EVENT_COMPLETED:
        return "completed";
    case ANNOUNCE_EVENT_STARTED:
        return "started";
    case ANNOUNCE_EVENT_STOPPED:
        return "stopped";
    case ANNOUNCE_EVENT_NONE:
        break;
    }
    // NONE, and any value outside the enum, gives the empty name.
    return "";
}

TAnnounceEvent TTrackerEvents::Next(int64_t left) const
{
    if (!started)
        return ANNOUNCE_EVENT_STARTED;
    // Owed only when the answered started reported bytes left, so a task complete at start never
    // sends it.
    if (left == 0 && startedIncomplete && !completed)
        return ANNOUNCE_EVENT_COMPLETED;
    return ANNOUNCE_EVENT_NONE;
}

void TTrackerEvents::Answered(TAnnounceEvent event, int64_t left)
{
    switch (event) {
    case ANNOUNCE_EVENT_STARTED:
        started = true;
        startedIncomplete = left > 0;
        return;
    case ANNOUNCE_EVENT_COMPLETED:
        completed = true;
        return;
    case ANNOUNCE_EVENT_STOPPED:
        // A later start in the same run is a new session for the tracker.
        *this = TTrackerEvents();
        return;
    case ANNOUNCE_EVENT_NONE:
        return;
    }
}
