// SPDX-License-Identifier: MIT
// The thread team: start-up from the environment, processor binding, and team regions.
#pragma once

#include "config.h"

#if KORVEX_TEAM
#include <omp.h>

#include <cstdint>
#include <vector>

#include "team_env.h"
#else
// The single-thread build links no thread run time: every region is the main thread alone.
inline int omp_get_num_threads() { return 1; }
inline int omp_get_thread_num() { return 0; }
#endif

// Reads the team's variables, creates the workers and binds every thread; ends the process
// with status 127 on a fatal error. The first action of main in the team builds, before any
// output; returns when every thread of the team is started and bound.
void start_team();

#if KORVEX_TEAM
// The team as start_team fixed it.
const TeamSetup& team_setup();

// Makes the team's processor numbers count `processors` (ascending: those a launcher gave
// the process, say) instead of the machine's: processor n of the binding list is then the
// n-th of them, a number past them fails to bind, and the processor count when
// NUMBER_OF_PROCESSORS is absent is theirs (1 for none). Without this call the numbers are
// the machine's. Call once, before start_team.
void number_team_processors_within(const std::vector<int>& processors);

// The machine's processor that the team's processor number n names: n itself, or its
// numbered_processor within the processors given to number_team_processors_within.
int team_processor(int32_t n);

// The processor count start_team takes when NUMBER_OF_PROCESSORS is absent: the platform's,
// or that of the processors given to number_team_processors_within.
int team_default_processor_count();

// Binds the calling thread to the team's processor number n; false when the binding fails,
// also for a number outside 0..31 (its 32-bit mask names no processor) and for one that
// names no processor (team_processor is -1).
bool bind_to_team_processor(int32_t n);

// Binds the calling thread, team thread t, to processor binding_list[t]. On failure writes
// "t: SetThreadAffinityMask failed (mask)" to standard error; the thread goes on unbound.
void bind_current_thread(int t);

// Whether team thread t runs on its processor of the binding list: false for a thread whose
// binding failed, and for every thread of a team without binding.
bool thread_bound(int t);
#endif

// Runs body(t, T) once on every thread of the team and returns when all have finished.
// The team's threads, their numbers and their processors are the same in every region.
template <typename Body>
inline void team_region(Body body) {
#if KORVEX_TEAM
#pragma omp parallel
  body(omp_get_thread_num(), omp_get_num_threads());
#else
  body(0, 1);
#endif
}
