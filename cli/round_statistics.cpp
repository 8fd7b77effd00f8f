// SPDX-License-Identifier: MIT
// Median, range, spread and the order-statistics interval of the median of the rounds.
#include "round_statistics.h"

#include <algorithm>
#include <cmath>

namespace {

// P(B <= k) for B binomial(n, 1/2), from logarithms of the terms: n may be large enough for
// 2^-n and the binomial coefficients to leave the range of a double on their own.
double binomial_half_cdf(int n, int k) {
  double sum = 0;
  for (int i = 0; i <= k; ++i)
    sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) -
                    n * std::log(2.0));
  return sum;
}

}  // namespace

MedianInterval median_interval(int n, double wanted) {
  MedianInterval best;
  // Raising the lower rank narrows the interval and lowers its coverage: the last rank that
  // still covers enough.
  for (int rank = 1; 2 * rank <= n; ++rank) {
    double level = 1 - 2 * binomial_half_cdf(n, rank - 1);
    if (level < wanted) break;
    best.found = true;
    best.lower_rank = rank;
    best.upper_rank = n + 1 - rank;
    best.level = level;
  }
  return best;
}

KernelSummary summarise_rates(std::vector<double> rates) {
  std::sort(rates.begin(), rates.end());
  const size_t n = rates.size();
  KernelSummary s;
  s.min = rates.front();
  s.max = rates.back();
  // The midpoint as low + (high - low) / 2, which stays finite near the largest double.
  s.median = n % 2 == 1 ? rates[n / 2] : rates[n / 2 - 1] + (rates[n / 2] - rates[n / 2 - 1]) / 2;
  s.spread = s.median > 0 ? (s.max - s.min) / s.median : 0;
  s.interval = median_interval(static_cast<int>(n));
  if (s.interval.found) {
    s.low = rates[static_cast<size_t>(s.interval.lower_rank - 1)];
    s.high = rates[static_cast<size_t>(s.interval.upper_rank - 1)];
  }
  return s;
}

double interval_reach(const KernelSummary& s) {
  if (s.median <= 0) return 0;
  return std::max(s.median - s.low, s.high - s.median) / s.median;
}

bool interval_settled(const KernelSummary& s) {
  return s.interval.found && interval_reach(s) <= kSettledWithin;
}
