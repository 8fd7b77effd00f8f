// korvex-fleet's pieces without MPI: the statistics over the nodes, rank 0's printout, and
// one rank's trials, statistics and validation (in the fleet test build, 2,000,000 elements).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "arrays.h"
#include "fleet_record.h"
#include "fleet_report.h"
#include "fleet_stats.h"
#include "rank_run.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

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
  for (const Case& c : cases) {
    Spread s = spread_of(c.rates);
    EXPECT_EQ(s.median, c.median);
    EXPECT_EQ(s.minimum, c.minimum);
    EXPECT_EQ(s.maximum, c.maximum);
  }
}

TEST(FleetSpread, SlowIsStrictlyBelowTheFraction) {
  const double median = 1234.5;
  const double boundary = kSlowFraction * median;
  EXPECT_FALSE(is_slow(boundary, median));
  EXPECT_TRUE(is_slow(std::nextafter(boundary, 0.0), median));
  EXPECT_FALSE(is_slow(median, median));
}

TEST(FleetSpread, AggregateIsAllBytesOverTheSlowestTime) {
  // Three ranks of Copy in the 64-bit build's size (640,000,000 bytes each) in 0.1 s.
  EXPECT_DOUBLE_EQ(aggregate_rate_mb_s(3, 640000000.0, 0.1), 19200.0);
}

RankResult rank(const char* node, int r, int threads, std::vector<double> rates,
                const char* alone = "Solution Validates\n",
                const char* together = "Solution Validates\n") {
  RankResult result;
  memset(&result, 0, sizeof result);
  snprintf(result.node, sizeof result.node, "%s", node);
  result.rank = r;
  result.threads = threads;
  for (int j = 0; j < kKernelCount; j++) result.alone.kernels[j].rate_mb_s = rates[j];
  snprintf(result.alone.verdict, sizeof result.alone.verdict, "%s", alone);
  snprintf(result.together.verdict, sizeof result.together.verdict, "%s", together);
  // A failed verdict as the validation returns it with its lines: array a, the sums printed.
  for (PhaseResult* phase : {&result.alone, &result.together}) {
    const bool validated = strcmp(phase->verdict, "Solution Validates\n") == 0;
    phase->validation = validated ? ValidationOutcome{true, '\0', 0.0, 0.0, 0.0}
                                  : ValidationOutcome{false, 'a', 442293292837600.0, 0.0, 1.0};
  }
  return result;
}

const char kFailedA[] =
    "Failed Validation on array a[]\n"
    "        Expected  : 442293292837600.000000 \n"
    "        Observed  : 0.000000 \n";

std::vector<RankResult> fleet() {
  return {rank("n1", 0, 4, {1000.0, 2000.0, 3000.0, 4000.0}),
          rank("node-twelve", 1, 4, {1100.0, 1700.0, 3300.0, 3500.0}, kFailedA),
          rank("n3", 2, 1, {899.0, 2100.0, 3200.0, 4400.0}, "Solution Validates\n", kFailedA)};
}

TEST(FleetReport, AloneTableOneRowPerRank) {
  CaptureStdout();
  print_alone_table(fleet());
  EXPECT_EQ(GetCapturedStdout(),
            "Alone: one rank at a time, the others waiting. Best rate (MB/s):\n"
            "Node         Rank  Threads         Copy        Scale          Add        Triad  Validation\n"
            "n1              0        4    1000.0000    2000.0000    3000.0000    4000.0000  Solution Validates\n"
            "node-twelve     1        4    1100.0000    1700.0000    3300.0000    3500.0000  Failed Validation on array a[] (alone)\n"
            "n3              2        1     899.0000    2100.0000    3200.0000    4400.0000  Failed Validation on array a[] (together)\n");
}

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
  std::vector<RankResult> even = {rank("a", 0, 2, {10.0, 10.0, 10.0, 10.0}),
                                  rank("b", 1, 2, {9.0, 9.0, 9.0, 9.0})};
  CaptureStdout();
  print_node_statistics(even);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("Median                      9.5000       9.5000"), std::string::npos) << out;
  EXPECT_NE(out.find("Slow nodes (below 0.90 of the median): none\n"), std::string::npos) << out;
}

TEST(FleetReport, Aggregate) {
  const double rates[kKernelCount] = {19200.0, 19000.5, 28000.25, 27999.125};
  CaptureStdout();
  print_aggregate(rates);
  EXPECT_EQ(GetCapturedStdout(),
            "Together: every rank at once, a barrier before each kernel.\n"
            "Aggregate: every rank's bytes over the slowest rank's time, best of the trials.\n"
            "                              Copy        Scale          Add        Triad\n"
            "Aggregate (MB/s)        19200.0000   19000.5000   28000.2500   27999.1250\n");
}

TEST(FleetReport, ValidationSummary) {
  CaptureStdout();
  EXPECT_FALSE(print_validation_summary(fleet()));
  EXPECT_EQ(GetCapturedStdout(), std::string("Failed Validation on 2 of 3 ranks\n") +
                                     "node-twelve (rank 1), alone:\n" + kFailedA +
                                     "n3 (rank 2), together:\n" + kFailedA);
  std::vector<RankResult> good = {fleet()[0]};
  CaptureStdout();
  EXPECT_TRUE(print_validation_summary(good));
  EXPECT_EQ(GetCapturedStdout(), "Solution Validates on every rank\n");
}

// Each rank's two records: the benchmark's record of the phase, with node, rank and phase,
// the phase's own figures at full precision and its validation.
TEST(FleetRecord, OneLinePerPhaseWithNodeRankAndPhase) {
  RankResult r = fleet()[2];
  r.quantum_us = 1;
  for (int j = 0; j < kKernelCount; j++) {
    r.alone.kernels[j] = {rate_mb_per_s(kernel_bytes[j], 0.125 + j), 0.5 + j, 0.125 + j, 1.0 + j};
    r.together.kernels[j] = {rate_mb_per_s(kernel_bytes[j], 0.25 + j), 0.75, 0.25 + j, 2.0};
  }
  const std::string text = rank_record_lines(r, RankFacts{"2026-12-24T12:00:00Z", {4, 5}});
  const size_t end = text.find('\n');
  ASSERT_NE(end, std::string::npos);
  ASSERT_EQ(text.find('\n', end + 1), text.size() - 1) << text;
  const nlohmann::json alone = nlohmann::json::parse(text.substr(0, end));
  const nlohmann::json together = nlohmann::json::parse(text.substr(end + 1));

  EXPECT_EQ(alone["node"], "n3");
  EXPECT_EQ(alone["rank"], 2);
  EXPECT_EQ(alone["phase"], "alone");
  EXPECT_EQ(together["phase"], "together");
  EXPECT_EQ(alone["program"], "korvex-fleet-test");
  EXPECT_EQ(alone["time"], "2026-12-24T12:00:00Z");
  EXPECT_EQ(alone["threads"], 1);
  EXPECT_EQ(alone["array_size"], ARRAY_SIZE);
  EXPECT_EQ(alone["clock_granularity_us"], 1);
  EXPECT_EQ(alone["kernels"]["Add"]["min_s"], 2.125);
  EXPECT_EQ(alone["kernels"]["Add"]["avg_s"], 2.5);
  EXPECT_EQ(together["kernels"]["Triad"]["max_s"], 2.0);
  EXPECT_DOUBLE_EQ(together["kernels"]["Copy"]["rate_mb_s"].get<double>(),
                   rate_mb_per_s(kernel_bytes[0], 0.25));
  EXPECT_EQ(alone["validated"], true);
  EXPECT_TRUE(alone["validation_failure"].is_null());
  EXPECT_EQ(together["validated"], false);
  EXPECT_EQ(together["validation_failure"]["array"], "a");
}

// One rank's run on the test build's arrays: the trials leave values that validate, and a
// spoilt element is found, in the validation's own words.
TEST(FleetRankRun, TrialsValidateAndASpoiltElementFails) {
  probe_clock();
  reset_arrays();
  static TrialSeconds seconds;
  run_trials(seconds, nullptr);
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
            0u) << verdict;
}

TEST(FleetRankRun, StatisticsOfEveryPhaseStartAfresh) {
  static TrialSeconds seconds;
  for (int j = 0; j < kKernelCount; j++) {
    seconds[j][0] = 1.0E-9;  // trial 0 is left out, however fast
    for (int k = 1; k < TRIAL_COUNT; k++) seconds[j][k] = 0.5 + 0.1 * (k % 3);
  }
  KernelStats first[kKernelCount], second[kKernelCount];
  phase_statistics(seconds, 1.0, first);
  phase_statistics(seconds, 3.0, second);
  for (int j = 0; j < kKernelCount; j++) {
    EXPECT_EQ(first[j].min_s, 0.5);
    EXPECT_DOUBLE_EQ(first[j].max_s, 0.7);
    EXPECT_NEAR(first[j].avg_s, 0.6, 1e-12);  // 39 trials: 13 each of 0.5, 0.6, 0.7
    EXPECT_EQ(second[j].min_s, first[j].min_s);
    EXPECT_EQ(second[j].avg_s, first[j].avg_s);
    EXPECT_DOUBLE_EQ(first[j].rate_mb_s, rate_mb_per_s(kernel_bytes[j], 0.5));
    EXPECT_DOUBLE_EQ(second[j].rate_mb_s, 3.0 * first[j].rate_mb_s);
  }
}

}  // namespace
