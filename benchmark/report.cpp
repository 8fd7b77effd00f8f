// Report lines: header, clock report and result table, one printf per line.
#include "report.h"

#include <cstdio>

const char* const kernel_labels[kKernelCount] = {"Copy:      ", "Scale:     ", "Add:       ",
                                                 "Triad:     "};
const double kernel_bytes[kKernelCount] = {
    2 * sizeof(double) * static_cast<double>(ARRAY_SIZE),
    2 * sizeof(double) * static_cast<double>(ARRAY_SIZE),
    3 * sizeof(double) * static_cast<double>(ARRAY_SIZE),
    3 * sizeof(double) * static_cast<double>(ARRAY_SIZE),
};

double avg_seconds[kKernelCount] = {0.0, 0.0, 0.0, 0.0};
// The largest single-precision value: any counted trial replaces it.
double min_seconds[kKernelCount] = {3.4028234663852886E+38, 3.4028234663852886E+38,
                                    3.4028234663852886E+38, 3.4028234663852886E+38};
double max_seconds[kKernelCount] = {0.0, 0.0, 0.0, 0.0};

void print_separator() { printf("-------------------------------------------------------------\n"); }

void print_header() {
  print_separator();
  printf("KORVEX version $Revision: 5.8 $\n");
  print_separator();
  printf("This system uses %d bytes per DOUBLE PRECISION word.\n", static_cast<int>(sizeof(double)));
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

void collect_statistics(const double (&trial_seconds)[kKernelCount][TRIAL_COUNT]) {
  for (int k = 1; k < TRIAL_COUNT; k++) {
    for (int j = 0; j < kKernelCount; j++) {
      const double t = trial_seconds[j][k];
      avg_seconds[j] += t;
      if (t < min_seconds[j]) min_seconds[j] = t;
      if (t > max_seconds[j]) max_seconds[j] = t;
    }
  }
}

void print_results_table() {
  printf("Function      Rate (MB/s)   Avg time     Min time     Max time\n");
  for (int j = 0; j < kKernelCount; j++) {
    avg_seconds[j] = avg_seconds[j] / static_cast<double>(TRIAL_COUNT - 1);
    if (KORVEX_NEGATIVE_TIME_WARNING && min_seconds[j] < 0.0) {
      printf("Negative time detected.\n");
      printf("Did you set MP_BIND=yes, MP_BLIST, and OMP_NUM_THREADS accordingly?\n");
    }
    printf("%s%11.4f  %11.4f  %11.4f  %11.4f\n", kernel_labels[j],
           rate_mb_per_s(kernel_bytes[j], min_seconds[j]), avg_seconds[j], min_seconds[j],
           max_seconds[j]);
  }
}
