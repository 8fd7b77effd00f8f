// SPDX-License-Identifier: MIT
// Median, range and slow nodes of the fleet's rates.
#include "fleet_stats.h"

#include <algorithm>

#include "report.h"

Spread spread_of(std::vector<double> rates) {
  std::sort(rates.begin(), rates.end());
  const size_t n = rates.size();
  // Relies on the sort above: 1, 2, 9 gives 2, and 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
  const double median = n % 2 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2.0;
  return Spread{median, rates.front(), rates.back()};
}

bool is_slow(double rate, double median) { return rate < kSlowFraction * median; }

// The product is computed in double, so many ranks with large arrays do not overflow an int.
double aggregate_rate_mb_s(int ranks, double bytes_per_rank, double slowest_seconds) {
  return rate_mb_per_s(ranks * bytes_per_rank, slowest_seconds);
}
