// SPDX-License-Identifier: MIT
// Report lines: header, clock report and result table, one printf per line.
#include "report.h"

#include <array>
#include <cstdio>

namespace {

// The largest single-precision value: any counted trial replaces it.
constexpr double kMinSecondsStart = 3.4028234663852886E+38;

// Entry j comes from row j of the kernel table, so one index serves the labels, the byte counts,
// the times and the statistics alike.
std::array<const char*, kKernelCount> labels_of_kernels() {
  std::array<const char*, kKernelCount> labels{};
  for (int j = 0; j < kKernelCount; j++) labels[j] = kKernelRows[j].label;
  return labels;
}

// In the sized build ARRAY_SIZE is read at start-up, before this runs (sized_arrays.cpp).
std::array<double, kKernelCount> bytes_of_kernels() {
  std::array<double, kKernelCount> bytes{};
  // Bytes one trial of kernel j moves: a row with 2 arrays of 8-byte doubles at ARRAY_SIZE
  // 10,000,000 gives 160,000,000. The size is cast to double first, so the product cannot overflow
  // an integer.
  for (int j = 0; j < kKernelCount; j++)
    bytes[j] = kKernelRows[j].arrays * sizeof(double) * static_cast<double>(ARRAY_SIZE);
  return bytes;
}

// Needed because a braced initialiser with one value would set only the first element and leave
// the rest at zero.
std::array<double, kKernelCount> filled(double value) {
  std::array<double, kKernelCount> values{};
  values.fill(value);
  return values;
}

}  // namespace

const std::array<const char*, kKernelCount> kernel_labels = labels_of_kernels();
const std::array<double, kKernelCount> kernel_bytes = bytes_of_kernels();

std::array<double, kKernelCount> avg_seconds = filled(0.0);
std::array<double, kKernelCount> min_seconds = filled(kMinSecondsStart);
std::array<double, kKernelCount> max_seconds = filled(0.0);
// Holds pointers into the three arrays above, so a copy passed by value still updates them.
const TrialStatistics kProgramStatistics{avg_seconds.data(), min_seconds.data(),
                                         max_seconds.data()};

void print_separator() {
  printf("-------------------------------------------------------------\n");
}

void print_header() {
  print_separator();
  printf("KORVEX version $Revision: 5.8 $\n");
  print_separator();
  printf("This system uses %d bytes per DOUBLE PRECISION word.\n",
         static_cast<int>(sizeof(double)));
  print_separator();
  printf("Array size = %d, Offset = %d\n", ARRAY_SIZE, ARRAY_OFFSET);
  printf("Total memory required = %.1f MB.\n", memory_megabytes());
  printf("Each test is run %d times, but only\n", TRIAL_COUNT);
  printf("the *best* time for each is used.\n");
  print_separator();
}

void print_clock_report(int quantum, double estimate_us) {
  if (quantum >= 1) {
    printf("Your clock granularity/precision appears to be %d microseconds.\n", quantum);
  } else {
    printf("Your clock granularity appears to be less than one microsecond.\n");
    // A quantum below 1 would make the tick count below divide by zero; at 1, the ticks equal the
    // estimate in microseconds.
    quantum = 1;
  }
  printf("Each test below will take on the order of %d microseconds.\n",
         static_cast<int>(estimate_us));
  printf("   (= %d clock ticks)\n", static_cast<int>(estimate_us / quantum));
  printf("Increase the size of the arrays if this shows that\n");
  printf("you are not getting at least 20 clock ticks per test.\n");
  print_separator();
  printf("WARNING -- The above is only a rough guideline.\n");
  printf("For best results, please be sure you know the\n");
  printf("precision of your system timer.\n");
  print_separator();
}

void start_statistics(TrialStatistics into) {
  for (int j = 0; j < kKernelCount; j++) {
    into.avg_seconds[j] = 0.0;
    into.min_seconds[j] = kMinSecondsStart;
    into.max_seconds[j] = 0.0;
  }
}

// Adds to what `into` already holds, and leaves avg_seconds as a sum until average_statistics
// divides it.
void collect_statistics(const double (&trial_seconds)[kKernelCount][TRIAL_COUNT],
                        TrialStatistics into) {
  // Trial 0 is left out of the sum, the minimum and the maximum.
  for (int k = 1; k < TRIAL_COUNT; k++) {
    for (int j = 0; j < kKernelCount; j++) {
      const double t = trial_seconds[j][k];
      into.avg_seconds[j] += t;
      // Two separate tests, not an else: the first counted trial normally sets both minimum and
      // maximum.
      if (t < into.min_seconds[j]) into.min_seconds[j] = t;
      if (t > into.max_seconds[j]) into.max_seconds[j] = t;
    }
  }
}

// Divides by the number of counted trials: with TRIAL_COUNT 10, a sum of 0.9 s becomes 0.1 s. It
// works in place, so a second call would divide again.
void average_statistics(TrialStatistics into) {
  for (int j = 0; j < kKernelCount; j++)
    into.avg_seconds[j] = into.avg_seconds[j] / static_cast<double>(TRIAL_COUNT - 1);
}

// Turns the caller's sums into averages before printing, so call it once per collected set.
void print_results_table(TrialStatistics statistics) {
  average_statistics(statistics);
  printf("Function      Rate (MB/s)   Avg time     Min time     Max time\n");
  for (int j = 0; j < kKernelCount; j++) {
    const double avg = statistics.avg_seconds[j], min = statistics.min_seconds[j];
    // The row is still printed after this warning.
    if (KORVEX_NEGATIVE_TIME_WARNING && min < 0.0) {
      printf("Negative time detected.\n");
      printf("Did you set MP_BIND=yes, MP_BLIST, and OMP_NUM_THREADS accordingly?\n");
    }
    // The rate comes from the shortest time, not the average.
    printf("%s%11.4f  %11.4f  %11.4f  %11.4f\n", kernel_labels[j],
           rate_mb_per_s(kernel_bytes[j], min), avg, min, statistics.max_seconds[j]);
  }
}
