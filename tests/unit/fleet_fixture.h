// SPDX-License-Identifier: MIT
// The fleet of three ranks that the printout and record tests share.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

#include "rank_result.h"

// Builds rank results by hand, so that tests have fixed rates and verdicts without a measurement.
// rank() fills one result and derives each phase's validation outcome from its verdict text;
// fleet() combines three of them: one that validates, one that fails alone and one that fails
// together. The rates are indexed without a check, so a caller must pass at least kKernelCount of
// them.
inline RankResult rank(const char* node, int r, int threads, std::vector<double> rates,
                       const char* alone = "Solution Validates\n",
                       const char* together = "Solution Validates\n") {
  RankResult result;
  // Fields that no argument sets, such as quantum_us and the together phase's rates, stay zero.
  memset(&result, 0, sizeof result);
  snprintf(result.node, sizeof result.node, "%s", node);
  result.rank = r;
  result.threads = threads;
  for (int j = 0; j < kKernelCount; j++) result.alone.kernels[j].rate_mb_s = rates[j];
  snprintf(result.alone.verdict, sizeof result.alone.verdict, "%s", alone);
  snprintf(result.together.verdict, sizeof result.together.verdict, "%s", together);
  // A failed verdict as the validation returns it with its lines: array a, the sums printed.
  for (PhaseResult* phase : {&result.alone, &result.together}) {
    // The whole text must match, its newline included; any other verdict counts as a failure.
    const bool validated = strcmp(phase->verdict, "Solution Validates\n") == 0;
    phase->validation = validated ? ValidationOutcome{true, '\0', 0.0, 0.0, 0.0}
                                  : ValidationOutcome{false, 'a', 442293292837600.0, 0.0, 1.0};
  }
  return result;
}

inline const char kFailedA[] =
    "Failed Validation on array a[]\n"
    "        Expected  : 442293292837600.000000 \n"
    "        Observed  : 0.000000 \n";

inline const char kFailedB[] =
    "Failed Validation on array b[]\n"
    "        Expected  : 88458658567520.000000 \n"
    "        Observed  : 88458658567521.000000 \n";

// Each call builds a new vector, so a test may change its ranks without affecting another.
inline std::vector<RankResult> fleet() {
  return {rank("n1", 0, 4, {1000.0, 2000.0, 3000.0, 4000.0}),
          rank("node-twelve", 1, 4, {1100.0, 1700.0, 3300.0, 3500.0}, kFailedA),
          rank("n3", 2, 1, {899.0, 2100.0, 3200.0, 4400.0}, "Solution Validates\n", kFailedA)};
}
