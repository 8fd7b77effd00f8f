// SPDX-License-Identifier: MIT
// The lines of the benchmark's report, and the statistics behind its result table.
#pragma once

#include <array>
#include <cstddef>

#include "config.h"
#include "kernels.h"

// Exit status of a run whose report could not be written to standard output.
constexpr int kReportNotWrittenStatus = 2;

// Each kernel's row label and the bytes it moves in one pass (its arrays × 8 × ARRAY_SIZE),
// from the kernel table (kernel_table.h).
extern const std::array<const char*, kKernelCount> kernel_labels;
extern const std::array<double, kKernelCount> kernel_bytes;

// Per kernel, over trials 1 .. TRIAL_COUNT - 1 (trial 0 warms up and is left out).
extern std::array<double, kKernelCount> avg_seconds;
extern std::array<double, kKernelCount> min_seconds;
extern std::array<double, kKernelCount> max_seconds;

// Where the statistics of one set of trials go: three arrays of kKernelCount entries, in
// the order Copy, Scale, Add, Triad. The benchmark's own are the three arrays above; another
// caller passes its own, so that each set of trials starts from the start values.
struct TrialStatistics {
  double* avg_seconds;  // the sum of the times until average_statistics divides it
  double* min_seconds;
  double* max_seconds;
};

// The benchmark's own statistics, which its table prints and its results record gives.
extern const TrialStatistics kProgramStatistics;

// Sets every kernel's entries to the start values of the benchmark's own: average 0.0,
// minimum the largest single-precision value (any counted trial replaces it), maximum 0.0.
void start_statistics(TrialStatistics into);
// Adds trials 1 .. TRIAL_COUNT - 1 of every kernel to its sum, minimum and maximum.
void collect_statistics(const double (&trial_seconds)[kKernelCount][TRIAL_COUNT],
                        TrialStatistics into);
// Divides every kernel's sum by TRIAL_COUNT - 1, in double precision: its average time.
void average_statistics(TrialStatistics into);

void print_separator();
void print_header();  // version, word size, sizes, trial count
void print_clock_report(int quantum, double estimate_us);
// Averages the collected statistics (average_statistics) and prints the result table.
void print_results_table(TrialStatistics statistics);

// Flushes standard output and says whether everything printed there has arrived (in
// report_written.cpp, beside the platform layer this file does without); when not,
// `reason` receives the error of the write that failed. The C run time may have dropped the
// text of an earlier failed write and kept only its error flag (the Windows one writes at
// each line, and so fails at the first): the error is then that of the last line's write.
bool report_written(char* reason, size_t reason_size);

// The memory of the three arrays in MB of 1,048,576 bytes, as the header prints it.
inline double memory_megabytes() {
  return (3.0 * sizeof(double) * static_cast<double>(ARRAY_SIZE)) / 1048576.0;
}

// MB/s (1,000,000 bytes) of a kernel that moved `bytes` in `seconds`.
inline double rate_mb_per_s(double bytes, double seconds) { return (1.0E-06 * bytes) / seconds; }
