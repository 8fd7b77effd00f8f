// SPDX-License-Identifier: MIT
// The rounds' statistics: quantiles, the order-statistics interval of the median, the rank
// correlation and the halves' test of a drift, and the signed-rank interval of paired ratios.
#include "round_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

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

double median_of_sorted(const std::vector<double>& v) {
  const size_t n = v.size();
  // The midpoint as low + (high - low) / 2, which stays finite near the largest double.
  return n % 2 == 1 ? v[n / 2] : v[n / 2 - 1] + (v[n / 2] - v[n / 2 - 1]) / 2;
}

// The continued fraction of the regularized incomplete beta function (modified Lentz).
double beta_fraction(double a, double b, double x) {
  constexpr double kTiny = 1e-300;
  constexpr int kSteps = 300;
  double c = 1, d = 1 - (a + b) * x / (a + 1);
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= kSteps; ++m) {
    const double m2 = 2.0 * m;
    double term = m * (b - m) * x / ((a + m2 - 1) * (a + m2));
    d = 1 + term * d;
    c = 1 + term / c;
    if (std::fabs(d) < kTiny) d = kTiny;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    h *= d * c;
    term = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1));
    d = 1 + term * d;
    c = 1 + term / c;
    if (std::fabs(d) < kTiny) d = kTiny;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1) < 1e-15) break;
  }
  return h;
}

// I_x(a, b), the regularized incomplete beta function, for 0 <= x <= 1.
double incomplete_beta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log1p(-x));
  if (x < (a + 1) / (a + b + 2)) return front * beta_fraction(a, b, x) / a;
  return 1 - front * beta_fraction(b, a, 1 - x) / b;
}

// The mean ranks (from 1) of the values, ties sharing the mean of their places.
std::vector<double> mean_ranks(const std::vector<double>& values) {
  const size_t n = values.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t i, size_t j) { return values[i] < values[j]; });
  std::vector<double> ranks(n);
  for (size_t first = 0; first < n;) {
    size_t last = first;
    while (last + 1 < n && values[order[last + 1]] == values[order[first]]) ++last;
    const double rank = (static_cast<double>(first) + static_cast<double>(last)) / 2 + 1;
    for (size_t i = first; i <= last; ++i) ranks[order[i]] = rank;
    first = last + 1;
  }
  return ranks;
}

// How many of the orders of m + n values give each Mann-Whitney count u = 0 .. m n: the
// coefficients of the Gaussian binomial [m + n, m].
std::vector<double> mann_whitney_counts(int m, int n) {
  const int top = m * n;
  std::vector<double> counts(static_cast<size_t>(top) + 1, 0.0);
  counts[0] = 1;
  const int s = std::min(m, n), t = std::max(m, n);
  for (int i = 1; i <= s; ++i) {
    for (int u = top; u >= t + i; --u) counts[u] -= counts[u - t - i];  // times 1 - q^(t+i)
    for (int u = i; u <= top; ++u) counts[u] += counts[u - i];          // divided by 1 - q^i
  }
  return counts;
}

// P(T <= t) for Wilcoxon's signed-rank statistic of n pairs, for t = 0 .. n (n + 1) / 2:
// exact (the subsets of the ranks 1 .. n by their sum) up to kMaxExactSignedRank pairs.
std::vector<double> signed_rank_cdf(int n) {
  const int total = n * (n + 1) / 2;
  std::vector<double> counts(static_cast<size_t>(total) + 1, 0.0);
  counts[0] = 1;
  for (int r = 1; r <= n; ++r)
    for (int s = r * (r + 1) / 2; s >= r; --s) counts[s] += counts[s - r];
  std::vector<double> cdf(counts.size());
  const double all = std::ldexp(1.0, n);
  double sum = 0;
  for (size_t s = 0; s < counts.size(); ++s) {
    sum += counts[s];
    cdf[s] = sum / all;
  }
  return cdf;
}

double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// A ratio as the lines show it, three decimals: what "faster" and "slower" are read from.
double shown(double ratio) {
  char text[64];
  snprintf(text, sizeof text, "%.3f", ratio);
  return std::strtod(text, nullptr);
}

}  // namespace

double quantile(const std::vector<double>& sorted, double p) {
  const double h = (static_cast<double>(sorted.size()) - 1) * p;
  const size_t below = static_cast<size_t>(std::floor(h));
  if (below + 1 >= sorted.size()) return sorted.back();
  return sorted[below] + (h - static_cast<double>(below)) * (sorted[below + 1] - sorted[below]);
}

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
  KernelSummary s;
  s.min = rates.front();
  s.max = rates.back();
  s.median = median_of_sorted(rates);
  if (s.median > 0) {
    s.range = (s.max - s.min) / s.median;
    s.spread = (quantile(rates, 0.75) - quantile(rates, 0.25)) / s.median;
  }
  s.interval = median_interval(static_cast<int>(rates.size()));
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

RankCorrelation order_correlation(const std::vector<double>& values) {
  RankCorrelation c;
  const size_t n = values.size();
  if (n < 3) return c;
  const std::vector<double> ranks = mean_ranks(values);
  const double mean = (static_cast<double>(n) + 1) / 2;
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) + 1 - mean, y = ranks[i] - mean;
    sxy += x * y;
    sxx += x * x;
    syy += y * y;
  }
  if (syy <= 0) return c;  // every value alike: no order to correlate with
  c.rho = std::clamp(sxy / std::sqrt(sxx * syy), -1.0, 1.0);
  const double df = static_cast<double>(n) - 2;
  if (std::fabs(c.rho) >= 1) {
    c.p = 0;
    return c;
  }
  const double t2 = c.rho * c.rho * df / (1 - c.rho * c.rho);
  c.p = incomplete_beta(df / 2, 0.5, df / (df + t2));
  return c;
}

double mann_whitney_p(int m, int n, double u) {
  const std::vector<double> counts = mann_whitney_counts(m, n);
  double all = 0;
  for (double c : counts) all += c;
  double below = 0, above = 0;
  for (size_t v = 0; v < counts.size(); ++v) {
    if (static_cast<double>(v) <= u) below += counts[v];
    if (static_cast<double>(v) >= u) above += counts[v];
  }
  return std::min(1.0, 2 * std::min(below, above) / all);
}

Drift drift_of(const std::vector<double>& rates) {
  Drift d;
  const int n = static_cast<int>(rates.size());
  if (n < kMinDriftRounds) return d;
  d.tested = true;
  d.correlation = order_correlation(rates);
  const bool correlated = d.correlation.p < kDriftLevel / 2;
  const int half = n / 2;
  bool halves_differ = false;
  if (half >= kMinDriftHalf) {
    d.halves_tested = true;
    std::vector<double> early(rates.begin(), rates.begin() + half);
    std::vector<double> late(rates.end() - half, rates.end());
    double u = 0;
    for (double l : late)
      for (double e : early) u += l > e ? 1 : l == e ? 0.5 : 0;
    d.halves_p = mann_whitney_p(half, half, u);
    std::sort(early.begin(), early.end());
    std::sort(late.begin(), late.end());
    const double early_median = median_of_sorted(early);
    d.halves_change = early_median > 0 ? median_of_sorted(late) / early_median - 1 : 0;
    halves_differ = d.halves_p < kDriftLevel / 2;
  }
  d.drifts = correlated || halves_differ;
  if (d.drifts) {
    const double sign = correlated ? d.correlation.rho : d.halves_change;
    d.direction = sign > 0 ? 1 : sign < 0 ? -1 : 0;
  }
  return d;
}

std::vector<double> round_levels(const std::vector<std::vector<double>>& rates) {
  std::vector<double> levels;
  for (const std::vector<double>& round : rates) {
    double logs = 0;
    for (double r : round) logs += std::log(r);
    levels.push_back(round.empty() ? 0 : std::exp(logs / static_cast<double>(round.size())));
  }
  return levels;
}

SignedRankInterval signed_rank_interval(int n, double wanted) {
  SignedRankInterval best;
  if (n < 1) return best;
  const int total = n * (n + 1) / 2;
  std::vector<double> cdf;
  if (n <= kMaxExactSignedRank) cdf = signed_rank_cdf(n);
  const double mean = total / 2.0;
  const double sd = std::sqrt(n * (n + 1.0) * (2.0 * n + 1) / 24);
  for (int k = 1; 2 * k <= total + 1; ++k) {
    const double below = cdf.empty() ? normal_cdf((k - 1 + 0.5 - mean) / sd) : cdf[k - 1];
    const double level = 1 - 2 * below;
    if (level < wanted) break;
    best.k = k;
    best.level = level;
  }
  return best;
}

PairedRatio paired_ratio(const std::vector<double>& a, const std::vector<double>& b) {
  PairedRatio r;
  const size_t n = std::min(a.size(), b.size());
  r.pairs = static_cast<int>(n);
  if (n == 0) return r;
  std::vector<double> logs(n);
  for (size_t i = 0; i < n; ++i) logs[i] = std::log(b[i]) - std::log(a[i]);
  std::vector<double> walsh;
  walsh.reserve(n * (n + 1) / 2);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i; j < n; ++j) walsh.push_back(logs[i] + (logs[j] - logs[i]) / 2);
  std::sort(walsh.begin(), walsh.end());
  r.estimate = std::exp(median_of_sorted(walsh));
  const SignedRankInterval interval = signed_rank_interval(r.pairs);
  if (interval.k > 0) {
    r.found = true;
    r.low = std::exp(walsh[static_cast<size_t>(interval.k - 1)]);
    r.high = std::exp(walsh[walsh.size() - static_cast<size_t>(interval.k)]);
    r.level = interval.level;
  }
  return r;
}

const char* paired_word(const PairedRatio& ratio) {
  if (!ratio.found) return "no difference shown";
  if (shown(ratio.low) > 1) return "faster";
  if (shown(ratio.high) < 1) return "slower";
  return "no difference shown";
}

bool paired_settled(const PairedRatio& ratio) {
  return ratio.found && ratio.high <= ratio.estimate * (1 + kSettledWithin) &&
         ratio.low >= ratio.estimate / (1 + kSettledWithin);
}

int least_interval_rounds() {
  int n = 1;
  while (!median_interval(n).found) ++n;
  return n;
}
