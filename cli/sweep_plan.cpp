// SPDX-License-Identifier: MIT
// The sweep's points and plans, its CSV lines and its estimate of the time left.
#include "sweep_plan.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "array_size.h"   // arrays_bytes, memory_shortfall: the sized build's rules
#include "cache_check.h"  // kArraysOverCaches
#include "kernels.h"      // team_block: the blocks of the team
#include "messages.h"
#include "number_lists.h"
#include "platform/memory_room.h"

namespace {

// Turns a sweep's command line into points with a run plan each, and supplies the figures and
// texts needed around their runs. plan_sweep first settles the list of values, given or derived
// from the default team or the memory room, then plans one point per value through plan_run; one
// refusal empties the whole plan. For measured points, settled_sizes_end judges whether the rates
// have levelled off and sweep_seconds_left extrapolates the time remaining. The CSV header and the
// CSV lines are built by separate functions, so a column added to one must be added at the same
// place in the other. No state is kept between calls.
std::string column_of(const KernelRow& kernel) {
  std::string column = kernel.name;
  // tolower is defined only for EOF and values an unsigned char can hold, hence the cast before
  // the call.
  for (char& c : column) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return column;
}

}  // namespace

std::string sweep_csv_header() {
  std::string header = "point,program,threads,stride,array_size,arrays_bytes";
  for (const KernelRow& kernel : kKernelRows) header += "," + column_of(kernel) + "_mb_s";
  header += ",validated,vector,rounds";
  for (const KernelRow& kernel : kKernelRows)
    header += "," + column_of(kernel) + "_low_mb_s," + column_of(kernel) + "_high_mb_s";
  return header;
}

namespace {

constexpr uint64_t kBytesPerElement = 3 * sizeof(double);  // one element of each array

std::string processor_list(const std::vector<int>& processors) {
  std::string list;
  for (int p : processors) list += (list.empty() ? "" : ",") + std::to_string(p);
  return list;
}

}  // namespace

std::string exact_text(double value) {
  char text[400];  // the longest fixed text of a double has 309 digits before the point
  // Without a precision to_chars gives the shortest digits that read back as the same double. It
  // writes no terminating null, so the string is cut at end.ptr.
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, end.ptr);
}

std::vector<int> default_sweep_sizes() { return sweep_size_range(kFirstSweepSize, kMaxArraySize); }

uint64_t least_sweep_end_bytes(uint64_t cache_bytes) {
  // With cache_bytes 0 (unknown) the product is 0 and kLargestArrayBytes alone decides.
  return std::max<uint64_t>(kLargestArrayBytes, kArraysOverCaches * cache_bytes);
}

int settled_sizes_end(const std::vector<MeasuredPoint>& points, uint64_t least_bytes) {
  for (size_t i = 1; i < points.size(); ++i) {
    const MeasuredPoint& before = points[i - 1];
    const MeasuredPoint& last = points[i];
    if (last.arrays_bytes < least_bytes) continue;
    // The tolerance is the widest of three fractions and is applied to the earlier point's rate:
    // with 0.05 and a rate of 10000 before, 10400 agrees (400 <= 500) and 10600 does not. Every
    // kernel has to pass; a single one that moved keeps the sweep going. Only the later point must
    // reach least_bytes, the earlier one may lie below it.
    const double within = std::max({kSizesAgreeWithin, before.spread, last.spread});
    bool agree = true;
    for (int k = 0; k < kKernelCount; ++k)
      agree = agree && std::fabs(last.rates[k] - before.rates[k]) <= within * before.rates[k];
    if (agree) return static_cast<int>(i);
  }
  return -1;
}

int streaming_edge_size(int threads, int threshold) {
  // Sizes are tried in steps of 2 from 2 upward, so the result is even. A block exactly as long as
  // the threshold still counts as below the edge.
  int size = 2;
  while (team_block(size, threads, threads - 1).count <= threshold) size += 2;
  return size;
}

SweepPlan plan_sweep(const CommandLine& line, const std::vector<int>& allowed,
                     const CallerVariables& caller, uint64_t cache_bytes,
                     const std::string& system_root) {
  SweepPlan sweep;
  const bool threads = line.sweep == Sweep::threads;
  std::vector<int> values = threads ? line.thread_counts : line.sizes;
  if (values.empty() && threads) {
    CommandLine team_line = line;
    // 0 stands for no team size given, so plan_run chooses its default team; the number of
    // processors in that plan becomes the upper end of the range 1, 2, 3 and so on.
    team_line.threads = 0;
    const RunPlan team = plan_run(team_line, allowed, caller, system_root);
    if (!team.refusal.empty()) {
      sweep.refusal = team.refusal;
      return sweep;
    }
    values = whole_range(1, static_cast<int>(team.processors.size()));
  } else if (values.empty()) {
    // The sizes run until the rates settle, as far as their arrays fit in the memory room.
    sweep.open_end = true;
    sweep.least_end_bytes = least_sweep_end_bytes(cache_bytes);
    MemoryRoom room;
    const bool room_known = platform_memory_room(system_root, &room);
    sweep.last_reason = "the largest array size, " + std::to_string(kMaxArraySize) + " elements";
    const uint64_t reach = kSweepOpenEndReach * sweep.least_end_bytes;
    // The sizes come in ascending order, so the first one that fails a limit ends the list.
    // last_reason starts as the reason for reaching the end of the list and is replaced by the
    // limit that stopped it. Memory is tested before the reach, so it is the reason named when
    // both would stop the same size. When the room is unknown, only the reach limits the list.
    for (int size : default_sweep_sizes()) {
      if (room_known && !memory_shortfall(arrays_bytes(size), room).empty()) {
        sweep.last_reason = "the largest arrays that fit in the memory room (" + room.source + ")";
        break;
      }
      if (arrays_bytes(size) > reach) {
        sweep.last_reason = "the largest within " + std::to_string(kSweepOpenEndReach) + " times " +
                            bytes_text(sweep.least_end_bytes);
        break;
      }
      values.push_back(size);
    }
    if (values.empty()) values.push_back(kFirstSweepSize);  // its plan says why it cannot run
  }
  // Each kind of warning once: the text before its second colon, the rest the first point's.
  std::vector<std::string> kinds;
  // kinds, later and sweep.warnings grow together: index i is the same kind in all three, which
  // the loop that appends the counts relies on.
  std::vector<int> later;
  for (int value : values) {
    CommandLine point_line = line;
    (threads ? point_line.threads : point_line.array_size) = value;
    SweepPoint point;
    point.plan = plan_run(point_line, allowed, caller, system_root);
    // A refused point discards those already planned, so the caller gets either a plan for every
    // value or a refusal with no points.
    if (!point.plan.refusal.empty()) {
      sweep.refusal = point.plan.refusal;
      sweep.points.clear();
      return sweep;
    }
    point.threads = static_cast<int>(point.plan.processors.size());
    // The size is worked back from the plan's bytes, because a sweep of threads may have no array
    // size on its command line: 12288 bytes / 24 = 512 elements.
    point.array_size = static_cast<int>(point.plan.array_bytes / kBytesPerElement);
    for (const std::string& warning : point.plan.warnings) {
      // For "a: b: c" the second colon is the one after b, and the kind is "a: b". A warning with
      // fewer than two colons gives npos, and substr then takes the whole text as its kind.
      const size_t colon = warning.find(':', warning.find(':') + 1);
      const std::string kind = warning.substr(0, colon);
      const auto at = std::find(kinds.begin(), kinds.end(), kind);
      if (at != kinds.end()) {
        ++later[static_cast<size_t>(at - kinds.begin())];
        continue;
      }
      kinds.push_back(kind);
      later.push_back(0);
      sweep.warnings.push_back(warning);
    }
    sweep.points.push_back(point);
  }
  // later holds only the repeats, not the first point: a warning that three points share has 2
  // here and gets "; so do the 2 later points of the sweep".
  for (size_t i = 0; i < later.size(); ++i)
    if (later[i] > 0)
      sweep.warnings[i] += "; so do the " + std::to_string(later[i]) +
                           (later[i] == 1 ? " later point" : " later points") + " of the sweep";
  const SweepPoint& first = sweep.points.front();
  const SweepPoint& last = sweep.points.back();
  const std::string count = std::to_string(sweep.points.size());
  if (threads) {
    sweep.summary =
        "sweep of " + count + " team sizes (" + number_ranges(values) + ") of " +
        first.plan.program +
        (line.array_size != 0 ? " with arrays of " + std::to_string(line.array_size) + " elements"
                              : "") +
        ", the largest on processors " + processor_list(last.plan.processors);
  } else {
    const std::string team =
        first.plan.program + " with " + std::to_string(first.threads) +
        (first.threads == 1 ? " thread on processor " : " threads on processors ") +
        processor_list(first.plan.processors);
    // Where an open-ended sweep stops depends on rates not yet measured, so its summary gives the
    // stopping rule and the upper bound instead of a fixed range.
    if (sweep.open_end)
      sweep.summary = "sweep of " + team + " over array sizes from " +
                      std::to_string(first.array_size) + " elements (" +
                      bytes_text(first.plan.array_bytes) +
                      " of arrays) until the rates of two sizes in a row agree at " +
                      bytes_text(sweep.least_end_bytes) + " of arrays or more; at most " + count +
                      " sizes, to " + bytes_text(last.plan.array_bytes) + ", " + sweep.last_reason;
    else
      sweep.summary = "sweep of " + count + " array sizes (" + std::to_string(first.array_size) +
                      " to " + std::to_string(last.array_size) + " elements, " +
                      bytes_text(first.plan.array_bytes) + " to " +
                      bytes_text(last.plan.array_bytes) + " of arrays) of " + team;
  }
  return sweep;
}

std::string sweep_csv_line(int point, const SweepPoint& p, int stride,
                           const double (&rates)[kKernelCount], bool validated,
                           const std::string& vector, int rounds, const KernelSummary* summaries) {
  std::string line = std::to_string(point) + "," + p.plan.program + "," +
                     std::to_string(p.threads) + "," + std::to_string(stride) + "," +
                     std::to_string(p.array_size) + "," + std::to_string(p.plan.array_bytes);
  for (double rate : rates) line += "," + exact_text(rate);
  line += (validated ? ",true," : ",false,") + vector + "," + std::to_string(rounds);
  for (int k = 0; k < kKernelCount; ++k) {
    // A kernel without an interval still writes its two commas, leaving two empty fields, so that
    // the columns of the kernels after it stay in place.
    const bool found = summaries != nullptr && summaries[k].interval.found;
    line += found ? "," + exact_text(summaries[k].low) + "," + exact_text(summaries[k].high) : ",,";
  }
  return line;
}

double run_trial_bytes(int array_size, int trials) {
  double bytes = 0;
  // The sum is kept in double, so the products with array_size and trials cannot overflow an int.
  // A kernel of 3 arrays with 512 elements over 40 trials adds 3 * 8 * 512 * 40 = 491520 bytes.
  for (const KernelRow& kernel : kKernelRows) bytes += kernel.arrays * sizeof(double);
  return bytes * array_size * trials;
}

double sweep_seconds_left(const std::vector<double>& moved, size_t measured, double last_seconds,
                          double last_trial_seconds, int runs) {
  // 0 also means that no estimate is possible. The test guards the index measured - 1 and the
  // division by the trials' seconds below.
  if (measured == 0 || measured > moved.size() || last_trial_seconds <= 0) return 0;
  const double start_up = std::max(0.0, last_seconds - last_trial_seconds);
  const double rate = moved[measured - 1] / last_trial_seconds;
  double left = 0;
  // Example: moved {100, 200, 400}, one point measured in 3 s of which 2 s were trials, and runs
  // 1. The start-up is 1 s and the rate 50, so the rest takes (1 + 4) + (1 + 8) = 14 s.
  for (size_t i = measured; i < moved.size(); ++i) left += runs * (start_up + moved[i] / rate);
  return left;
}

std::string duration_text(double seconds) {
  // Rounding comes before the unit is chosen, so 59.6 becomes 60 and reads "1 min 0 s", never "60
  // s". Negative input is shown as 0 s.
  const long total = std::max(0L, std::lround(seconds));
  char text[48];
  if (total < 60) snprintf(text, sizeof text, "%ld s", total);
  else if (total < 3600) snprintf(text, sizeof text, "%ld min %ld s", total / 60, total % 60);
  else snprintf(text, sizeof text, "%ld h %ld min", total / 3600, total % 3600 / 60);
  return text;
}

std::string bytes_text(uint64_t bytes) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // The unit stops at TiB, the last entry of units; larger values just get a larger number.
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.2f", value);
  std::string number = text;
  // Zeros are trimmed only behind a decimal point, so "100" keeps its own: 1536 bytes give "1.50"
  // and then "1.5 KiB", 12288 give "12.0", then "12." and finally "12 KiB".
  if (number.find('.') != std::string::npos) {
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') number.pop_back();
  }
  return number + " " + units[unit];
}
