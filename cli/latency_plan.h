// SPDX-License-Identifier: MIT
// korvex latency and loaded-latency: what a command line measures (the chase's processor,
// its sizes or its buffer, the streaming team and its pauses), the checks before anything
// runs, and the lines the measurements are shown in: the table, the CSV, the records and the
// summary of the cache levels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cache_check.h"
#include "korvex_options.h"
#include "machine_verdict.h"
#include "round_statistics.h"
#include "traffic.h"

// The default sizes of korvex latency run from the largest power of two at most an eighth of
// the first-level cache (well inside it) to the first size at least kLatencyBeyondCaches
// times the last-level cache, two per doubling; without caches in sysfs, from
// kLatencyFirstWithoutCaches to kLatencyLastWithoutCaches.
constexpr uint64_t kLatencyBeyondCaches = 8;
constexpr uint64_t kLatencyFirstWithoutCaches = uint64_t{4} << 10;
constexpr uint64_t kLatencyLastWithoutCaches = uint64_t{512} << 20;
// korvex loaded-latency chases a buffer of kLatencyBeyondCaches times the last-level caches
// of the chase's and the team's processors together, kLatencyLastWithoutCaches without
// them; its streaming threads share the 64-bit build's arrays (KORVEX_64BIT_ARRAY_SIZE
// elements each), a block of each per thread, as a run of that build with the same team does.
// The default pauses: 0, then two per doubling from kFirstPause to kLastPause cycles.
constexpr uint32_t kFirstPause = 1;
constexpr uint32_t kLastPause = 4096;

// The default sizes for the cache levels of the chase's processor (lowest first, as
// read_cache_levels gives them; empty when sysfs shows none).
std::vector<uint64_t> default_latency_sizes(const std::vector<CacheLevel>& levels);

// The default pauses.
std::vector<uint32_t> default_pauses();

struct LatencyPlan {
  // Not empty: the command line cannot run; one line for standard error, and nothing runs.
  std::string refusal;
  Latency command = Latency::idle;
  int processor = 0;               // the chase's
  bool small_pages = false;        // --pages 4k
  std::vector<CacheLevel> levels;  // the chase's processor's, lowest first
  std::vector<uint64_t> sizes;     // latency: the buffer of each point, in bytes
  // loaded-latency: the chase's buffer, the streaming threads' processors (thread order),
  // each one's block (elements of each array) and the pauses of the points.
  uint64_t chase_bytes = 0;
  std::vector<int> team;
  Traffic traffic = Traffic::read;
  uint64_t block_elements = 0;
  std::vector<uint32_t> pauses;
  // What runs, one line; then the warnings.
  std::string summary;
  std::vector<std::string> warnings;
  int points() const {
    return static_cast<int>(command == Latency::loaded ? pauses.size() : sizes.size());
  }
};

// The plan of a latency command line (line.latency is idle or loaded) run by a process that
// may use the processors allowed (ascending, not empty). The chase runs on --processor, else
// on the first allowed processor; loaded-latency's team is --threads (default: one for each
// other allowed processor, at most 64) placed with --stride over the allowed processors but
// the chase's, as korvex places a run's team over the processors it may use. Refused: a
// processor that may not be used, loaded-latency with no processor beside the chase's, and
// buffers (with the streaming blocks) beyond their share of the memory room. The caches and
// the memory room are read under system_root ("" for the system itself).
LatencyPlan plan_latency(const CommandLine& line, const std::vector<int>& allowed,
                         const std::string& system_root = "");

// One point's rounds: each round's latency in ns (and for loaded-latency the streaming
// threads' bandwidth in MB/s), and their summaries (the median, range, spread and interval
// of the median, as for the rounds' rates).
struct PointFigures {
  std::vector<double> ns;
  std::vector<double> mb_s;
  KernelSummary latency;
  KernelSummary bandwidth;
  double huge_share = -1;  // the chase buffer's share on huge pages; -1 when unknown
  uint64_t loads = 0;      // per timed pass, in the last round
};

// The summaries of figures' rounds (ns, and mb_s when it has any).
void summarise_point(PointFigures* figures);

// What the verdict weighs of a point's rounds: the latency's (and, loaded, the bandwidth's)
// summary and drift, and whether their medians settled.
SeriesFigures point_series(const PointFigures& f, bool loaded);

// The table's head and a point's row (without line ends): the size or the pause and the
// figures, with the range, spread and interval when rounds > 1.
std::string latency_table_head(const LatencyPlan& plan, bool rounds);
std::string latency_table_row(const LatencyPlan& plan, int point, const PointFigures& figures,
                              bool rounds);

// The summary after korvex latency's table: one line per cache level of the chase's
// processor, its size and the latency measured well inside it (points_inside_levels), and
// memory's beyond them; figures: each measured point's (the first `measured` sizes).
std::vector<std::string> latency_level_lines(const LatencyPlan& plan,
                                             const std::vector<PointFigures>& figures);

// The CSV's first line and a point's line, without line ends. latency:
// point,bytes,lines,ns,rounds,min_ns,max_ns,ci_low_ns,ci_high_ns,ci_level,processor,pages,
// huge_share. loaded-latency: level,pause_cycles,bandwidth_mb_s,latency_ns,rounds,
// bandwidth_low_mb_s,bandwidth_high_mb_s,latency_low_ns,latency_high_ns,ci_level,traffic,
// threads,processor,bytes,pages,huge_share. The figures are the medians (one round: its
// figure), at full precision; an interval that the rounds do not give is empty.
std::string latency_csv_header(Latency command);
std::string latency_csv_line(const LatencyPlan& plan, int point, const PointFigures& figures);

// What every record of one invocation shares.
struct LatencyFacts {
  std::string time_utc;
  std::string host;
  std::string os;
  std::string processor_brand;
  std::string series;
  double pause_hz = 0;  // loaded-latency: the pause's cycles per second
};

// A point's record (ended by a line feed), for the file of --results: the facts, the point,
// the chase and its figures, the rounds' each and their statistics, and for loaded-latency
// the team, its traffic and pause and the bandwidth; verdict: the point's rounds' machine
// verdict (none for a single round). docs/results-record.md lists the keys.
std::string latency_record_line(const LatencyPlan& plan, const LatencyFacts& facts, int point,
                                const PointFigures& figures, const Verdict* verdict);

// The figure as the tables show it: "1.03", "112.5".
std::string ns_text(double ns);
