// SPDX-License-Identifier: MIT
// The size check: its two command lines, the rounds in turn, and the comparison of their
// best rates at the two sizes.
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

// Settles the two command lines of the check, runs the rounds and words the conclusion.
// size_check_lines fixes the array size and refuses one too large to be multiplied. run_size_check
// hands each round its size through the environment, gathers the records by size and gives both
// sets to size_check_text, which compares them kernel by kernel through compare_sizes. A
// conclusion is printed only when the rounds ran to the end.
constexpr double kMiB = 1024.0 * 1024.0;

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
  // A pattern may use fewer than three numbers, as surplus arguments are ignored; a text longer
  // than 95 characters is cut.
  char text[96];
  snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

std::string arrays_text(int size) {
  return std::to_string(size) + " elements (" +
         format("%.1f MiB)", static_cast<double>(arrays_bytes(size)) / kMiB);
}

std::string rates_line(int k, int size, const BuildRecord& r) {
  // A copy, so that the caller's record keeps its failure text.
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
  // Cleared so that neither line asks for a size check itself.
  lines.smaller.check_size = false;
  lines.smaller.build = Build::omp64;
  if (line.build == Build::single) lines.smaller.threads = 1;
  lines.smaller.array_size = lines.size;
  // Copied after the shared settings are made, so the two lines differ in nothing but the array
  // size set below.
  lines.larger = lines.smaller;
  // The limit is divided rather than the size multiplied, so the test cannot overflow an int. With
  // a limit of 10 and a factor of 4, 2 elements pass (8) and 3 are refused (12).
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
  // A best rate of 0 at the smaller size would divide by zero, so the change is then 0 and counts
  // as alike. Best rates of 10000 and 9400 give -0.06, slower; 10000 and 9600 give -0.04, neither
  // slower nor faster.
  c.change = c.smaller.max > 0 ? c.larger.max / c.smaller.max - 1 : 0;
  c.slower = c.change < -kSizeCheckMargin;
  c.faster = c.change > kSizeCheckMargin;
  return c;
}

std::string size_check_text(const std::string& program, int size,
                            const std::vector<BuildRecord>& smaller,
                            const std::vector<BuildRecord>& larger, uint64_t beyond_bytes) {
  // The size must be within the bound that size_check_lines tests, or this product overflows.
  const int larger_size = kSizeCheckFactor * size;
  // The size to check next: four times this one, and beyond the caches.
  const int beyond_size = beyond_bytes != 0 ? array_size_holding(beyond_bytes) : 0;
  // With 1000 elements now and 10000 needed to pass the caches, the advice is 10000, not 4000;
  // with 3000 needed it is 4000.
  const std::string again =
      "check again at --array-size " + std::to_string(std::max(larger_size, beyond_size));
  const std::string margin = format("the %.0f %% margin", 100 * kSizeCheckMargin);
  std::string text = "Best rates in MB/s of " + std::to_string(smaller.size()) + " and " +
                     std::to_string(larger.size()) + " rounds (their median):\n";
  std::string slower, faster;
  double largest_drop = 0, largest_rise = 0;
  for (int j = 0; j < kKernelCount; ++j) {
    const SizeComparison c = compare_sizes(rates_of(smaller, j), rates_of(larger, j));
    const std::string name = kKernelRows[j].name;
    text += name + ": " + std::to_string(size) + " elements " +
            format("%.1f (%.1f), ", c.smaller.max, c.smaller.median) + std::to_string(larger_size) +
            " elements " + format("%.1f (%.1f): ", c.larger.max, c.larger.median) +
            format("%+.1f %%, ", 100 * c.change);
    text += c.slower ? "slower beyond " : c.faster ? "faster beyond " : "within ";
    text += margin + "\n";
    if (c.slower) {
      slower += (slower.empty() ? "" : ", ") + name;
      // The change is negative for a slower kernel, so its sign is turned to give the size of the
      // drop.
      largest_drop = std::max(largest_drop, -c.change);
    }
    if (c.faster) {
      faster += (faster.empty() ? "" : ", ") + name;
      largest_rise = std::max(largest_rise, c.change);
    }
  }
  // The order of the conclusions matters: one faster kernel makes the check inconclusive even when
  // others ran slower, so this comes first.
  if (!faster.empty())
    return text + "Size check: inconclusive: the two sizes were not measured alike: with four " +
           "times as many elements " + faster +
           format(" ran faster (by up to %.1f %%)", 100 * largest_rise) +
           ", which larger arrays do not do on a steady machine; check again once korvex " +
           "--rounds auto says the machine is steady\n";
  // When beyond_bytes is 0, no size is below it and this conclusion is passed over.
  if (slower.empty() && arrays_bytes(larger_size) < beyond_bytes)
    return text + "Size check: cannot tell: four times as many elements, " +
           arrays_text(larger_size) + ", are still less than four times the last-level " +
           "caches (" + format("%.1f MiB", static_cast<double>(beyond_bytes) / kMiB) +
           " of arrays), so both sizes are partly in the caches; " + again + "\n";
  if (slower.empty())
    return text + "Size check: four times as many elements ran at the same best rates, " +
           "within " + margin + ": nothing shows that the arrays of " + program + ", " +
           arrays_text(size) + ", are partly in the caches\n";
  return text + "Size check: the arrays of " + program + ", " + arrays_text(size) +
         ", are not beyond the caches: with four times as many elements " + slower +
         format(" ran slower (best rates down by up to %.1f %%, ", 100 * largest_drop) + "beyond " +
         margin + "); " + again + "\n";
}

int run_size_check(const std::string& program_path, const std::string& checked_program, int size,
                   uint64_t beyond_bytes) {
  std::string directory;
  if (!start_build_runs(&directory)) return kCannotRunStatus;
  printf(
      "Size check: %d rounds at %s and %d at %s, in the order smaller, larger, larger, "
      "smaller, ...\n",
      kSizeCheckRounds, arrays_text(size).c_str(), kSizeCheckRounds,
      arrays_text(kSizeCheckFactor * size).c_str());
  // Flushed so that the announcement is seen before the first round starts, not after it.
  fflush(stdout);
  BuildRunner runner(directory, "round", stdout);
  std::vector<BuildRecord> records[2];  // at size, at four times it
  int status = 0;
  for (int k = 1; k <= 2 * kSizeCheckRounds && status == 0; ++k) {
    // Rounds 1 and 2 form pair 1, rounds 3 and 4 pair 2, each with positions 0 and 1; the side
    // chosen from these follows the order announced above.
    const int side = side_of_run((k + 1) / 2, (k - 1) % 2);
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
      // A round that fails validation is still recorded and compared; its report is printed before
      // its line and the loop goes on.
      printf("%s%s", run.record.validated ? "" : run.report.c_str(),
             rates_line(k, round_size, run.record).c_str());
      fflush(stdout);
    }
  }
  remove_directory(directory);
  // A stopped or failed round ends here without a comparison, since one size would have fewer
  // rounds than the other or none.
  if (status != 0) return status;
  fputs(size_check_text(checked_program, size, records[0], records[1], beyond_bytes).c_str(),
        stdout);
  // Output that failed in an earlier flush leaves the stream's error flag set, so ferror catches
  // it even when this flush succeeds.
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  say("the size check's lines could not be written");
  return kOutputStatus;
}
