// SPDX-License-Identifier: MIT
// KORVEX: sustainable memory bandwidth, measured with four vector kernels over three arrays.
#include <cstdio>
#include <cstdlib>

#include "arrays.h"
#include "config.h"
#include "host_report.h"
#include "kernels.h"
#include "platform/platform.h"
#include "regions.h"
#include "report.h"
#include "results_record.h"
#include "start_up.h"
#include "team.h"
#include "timer.h"
#include "validate.h"
#include "vector_calibration.h"
#include "vector_kernels.h"

int main() {
  start_benchmark(Calibration::runs);
  const std::string started_utc = utc_time_now();
  if (KORVEX_HOST_REPORT) print_host_report();
  PinnedMasks pinned{0, 0, 0};
  if (KORVEX_PIN_PROCESS) pinned = pin_to_processor_zero();

  print_header();
  if (KORVEX_TEAM) {
    team_region([](int t, int n) {
      if (t == 0) printf("Number of Threads requested = %i\n", n);
    });
    print_separator();
  }
  team_region([](int, int) { printf("Printing one line per active thread....\n"); });
  team_region([](int t, int n) { init_of_run(my_block(t, n)); });
  print_separator();

  start_clock();
  const int quantum = checktick();
  // Natively, KORVEX_VECTOR=fastest (and widest's check) times the widths here, over the
  // initialised arrays and before the clock's estimate, on standard error only.
  if constexpr (KORVEX_VECTOR_WIDTHS) calibrate_vector_widths();
  double estimate_seconds;
  timed_region(estimate_seconds, [](int t, int n) { doubling_of_run(my_block(t, n)); });
  print_clock_report(quantum, 1.0E6 * estimate_seconds);

  static double trial_seconds[kKernelCount][TRIAL_COUNT];
  run_trials(trial_seconds, [] {});

  collect_statistics(trial_seconds, kProgramStatistics);
  print_results_table(kProgramStatistics);
  print_separator();
  const ValidationOutcome validation = checkKORVEXresults();
  print_separator();

  // A report that did not arrive (a full disk, a closed or broken output) must not end the
  // run as a success.
  char report_reason[256];
  const bool report_ok = report_written(report_reason, sizeof report_reason);

  // The record comes after the report, and also after a report that failed: the figures
  // are right either way. An empty name asks for no record, as an absent variable.
  const std::string results_path = platform_env_text("KORVEX_RESULTS");
  char record_reason[256];
  bool record_ok = true;
  if (!results_path.empty()) {
    RunFacts facts = this_run_facts(pinned);
    facts.time_utc = started_utc;
    facts.clock_granularity_us = quantum;
    facts.statistics = kProgramStatistics;  // as the table printed them
    facts.validation = validation;
    record_ok =
        append_results_record(results_path.c_str(), facts, record_reason, sizeof record_reason);
  }

  if (!report_ok) fprintf(stderr, "Error: the report could not be written: %s\n", report_reason);
  if (!record_ok)
    fprintf(stderr, "Error: the results record could not be written to %s: %s\n",
            results_path.c_str(), record_reason);
  if (!report_ok) return kReportNotWrittenStatus;
  if (!record_ok) return kRecordNotWrittenStatus;
  return 0;
}
