// SPDX-License-Identifier: MIT
// korvex sweep: its points and the run plan of each, its CSV lines, and the time it has left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel_table.h"
#include "korvex_options.h"
#include "number_lists.h"
#include "round_statistics.h"
#include "run_plan.h"

// The first array size of the default sizes: three arrays of 12 KiB together.
constexpr int kFirstSweepSize = 512;

// The default sizes: from kFirstSweepSize, two per doubling, to kMaxArraySize. A sweep of the
// default sizes runs those that fit in the memory room only until its rates settle
// (settled_sizes_end).
std::vector<int> default_sweep_sizes();

// A sweep of the default sizes whose rates do not settle ends, at the latest, at this many
// times its least end: on a machine whose runs move by more than the spread from one size to
// the next, the sizes beyond would be hours of the same memory.
constexpr int kSweepOpenEndReach = 4;

// The least arrays of a sweep of the default sizes: the static 64-bit build's
// (kLargestArrayBytes), and at least kArraysOverCaches times cache_bytes (the team's
// last-level caches together; 0 when unknown), so that its end is beyond the caches and at
// least the figure a plain run gives.
uint64_t least_sweep_end_bytes(uint64_t cache_bytes);

// A measured point of a sweep of sizes, as its end is judged.
struct MeasuredPoint {
  uint64_t arrays_bytes = 0;
  double rates[kKernelCount] = {};  // the median of its rounds' best rates (one run: its own)
  double spread = 0;                // its kernels' largest rounds' spread; 0 for one run
};

// How far apart two sizes' rates may lie and still agree when neither has rounds that spread
// wider: a single run's best of 40 trials beyond the caches moves by a few per cent from run
// to run on a shared machine.
constexpr double kSizesAgreeWithin = 0.05;

// Where a sweep of the default sizes ends: the first point whose arrays are at least
// least_bytes and whose every kernel's rate lies within the spread of the point's before it
// (two points in a row that agree): the larger of kSizesAgreeWithin and the two points' own
// spreads. Its index, or -1 when no point of those measured is one.
int settled_sizes_end(const std::vector<MeasuredPoint>& points, uint64_t least_bytes);

// The array size from which a team of `threads` has a block of more than `threshold`
// elements (team_block: the last thread's block is the longest), where the kernels whose
// threshold it is (kernels.h) write with streaming stores: the "streaming stores from here"
// of the picture of sizes.
int streaming_edge_size(int threads, int threshold);

struct SweepPoint {
  RunPlan plan;        // the build, its variables and its processors
  int threads = 0;     // the team's size
  int array_size = 0;  // the elements of each array
};

struct SweepPlan {
  // Not empty: a point cannot run (the first one's refusal, with the point named); one
  // line for standard error, and nothing runs.
  std::string refusal;
  std::vector<SweepPoint> points;
  // What the sweep runs, one line; then the warnings of its points, each kind once.
  std::string summary;
  std::vector<std::string> warnings;
  // The default sizes: the sweep ends at settled_sizes_end with least_end_bytes, else after
  // its last point, which last_reason names ("the largest arrays that fit in the memory
  // room ...").
  bool open_end = false;
  uint64_t least_end_bytes = 0;
  std::string last_reason;
};

// The points of a sweep's command line (line.sweep is threads or sizes) and the plan of
// each, as plan_run makes it for the same command line with --threads of the point's team
// size (sweep threads) or --array-size of its size (sweep sizes). The team sizes are
// line.thread_counts, else 1 to the team plan_run would run by default; the sizes are
// line.sizes, else default_sweep_sizes() as far as their arrays fit in the memory room and
// kSweepOpenEndReach times the least end, with an open end (least_sweep_end_bytes(cache_bytes)).
// The warnings of a kind (the text before its second colon) are said once, for the first point that
// has one, with the count of the later points that have one too.
SweepPlan plan_sweep(const CommandLine& line, const std::vector<int>& allowed,
                     const CallerVariables& caller, uint64_t cache_bytes,
                     const std::string& system_root = "");

// The CSV's first line, without its line end: point,program,threads,stride,array_size,
// arrays_bytes, a column <kernel>_mb_s for each kernel of the kernel table (copy_mb_s,
// scale_mb_s, add_mb_s, triad_mb_s), validated,vector,rounds, and for each kernel
// <kernel>_low_mb_s,<kernel>_high_mb_s.
std::string sweep_csv_header();

// A point's CSV line, without its line end: its number (1 ...), the build's file name, the
// team, the stride (0 for a build without a team), the array size, the three arrays'
// bytes, each kernel's best rate in MB/s (the median of the rounds' with rounds; the
// shortest text that reads back as the same double), true or false (every round
// validated), the store width that ran (the record's "vector"; empty for a record without
// one), the rounds, and each kernel's interval of the median (empty without one; summaries:
// nullptr for a single run).
std::string sweep_csv_line(int point, const SweepPoint& p, int stride,
                           const double (&rates)[kKernelCount], bool validated,
                           const std::string& vector, int rounds = 1,
                           const KernelSummary* summaries = nullptr);

// The bytes the trials of one run of a build with arrays of array_size elements move, as the
// benchmark counts them: per trial each kernel's arrays (kernel_table.h) of 8-byte elements.
double run_trial_bytes(int array_size, int trials);

// The seconds the points after the measured ones will take: each of their runs the start-up
// of the last measured run (its seconds beyond its trials') plus the bytes its trials move
// (moved: every point's, per run) at the last run's rate (its trials' bytes over their
// seconds). runs: the runs each later point makes (its rounds).
double sweep_seconds_left(const std::vector<double>& moved, size_t measured, double last_seconds,
                          double last_trial_seconds, int runs = 1);

// Seconds as a progress line shows them: "12 s", "3 min 5 s", "1 h 2 min".
std::string duration_text(double seconds);

// A double as the shortest text without an exponent that reads back as the same number, as
// the CSVs hold figures.
std::string exact_text(double value);

// Bytes as the lines and the plot show them: "12 KiB", "1.5 MiB", "32 MiB", "2.25 GiB".
std::string bytes_text(uint64_t bytes);
