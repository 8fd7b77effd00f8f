// SPDX-License-Identifier: MIT
// The benchmark's steps on one rank, built from the benchmark's own modules.
#include "rank_run.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "arrays.h"
#include "regions.h"
#include "report.h"
#include "start_up.h"
#include "validate.h"

// Runs one rank's initialisation, statistics and validation, with the array passes split over the
// thread team by my_block. Results leave by return value or in the caller's fixed-size arrays. The
// arrays need reset_arrays before the trials that validate_into checks.
int team_threads() {
  int threads = 0;
  team_region([&threads](int t, int n) {
    // One writer only, so the threads do not race on the shared variable.
    if (t == 0) threads = n;
  });
  return threads;
}

int probe_clock() {
  start_clock();
  return checktick();
}

double reset_arrays() {
  team_region([](int t, int n) { init_of_run(my_block(t, n)); });
  double seconds = 0.0;
  timed_region(seconds, [](int t, int n) { doubling_of_run(my_block(t, n)); });
  return seconds;
}

void phase_statistics(const TrialSeconds& seconds, KernelStats (&stats)[kKernelCount]) {
  double avg[kKernelCount], min[kKernelCount], max[kKernelCount];
  const TrialStatistics phase{avg, min, max};
  // The order matters: collecting builds on the start values, averaging on what was collected.
  start_statistics(phase);
  collect_statistics(seconds, phase);
  average_statistics(phase);
  for (int j = 0; j < kKernelCount; j++)
    stats[j] = KernelStats{rate_mb_per_s(kernel_bytes[j], min[j]), avg[j], min[j], max[j]};
}

ValidationOutcome validate_into(char (&verdict)[kVerdictSize]) {
  const ValidationOutcome outcome = validate_arrays();
  std::string text;
  for (const std::string& line : validation_lines(outcome)) text += line;
  // Keeps at most 255 characters and the terminating zero; "%s" leaves percent signs in the text
  // alone.
  snprintf(verdict, sizeof verdict, "%s", text.c_str());
  return outcome;
}
