// The run's team regions over the arrays: each thread's block, and a region timed by the
// main thread. Shared by the benchmark's run and the fleet's.
#pragma once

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
