// SPDX-License-Identifier: MIT
// korvex ab: two setups measured in turn. Rounds taken one series after another are not
// independent (the machine moves between states that last minutes), so two such series can
// differ without either setup doing so; here each pair runs A and B right after one another,
// in the order A B, B A, A B, ..., so that a drift of the machine falls on both sides alike,
// and the ratio of the setups comes from the pairs: the Hodges-Lehmann estimate of the pairs'
// log ratios with its exact signed-rank interval.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "build_run.h"
#include "machine_verdict.h"
#include "round_statistics.h"
#include "run_plan.h"

// One setup: its build and variables as korvex plans a single run, and what korvex ab adds.
struct AbSide {
  std::string program_path;  // the build beside korvex
  RunPlan plan;              // its build, variables, processors and summary line
  std::vector<std::pair<std::string, std::string>> env;  // --a-env / --b-env
  std::vector<std::string> wrapper;                      // --a-wrap / --b-wrap, as words
  std::string options;                                   // --a / --b as given
};

// The fewest pairs whose ratio has an interval at 95 %, where --rounds auto may stop.
constexpr int kMinAutoPairs = 6;

struct AbSetup {
  AbSide sides[2];
  int pairs = 0;      // the pairs to run, or kAutoRounds: until every ratio settled
  int max_pairs = 0;  // for kAutoRounds
  bool verbose = false;
  bool quiet = false;   // no line per run
  std::string results;  // the file for the records; empty: none
  std::string proc_root = "/proc";
};

// Per kernel: each side's rates over the complete pairs, their drift, and the ratio B / A.
struct AbSummary {
  int pairs = 0;
  KernelSummary sides[2][kKernelCount];
  Drift drifts[2];  // each side's rounds' levels (round_levels)
  PairedRatio ratios[kKernelCount];
  bool auto_pairs = false;
  bool settled = false;  // every ratio's interval within kSettledWithin of its estimate
  Verdict verdict;
};

// The summary of the pairs' records: rates[side][pair] of each kernel's run.
AbSummary ab_summary(const std::vector<BuildRecord> (&runs)[2]);

// What the verdict weighs of the pairs: each side's summaries and drifts ("Copy (A)"), and
// whether every ratio settled, with the reason when not.
SeriesFigures ab_series_figures(const AbSummary& summary);

// The summary's lines, ended by line feeds: the table of both medians and the ratio with its
// interval and word, the sides, the machine, for auto whether the ratios settled, the verdict.
std::string ab_summary_text(const AbSetup& setup, const AbSummary& summary,
                            const MachineFigures& figures);

// The summary record of the pairs, one line ended by a line feed (docs/results-record.md).
std::string ab_summary_record_line(const AbSetup& setup, const AbSummary& summary,
                                   const std::vector<BuildRecord> (&runs)[2],
                                   const std::string& series);

// Runs the pairs and returns korvex's exit status, as run_rounds does for rounds: 0 after the
// pairs; a run's own status, or 128 + the stop signal, after the summary of the complete pairs
// before it; 3 when a record cannot be read or written; 2 when the lines cannot be written.
int run_ab(const AbSetup& setup);
