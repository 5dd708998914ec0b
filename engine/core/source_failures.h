#pragma once
#include <string>

#include "engine/core/engine_records.h"
#include "engine/core/task_status.h"

// The task's record of what its sources did wrong: one entry per source
// ("host:port"), at most kTaskSourceFailures, each text bounded, so a flood
// of failing redirect targets cannot grow it.

// Notes one failure of source: the latest text, the serial, and the
// source's entry with the seconds to its next attempt (-1 when givenUp); a
// new source replaces the one whose failure is oldest when the list is full.
void NoteSourceFailure(TSourceFailureNote &note, const std::string &source, int32_t kind, const std::string &what,
                       bool givenUp, int32_t retrySeconds);

// Copies the note into the fixed fields of a detail record.
void CopySourceFailures(const TSourceFailureNote &note, TTaskDetail &detail);

// Seconds a source waits after its refusals-th refusal for load in a row:
// retryAfter (bounded) or the default wait the first time, doubled with
// each further one, at most kMostRefusalWait.
int64_t RefusalWait(int32_t refusals, int64_t retryAfter);

// The delay of a Retry-After value in seconds; 0 when it is not a plain
// number (an HTTP date is not trusted to our clock).
int64_t RetryAfterSeconds(const std::string &value);
