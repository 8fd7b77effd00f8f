// SPDX-License-Identifier: MIT
// Statistics and the lines of the report, in the test build (ARRAY_SIZE 100002).
#include "report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The program's statistics are globals shared by the tests, and collect_statistics adds to what
// they hold. A test that collects into them without this call would start from an earlier test's
// figures.
void reset_statistics() {
  for (int j = 0; j < kKernelCount; j++) {
    avg_seconds[j] = 0.0;
    // The largest float, held as a double: the minimum must start above the times it is compared
    // with.
    min_seconds[j] = 3.4028234663852886E+38;
    max_seconds[j] = 0.0;
  }
}

TEST(Statistics, LeaveOutTrialZero) {
  static double trials[kKernelCount][TRIAL_COUNT];
  for (int j = 0; j < kKernelCount; j++) {
    trials[j][0] = 1000.0;  // a slow first trial changes nothing
    // Times grow with k, so the minimum is trial 1 and the maximum the last trial. For kernel 3
    // the minimum is 0.001 * 4 * 1 = 0.004.
    for (int k = 1; k < TRIAL_COUNT; k++) trials[j][k] = 0.001 * (j + 1) * k;
  }
  reset_statistics();
  collect_statistics(trials, kProgramStatistics);
  double sum = 0.0;
  for (int k = 1; k < TRIAL_COUNT; k++) sum += 0.001 * k;
  // After collecting, avg_seconds still holds the sum of the trials, not their average.
  EXPECT_DOUBLE_EQ(avg_seconds[0], sum);
  EXPECT_DOUBLE_EQ(min_seconds[0], 0.001);
  EXPECT_DOUBLE_EQ(max_seconds[0], 0.001 * (TRIAL_COUNT - 1));
  EXPECT_DOUBLE_EQ(min_seconds[3], 0.004);

  CaptureStdout();
  // Printing has a side effect: it divides the sums in avg_seconds in place, which the next check
  // relies on.
  print_results_table(kProgramStatistics);
  std::string out = GetCapturedStdout();
  EXPECT_DOUBLE_EQ(avg_seconds[0], sum / (TRIAL_COUNT - 1)) << "average over TRIAL_COUNT - 1";
  // Had trial 0 been counted, its 1000 seconds would stand in the maximum column. The rates cannot
  // match by chance: they are near 1600, 800, 800 and 600.
  EXPECT_EQ(out.find("1000"), std::string::npos) << out;
}

// 3.0E38 lies just under the start value of about 3.4E38, so it must replace it. Kernel 1 has
// all-zero trials: its minimum drops to 0 and its maximum never leaves 0.
TEST(Statistics, MinimumStartsAtTheLargestFloatAndMaximumAtZero) {
  reset_statistics();
  static double trials[kKernelCount][TRIAL_COUNT] = {};
  for (int k = 1; k < TRIAL_COUNT; k++) trials[0][k] = 3.0E38;  // still below the start
  collect_statistics(trials, kProgramStatistics);
  EXPECT_EQ(min_seconds[0], 3.0E38);
  EXPECT_EQ(max_seconds[1], 0.0);
  EXPECT_EQ(min_seconds[1], 0.0);
}

// A caller's own arrays, whatever they held: the start values, trial 0 left out, the sum
// divided once into the average; the program's own statistics stay as they were.
TEST(Statistics, IntoTheCallersOwnArrays) {
  // Puts the globals at known values, so that the checks at the end can tell whether collecting
  // into other arrays touched them.
  reset_statistics();
  static double trials[kKernelCount][TRIAL_COUNT];
  // Each special trial has a part: trial 0 would be the minimum if it were counted, trial 7 is the
  // true minimum and trial 8 the maximum, above the 2.0 that the other trials reach at most.
  // TRIAL_COUNT must therefore exceed 8.
  for (int j = 0; j < kKernelCount; j++)
    for (int k = 0; k < TRIAL_COUNT; k++)
      trials[j][k] = k == 0 ? 1.0E-9 : k == 7 ? 0.25 * (j + 1) : k == 8 ? 4.0 : 0.5 * (j + 1);
  // These starts are wrong on purpose: unless start_statistics overwrites them, the minimum stays
  // at -1 and the maximum at 9.
  double avg[kKernelCount] = {-1, -1, -1, -1}, min[kKernelCount] = {-1, -1, -1, -1},
         max[kKernelCount] = {9, 9, 9, 9};
  const TrialStatistics mine{avg, min, max};
  // The order matters: set the start values, add up the trials, then divide the sums once.
  start_statistics(mine);
  collect_statistics(trials, mine);
  average_statistics(mine);
  for (int j = 0; j < kKernelCount; j++) {
    EXPECT_EQ(min[j], 0.25 * (j + 1)) << j;
    EXPECT_EQ(max[j], 4.0) << j;
    // TRIAL_COUNT - 3 trials have the common value, as 0, 7 and 8 are set apart. All the counted
    // times are multiples of 0.25, so their sums are exact and EXPECT_EQ can be used.
    EXPECT_EQ(avg[j], ((TRIAL_COUNT - 3) * 0.5 * (j + 1) + 0.25 * (j + 1) + 4.0) /
                          static_cast<double>(TRIAL_COUNT - 1))
        << j;
    EXPECT_EQ(avg_seconds[j], 0.0);
    EXPECT_EQ(min_seconds[j], 3.4028234663852886E+38);
    EXPECT_EQ(max_seconds[j], 0.0);
  }
}

TEST(Rates, CountMegabytesOfAMillionBytesOverTheBestTime) {
  // The deliverables' 10,000,000 elements: 160e6 and 240e6 bytes.
  EXPECT_EQ(rate_mb_per_s(2 * 8 * 10000000.0, 0.1), 1600.0);
  EXPECT_EQ(rate_mb_per_s(3 * 8 * 10000000.0, 0.1), 2400.0);
  // Bytes per pass: Copy and Scale use two arrays of 8-byte elements, 16 bytes per element; Add
  // and Triad use three, 24 bytes.
  EXPECT_EQ(kernel_bytes[0], 16.0 * ARRAY_SIZE);
  EXPECT_EQ(kernel_bytes[1], 16.0 * ARRAY_SIZE);
  EXPECT_EQ(kernel_bytes[2], 24.0 * ARRAY_SIZE);
  EXPECT_EQ(kernel_bytes[3], 24.0 * ARRAY_SIZE);
}

TEST(ResultsTable, RowsHaveTheFixedLayout) {
  reset_statistics();
  static double trials[kKernelCount][TRIAL_COUNT];
  // With every trial equal, average, minimum and maximum print alike. Add and Triad move 2,400,048
  // bytes in the same time, hence 1500 MB/s.
  for (int j = 0; j < kKernelCount; j++)
    for (int k = 0; k < TRIAL_COUNT; k++)
      trials[j][k] = 0.001600032;  // 1,600,032 bytes of Copy: 1000 MB/s
  collect_statistics(trials, kProgramStatistics);
  CaptureStdout();
  print_results_table(kProgramStatistics);
  EXPECT_EQ(GetCapturedStdout(),
            "Function      Rate (MB/s)   Avg time     Min time     Max time\n"
            "Copy:        1000.0000       0.0016       0.0016       0.0016\n"
            "Scale:       1000.0000       0.0016       0.0016       0.0016\n"
            "Add:         1500.0000       0.0016       0.0016       0.0016\n"
            "Triad:       1500.0000       0.0016       0.0016       0.0016\n");
}

TEST(ResultsTable, NegativeBestTimeIsWarnedAboutBeforeItsRow) {
  reset_statistics();
  static double trials[kKernelCount][TRIAL_COUNT];
  // One negative time, in trial 5 of Add, is enough to make that kernel's minimum negative.
  for (int j = 0; j < kKernelCount; j++)
    for (int k = 0; k < TRIAL_COUNT; k++) trials[j][k] = (j == 2 && k == 5) ? -0.5 : 0.001600032;
  collect_statistics(trials, kProgramStatistics);
  CaptureStdout();
  print_results_table(kProgramStatistics);
  std::string out = GetCapturedStdout();
  // The text ends with the start of Add's row, so the search also proves that the warning stands
  // directly before it.
  const std::string warning =
      "Negative time detected.\n"
      "Did you set MP_BIND=yes, MP_BLIST, and OMP_NUM_THREADS accordingly?\n"
      "Add:     ";
  ASSERT_NE(out.find("Scale:"), std::string::npos);
  EXPECT_NE(out.find(warning), std::string::npos) << out;
  // The first and the last match are the same when the word occurs once.
  EXPECT_EQ(out.find("Negative"), out.rfind("Negative")) << "one warning only";
}

TEST(ClockReport, GranularityAndEstimateLines) {
  // The printed figures are cut, not rounded: 12345.9 gives 12345, and 1001 microseconds at 4 per
  // tick give 250. A quantum of 0 means a clock finer than a microsecond; the ticks then count as
  // one microsecond each, which avoids a division by zero.
  struct Case {
    int quantum;
    double estimate_us;
    const char *first, *estimate, *ticks;
  } cases[] = {
      {1, 12345.9, "Your clock granularity/precision appears to be 1 microseconds.\n",
       "Each test below will take on the order of 12345 microseconds.\n",
       "   (= 12345 clock ticks)\n"},
      {4, 1001.0, "Your clock granularity/precision appears to be 4 microseconds.\n",
       "Each test below will take on the order of 1001 microseconds.\n",
       "   (= 250 clock ticks)\n"},
      {0, 0.7, "Your clock granularity appears to be less than one microsecond.\n",
       "Each test below will take on the order of 0 microseconds.\n", "   (= 0 clock ticks)\n"},
      {0, 99.9, "Your clock granularity appears to be less than one microsecond.\n",
       "Each test below will take on the order of 99 microseconds.\n", "   (= 99 clock ticks)\n"},
  };
  for (const Case& c : cases) {
    CaptureStdout();
    print_clock_report(c.quantum, c.estimate_us);
    // The whole output is compared, so the closing advice must be the same for every quantum.
    EXPECT_EQ(GetCapturedStdout(),
              std::string(c.first) + c.estimate + c.ticks +
                  "Increase the size of the arrays if this shows that\n"
                  "you are not getting at least 20 clock ticks per test.\n"
                  "-------------------------------------------------------------\n"
                  "WARNING -- The above is only a rough guideline.\n"
                  "For best results, please be sure you know the\n"
                  "precision of your system timer.\n"
                  "-------------------------------------------------------------\n");
  }
}

}  // namespace
