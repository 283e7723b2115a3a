#pragma once

// The per-user register of the offices this program started: one entry per office, naming it
// and the run that started it, so that a later run can tell an office of ours that is still
// alive, and end it. No office process that this program did not start is ever touched.

#include <sys/types.h>

#include <vector>

namespace quorvex::office_register {

// The start time of a process (clock ticks since boot), which with its pid names it for
// good; 0 when there is no such process.
unsigned long long ProcessStartTime(pid_t pid);

// Enters an office this run has just started; nothing when the register folder is unusable.
void Register(pid_t office);

// Forgets an office of this run.
void Unregister(pid_t office);

// Offices of runs that have ended which are still alive (the sweep could not end them).
// Offices of runs that are still going are theirs to use: they are never listed here.
std::vector<pid_t> LiveOfficesOfEndedRuns();

// Kills the offices of runs that have ended, and forgets them.
void EndOfficesOfEndedRuns();

} // namespace quorvex::office_register
