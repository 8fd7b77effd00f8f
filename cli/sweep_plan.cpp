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

#include "array_size.h"  // arrays_bytes: the sized build's rules
#include "messages.h"
#include "number_lists.h"

std::string sweep_csv_header() {
  std::string header = "point,program,threads,stride,array_size,arrays_bytes";
  for (const KernelRow& kernel : kKernelRows) {
    std::string column = kernel.name;
    for (char& c : column) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    header += "," + column + "_mb_s";
  }
  return header + ",validated,vector";
}

namespace {

constexpr uint64_t kBytesPerElement = 3 * sizeof(double);  // one element of each array

// The nearest even number to value.
int nearest_even(double value) { return 2 * static_cast<int>(std::llround(value / 2)); }

std::string processor_list(const std::vector<int>& processors) {
  std::string list;
  for (int p : processors) list += (list.empty() ? "" : ",") + std::to_string(p);
  return list;
}

// A double as the shortest text without an exponent that reads back as the same number.
std::string exact_text(double value) {
  char text[400];  // the longest fixed text of a double has 309 digits before the point
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, end.ptr);
}

}  // namespace

std::vector<int> default_sweep_sizes(uint64_t cache_bytes) {
  if (cache_bytes == 0) return sweep_size_range(kFirstSweepSize, kSweepSizeWithoutCaches);
  const double end = static_cast<double>(kSweepBeyondCaches) * static_cast<double>(cache_bytes);
  std::vector<int> sizes;
  for (int k = 0;; ++k) {
    const double size = kFirstSweepSize * std::pow(2.0, k / 2.0);
    if (size >= kMaxArraySize) {
      sizes.push_back(kMaxArraySize);
      break;
    }
    const int even = nearest_even(size);
    if (!sizes.empty() && even <= sizes.back()) continue;
    sizes.push_back(even);
    if (static_cast<double>(arrays_bytes(even)) >= end) break;
  }
  return sizes;
}

SweepPlan plan_sweep(const CommandLine& line, const std::vector<int>& allowed,
                     const CallerVariables& caller, uint64_t cache_bytes,
                     const std::string& system_root) {
  SweepPlan sweep;
  const bool threads = line.sweep == Sweep::threads;
  std::vector<int> values = threads ? line.thread_counts : line.sizes;
  if (values.empty() && threads) {
    CommandLine team_line = line;
    team_line.threads = 0;
    const RunPlan team = plan_run(team_line, allowed, caller, system_root);
    if (!team.refusal.empty()) {
      sweep.refusal = team.refusal;
      return sweep;
    }
    values = whole_range(1, static_cast<int>(team.processors.size()));
  } else if (values.empty()) {
    values = default_sweep_sizes(cache_bytes);
  }
  std::set<std::string> warned;
  for (int value : values) {
    CommandLine point_line = line;
    (threads ? point_line.threads : point_line.array_size) = value;
    SweepPoint point;
    point.plan = plan_run(point_line, allowed, caller, system_root);
    if (!point.plan.refusal.empty()) {
      sweep.refusal = point.plan.refusal;
      sweep.points.clear();
      return sweep;
    }
    point.threads = static_cast<int>(point.plan.processors.size());
    point.array_size = static_cast<int>(point.plan.array_bytes / kBytesPerElement);
    for (const std::string& warning : point.plan.warnings)
      if (warned.insert(warning).second) sweep.warnings.push_back(warning);
    sweep.points.push_back(point);
  }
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
    sweep.summary = "sweep of " + count + " array sizes (" + std::to_string(first.array_size) +
                    " to " + std::to_string(last.array_size) + " elements, " +
                    bytes_text(first.plan.array_bytes) + " to " +
                    bytes_text(last.plan.array_bytes) + " of arrays) of " + first.plan.program +
                    " with " + std::to_string(first.threads) +
                    (first.threads == 1 ? " thread on processor " : " threads on processors ") +
                    processor_list(first.plan.processors);
  }
  return sweep;
}

std::string sweep_csv_line(int point, const SweepPoint& p, int stride,
                           const double (&rates)[kKernelCount], bool validated,
                           const std::string& vector) {
  std::string line = std::to_string(point) + "," + p.plan.program + "," +
                     std::to_string(p.threads) + "," + std::to_string(stride) + "," +
                     std::to_string(p.array_size) + "," + std::to_string(p.plan.array_bytes);
  for (double rate : rates) line += "," + exact_text(rate);
  return line + (validated ? ",true," : ",false,") + vector;
}

double sweep_seconds_left(const std::vector<double>& weights, const std::vector<double>& seconds) {
  const size_t measured = seconds.size();
  if (measured == 0 || measured > weights.size()) return 0;
  double sw = 0, sd = 0, sww = 0, swd = 0;
  for (size_t i = 0; i < measured; ++i) {
    sw += weights[i];
    sd += seconds[i];
    sww += weights[i] * weights[i];
    swd += weights[i] * seconds[i];
  }
  const double n = static_cast<double>(measured);
  const double spread = sww - sw * sw / n;  // n times the weights' variance
  double a = sd / n, b = 0;
  if (spread > 1e-9 * sww) {
    b = (swd - sw * sd / n) / spread;
    a = (sd - b * sw) / n;
    if (b < 0) {
      b = 0;
      a = sd / n;
    } else if (a < 0) {
      a = 0;
      b = swd / sww;
    }
  }
  double left = 0;
  for (size_t i = measured; i < weights.size(); ++i) left += a + b * weights[i];
  return left;
}

std::string duration_text(double seconds) {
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
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.2f", value);
  std::string number = text;
  if (number.find('.') != std::string::npos) {
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') number.pop_back();
  }
  return number + " " + units[unit];
}
