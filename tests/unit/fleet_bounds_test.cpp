// SPDX-License-Identifier: MIT
// korvex-fleet's bounds of each step and the line that names a rank that did not finish one.
#include <gtest/gtest.h>

#include <string>

#include "config.h"
#include "phase_bounds.h"

namespace {

TEST(FleetBounds, DerivedFromWhatTheRanksMeasured) {
  EXPECT_EQ(start_bound_seconds(0.0), kBoundMarginSeconds);
  EXPECT_DOUBLE_EQ(set_up_bound_seconds(1.5, 0.0), kBoundFactor * 1.5 + kBoundMarginSeconds);
  // A turn: 40 trials of four kernels moving ten arrays, five doubling passes a trial.
  EXPECT_DOUBLE_EQ(turn_bound_seconds(0.02, 0.0),
                   kBoundFactor * 5 * TRIAL_COUNT * 0.02 + kBoundMarginSeconds);
  // The together phase: the slowest turn, as often as a node has ranks sharing its memory.
  EXPECT_DOUBLE_EQ(together_bound_seconds(8.0, 1, 0.0), kBoundFactor * 8.0 + kBoundMarginSeconds);
  EXPECT_DOUBLE_EQ(together_bound_seconds(8.0, 3, 0.0), kBoundFactor * 24.0 + kBoundMarginSeconds);
  EXPECT_DOUBLE_EQ(together_bound_seconds(8.0, 0, 0.0), together_bound_seconds(8.0, 1, 0.0));
  // A slower rank gets a longer bound.
  EXPECT_GT(turn_bound_seconds(0.04, 0.0), turn_bound_seconds(0.02, 0.0));
}

TEST(FleetBounds, TimeoutReplacesEveryBound) {
  EXPECT_EQ(start_bound_seconds(4.5), 4.5);
  EXPECT_EQ(set_up_bound_seconds(100.0, 4.5), 4.5);
  EXPECT_EQ(turn_bound_seconds(100.0, 4.5), 4.5);
  EXPECT_EQ(together_bound_seconds(100.0, 8, 4.5), 4.5);
}

TEST(FleetBounds, TheLineNamesTheRankTheNodeAndTheStep) {
  struct Case {
    Step step;
    int rank;
    const char* node;
    const char* line;
  } cases[] = {
      {{StepKind::kStart, 0, 30.0},
       2,
       "",
       "Error: rank 2 did not reach the start of the run within 30.0 s"},
      {{StepKind::kSetUp, 0, 41.25},
       1,
       "n1",
       "Error: n1 (rank 1) did not reach the end of its set-up within 41.25 s"},
      {{StepKind::kTurn, 1, 3.0},
       1,
       "n1",
       "Error: n1 (rank 1) did not reach the end of its turn in the alone phase within 3.0 s"},
      {{StepKind::kTurn, 0, 3.0},
       2,
       "node-7",
       "Error: node-7 (rank 2) did not reach the end of rank 0's turn in the alone phase within "
       "3.0 s"},
      {{StepKind::kTogether, 0, 90.0},
       0,
       "n1",
       "Error: n1 (rank 0) did not reach the end of the together phase within 90.0 s"},
      {{StepKind::kEnd, 0, 90.0},
       3,
       "n4",
       "Error: n4 (rank 3) did not reach the end of the run within 90.0 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(not_finished_line(c.step, c.rank, c.node), c.line);
  // A bound as given: its decimals to the millisecond, one at least.
  EXPECT_EQ(bound_text(1.0), "1.0 s");
  EXPECT_EQ(bound_text(1.125), "1.125 s");
  EXPECT_EQ(bound_text(64.30000001), "64.3 s");
  EXPECT_EQ(reached_late_line(Step{StepKind::kTurn, 1, 3.0}),
            "Error: the last rank reached the end of rank 1's turn in the alone phase just as its "
            "bound of 3.0 s passed");
}

}  // namespace
