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
#include "child_process.h"
#include "rounds.h"  // start_rounds, the exit statuses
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

std::string rates_line(int k, int size, const RoundRecord& r) {
  std::string line = "round " + std::to_string(k) + " of " + std::to_string(2 * kSizeCheckRounds) +
                     ", " + std::to_string(size) + " elements:";
  for (int j = 0; j < kKernelCount; ++j)
    line += std::string(j == 0 ? " " : ", ") + kKernelNames[j] + format(" %.1f", r.rates_mb_s[j]);
  return line + " MB/s, " + (r.validated ? "validated" : "validation failed") + "\n";
}

std::vector<double> rates_of(const std::vector<RoundRecord>& records, int kernel) {
  std::vector<double> rates;
  for (const RoundRecord& r : records) rates.push_back(r.rates_mb_s[kernel]);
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
    lines.refusal = "korvex: --check-size compares arrays of " + std::to_string(lines.size) +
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
                            const std::vector<RoundRecord>& smaller,
                            const std::vector<RoundRecord>& larger, uint64_t beyond_bytes) {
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
    text += std::string(kKernelNames[j]) + ": " + std::to_string(size) + " elements " +
            format("%.1f (%.1f to %.1f), ", c.smaller.median, c.smaller.min, c.smaller.max) +
            std::to_string(larger_size) + " elements " +
            format("%.1f (%.1f to %.1f): ", c.larger.median, c.larger.min, c.larger.max) +
            format("%+.1f %%, ", 100 * c.change) +
            (c.slower   ? "slower beyond the spread\n"
             : c.faster ? "faster beyond the spread\n"
                        : "within the spread\n");
    if (c.slower) {
      slower += (slower.empty() ? "" : ", ") + std::string(kKernelNames[j]);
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
  std::string directory, error;
  if (!start_rounds(&directory)) return kCannotRunStatus;
  printf("Size check: %d alternated rounds at %s and at %s\n", kSizeCheckRounds,
         arrays_text(size).c_str(), arrays_text(kSizeCheckFactor * size).c_str());
  fflush(stdout);
  std::vector<RoundRecord> records[2];  // at size, at four times it
  const std::string record_path = directory + "/round.jsonl";
  const std::string report_path = directory + "/round.report";
  const std::string messages_path = directory + "/round.messages";
  setenv("KORVEX_RESULTS", record_path.c_str(), 1);
  std::string shown_messages;  // the build's standard error, shown again only when it changes
  int status = 0;
  for (int k = 1; k <= 2 * kSizeCheckRounds && status == 0; ++k) {
    const int side = (k - 1) % 2;
    const int round_size = side == 0 ? size : kSizeCheckFactor * size;
    setenv(kArraySizeVariable, std::to_string(round_size).c_str(), 1);
    const ChildOutcome child = run_child(program_path, report_path, messages_path, 1, [] {});
    const std::string report = file_text(report_path);
    const std::string messages = file_text(messages_path);
    const std::string record_text = file_text(record_path);
    remove_files({record_path, report_path, messages_path});
    int stop = child.stop_signal != 0 ? child.stop_signal : stop_signal_pending();
    RoundRecord record;
    if (child.start_error != 0) {
      const std::string reason = start_error_reason(program_path, child.start_error, &status);
      fprintf(stderr, "korvex: cannot run %s: %s\n", escaped_text(program_path).c_str(),
              reason.c_str());
    } else if (stop != 0) {
      fprintf(stderr, "korvex: stopped by %s\n", signal_name(stop).c_str());
      status = kSignalStatusBase + stop;
    } else if (!child.exited || child.status != 0) {
      fputs(report.c_str(), stdout);
      fflush(stdout);
      fputs(messages.c_str(), stderr);
      fprintf(stderr, "korvex: round %d ended with %s%s\n", k, status_text(child).c_str(),
              end_cause(child, directory).c_str());
      status = child.exited ? child.status : kSignalStatusBase + child.status;
    } else if (!read_round_record(record_text, &record, &error)) {
      fprintf(stderr, "korvex: round %d: %s\n", k, escaped_text(error).c_str());
      status = kRecordStatus;
    } else {
      if (messages != shown_messages) fputs(messages.c_str(), stderr);
      shown_messages = messages;
      records[side].push_back(record);
      printf("%s%s", record.validated ? "" : report.c_str(),
             rates_line(k, round_size, record).c_str());
      fflush(stdout);
    }
  }
  remove_directory(directory);
  if (status != 0) return status;
  fputs(size_check_text(checked_program, size, records[0], records[1], beyond_bytes).c_str(),
        stdout);
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  fprintf(stderr, "korvex: the size check's lines could not be written\n");
  return kOutputStatus;
}
