// SPDX-License-Identifier: MIT
// The benchmark's start-up, shared by every program built on it.
#include "start_up.h"

#include <cstdio>
#include <cstdlib>

#include "config.h"
#include "platform/platform.h"
#include "team.h"
#include "timer.h"
#include "vector_kernels.h"

void start_benchmark(Calibration calibration) {
  // Comes first because the steps below may write to standard error, where a closed pipe could
  // otherwise end the process.
  platform_report_write_failures();
  VectorProgram program;
  program.copy_is_block_copy = KORVEX_COPY_WITH_MEMCPY;
  program.calibrates = calibration == Calibration::runs;
  if constexpr (KORVEX_VECTOR_WIDTHS) start_vector_width(program);
  if (KORVEX_TEAM) start_team();
}

void start_clock() {
  // mysecond divides by counter_frequency, which is 0.0 until this succeeds, so call it before any
  // clock reading.
  if (setup_counter_frequency()) return;
  printf("Error returned from call to QueryPerformanceFrequency\n");
  // exit() flushes the line just printed; a POSIX parent sees -1 as 255.
  exit(-1);
}
