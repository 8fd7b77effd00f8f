// SPDX-License-Identifier: MIT
// The size check: its two command lines, the alternated rounds, and the comparison of their
// rates at the two sizes.
#include "size_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "array_size.h"
#include "build_run.h"
#include "messages.h"
#include "run_plan.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
  char text[96];
  snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

std::string arrays_text(int size) {
  return std::to_string(size) + " elements (" +
         format("%.1f MiB)", static_cast<double>(arrays_bytes(size)) / kMiB);
}

std::string rates_line(int k, int size, const BuildRecord& r) {
  BuildRecord shown = r;
  shown.failure.clear();  // the report before the line names the array
  return "round " + std::to_string(k) + " of " + std::to_string(2 * kSizeCheckRounds) + ", " +
         std::to_string(size) + " elements: " + rates_line(shown) + "\n";
}

std::vector<double> rates_of(const std::vector<BuildRecord>& records, int kernel) {
  std::vector<double> rates;
  for (const BuildRecord& r : records) rates.push_back(r.rates_mb_s[kernel]);
  return rates;
}

}  // namespace

SizeCheckLines size_check_lines(const CommandLine& line) {
  SizeCheckLines lines;
  lines.size = line.array_size != 0 ? line.array_size : static_array_size(line.build);
  lines.smaller = line;
  lines.smaller.check_size = false;
  lines.smaller.build = Build::omp64;
  if (line.build == Build::single) lines.smaller.threads = 1;
  lines.smaller.array_size = lines.size;
  lines.larger = lines.smaller;
  if (lines.size > kMaxArraySize / kSizeCheckFactor) {
    lines.refusal = "--check-size compares arrays of " + std::to_string(lines.size) +
                    " elements with four times as many, and arrays of more than " +
                    std::to_string(kMaxArraySize) + " elements cannot be made";
    return lines;
  }
  lines.larger.array_size = kSizeCheckFactor * lines.size;
  return lines;
}

SizeComparison compare_sizes(const std::vector<double>& smaller,
                             const std::vector<double>& larger) {
  SizeComparison c;
  c.smaller = summarise_rates(smaller);
  c.larger = summarise_rates(larger);
  c.change = c.smaller.median > 0 ? c.larger.median / c.smaller.median - 1 : 0;
  c.slower = c.larger.max < c.smaller.min;
  c.faster = c.larger.min > c.smaller.max;
  return c;
}

std::string size_check_text(const std::string& program, int size,
                            const std::vector<BuildRecord>& smaller,
                            const std::vector<BuildRecord>& larger, uint64_t beyond_bytes) {
  const int larger_size = kSizeCheckFactor * size;
  // The size to check or run next: four times this one, and beyond the caches.
  const int beyond_size = beyond_bytes != 0 ? array_size_holding(beyond_bytes) : 0;
  const int next_size = std::max(larger_size, beyond_size);
  std::string text = "Best rates in MB/s, median (min to max) of " +
                     std::to_string(smaller.size()) + " and " + std::to_string(larger.size()) +
                     " rounds:\n";
  std::string slower;
  double largest_drop = 0;
  for (int j = 0; j < kKernelCount; ++j) {
    const SizeComparison c = compare_sizes(rates_of(smaller, j), rates_of(larger, j));
    text += std::string(kKernelRows[j].name) + ": " + std::to_string(size) + " elements " +
            format("%.1f (%.1f to %.1f), ", c.smaller.median, c.smaller.min, c.smaller.max) +
            std::to_string(larger_size) + " elements " +
            format("%.1f (%.1f to %.1f): ", c.larger.median, c.larger.min, c.larger.max) +
            format("%+.1f %%, ", 100 * c.change) +
            (c.slower   ? "slower beyond the spread\n"
             : c.faster ? "faster beyond the spread\n"
                        : "within the spread\n");
    if (c.slower) {
      slower += (slower.empty() ? "" : ", ") + std::string(kKernelRows[j].name);
      largest_drop = std::max(largest_drop, -c.change);
    }
  }
  const std::string next = next_size != 0 ? std::to_string(next_size) : std::to_string(larger_size);
  if (slower.empty() && arrays_bytes(larger_size) < beyond_bytes)
    return text + "Size check: cannot tell: four times as many elements, " +
           arrays_text(larger_size) + ", are still less than four times the last-level " +
           "caches (" + format("%.1f MiB", static_cast<double>(beyond_bytes) / kMiB) +
           " of arrays), so both sizes are partly in the caches; check again at " +
           "--array-size " + next + "\n";
  if (slower.empty())
    return text + "Size check: four times as many elements ran no slower beyond the spread: " +
           "nothing shows that the arrays of " + program + ", " + arrays_text(size) +
           ", are partly in the caches\n";
  return text + "Size check: the arrays of " + program + ", " + arrays_text(size) +
         ", are not beyond the caches: with four times as " + "many elements " + slower +
         format(" ran slower beyond the spread (by up to %.1f %%)", 100 * largest_drop) +
         "; run --array-size " + next + " or more\n";
}

int run_size_check(const std::string& program_path, const std::string& checked_program, int size,
                   uint64_t beyond_bytes) {
  std::string directory;
  if (!start_build_runs(&directory)) return kCannotRunStatus;
  printf("Size check: %d alternated rounds at %s and at %s\n", kSizeCheckRounds,
         arrays_text(size).c_str(), arrays_text(kSizeCheckFactor * size).c_str());
  fflush(stdout);
  BuildRunner runner(directory, "round", stdout);
  std::vector<BuildRecord> records[2];  // at size, at four times it
  int status = 0;
  for (int k = 1; k <= 2 * kSizeCheckRounds && status == 0; ++k) {
    const int side = (k - 1) % 2;
    const int round_size = side == 0 ? size : kSizeCheckFactor * size;
    setenv(kArraySizeVariable, std::to_string(round_size).c_str(), 1);
    const BuildOutcome run = runner.run(program_path, k);
    if (run.stop != 0) {
      say("stopped by " + signal_name(run.stop));
      status = kSignalStatusBase + run.stop;
    } else if (!run.ok()) {
      status = run.status;
    } else {
      records[side].push_back(run.record);
      printf("%s%s", run.record.validated ? "" : run.report.c_str(),
             rates_line(k, round_size, run.record).c_str());
      fflush(stdout);
    }
  }
  remove_directory(directory);
  if (status != 0) return status;
  fputs(size_check_text(checked_program, size, records[0], records[1], beyond_bytes).c_str(),
        stdout);
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  say("the size check's lines could not be written");
  return kOutputStatus;
}
