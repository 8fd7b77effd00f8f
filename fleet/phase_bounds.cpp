// SPDX-License-Identifier: MIT
// The bounds of the fleet run's steps and the message about a rank that did not finish one.
#include "phase_bounds.h"

#include <cstdio>

#include "config.h"

namespace {

// Turns a rank's measurements into time limits and words the error for a limit that passed. Each
// public bound function reduces its inputs to one predicted duration and leaves factor, margin and
// override to bound(). Both message functions take the step's wording from step_end and its limit
// from seconds_text, so they describe a step alike. Nothing is kept between calls.
constexpr double kPassesPerTrial = 5.0;

// A timeout of 0 or less counts as unset: a prediction of 2 s then gives 10 * 2 + 30 = 50 s.
double bound(double predicted_seconds, double timeout_seconds) {
  if (timeout_seconds > 0.0) return timeout_seconds;
  return kBoundFactor * predicted_seconds + kBoundMarginSeconds;
}

std::string rank_name(int rank) { return "rank " + std::to_string(rank); }

// The end of the step as `rank` sees it (-1: as the job sees it).
std::string step_end(const Step& step, int rank) {
  switch (step.kind) {
    case StepKind::kStart: return "the start of the run";
    case StepKind::kSetUp: return rank < 0 ? "the end of the set-up" : "the end of its set-up";
    case StepKind::kTurn:
      // For turn 2, rank 2 reads "its turn" and the others "rank 2's turn"; -1 matches no rank's
      // turn.
      return "the end of " +
             (step.turn == rank ? std::string("its") : rank_name(step.turn) + "'s") +
             " turn in the alone phase";
    case StepKind::kTogether: return "the end of the together phase";
    case StepKind::kEnd: break;
  }
  return "the end of the run";
}

}  // namespace

double start_bound_seconds(double timeout_seconds) { return bound(0.0, timeout_seconds); }

double set_up_bound_seconds(double set_up_seconds, double timeout_seconds) {
  return bound(set_up_seconds, timeout_seconds);
}

double turn_bound_seconds(double pass_seconds, double timeout_seconds) {
  return bound(kPassesPerTrial * TRIAL_COUNT * pass_seconds, timeout_seconds);
}

double together_bound_seconds(double slowest_turn_seconds, int ranks_per_node,
                              double timeout_seconds) {
  // A count below 1 is taken as 1. A slowest turn of 4 s with 8 ranks predicts 32 s, so the bound
  // is 350 s.
  return bound(slowest_turn_seconds * (ranks_per_node > 1 ? ranks_per_node : 1), timeout_seconds);
}

// "20.0 s", "1.25 s": one decimal at least, and as many as a bound given in seconds has (up
// to the millisecond), so that the line shows the bound that was asked for.
std::string bound_text(double seconds) {
  char text[48];
  snprintf(text, sizeof text, "%.3f", seconds);
  std::string shown = text;
  while (shown.size() > 1 && shown.back() == '0' && shown[shown.size() - 2] != '.')
    shown.pop_back();
  return shown + " s";
}

std::string not_finished_line(const Step& step, int rank, const std::string& node) {
  const std::string who = node.empty() ? rank_name(rank) : node + " (" + rank_name(rank) + ")";
  return "Error: " + who + " did not reach " + step_end(step, rank) + " within " +
         bound_text(step.bound_seconds);
}

std::string reached_late_line(const Step& step) {
  return "Error: the last rank reached " + step_end(step, -1) + " just as its bound of " +
         bound_text(step.bound_seconds) + " passed";
}
