// One rank's part of the fleet run: the benchmark's set-up, trials and validation over the
// rank's own arrays, and the waits between ranks.
#pragma once

#include <mpi.h>

#include "rank_result.h"

// Seconds of every kernel in every trial, as the benchmark's trial loop keeps them.
using TrialSeconds = double[kKernelCount][TRIAL_COUNT];

// The team's size, as the first thread of a team region sees it.
int team_threads();

// Sets up the counter frequency and returns the clock granularity in microseconds.
int probe_clock();

// The initialisation pass and the doubling pass of the clock estimate: the arrays as the
// benchmark's first trial finds them, and as its validation expects them before the trials.
void reset_arrays();

// TRIAL_COUNT trials of the four kernels; with `barrier_before_kernel` every rank of the
// communicator enters each kernel at the same moment.
void run_trials(TrialSeconds& seconds, MPI_Comm barrier_before_kernel);

// Rate, average, minimum and maximum of each kernel over trials 1 .. TRIAL_COUNT - 1,
// computed by the benchmark's own statistics; `bytes_scale` counts the bytes of that many
// ranks (1 for one rank's figures).
void phase_statistics(const TrialSeconds& seconds, double bytes_scale,
                      KernelStats (&stats)[kKernelCount]);

// The benchmark's validation of the arrays; its lines go into `verdict` instead of standard
// output.
void validate_into(char (&verdict)[kVerdictSize]);

// A barrier whose waiters sleep between looks, so that ranks waiting their turn leave the
// processors and the memory to the rank that measures.
void quiet_barrier(MPI_Comm comm);
