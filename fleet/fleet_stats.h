// SPDX-License-Identifier: MIT
// Statistics over the nodes: the spread of one kernel's rates and the nodes that lag.
#pragma once

#include <vector>

// A node is slow in a kernel when its rate is below this fraction of the median.
constexpr double kSlowFraction = 0.90;

struct Spread {
  double median;  // of an even count, the mean of the two middle values
  double minimum;
  double maximum;
};

// The spread of a non-empty list of rates.
Spread spread_of(std::vector<double> rates);

bool is_slow(double rate, double median);

// MB/s of `ranks` ranks that each moved `bytes_per_rank` bytes, the slowest of them
// finishing after `slowest_seconds`.
double aggregate_rate_mb_s(int ranks, double bytes_per_rank, double slowest_seconds);
