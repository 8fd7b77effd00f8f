// SPDX-License-Identifier: MIT
// The statistics of korvex's series of rounds, all of them, assuming nothing about the rates'
// distribution: per kernel the median, range and robust spread of the rounds' best rates and
// an interval of the median; the drift of a series (rank correlation with the round's number,
// the late half against the early one); and the ratio of two setups measured in turn, from
// their pairs (the Hodges-Lehmann estimate of the log ratios and its exact signed-rank
// interval). korvex-compare's are the same rules in Python (cli/korvex_statistics.py); both
// are held to the rows of tests/statistics_rows.json, which scipy checks.
#pragma once

#include <vector>

// The coverage that every interval is asked for.
constexpr double kIntervalLevel = 0.95;
// --rounds auto stops when every kernel's interval lies within this share of its estimate.
constexpr double kSettledWithin = 0.01;
// The level below which a drift test's p-value names a drift.
constexpr double kDriftLevel = 0.05;
// The fewest rounds a drift is tested in, and the fewest of each half the halves' test takes
// (three against three cannot reach its level).
constexpr int kMinDriftRounds = 6;
constexpr int kMinDriftHalf = 4;

// The p-quantile (0..1) of sorted values, interpolated between the two nearest (the rule
// numpy and scipy use by default).
double quantile(const std::vector<double>& sorted, double p);

// The interval of the median between two order statistics: with n values in ascending
// order, the lower_rank-th and the upper_rank-th (counted from 1, upper_rank = n + 1 -
// lower_rank) cover the median of the values' distribution with probability level = 1 - 2
// P(B <= lower_rank - 1), B binomial(n, 1/2), whatever that distribution is (continuous).
// The narrowest such interval whose level is at least wanted; found is false when even the
// smallest and the largest value cover it less often (n < 6 at 95 %).
struct MedianInterval {
  bool found = false;
  int lower_rank = 0;
  int upper_rank = 0;
  double level = 0;
};
MedianInterval median_interval(int n, double wanted = kIntervalLevel);
// The fewest rounds that have an interval of the median at kIntervalLevel.
int least_interval_rounds();

// One kernel's rates over the rounds (in MB/s). A new statistic is a field here, computed in
// summarise_rates, shown by summary_text (rounds.cpp) and written to the summary record by
// summary_record_line (round_records.cpp), whose keys docs/results-record.md lists.
struct KernelSummary {
  double median = 0;
  double min = 0;
  double max = 0;
  double range = 0;   // (max - min) / median: set by the two most extreme rounds
  double spread = 0;  // the interquartile range over the median: what most rounds do
  MedianInterval interval;
  double low = 0;  // the interval's ends, when interval.found
  double high = 0;
};

// The summary of rates (not empty, in any order); the median of an even count is the mean
// of the middle two.
KernelSummary summarise_rates(std::vector<double> rates);

// How far the interval reaches from the median, as a share of the median: the larger of
// (median - low) and (high - median), over the median. Only for a summary with an interval.
double interval_reach(const KernelSummary& summary);

// The interval exists and lies within kSettledWithin of the median on both sides.
bool interval_settled(const KernelSummary& summary);

// Spearman's rank correlation of the values with their order (1, 2, ...), ties given their
// mean rank, and its two-sided p-value from Student's t with n - 2 degrees of freedom (the
// rule scipy.stats.spearmanr uses); 0 and 1 for fewer than three values or values all alike.
struct RankCorrelation {
  double rho = 0;
  double p = 1;
};
RankCorrelation order_correlation(const std::vector<double>& values);

// The exact two-sided p-value of the Mann-Whitney test of two samples of m and n values
// without ties, for the count u of pairs in which the second sample's value is the larger
// (ties counting one half): 2 min(P(U <= u), P(U >= u)), at most 1.
double mann_whitney_p(int m, int n, double u);

// Whether a series of rates (in the order the rounds ran) drifts: its rank correlation with
// the round's number, or its late half (the last n/2 rounds) against its early half (the
// first n/2), each at kDriftLevel / 2, so that the two together name a drift in a series
// that has none at most kDriftLevel of the time. A series moving between states that last
// minutes, or climbing as the machine warms, is not a sample of one distribution, and the
// interval of its median overstates what is known.
struct Drift {
  bool tested = false;  // at least kMinDriftRounds rounds
  bool drifts = false;
  int direction = 0;  // +1 upward, -1 downward, 0 none
  RankCorrelation correlation;
  bool halves_tested = false;  // each half at least kMinDriftHalf rounds
  double halves_p = 1;
  double halves_change = 0;  // the late half's median over the early half's, less 1
};
Drift drift_of(const std::vector<double>& rates_in_order);

// One figure per round for a series' drift: the geometric mean of its kernels' rates, as a
// machine that moves moves every kernel (rates[round][kernel], each above 0).
std::vector<double> round_levels(const std::vector<std::vector<double>>& rates);

// The exact distribution of Wilcoxon's signed-rank statistic for n pairs gives the interval:
// of the n (n + 1) / 2 Walsh averages of the pairs' differences in ascending order, the k-th
// and the (M + 1 - k)-th cover their centre with probability level = 1 - 2 P(T <= k - 1). The
// largest k whose level is at least wanted; k is 0 when none is (n < 6 at 95 %). Above
// kMaxExactSignedRank pairs the distribution is taken as normal.
constexpr int kMaxExactSignedRank = 100;
struct SignedRankInterval {
  int k = 0;
  double level = 0;
};
SignedRankInterval signed_rank_interval(int n, double wanted = kIntervalLevel);

// The ratio b / a of two setups from rounds taken in pairs (pair i: a[i] and b[i], each
// above 0): the Hodges-Lehmann estimate (the median of the Walsh averages of the pairs' log
// ratios, as a ratio) and its signed-rank interval at kIntervalLevel with its real coverage.
struct PairedRatio {
  int pairs = 0;
  double estimate = 1;
  bool found = false;  // an interval: at least six pairs
  double low = 0;
  double high = 0;
  double level = 0;
};
PairedRatio paired_ratio(const std::vector<double>& a, const std::vector<double>& b);

// "faster" (the interval lies above 1), "slower" (below 1) or "no difference shown", as the
// interval reads with the three decimals the lines show.
const char* paired_word(const PairedRatio& ratio);

// The interval exists and lies within kSettledWithin of the estimate on both sides.
bool paired_settled(const PairedRatio& ratio);
