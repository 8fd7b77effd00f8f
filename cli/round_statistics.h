// SPDX-License-Identifier: MIT
// The statistics of a series of rounds: per kernel the median, range and spread of the
// rounds' best rates, and an interval of the median that assumes nothing about their
// distribution.
#pragma once

#include <vector>

// The coverage that the interval of the median is asked for.
constexpr double kIntervalLevel = 0.95;
// --rounds auto stops when every kernel's interval lies within this share of its median.
constexpr double kSettledWithin = 0.01;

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

// One kernel's rates over the rounds (in MB/s). A new statistic is a field here, computed in
// summarise_rates, shown by summary_text (rounds.cpp) and written to the summary record by
// summary_record_line (round_records.cpp), whose keys docs/results-record.md lists.
struct KernelSummary {
  double median = 0;
  double min = 0;
  double max = 0;
  double spread = 0;  // (max - min) / median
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
