// SPDX-License-Identifier: MIT
// korvex-fleet's statistics over the nodes and rank 0's printout.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fleet_fixture.h"
#include "fleet_report.h"
#include "fleet_stats.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Checks the figures computed over the ranks and the text printed from them. The printing tests
// capture standard output, call one print function and compare the result, whole or in part. Each
// capture has to be read before the next one starts, so every print call stands between its own
// pair. The ranks come from the shared fixture or are built in place where a test needs other
// figures, and whole-table comparisons include the padding, so a changed column width fails here.
TEST(FleetSpread, MedianMinimumMaximum) {
  struct Case {
    std::vector<double> rates;
    double median, minimum, maximum;
  } cases[] = {
      {{7.0}, 7.0, 7.0, 7.0},
      {{3.0, 1.0, 2.0}, 2.0, 1.0, 3.0},
      {{4.0, 1.0, 3.0, 2.0}, 2.5, 1.0, 4.0},  // even count: the mean of the middle two
      {{5.0, 5.0, 1.0, 9.0, 5.0}, 5.0, 1.0, 9.0},
  };
  // The rates come unsorted, so spread_of has to cope with any order: 4, 1, 3, 2 gives (2 + 3) / 2
  // = 2.5.
  for (const Case& c : cases) {
    Spread s = spread_of(c.rates);
    EXPECT_EQ(s.median, c.median);
    EXPECT_EQ(s.minimum, c.minimum);
    EXPECT_EQ(s.maximum, c.maximum);
  }
}

TEST(FleetSpread, SlowIsStrictlyBelowTheFraction) {
  const double median = 1234.5;
  // Derived from the constant, so the test still fits if the fraction is changed.
  const double boundary = kSlowFraction * median;
  EXPECT_FALSE(is_slow(boundary, median));
  // nextafter gives the largest double below the boundary, the closest rate that must count as
  // slow.
  EXPECT_TRUE(is_slow(std::nextafter(boundary, 0.0), median));
  EXPECT_FALSE(is_slow(median, median));
}

// 3 ranks times 640,000,000 bytes in 0.1 s are 19,200,000,000 bytes per second, which is 19200
// MB/s with 1,000,000 bytes to the MB.
TEST(FleetSpread, AggregateIsAllBytesOverTheSlowestTime) {
  // Three ranks of Copy in the 64-bit build's size (640,000,000 bytes each) in 0.1 s.
  EXPECT_DOUBLE_EQ(aggregate_rate_mb_s(3, 640000000.0, 0.1), 19200.0);
}

// The rates are those of the alone phase, but the validation column covers both phases: n3
// validated alone and its row still reports the failure together. The fixture leaves the together
// rates at zero, so rates taken from the wrong phase would show.
TEST(FleetReport, AloneTableOneRowPerRank) {
  CaptureStdout();
  print_alone_table(fleet());
  EXPECT_EQ(
      GetCapturedStdout(),
      "Alone: one rank at a time, the others waiting. Best rate (MB/s):\n"
      "Node         Rank  Threads         Copy        Scale          Add        Triad  Validation\n"
      "n1              0        4    1000.0000    2000.0000    3000.0000    4000.0000  Solution "
      "Validates\n"
      "node-twelve     1        4    1100.0000    1700.0000    3300.0000    3500.0000  Failed "
      "Validation on array a[] (alone)\n"
      "n3              2        1     899.0000    2100.0000    3200.0000    4400.0000  Failed "
      "Validation on array a[] (together)\n");
}

// Each kernel is treated by itself, so one row can mix ranks: the minimum of Copy, 899, is from n3
// and that of Scale, 1700, from node-twelve. A rank that is slow in several kernels gets one line
// listing them all.
TEST(FleetReport, SpreadAndEveryNodeBelowTheFractionNamed) {
  CaptureStdout();
  print_node_statistics(fleet());
  // Copy's median is 1000: 899 is below 900. Scale's is 2000: 1700 is below 1800. Triad's
  // is 4000: 3500 is below 3600. Add's 3000 of a median 3200 is 0.9375, not slow.
  EXPECT_EQ(GetCapturedStdout(),
            "Over the ranks (MB/s)         Copy        Scale          Add        Triad\n"
            "Median                   1000.0000    2000.0000    3200.0000    4000.0000\n"
            "Minimum                   899.0000    1700.0000    3000.0000    3500.0000\n"
            "Maximum                  1100.0000    2100.0000    3300.0000    4400.0000\n"
            "Slow nodes (below 0.90 of the median):\n"
            "  node-twelve (rank 1): Scale 0.850, Triad 0.875 of the median\n"
            "  n3 (rank 2): Copy 0.899 of the median\n");
}

TEST(FleetReport, NoSlowNode) {
  // The median of two ranks is (10 + 9) / 2 = 9.5 and the limit 0.90 * 9.5 = 8.55, so the rank at
  // 9 is not slow.
  std::vector<RankResult> even = {rank("a", 0, 2, {10.0, 10.0, 10.0, 10.0}),
                                  rank("b", 1, 2, {9.0, 9.0, 9.0, 9.0})};
  CaptureStdout();
  print_node_statistics(even);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("Median                      9.5000       9.5000"), std::string::npos) << out;
  EXPECT_NE(out.find("Slow nodes (below 0.90 of the median): none\n"), std::string::npos) << out;
}

TEST(FleetReport, Aggregate) {
  // These values are exact in binary and need no more than four decimals, so the printed text
  // involves no rounding.
  const double rates[kKernelCount] = {19200.0, 19000.5, 28000.25, 27999.125};
  CaptureStdout();
  print_aggregate(rates);
  EXPECT_EQ(GetCapturedStdout(),
            "Together: every rank at once, a barrier before each kernel.\n"
            "Aggregate: every rank's bytes over the slowest rank's time, best of the trials.\n"
            "                              Copy        Scale          Add        Triad\n"
            "Aggregate (MB/s)        19200.0000   19000.5000   28000.2500   27999.1250\n");
}

// The summary returns true only if no phase of any rank failed. Its count is of ranks, not of
// phases: a rank that failed in both counts once but gets a block of lines for each.
TEST(FleetReport, ValidationSummary) {
  CaptureStdout();
  EXPECT_FALSE(print_validation_summary(fleet()));
  EXPECT_EQ(GetCapturedStdout(), std::string("Failed Validation on 2 of 3 ranks\n") +
                                     "node-twelve (rank 1), alone:\n" + kFailedA +
                                     "n3 (rank 2), together:\n" + kFailedA);
  // A rank that failed in both phases is reported for both, in its row and in the summary.
  std::vector<RankResult> both = {fleet()[0],
                                  rank("n2", 1, 4, {1.0, 1.0, 1.0, 1.0}, kFailedA, kFailedA)};
  CaptureStdout();
  print_alone_table(both);
  std::string table = GetCapturedStdout();
  // The same array failed in both phases, so the row names it once with both phases.
  EXPECT_NE(table.find("  Failed Validation on array a[] (alone and together)\n"),
            std::string::npos)
      << table;
  CaptureStdout();
  EXPECT_FALSE(print_validation_summary(both));
  EXPECT_EQ(GetCapturedStdout(), std::string("Failed Validation on 1 of 2 ranks\n") +
                                     "n2 (rank 1), alone:\n" + kFailedA +
                                     "n2 (rank 1), together:\n" + kFailedA);
  // Different lines in the two phases: each with its phase.
  snprintf(both[1].together.verdict, sizeof both[1].together.verdict, "%s", kFailedB);
  // The outcome is set along with the text, because rank() records array a for every failure.
  both[1].together.validation.array = 'b';
  CaptureStdout();
  print_alone_table(both);
  table = GetCapturedStdout();
  // With different arrays the row holds two entries, joined by a semicolon, alone first.
  EXPECT_NE(table.find("  Failed Validation on array a[] (alone); Failed Validation on array b[] "
                       "(together)\n"),
            std::string::npos)
      << table;
  CaptureStdout();
  print_validation_summary(both);
  EXPECT_EQ(GetCapturedStdout(), std::string("Failed Validation on 1 of 2 ranks\n") +
                                     "n2 (rank 1), alone:\n" + kFailedA +
                                     "n2 (rank 1), together:\n" + kFailedB);

  // When nothing failed, the whole summary is this one line, with no rank named.
  std::vector<RankResult> good = {fleet()[0]};
  CaptureStdout();
  EXPECT_TRUE(print_validation_summary(good));
  EXPECT_EQ(GetCapturedStdout(), "Solution Validates on every rank\n");
}

}  // namespace
