// SPDX-License-Identifier: MIT
// korvex --check-size: short alternated rounds of the sized build at the build's array size
// and at four times it, and whether the larger arrays are slower beyond the spread (then
// the build's arrays are not beyond the caches, whatever sysfs says of them).
#pragma once

#include <string>
#include <vector>

#include "build_run.h"
#include "korvex_options.h"
#include "round_statistics.h"

// How many times the build's array size the larger arrays are.
constexpr int kSizeCheckFactor = 4;
// Rounds at each size. With 4 against 4, rates of the same distribution put all the larger
// arrays' rounds below all the smaller ones' by chance once in 70 (1 / C(8, 4)).
constexpr int kSizeCheckRounds = 4;

// The two command lines the check runs, each with --array-size: the build's array size
// (given, else its static arrays'; --build single with one thread) and four times it.
struct SizeCheckLines {
  std::string refusal;  // not empty: one line for standard error, and nothing runs
  int size = 0;
  CommandLine smaller;
  CommandLine larger;
};
SizeCheckLines size_check_lines(const CommandLine& line);

// One kernel's rates at the two sizes: slower when every round of the larger arrays ran
// below every round of the smaller ones, faster when every one ran above them.
struct SizeComparison {
  KernelSummary smaller;
  KernelSummary larger;
  double change = 0;  // the larger median over the smaller, less 1
  bool slower = false;
  bool faster = false;
};
SizeComparison compare_sizes(const std::vector<double>& smaller, const std::vector<double>& larger);

// The lines after the rounds: per kernel both medians with their ranges and the change,
// then the conclusion on the arrays of program (size elements) with the remedy. beyond_bytes
// is what the arrays must have to lie beyond the team's last-level caches (four times them,
// cache_check.h; 0 when sysfs does not say): where even the larger arrays have less, the two
// sizes are both partly in the caches and the check cannot tell, and a remedy names a size
// with at least that much.
std::string size_check_text(const std::string& program, int size,
                            const std::vector<BuildRecord>& smaller,
                            const std::vector<BuildRecord>& larger, uint64_t beyond_bytes = 0);

// Runs the alternated rounds of program_path (the sized build; the team's variables are set
// already) and returns korvex's exit status: 0 when they ran (also when a validation
// failed), as run_rounds otherwise.
int run_size_check(const std::string& program_path, const std::string& checked_program, int size,
                   uint64_t beyond_bytes);
