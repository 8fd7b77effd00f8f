// SPDX-License-Identifier: MIT
// What rank 0 prints: the fleet's size, the table of the ranks alone, the statistics over
// the nodes with the slow ones named, the aggregate of the ranks together and the
// validation of every rank. Standard output, one printf per line, as the benchmark's report.
#pragma once

#include <vector>

#include "rank_result.h"

void print_fleet_size(int ranks);

// One row per rank: node, rank, threads, best rate of each kernel alone, validation (the
// first line of each failed phase's verdict, with the phase).
void print_alone_table(const std::vector<RankResult>& results);

// Per kernel the median, minimum and maximum over the ranks, then every rank below
// kSlowFraction of a kernel's median, with its fraction of the median in each such kernel.
void print_node_statistics(const std::vector<RankResult>& results);

// The together phase: every rank's bytes over the slowest rank's time, per kernel.
void print_aggregate(const double (&rate_mb_s)[kKernelCount]);

// "Solution Validates on every rank", or the number of ranks that failed and, per failed
// phase of each, the validation's own lines. Returns true when every rank validated in both
// phases.
bool print_validation_summary(const std::vector<RankResult>& results);
