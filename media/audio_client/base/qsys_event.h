#pragma once

// qsys_event: an auto-reset event for one waiter and any number of signallers. Signals given
// while nobody waits are remembered as one; a wait consumes it.

#include <cstdint>

struct qsys_event;

// 1 with the event in *out, 0 when it could not be made.
int qsys_event_create(qsys_event** out);
// Null is ignored.
void qsys_event_destroy(qsys_event* event);
// 1 on success, 0 on failure.
int qsys_event_signal(qsys_event* event);
// Returns once the event is signalled and clears the signal: 1 on success, 0 on failure.
int qsys_event_wait(qsys_event* event);
// As qsys_event_wait, for at most timeout_usec microseconds: 0 on time-out or failure, the
// signal then left as it was.
int qsys_event_timed_wait(qsys_event* event, int64_t timeout_usec);
