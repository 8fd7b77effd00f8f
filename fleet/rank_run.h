// SPDX-License-Identifier: MIT
// One rank's part of the fleet run: the benchmark's set-up, trials, statistics and
// validation over the rank's own arrays, on its own thread team. No MPI here: main.cpp
// brings the ranks together.
#pragma once

#include "rank_result.h"
#include "regions.h"

// Seconds of every kernel in every trial, as the benchmark's trial loop (run_trials in
// regions.h) keeps them.
using TrialSeconds = double[kKernelCount][TRIAL_COUNT];

// The team's size, as the first thread of a team region sees it.
int team_threads();

// Sets up the counter frequency and returns the clock granularity in microseconds.
int probe_clock();

// The initialisation pass and the doubling pass of the clock estimate: the arrays as the
// benchmark's first trial finds them, and as its validation expects them before the trials.
// Returns the seconds of the doubling pass, timed as the benchmark's estimate times it.
double reset_arrays();

// Rate, average, minimum and maximum of each kernel over trials 1 .. TRIAL_COUNT - 1,
// computed by the benchmark's own statistics from their start values.
void phase_statistics(const TrialSeconds& seconds, KernelStats (&stats)[kKernelCount]);

// The benchmark's validation of the arrays; the lines it would print go into `verdict`
// (cut to its size) instead of standard output.
ValidationOutcome validate_into(char (&verdict)[kVerdictSize]);
