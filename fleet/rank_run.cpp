// The benchmark's steps on one rank, built from the benchmark's own modules.
#include "rank_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arrays.h"
#include "regions.h"
#include "validate.h"

namespace {

// The statistics' start values, taken before their first use, so every phase starts from
// them as the benchmark's single run does.
struct StatisticsStart {
  double avg[kKernelCount], min[kKernelCount], max[kKernelCount];
  StatisticsStart() {
    memcpy(avg, avg_seconds, sizeof avg);
    memcpy(min, min_seconds, sizeof min);
    memcpy(max, max_seconds, sizeof max);
  }
};
const StatisticsStart statistics_start;

}  // namespace

int team_threads() {
  int threads = 0;
  team_region([&threads](int t, int n) {
    if (t == 0) threads = n;
  });
  return threads;
}

int probe_clock() {
  if (!setup_counter_frequency()) {
    fprintf(stderr, "Error returned from call to QueryPerformanceFrequency\n");
    exit(-1);
  }
  return checktick();
}

double reset_arrays() {
  team_region([](int t, int n) { init_kernel(a, b, c, my_block(t, n)); });
  double seconds = 0.0;
  timed_region(seconds, [](int t, int n) { double_kernel(a, my_block(t, n)); });
  return seconds;
}

void phase_statistics(const TrialSeconds& seconds, KernelStats (&stats)[kKernelCount]) {
  memcpy(avg_seconds, statistics_start.avg, sizeof avg_seconds);
  memcpy(min_seconds, statistics_start.min, sizeof min_seconds);
  memcpy(max_seconds, statistics_start.max, sizeof max_seconds);
  collect_statistics(seconds);
  for (int j = 0; j < kKernelCount; j++) {
    stats[j].rate_mb_s = rate_mb_per_s(kernel_bytes[j], min_seconds[j]);
    stats[j].avg_s = avg_seconds[j] / static_cast<double>(TRIAL_COUNT - 1);
    stats[j].min_s = min_seconds[j];
    stats[j].max_s = max_seconds[j];
  }
}

ValidationOutcome validate_into(char (&verdict)[kVerdictSize]) {
  // glibc's stdout is an ordinary variable: the validation prints into memory meanwhile.
  // Without that memory its lines go to standard output, and the verdict still comes back.
  FILE* report = stdout;
  fflush(report);
  FILE* memory = fmemopen(verdict, sizeof verdict, "w");
  if (memory == nullptr) {
    const ValidationOutcome outcome = checkKORVEXresults();
    snprintf(verdict, sizeof verdict, "%s\n",
             outcome.validated ? "Solution Validates" : "Failed Validation (no memory for its lines)");
    return outcome;
  }
  stdout = memory;
  const ValidationOutcome outcome = checkKORVEXresults();
  fclose(memory);
  stdout = report;
  verdict[kVerdictSize - 1] = '\0';
  return outcome;
}
