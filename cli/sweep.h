// SPDX-License-Identifier: MIT
// korvex sweep: the build run once per point as a child, a progress line per point on
// standard error, a CSV line and a record per point as it ends, and the picture.
#pragma once

#include <string>
#include <vector>

#include "cache_check.h"
#include "korvex_options.h"
#include "sweep_plan.h"

// The script beside the builds that draws a sweep's picture.
constexpr char kSweepPlotScript[] = "korvex-sweep-plot";

struct SweepSetup {
  Sweep sweep = Sweep::threads;
  SweepPlan plan;         // its points, which passed their checks
  std::string directory;  // the builds' directory, with its trailing slash
  int stride = 1;
  std::string results;  // the file for the points' records; empty: none
  std::string csv;      // the CSV's file; empty: standard output
  std::string plot;     // the picture's file; empty: none
  bool quiet = false;   // no line per point, nor the line of what runs
  int rounds = 1;       // per point; kAutoRounds: until every kernel's interval has settled
  int max_rounds = 0;   // for kAutoRounds
  // For the picture of sizes: each cache level's line, "LABEL=BYTES" ("L2 2 × 1 MiB=2097152");
  // and for the table after it, the levels of the team's processors.
  std::vector<std::string> cache_lines;
  std::vector<CacheLevel> levels;
};

// The argument of a cache level's line in the picture: "L1 15 × 48 KiB=737280",
// "L3 32 MiB=33554432".
std::string cache_line_argument(int level, int count, uint64_t each_bytes, uint64_t total_bytes);

// Why the picture could not be written to plot (its directory missing or not writable, a
// file that may not be written, a directory, the same file as the CSV), as a line for
// standard error; empty when it can, or without a picture. Asked before anything is
// measured, as the picture comes last.
std::string picture_refusal(const std::string& plot, const std::string& csv);

// Runs the picture's script (kSweepPlotScript in builds_directory) with the arguments, its
// output in private_directory; false, with what it said shown, when it could not be run or
// did not end with status 0. *stop: a stop signal that came meanwhile.
bool run_plot_script(const std::string& builds_directory, const std::string& private_directory,
                     const std::vector<std::string>& arguments, int* stop);

// The command that draws the points kept after a stop, from the CSV's file or else the
// records' ("their picture: ..."), said when there is one of them.
void say_picture_command(const std::string& builds_directory,
                         const std::vector<std::string>& arguments, const std::string& csv,
                         const std::string& results);

// Draws the points, rows of a CSV with its header, into the picture with the script's
// arguments (the rows go to a file in private_directory): 0 and "the picture is in ..." said,
// else kOutputStatus with the reason said (0 when a stop signal came: *stop).
int draw_picture(const std::string& builds_directory, const std::string& private_directory,
                 std::vector<std::string> arguments, const std::string& plot,
                 const std::string& rows, int* stop);

// Runs the sweep and returns korvex's exit status: 0 after every point (also when a
// validation failed, as a build's own status is then 0); 130 after Ctrl-C (SIGINT; 143 after
// SIGTERM), which stops the running point and keeps the points before it; a point's own
// status when it ends with one (128 + the signal that ended it), after the points before
// it; 3 when a point's record cannot be read or the records cannot be written; 2 when the
// CSV cannot be written or the picture cannot be made; 126 or 127 when the build cannot be
// started.
int run_sweep(const SweepSetup& setup);
