// SPDX-License-Identifier: MIT
// korvex --check-size: short rounds of the sized build at the build's array size and at four
// times it, taken in turn, and whether the larger arrays' best rates are lower by more than a
// margin (then the build's arrays are not beyond the caches, whatever sysfs says of them).
#pragma once

#include <string>
#include <vector>

#include "build_run.h"
#include "korvex_options.h"
#include "round_statistics.h"

// How many times the build's array size the larger arrays are.
constexpr int kSizeCheckFactor = 4;
// Rounds at each size, in the order smaller, larger, larger, smaller, and again.
constexpr int kSizeCheckRounds = 4;
// How far the two sizes' best rates may differ and count as alike. Interference (another
// program, a busy host) lowers a round's rates and never raises them, so the best of four
// rounds is the least disturbed figure of each size; arrays partly in the caches run 1.5 to
// 3 times as fast as main memory, far beyond it, while the best rates of two sizes both
// beyond the caches stay within a few per cent of each other (docs/korvex.md, "Is the size
// beyond the caches?", has the measurements).
constexpr double kSizeCheckMargin = 0.05;

// The two command lines the check runs, each with --array-size: the build's array size
// (given, else its static arrays'; --build single with one thread) and four times it.
struct SizeCheckLines {
  std::string refusal;  // not empty: one line for standard error, and nothing runs
  int size = 0;
  CommandLine smaller;
  CommandLine larger;
};
SizeCheckLines size_check_lines(const CommandLine& line);

// One kernel's rates at the two sizes: slower when the larger arrays' best rate is below the
// smaller ones' by more than kSizeCheckMargin, faster when above it by more.
struct SizeComparison {
  KernelSummary smaller;
  KernelSummary larger;
  double change = 0;  // the larger arrays' best rate over the smaller ones', less 1
  bool slower = false;
  bool faster = false;
};
SizeComparison compare_sizes(const std::vector<double>& smaller, const std::vector<double>& larger);

// The lines after the rounds: per kernel both best rates with their medians and the change,
// then the conclusion on the arrays of program (size elements) with the remedy. A kernel
// faster with the larger arrays makes the check inconclusive: the sizes were not measured
// alike. beyond_bytes is what the arrays must have to lie beyond the team's last-level caches
// (four times them, cache_check.h; 0 when sysfs does not say): where even the larger arrays
// have less, the two sizes are both partly in the caches and the check cannot tell, unless
// the larger arrays ran slower. The size a remedy names is four times this one and at least
// beyond_bytes.
std::string size_check_text(const std::string& program, int size,
                            const std::vector<BuildRecord>& smaller,
                            const std::vector<BuildRecord>& larger, uint64_t beyond_bytes = 0);

// Runs the rounds of program_path (their lines on standard error unless quiet, the comparison
// on standard output) (the sized build; the team's variables are set
// already) and returns korvex's exit status: 0 when they ran (also when a validation
// failed), as run_rounds otherwise.
int run_size_check(const std::string& program_path, const std::string& checked_program, int size,
                   uint64_t beyond_bytes, bool quiet);
