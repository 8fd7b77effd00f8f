// SPDX-License-Identifier: MIT
// How long each step of the fleet run may take before the job is ended, and the line that
// names a rank that did not finish one. Pure functions: main.cpp and fleet_steps.cpp apply
// them.
#pragma once

#include <string>

// A bound is this many times what a rank's own measurements predict, plus kBoundMarginSeconds
// (the start-up of a team, the output of rank 0, a loaded machine).
constexpr double kBoundFactor = 10.0;
constexpr double kBoundMarginSeconds = 30.0;
// How long the ranks that wait give each other to say that they are there, once one of them
// has found a bound passed.
constexpr double kAnswerSeconds = 3.0;

// The exit status of a job ended because a rank did not finish a step within its bound.
constexpr int kRankNotFinishedStatus = 4;

// The steps at which the ranks wait for each other.
enum class StepKind {
  kStart,     // every rank's node, build and command line, just after MPI's start
  kSetUp,     // the team started, the arrays initialised: the others' figures for the bounds
  kTurn,      // the end of one rank's turn of the alone phase
  kTogether,  // a barrier before a kernel of the together phase
  kEnd,       // the figures on rank 0, its report and records, the job's status
};

struct Step {
  StepKind kind;
  int turn;              // kTurn: the rank whose turn it is
  double bound_seconds;  // as the message states it
};

// The bounds. A timeout above 0 (--phase-timeout) replaces each of them.
// kStart: nothing is measured yet, the margin alone.
double start_bound_seconds(double timeout_seconds);
// kSetUp: from the waiting rank's own set-up (team start, initialisation and the doubling
// pass), as the other ranks do the same.
double set_up_bound_seconds(double set_up_seconds, double timeout_seconds);
// kTurn: from the doubling pass of the rank whose turn it is. A trial's four kernels move ten
// arrays, five times the doubling pass's two, so its turn takes about 5 * TRIAL_COUNT passes.
double turn_bound_seconds(double pass_seconds, double timeout_seconds);
// kTogether and kEnd, for the whole phase: from the slowest turn of the alone phase, times
// the most ranks on one node, whose teams share that node's memory when they run together.
double together_bound_seconds(double slowest_turn_seconds, int ranks_per_node,
                              double timeout_seconds);

// A bound as the lines show it: "20.0 s", "1.25 s" (one decimal at least, and as many as a
// bound given in seconds has, to the millisecond).
std::string bound_text(double seconds);

// "Error: <node> (rank <rank>) did not reach <the end of the step> within <bound> s", without
// a line feed; "rank <rank>" alone when its node is not known (an empty node).
std::string not_finished_line(const Step& step, int rank, const std::string& node);

// The line for a bound that passed just as the last rank arrived, so that no rank is missing.
std::string reached_late_line(const Step& step);
