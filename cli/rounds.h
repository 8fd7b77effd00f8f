// SPDX-License-Identifier: MIT
// korvex --rounds: the build run again and again as a child, one line per round, the
// summary of the rounds' rates with the verdict on the machine, and their records.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "build_run.h"
#include "machine_verdict.h"
#include "round_records.h"

// The least rounds of --rounds auto.
constexpr int kMinAutoRounds = 5;

struct RoundsSetup {
  std::string program_path;     // the build beside korvex
  std::string program;          // its file name
  int rounds = 2;               // 2 or more, or kAutoRounds
  int max_rounds = 0;           // for kAutoRounds
  bool verbose = false;         // show every round's report and its machine figures
  bool quiet = false;           // no line per round
  std::string results;          // the file for the series' records; empty: none
  int threads = 1;              // the team's size
  std::vector<int> processors;  // the processor of each thread
  std::string proc_root = "/proc";
};

// The rounds' summary: each kernel's rates over the rounds, and the drift of their levels.
SeriesSummary summary_of(const std::vector<BuildRecord>& records);
// Every kernel's interval within kSettledWithin of its median, and no kernel drifting: a
// series that climbs has no one median to know.
bool all_settled(const SeriesSummary& summary);

// What the verdict weighs of a series of `rounds` rounds: its kernels' summaries and drifts,
// and whether every median settled, with the reason when not (too few rounds for an interval,
// or the kernel whose interval reaches furthest).
SeriesFigures series_figures(const SeriesSummary& summary, int rounds);

// The summary after the rounds: a table of the kernels (median, min, max, spread, interval
// of the median), the rounds whose validation failed, the machine's figures, for --rounds
// auto whether the medians settled, and the verdict. Lines ended by line feeds.
std::string summary_text(const std::vector<BuildRecord>& records, const SeriesSummary& summary,
                         const MachineFigures& figures);

// Runs the rounds and returns korvex's exit status: 0 after the rounds (also when a
// validation failed, as the build's own status is then 0); a round's own status when it
// ended with one (or 128 + the signal that ended it), after the rounds before it are
// summarised; 128 + the signal for a Ctrl-C (SIGINT) or SIGTERM, likewise; 3 when a round's
// record cannot be read or the series' records cannot be written; 2 when korvex's output
// could not be written; 126 or 127 when the build cannot be started.
int run_rounds(const RoundsSetup& setup);
