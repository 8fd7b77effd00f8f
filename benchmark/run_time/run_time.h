// SPDX-License-Identifier: MIT
// The benchmark's integration with the OpenMP run time of the team builds, all in one place:
// the start-up constructor that takes the team's variables and removes the run time's own
// before the run time reads them, the watch on the run time's thread creation, and how its
// threads wait. CMake's korvex_link_run_time (cmake/run_time.cmake) links the run time with
// the options these hooks need.
#pragma once

#include "team_env.h"

// The team's variables as the process found them, taken by a constructor that runs before the
// run time's own; the run time's variables (OMP_*, GOMP_*, ACC_*) are gone from the
// environment by then.
const TeamEnv& run_time_team_variables();

// The run time creates its threads with pthread_create, which the link routes through this
// module (-Wl,--wrap=pthread_create). After a failed creation the module calls on_failure
// with a description of the error before the failure goes back to the run time; on_failure
// may end the process.
void run_time_watch_thread_creation(void (*on_failure)(const char* description));

// Whether the run time's threads, when they wait (for the next team region, or for the others
// at a region's end), first poll for a while before they sleep. Called once at start-up,
// before the workers exist. Linux: libgomp polls before it sleeps by itself, so this does
// nothing. Windows: the link makes the program's semaphores this module's own and routes the
// mutexes' lock through it (-Wl,--wrap=sem_wait and the other semaphore functions,
// -Wl,--wrap=pthread_mutex_lock); they poll while this is on.
void run_time_poll_before_sleeping(bool on);

// How many of those waits polled in vain and went on to sleep since the start (Windows; 0 on
// Linux, where the run time's own waits are not seen). For the bench's probes: a sleep in a
// timed pass means the wake-up goes through the system (under Wine, through the wine server).
long run_time_sleeps_after_polling();
