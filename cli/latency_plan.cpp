// SPDX-License-Identifier: MIT
// The latency commands' plans and checks, their table, CSV and records, and the summary of the
// cache levels.
#include "latency_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "array_size.h"     // kArraysMemoryShare: the share of the memory room arrays may take
#include "chase.h"          // kChaseLineBytes
#include "korvex_builds.h"  // KORVEX_64BIT_ARRAY_SIZE: the streaming threads' arrays
#include "number_lists.h"
#include "platform/memory_room.h"
#include "run_plan.h"    // team_binding_list, number_ranges
#include "sweep_plan.h"  // bytes_text, exact_text
#include "team_env.h"    // MAX_TEAM_SIZE

namespace {

// Keys in the order written.
using json = nlohmann::ordered_json;

constexpr uint64_t kHugePageBytes = uint64_t{2} << 20;
// The MB in a refusal is 2^20 bytes, whereas the bandwidth that run_latency computes divides by
// 1e6, so the two kinds of MB must not be mixed.
constexpr double kBytesPerMegabyte = 1048576.0;

uint64_t lines_of(uint64_t bytes) { return bytes / kChaseLineBytes; }

// What a chase of `bytes` takes: its buffer in whole huge pages, and the cycle's successors
// while it is made.
uint64_t chase_memory(uint64_t bytes) {
  // Rounds the buffer up to whole huge pages: 3 MiB plus 2 MiB less a byte, divided by 2 MiB,
  // gives 2 pages, so 4 MiB are counted. The rounding also applies with small pages, where it can
  // only overstate the need. The 4 bytes a line are the successors that chase_cycle holds while
  // make_chase_buffer links the lines.
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes +
         lines_of(bytes) * sizeof(uint32_t);
}

std::string megabytes_text(double bytes) {
  char text[64];
  snprintf(text, sizeof text, "%.1f MB", bytes / kBytesPerMegabyte);
  return text;
}

// Empty when `bytes` fit in the share of the memory room that arrays may take; else the rest
// of a refusal after what needs them.
std::string memory_refusal(uint64_t bytes, const std::string& what, const std::string& root) {
  MemoryRoom room;
  // When the room cannot be read there is nothing to compare with, so the plan goes on. A mapping
  // that then fails is reported by make_chase_buffer or by the streaming thread itself.
  if (!platform_memory_room(root, &room)) return "";
  const double may_take = kArraysMemoryShare * static_cast<double>(room.bytes);
  if (static_cast<double>(bytes) <= may_take) return "";
  char share[32];
  snprintf(share, sizeof share, "%.0f %%", 100 * kArraysMemoryShare);
  // The text starts at the verb because plan_latency puts the command's name in front of it.
  return "needs " + megabytes_text(static_cast<double>(bytes)) + " for " + what +
         ", more than the " + megabytes_text(may_take) + " it may take (" + share + " of the " +
         megabytes_text(static_cast<double>(room.bytes)) + " available: " + room.source + ")";
}

// Turns a list such as "2,3,5" into {2, 3, 5}, keeping order and duplicates; an empty list gives
// no numbers. The list must hold only decimal numbers parted by single commas, since the cursor
// moves on only by what strtol consumes and one comma.
std::vector<int> numbers_in(const std::string& list) {
  std::vector<int> numbers;
  for (const char* cursor = list.c_str(); *cursor != '\0';) {
    char* end = nullptr;
    numbers.push_back(static_cast<int>(strtol(cursor, &end, 10)));
    cursor = *end == ',' ? end + 1 : end;
  }
  return numbers;
}

std::string pages_text(bool small_pages) {
  return small_pages ? "on 4 KiB pages" : "on huge pages";
}

// The caller passes the formatter of the unit, ns_text or rate_number, so one function serves both
// latency and bandwidth. With too few rounds the ends are not shown at all, and the text names the
// number of rounds needed instead.
std::string interval_text(const KernelSummary& s, std::string (*number)(double)) {
  if (!s.interval.found) {
    return "too few rounds for 95 % (" + std::to_string(least_interval_rounds()) + " needed)";
  }
  char level[32];
  snprintf(level, sizeof level, " (%.1f %%)", 100 * s.interval.level);
  return number(s.low) + " to " + number(s.high) + level;
}

std::string rate_number(double mb_s) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", mb_s);
  return text;
}

// Right-aligns text in a column. Text as wide as the column or wider comes back whole, which
// shifts the rest of the row but loses no digit; the size test also keeps the unsigned subtraction
// from wrapping round.
std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// An interval that was not found becomes null in the records, so that a reader cannot take an
// unset end for a measured one. csv_interval does the same with an empty field, which keeps the
// number of columns.
json interval_end(const KernelSummary& s, double end) {
  return s.interval.found ? json(end) : json(nullptr);
}

std::string csv_interval(const KernelSummary& s, double end) {
  return s.interval.found ? exact_text(end) : "";
}

}  // namespace

std::string ns_text(double ns) {
  char text[32];
  // The decimals are chosen before rounding: 9.994 shows as 9.99, 9.996 as 10.00 and 10 as 10.0.
  snprintf(text, sizeof text, ns < 10 ? "%.2f" : "%.1f", ns);
  return text;
}

std::vector<uint64_t> default_latency_sizes(const std::vector<CacheLevel>& levels) {
  if (levels.empty()) return byte_size_range(kLatencyFirstWithoutCaches, kLatencyLastWithoutCaches);
  // Starts well inside the first cache level: the start doubles as long as it stays within an
  // eighth of that level. For a level of 32 KiB the bound is 4 KiB. If twice kMinLatencyBytes is
  // already over the bound, the start stays at kMinLatencyBytes.
  uint64_t first = kMinLatencyBytes;
  while (2 * first <= levels.front().total_bytes / 8) first *= 2;
  const uint64_t end = kLatencyBeyondCaches * levels.back().total_bytes;
  std::vector<uint64_t> sizes;
  for (int k = 0;; ++k) {
    // Two sizes per doubling, each computed from first and not from the size before, so the
    // rounding to whole lines does not add up. With first at 4096 and a line of 64 bytes, k = 1
    // gives 5792.6, which rounds to 91 lines or 5824 bytes.
    const double exact = static_cast<double>(first) * std::pow(2.0, k / 2.0);
    const uint64_t size = static_cast<uint64_t>(std::llround(exact / kLineBytes)) * kLineBytes;
    // Small neighbours can round to the same number of lines; skipping them keeps the list
    // strictly ascending, which plan_latency needs as it takes the last size for the largest. The
    // limit is tested before a size is added and the end after it, so the list closes with the
    // first size at or past the end, unless kMaxLatencyBytes cuts it short.
    if (!sizes.empty() && size <= sizes.back()) continue;
    if (size > kMaxLatencyBytes) break;
    sizes.push_back(size);
    if (size >= end) break;
  }
  return sizes;
}

std::vector<uint32_t> default_pauses() {
  std::vector<uint32_t> pauses = pause_range(kFirstPause, kLastPause);
  // Zero goes in front of the range so that the default levels begin with the team streaming
  // without a pause.
  pauses.insert(pauses.begin(), 0);
  return pauses;
}

// Builds the whole plan before anything is measured. A refusal that is not empty means the plan
// must not be run: the function returns at once and the later fields keep their defaults. The idle
// command fills sizes; the loaded one fills team, chase_bytes, block_elements and pauses. The
// allowed processors must be sorted, for the binary search, and not empty, for the default
// processor.
LatencyPlan plan_latency(const CommandLine& line, const std::vector<int>& allowed,
                         const std::string& system_root) {
  LatencyPlan plan;
  plan.command = line.latency;
  plan.small_pages = line.small_pages;
  plan.traffic = line.traffic;
  plan.processor = line.processor >= 0 ? line.processor : allowed.front();
  const std::string command =
      line.latency == Latency::loaded ? "korvex loaded-latency" : "korvex latency";
  if (!std::binary_search(allowed.begin(), allowed.end(), plan.processor)) {
    plan.refusal = "--processor " + std::to_string(plan.processor) +
                   ": this process may not use processor " + std::to_string(plan.processor) +
                   " (it may use " + number_ranges(allowed) + ")";
    return plan;
  }
  const std::string sysfs = system_root + "/sys";
  // The result is not tested, because a plan without levels still works: default_latency_sizes
  // falls back to fixed bounds and latency_level_lines returns nothing.
  read_cache_levels(sysfs, {plan.processor}, &plan.levels);

  if (line.latency == Latency::idle) {
    plan.sizes = line.byte_sizes.empty() ? default_latency_sizes(plan.levels) : line.byte_sizes;
    // Only the largest size is checked, because run_latency makes the idle buffers one at a time,
    // each local to its turn of the loop. Sizes given on the command line must therefore be in
    // ascending order too.
    const uint64_t largest = plan.sizes.back();
    plan.refusal = memory_refusal(
        chase_memory(largest),
        "the chase's largest buffer (" + bytes_text(largest) + ") and its cycle's successors",
        system_root);
    if (!plan.refusal.empty()) {
      plan.refusal = command + " " + plan.refusal;
      return plan;
    }
    const size_t n = plan.sizes.size();
    plan.summary = "latency of " + std::to_string(n) + (n == 1 ? " size (" : " sizes (") +
                   bytes_text(plan.sizes.front()) +
                   (n == 1 ? "" : " to " + bytes_text(plan.sizes.back())) + ") on processor " +
                   std::to_string(plan.processor) + ", " + pages_text(plan.small_pages);
    return plan;
  }

  // The chase's processor is kept out of the team's choice, so that no streaming thread takes time
  // from the chase itself.
  std::vector<int> others;
  for (int p : allowed)
    if (p != plan.processor) others.push_back(p);
  if (others.empty()) {
    plan.refusal = command +
                   " needs a processor for the chase and one or more for the streaming "
                   "threads: this process may use only processor " +
                   std::to_string(plan.processor);
    return plan;
  }
  const int threads =
      line.threads != 0 ? line.threads : std::min(static_cast<int>(others.size()), MAX_TEAM_SIZE);
  plan.team = numbers_in(team_binding_list(threads, line.stride, others));
  // A sorted copy without duplicates, for the count and the summary; plan.team keeps one entry per
  // thread in binding order. Six threads over four processors leave 6 entries in the team and 4
  // here, which brings the warning. The sort must come first, as std::unique drops only adjacent
  // equals.
  std::vector<int> used = plan.team;
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  if (used.size() < plan.team.size())
    plan.warnings.push_back(
        "warning: streaming threads share processors: " + std::to_string(threads) + " threads on " +
        std::to_string(used.size()) + " of the " + std::to_string(others.size()) +
        " processors beside the chase's that this process may use");
  // The caches of the team's processors count as well as the chase's, so the buffer is sized
  // against the last-level caches of all the processors measured.
  std::vector<int> measured = plan.team;
  measured.push_back(plan.processor);
  LastLevelCaches caches;
  plan.chase_bytes = read_last_level_caches(sysfs, measured, &caches)
                         ? kLatencyBeyondCaches * caches.total_bytes
                         : kLatencyLastWithoutCaches;
  const uint64_t step = kTrafficStepElements;
  // Shares the array size among the threads, rounded down to a multiple of the step but never
  // below one step. An array of 1000000 elements over 7 threads with a step of 8 would give
  // 142857, then 142856.
  plan.block_elements = std::max<uint64_t>(
      step, KORVEX_64BIT_ARRAY_SIZE / static_cast<uint64_t>(threads) / step * step);
  plan.pauses = line.pauses.empty() ? default_pauses() : line.pauses;
  // This product must stay in line with what StreamingTeam::stream maps: for each thread, one
  // block of doubles per array of the traffic. The blocks and the chase's buffer are held together
  // during the run, so their sum is checked.
  const uint64_t blocks = static_cast<uint64_t>(threads) * traffic_arrays(plan.traffic) *
                          plan.block_elements * sizeof(double);
  plan.refusal = memory_refusal(
      chase_memory(plan.chase_bytes) + blocks,
      "the chase's buffer (" + bytes_text(plan.chase_bytes) + ") and the streaming threads' blocks",
      system_root);
  if (!plan.refusal.empty()) {
    plan.refusal = command + " " + plan.refusal;
    return plan;
  }
  const size_t n = plan.pauses.size();
  plan.summary = "loaded latency on processor " + std::to_string(plan.processor) + " over " +
                 bytes_text(plan.chase_bytes) + " " + pages_text(plan.small_pages) + ", while " +
                 std::to_string(threads) +
                 (threads == 1 ? " thread on processor " : " threads on processors ") +
                 number_ranges(used) + " stream" + (threads == 1 ? "s " : " ") +
                 traffic_name(plan.traffic) + " traffic, at " + std::to_string(n) +
                 (n == 1 ? " pause (" : " pauses (") + std::to_string(plan.pauses.front()) +
                 (n == 1 ? "" : " to " + std::to_string(plan.pauses.back())) + " cycles)";
  return plan;
}

// Idle points have no bandwidth values, and their bandwidth summary is left untouched.
// another_round calls this on a copy to see whether the point has settled; run_latency calls it on
// the figures themselves once the rounds are over.
void summarise_point(PointFigures* figures) {
  figures->latency = summarise_rates(figures->ns);
  if (!figures->mb_s.empty()) figures->bandwidth = summarise_rates(figures->mb_s);
}

namespace {

// The width of the loaded table's interval of the bandwidth.
constexpr size_t kIntervalWidth = 30;

// The counterpart of padded: the spaces go after the text, so the text is left-aligned.
std::string left_padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

}  // namespace

// The widths here must match those in latency_table_row, column by column. The last interval is
// not padded, since nothing follows it.
std::string latency_table_head(const LatencyPlan& plan, bool rounds) {
  const std::string interval = "Interval of the median";
  if (plan.command == Latency::loaded)
    return padded("Pause (cycles)", 14) + padded("Bandwidth (MB/s)", 18) +
           (rounds ? "  " + left_padded(interval, kIntervalWidth) : "") +
           padded("Latency (ns)", 14) + (rounds ? "  " + interval : "");
  std::string head = padded("Size", 10) + padded("Lines", 12);
  if (!rounds) return head + padded("Latency (ns)", 14);
  return head + padded("Median (ns)", 13) + padded("Min", 11) + padded("Max", 11) +
         padded("Spread", 9) + "   " + interval;
}

std::string latency_table_row(const LatencyPlan& plan, int point, const PointFigures& f,
                              bool rounds) {
  const KernelSummary& l = f.latency;
  if (plan.command == Latency::loaded) {
    const KernelSummary& b = f.bandwidth;
    return padded(std::to_string(plan.pauses[static_cast<size_t>(point)]), 14) +
           padded(rate_number(b.median), 18) +
           (rounds ? "  " + left_padded(interval_text(b, rate_number), kIntervalWidth) : "") +
           padded(ns_text(l.median), 14) + (rounds ? "  " + interval_text(l, ns_text) : "");
  }
  const uint64_t size = plan.sizes[static_cast<size_t>(point)];
  std::string row = padded(bytes_text(size), 10) + padded(std::to_string(lines_of(size)), 12);
  if (!rounds) return row + padded(ns_text(l.median), 14);
  char spread[32];
  snprintf(spread, sizeof spread, "%.1f %%", 100 * l.spread);
  return row + padded(ns_text(l.median), 13) + padded(ns_text(l.min), 11) +
         padded(ns_text(l.max), 11) + padded(spread, 9) + "   " + interval_text(l, ns_text);
}

std::vector<std::string> latency_level_lines(const LatencyPlan& plan,
                                             const std::vector<PointFigures>& figures) {
  std::vector<uint64_t> level_bytes, points;
  for (const CacheLevel& l : plan.levels) level_bytes.push_back(l.total_bytes);
  // A stopped run keeps fewer points than the plan has sizes, so only the sizes with figures are
  // offered to the levels.
  for (size_t k = 0; k < figures.size() && k < plan.sizes.size(); ++k)
    points.push_back(plan.sizes[k]);
  std::vector<std::string> lines;
  if (points.empty()) return lines;
  const std::vector<int> inside = points_inside_levels(level_bytes, points);
  // The turn past the last level stands for memory beyond the caches. With no levels known it has
  // no name to show, and the break also avoids calling back() on an empty vector.
  for (size_t i = 0; i <= plan.levels.size(); ++i) {
    const int k = inside[i];
    std::string label;
    if (i < plan.levels.size()) {
      label =
          "L" + std::to_string(plan.levels[i].level) + " " + bytes_text(plan.levels[i].total_bytes);
    } else {
      if (plan.levels.empty()) break;
      label = "beyond L" + std::to_string(plan.levels.back().level) + " (memory)";
    }
    lines.push_back(k < 0 ? label + ": no size measured well inside it"
                          : label + ": " + ns_text(figures[static_cast<size_t>(k)].latency.median) +
                                " ns, measured at " + bytes_text(points[static_cast<size_t>(k)]));
  }
  return lines;
}

// The columns must stay in the order in which latency_csv_line writes them. No newline is
// included: run_latency adds it to the picture's rows itself.
std::string latency_csv_header(Latency command) {
  if (command == Latency::loaded)
    return "level,pause_cycles,bandwidth_mb_s,latency_ns,rounds,bandwidth_low_mb_s,"
           "bandwidth_high_mb_s,latency_low_ns,latency_high_ns,ci_level,traffic,threads,"
           "processor,bytes,pages,huge_share";
  return "point,bytes,lines,ns,rounds,min_ns,max_ns,ci_low_ns,ci_high_ns,ci_level,processor,"
         "pages,huge_share";
}

std::string latency_csv_line(const LatencyPlan& plan, int point, const PointFigures& f) {
  const KernelSummary& l = f.latency;
  // Under load this one level column is the latency's; the bandwidth's interval has its ends in
  // the row but no level of its own.
  const std::string level = l.interval.found ? exact_text(l.interval.level) : "";
  const std::string pages = plan.small_pages ? "4k" : "huge";
  // A negative share means it is not known, as in a ChaseBuffer before it is measured; the field
  // is then empty, and null in the record.
  const std::string share = f.huge_share >= 0 ? exact_text(f.huge_share) : "";
  const std::string rounds = std::to_string(f.ns.size());
  if (plan.command == Latency::loaded) {
    const KernelSummary& b = f.bandwidth;
    return std::to_string(point + 1) + "," +
           std::to_string(plan.pauses[static_cast<size_t>(point)]) + "," + exact_text(b.median) +
           "," + exact_text(l.median) + "," + rounds + "," + csv_interval(b, b.low) + "," +
           csv_interval(b, b.high) + "," + csv_interval(l, l.low) + "," + csv_interval(l, l.high) +
           "," + level + "," + traffic_name(plan.traffic) + "," + std::to_string(plan.team.size()) +
           "," + std::to_string(plan.processor) + "," + std::to_string(plan.chase_bytes) + "," +
           pages + "," + share;
  }
  const uint64_t size = plan.sizes[static_cast<size_t>(point)];
  return std::to_string(point + 1) + "," + std::to_string(size) + "," +
         std::to_string(lines_of(size)) + "," + exact_text(l.median) + "," + rounds + "," +
         exact_text(l.min) + "," + exact_text(l.max) + "," + csv_interval(l, l.low) + "," +
         csv_interval(l, l.high) + "," + level + "," + std::to_string(plan.processor) + "," +
         pages + "," + share;
}

std::string latency_record_line(const LatencyPlan& plan, const LatencyFacts& facts, int point,
                                const PointFigures& f, const Verdict* verdict) {
  const bool loaded = plan.command == Latency::loaded;
  json record;
  record["schema"] = 1;
  record["program"] = "korvex";
  record["command"] = loaded ? "loaded-latency" : "latency";
  record["time"] = facts.time_utc;
  record["host"] = facts.host;
  record["os"] = facts.os;
  record["processor"] = facts.processor_brand;
  record["series"] = facts.series;
  record["point"] = point + 1;
  record["points"] = plan.points();
  record["chase_processor"] = plan.processor;
  record["pages"] = plan.small_pages ? "4k" : "huge";
  record["huge_share"] = f.huge_share >= 0 ? json(f.huge_share) : json(nullptr);
  const uint64_t bytes = loaded ? plan.chase_bytes : plan.sizes[static_cast<size_t>(point)];
  record["bytes"] = bytes;
  record["lines"] = lines_of(bytes);
  record["loads_per_pass"] = f.loads;
  const KernelSummary& l = f.latency;
  record[loaded ? "latency_ns" : "ns"] = l.median;
  if (loaded) {
    record["pause_cycles"] = plan.pauses[static_cast<size_t>(point)];
    record["pause_hz"] = facts.pause_hz;
    record["traffic"] = traffic_name(plan.traffic);
    record["threads"] = plan.team.size();
    record["binding"] = plan.team;
    record["block_elements"] = plan.block_elements;
    record["bandwidth_mb_s"] = f.bandwidth.median;
  }
  record["rounds"] = f.ns.size();
  record["rounds_ns"] = f.ns;
  if (loaded) record["rounds_mb_s"] = f.mb_s;
  // The unit becomes part of each key, as in median_ns or median_mb_s, so both summaries share one
  // layout.
  auto statistics = [](const KernelSummary& s, const char* unit) {
    const std::string u = unit;
    return json{{"median_" + u, s.median},
                {"min_" + u, s.min},
                {"max_" + u, s.max},
                {"ci_low_" + u, interval_end(s, s.low)},
                {"ci_high_" + u, interval_end(s, s.high)},
                {"ci_level", s.interval.found ? json(s.interval.level) : json(nullptr)},
                {"spread", s.spread}};
  };
  record["latency"] = statistics(l, "ns");
  if (loaded) record["bandwidth"] = statistics(f.bandwidth, "mb_s");
  // run_latency passes a verdict only when points are measured in rounds; with a single round the
  // two keys are absent, not null.
  if (verdict != nullptr) {
    record["verdict"] = verdict_name(verdict->kind);
    record["evidence"] = verdict->evidence;
  }
  // An indent of -1 keeps the record on one line. Bytes that are not valid UTF-8, which the host's
  // or processor's text might hold, are replaced; the library's default would throw instead.
  return record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Puts a point in the form that machine_verdict judges. Under load the latency and the bandwidth
// must both settle for the point to count as settled.
SeriesFigures point_series(const PointFigures& f, bool loaded) {
  SeriesFigures series;
  series.rounds = static_cast<int>(f.ns.size());
  series.names.push_back("latency");
  series.kernels.push_back(f.latency);
  series.drifts.emplace_back(loaded ? "the latency's rounds" : "rounds", drift_of(f.ns));
  series.settled = interval_settled(f.latency);
  if (loaded) {
    series.names.push_back("bandwidth");
    series.kernels.push_back(f.bandwidth);
    series.drifts.emplace_back("the bandwidth's rounds", drift_of(f.mb_s));
    series.settled = series.settled && interval_settled(f.bandwidth);
  }
  // Testing the latency alone is enough here, as run_latency adds one latency and one bandwidth
  // value per round. Too few rounds is told apart from medians that had an interval but stayed too
  // wide; a kSettledWithin of 0.01 would print as 1 %.
  if (!f.latency.interval.found) {
    series.unsettled = "too few rounds for an interval of the median (" +
                       std::to_string(least_interval_rounds()) + " needed)";
  } else if (!series.settled) {
    char text[96];
    snprintf(text, sizeof text, "the medians did not settle within \u00b1%.0f %%",
             100 * kSettledWithin);
    series.unsettled = text;
  }
  return series;
}
