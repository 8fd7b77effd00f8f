// SPDX-License-Identifier: MIT
// The ranks' waits for each other, each with a deadline, and the end of the job when one
// passes. A rank that has stopped (a frozen node, SIGSTOP) takes no part in a collective
// and answers nothing, so every wait of the run is a non-blocking collective, tested until
// it completes or its deadline passes. Past the deadline the ranks that are there tell each
// other so; after kAnswerSeconds the lowest of them names every rank that did not answer
// and ends the job with MPI_Abort and kRankNotFinishedStatus.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

#include "phase_bounds.h"

// How a rank waits: spinning, as MPI_Barrier does, where the ranks must leave the wait
// together (before a kernel of the together phase); or asleep between looks, to leave the
// processors and the memory to the rank that measures.
enum class Pace { kSpin, kQuiet };

// Call once, just after MPI_Init. From here on a rank that leaves before the end (a fatal
// start-up error of its team, exit status 127) takes the whole job with it, with its own
// status, rather than leaving the other ranks waiting for it.
void start_steps();

// The ranks' nodes, for the messages from here on.
void know_nodes(const std::vector<std::string>& nodes);

// Seconds of a monotonic clock, for deadlines.
double steps_clock_seconds();

// Waits until `request` completes. When `deadline_seconds` (of steps_clock_seconds) passes
// first, or another rank says that its deadline passed, ends the job as said above.
void finish_step(MPI_Request* request, const Step& step, double deadline_seconds, Pace pace);

// A barrier of every rank that ends the job by the same rule.
void checked_barrier(const Step& step, double deadline_seconds, Pace pace);

// Ends MPI on this rank: MPI_Finalize waits for every rank, so a rank that stops after the
// last step would hold the others there; after `bound_seconds` this rank says so and ends
// with kRankNotFinishedStatus, and the launcher ends the rest.
void finalize_within(double bound_seconds);
