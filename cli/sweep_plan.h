// SPDX-License-Identifier: MIT
// korvex sweep: its points and the run plan of each, its CSV lines, and the time it has left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel_table.h"
#include "korvex_options.h"
#include "number_lists.h"
#include "run_plan.h"

// The first array size of the default sizes: three arrays of 12 KiB together.
constexpr int kFirstSweepSize = 512;
// The default sizes end at the first one whose three arrays are at least this many times
// the last-level caches of the team's processors, where the rates have left the caches.
constexpr int kSweepBeyondCaches = 8;
// The last default size when sysfs shows no cache: the 64-bit build's arrays.
constexpr int kSweepSizeWithoutCaches = 40000000;

// The default sizes: from kFirstSweepSize, two per doubling, to the first whose three
// arrays are at least kSweepBeyondCaches times cache_bytes (the team's last-level caches
// together; 0 when unknown: to kSweepSizeWithoutCaches).
std::vector<int> default_sweep_sizes(uint64_t cache_bytes);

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
  // What the sweep runs, one line; then the warnings of its points, each once.
  std::string summary;
  std::vector<std::string> warnings;
};

// The points of a sweep's command line (line.sweep is threads or sizes) and the plan of
// each, as plan_run makes it for the same command line with --threads of the point's team
// size (sweep threads) or --array-size of its size (sweep sizes). The team sizes are
// line.thread_counts, else 1 to the team plan_run would run by default; the sizes are
// line.sizes, else default_sweep_sizes(cache_bytes).
SweepPlan plan_sweep(const CommandLine& line, const std::vector<int>& allowed,
                     const CallerVariables& caller, uint64_t cache_bytes,
                     const std::string& system_root = "");

// The CSV's first line, without its line end: point,program,threads,stride,array_size,
// arrays_bytes, a column <kernel>_mb_s for each kernel of the kernel table (copy_mb_s,
// scale_mb_s, add_mb_s, triad_mb_s), validated,vector.
std::string sweep_csv_header();

// A point's CSV line, without its line end: its number (1 ...), the build's file name, the
// team, the stride (0 for a build without a team), the array size, the three arrays'
// bytes, each kernel's best rate in MB/s (the shortest text that reads back as the same
// double), true or false, and the store width that ran (the record's "vector"; empty for a
// record without one).
std::string sweep_csv_line(int point, const SweepPoint& p, int stride,
                           const double (&rates)[kKernelCount], bool validated,
                           const std::string& vector);

// The seconds the points after the measured ones will take, from those measured: each
// point's time taken as a + b * weight (weights: the work of each point, e.g. its arrays'
// bytes; the same for all when they all do the same), a and b (at least 0) fitted by least
// squares to the measured points' seconds. weights has every point's, seconds the first
// points'.
double sweep_seconds_left(const std::vector<double>& weights, const std::vector<double>& seconds);

// Seconds as a progress line shows them: "12 s", "3 min 5 s", "1 h 2 min".
std::string duration_text(double seconds);

// Bytes as the lines and the plot show them: "12 KiB", "1.5 MiB", "32 MiB", "2.25 GiB".
std::string bytes_text(uint64_t bytes);
