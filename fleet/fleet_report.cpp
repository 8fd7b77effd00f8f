// SPDX-License-Identifier: MIT
// Rank 0's printout of the fleet run.
#include "fleet_report.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "fleet_stats.h"

namespace {

// The width is counted in bytes and never falls below that of the heading, so "Node" fits even
// when all names are shorter.
int node_width(const std::vector<RankResult>& results) {
  int width = 4;  // "Node"
  for (const RankResult& r : results) {
    int n = static_cast<int>(strlen(r.node));
    if (n > width) width = n;
  }
  return width;
}

// A row label padded to `width`, then the kernels' names right-aligned over columns of
// "%11.4f", two blanks apart.
void print_kernel_heading(const std::string& label, int width, const char* after = "") {
  std::string line = label;
  // A label longer than the width keeps its length; resizing to the bare width would cut it. A
  // width of 0 therefore leaves the label as it is.
  line.resize(static_cast<size_t>(width) > line.size() ? width : line.size(), ' ');
  for (const KernelRow& kernel : kKernelRows) {
    // The width in the format is a minimum: a name over 11 characters is printed in full and
    // pushes the later columns to the right.
    char column[32];
    snprintf(column, sizeof column, "  %11s", kernel.name);
    line += column;
  }
  printf("%s%s\n", line.c_str(), after);
}

// The kernels' rates in the columns of print_kernel_heading.
std::string rate_columns(const double (&rate)[kKernelCount]) {
  std::string columns;
  for (int j = 0; j < kKernelCount; j++) {
    char column[48];
    snprintf(column, sizeof column, "  %11.4f", rate[j]);
    columns += column;
  }
  return columns;
}

// A row label padded to `width`, then the rates.
void print_rate_row(const char* label, int width, const double (&rate)[kKernelCount]) {
  printf("%-*s%s\n", width, label, rate_columns(rate).c_str());
}

// The first line of a verdict, without its line feed.
std::string first_line(const char* verdict) { return std::string(verdict, strcspn(verdict, "\n")); }

// A row's validation: "Solution Validates", or the first line of each failed phase's
// verdict with the phase; a rank that failed both with the same line names both at once.
std::string row_validation(const RankResult& r) {
  // The order of the cases matters: past this line at least one phase has failed, so when one
  // phase validates, the other is the one to report. Only when both failed are the two lines
  // compared.
  if (rank_validates(r)) return "Solution Validates";
  const std::string alone = first_line(r.alone.verdict);
  const std::string together = first_line(r.together.verdict);
  if (phase_validates(r.alone)) return together + " (together)";
  if (phase_validates(r.together)) return alone + " (alone)";
  if (alone == together) return alone + " (alone and together)";
  return alone + " (alone); " + together + " (together)";
}

// The heading and the rows below it must be given the same width, or the rates no longer stand
// under their kernels' names.
constexpr int kStatisticsLabelWidth = 21;  // "Over the ranks (MB/s)"

}  // namespace

void print_fleet_size(int ranks) { printf("Ranks = %d, one thread team each\n", ranks); }

void print_alone_table(const std::vector<RankResult>& results) {
  const int width = node_width(results);
  printf("Alone: one rank at a time, the others waiting. Best rate (MB/s):\n");
  std::string label = "Node";
  label.resize(width, ' ');
  // These headings match the row format below: two blanks and 4 columns for the rank, two blanks
  // and 7 for the threads. Change both together.
  label += "  Rank  Threads";
  // The label is already padded, hence the width 0.
  print_kernel_heading(label, 0, "  Validation");
  for (const RankResult& r : results) {
    double rate[kKernelCount];
    for (int j = 0; j < kKernelCount; j++) rate[j] = r.alone.kernels[j].rate_mb_s;
    printf("%-*s  %4d  %7d%s  %s\n", width, r.node, r.rank, r.threads, rate_columns(rate).c_str(),
           row_validation(r).c_str());
  }
}

// Works in two passes: the medians over all ranks must be known before any rank can be compared
// with them. The list must not be empty, as spread_of needs at least one rate.
void print_node_statistics(const std::vector<RankResult>& results) {
  Spread spread[kKernelCount];
  for (int j = 0; j < kKernelCount; j++) {
    std::vector<double> rates;
    for (const RankResult& r : results) rates.push_back(r.alone.kernels[j].rate_mb_s);
    spread[j] = spread_of(rates);
  }
  // print_rate_row takes one array per row, so the spreads, held per kernel, are turned into one
  // array per statistic.
  double median[kKernelCount], minimum[kKernelCount], maximum[kKernelCount];
  for (int j = 0; j < kKernelCount; j++) {
    median[j] = spread[j].median;
    minimum[j] = spread[j].minimum;
    maximum[j] = spread[j].maximum;
  }
  print_kernel_heading("Over the ranks (MB/s)", kStatisticsLabelWidth);
  print_rate_row("Median", kStatisticsLabelWidth, median);
  print_rate_row("Minimum", kStatisticsLabelWidth, minimum);
  print_rate_row("Maximum", kStatisticsLabelWidth, maximum);

  // The lines are collected before anything is printed, because the heading itself says "none"
  // when there are none.
  std::vector<std::string> slow;
  for (const RankResult& r : results) {
    std::string line;
    for (int j = 0; j < kKernelCount; j++) {
      const double rate = r.alone.kernels[j].rate_mb_s;
      if (!is_slow(rate, median[j])) continue;
      char part[64];
      // The part is the kernel's name and the rate over the median: 80 against a median of 100
      // gives 0.800. An empty line means this is the rank's first slow kernel, which takes no
      // comma before it.
      snprintf(part, sizeof part, "%s%s %.3f", line.empty() ? "" : ", ", kKernelRows[j].name,
               rate / median[j]);
      line += part;
    }
    // A rank gets one line however many kernels it is slow in, and none when it is slow in none.
    if (!line.empty())
      slow.push_back("  " + std::string(r.node) + " (rank " + std::to_string(r.rank) +
                     "): " + line + " of the median");
  }
  if (slow.empty()) {
    printf("Slow nodes (below %.2f of the median): none\n", kSlowFraction);
  } else {
    printf("Slow nodes (below %.2f of the median):\n", kSlowFraction);
    for (const std::string& line : slow) printf("%s\n", line.c_str());
  }
}

void print_aggregate(const double (&rate_mb_s)[kKernelCount]) {
  printf("Together: every rank at once, a barrier before each kernel.\n");
  printf("Aggregate: every rank's bytes over the slowest rank's time, best of the trials.\n");
  // The empty label becomes 21 blanks, which puts the names over the rates of the row below.
  print_kernel_heading("", kStatisticsLabelWidth);
  print_rate_row("Aggregate (MB/s)", kStatisticsLabelWidth, rate_mb_s);
}

// Ranks are counted, not phases: a rank that failed both phases adds one to the count but prints
// two blocks. The caller turns a false result into the job's exit status 1, unless the report
// itself could not be written.
bool print_validation_summary(const std::vector<RankResult>& results) {
  int failed = 0;
  for (const RankResult& r : results)
    if (!rank_validates(r)) failed++;
  if (failed == 0) {
    printf("Solution Validates on every rank\n");
    return true;
  }
  printf("Failed Validation on %d of %d ranks\n", failed, static_cast<int>(results.size()));
  for (const RankResult& r : results) {
    const PhaseResult* phases[] = {&r.alone, &r.together};
    const char* names[] = {"alone", "together"};
    for (int i = 0; i < 2; i++) {
      if (phase_validates(*phases[i])) continue;
      printf("%s (rank %d), %s:\n", r.node, r.rank, names[i]);
      // The verdict brings its own line feeds, so none is added, and it goes through "%s" so that
      // a percent sign in it is not read as a format.
      printf("%s", phases[i]->verdict);
    }
  }
  return false;
}
