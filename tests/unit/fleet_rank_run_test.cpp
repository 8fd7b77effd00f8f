// SPDX-License-Identifier: MIT
// One rank's trials, statistics and validation, in the fleet test build (2,000,000 elements).
#include <gtest/gtest.h>

#include <string>

#include "arrays.h"
#include "rank_run.h"

namespace {

// One rank's run on the test build's arrays: the trials leave values that validate, and a
// spoilt element is found, in the validation's own words.
TEST(FleetRankRun, TrialsValidateAndASpoiltElementFails) {
  probe_clock();
  reset_arrays();
  static TrialSeconds seconds;
  run_trials(seconds, [] {});
  char verdict[kVerdictSize];
  EXPECT_TRUE(validate_into(verdict).validated);
  EXPECT_STREQ(verdict, "Solution Validates\n");

  // A second phase from fresh arrays validates too: the reset restores the start values.
  int kernels_entered = 0;
  static int* counter = &kernels_entered;
  reset_arrays();
  run_trials(seconds, [] { ++*counter; });
  EXPECT_EQ(kernels_entered, kKernelCount * TRIAL_COUNT);
  validate_into(verdict);
  EXPECT_STREQ(verdict, "Solution Validates\n");

  a[ARRAY_SIZE - 1] = 0.0;
  const ValidationOutcome spoilt = validate_into(verdict);
  EXPECT_FALSE(spoilt.validated);
  EXPECT_EQ(spoilt.array, 'a');
  EXPECT_EQ(std::string(verdict).rfind("Failed Validation on array a[]\n        Expected  : ", 0),
            0u)
      << verdict;
}

TEST(FleetRankRun, StatisticsOfEveryPhaseStartAfresh) {
  static TrialSeconds seconds;
  for (int j = 0; j < kKernelCount; j++) {
    seconds[j][0] = 1.0E-9;  // trial 0 is left out, however fast
    for (int k = 1; k < TRIAL_COUNT; k++) seconds[j][k] = 0.5 + 0.1 * (k % 3);
  }
  KernelStats first[kKernelCount], second[kKernelCount];
  phase_statistics(seconds, first);
  phase_statistics(seconds, second);
  for (int j = 0; j < kKernelCount; j++) {
    EXPECT_EQ(first[j].min_s, 0.5);
    EXPECT_DOUBLE_EQ(first[j].max_s, 0.7);
    EXPECT_NEAR(first[j].avg_s, 0.6, 1e-12);  // 39 trials: 13 each of 0.5, 0.6, 0.7
    EXPECT_EQ(second[j].min_s, first[j].min_s);
    EXPECT_EQ(second[j].avg_s, first[j].avg_s);
    EXPECT_DOUBLE_EQ(first[j].rate_mb_s, rate_mb_per_s(kernel_bytes[j], 0.5));
    EXPECT_EQ(second[j].rate_mb_s, first[j].rate_mb_s);
  }
}

}  // namespace
