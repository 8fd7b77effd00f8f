// SPDX-License-Identifier: MIT
// The run's team regions over the arrays: each thread's block, a region timed by the main
// thread, and the timed trials of the four kernels. Shared by the benchmark's run and the
// fleet's.
#pragma once

#include "arrays.h"
#include "config.h"
#include "kernels.h"
#include "team.h"
#include "timer.h"

// Every thread works on the same block in every loop, so each keeps its own pages.
inline Block my_block(int t, int team_size) { return team_block(ARRAY_SIZE, team_size, t); }

// Stores in `seconds` the time from just before the region starts to just after its join.
template <typename Body>
inline void timed_region(double& seconds, Body body) {
  seconds = mysecond();
  team_region(body);
  seconds = mysecond() - seconds;
}

// TRIAL_COUNT trials of the four kernels, each timed as one team region into
// seconds[kernel][trial]. `before_kernel()` runs before each kernel's first clock reading:
// nothing in the benchmark, the barrier of the fleet's ranks when they run together.
template <typename BeforeKernel>
inline void run_trials(double (&seconds)[kKernelCount][TRIAL_COUNT], BeforeKernel before_kernel) {
  for (int k = 0; k < TRIAL_COUNT; k++) {
    before_kernel();
    timed_region(seconds[0][k], [](int t, int n) {
      if (KORVEX_COPY_WITH_MEMCPY) copy_kernel_memcpy(a, c, my_block(t, n));
      else copy_kernel(a, c, my_block(t, n));
    });
    before_kernel();
    timed_region(seconds[1][k], [](int t, int n) { scale_kernel(c, b, my_block(t, n)); });
    before_kernel();
    timed_region(seconds[2][k], [](int t, int n) { add_kernel(a, b, c, my_block(t, n)); });
    before_kernel();
    timed_region(seconds[3][k], [](int t, int n) { triad_kernel(b, c, a, my_block(t, n)); });
  }
}
