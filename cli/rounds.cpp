// SPDX-License-Identifier: MIT
// The rounds loop: each round's build as a child with its record in a private file, the
// machine figures around it, the lines shown, the summary and the records written.
#include "rounds.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "build_run.h"
#include "korvex_options.h"
#include "machine_verdict.h"
#include "machine_watch.h"
#include "messages.h"
#include "output_files.h"  // show
#include "round_records.h"
#include "round_statistics.h"

namespace {

// Under auto the second number is a ceiling, as the series may end sooner: "round 7 of at most 30"
// against "round 7 of 10".
std::string round_line(int k, const RoundsSetup& setup, const BuildRecord& r) {
  return "round " + std::to_string(k) +
         (setup.rounds == kAutoRounds ? " of at most " + std::to_string(setup.max_rounds)
                                      : " of " + std::to_string(setup.rounds)) +
         ": " + rates_line(r);
}

// "did not settle in 30 rounds: Copy interval ±7.4 %", naming each kernel that did not, and
// the kernels that drift.
std::string unsettled_text(int n, const SeriesSummary& summary) {
  std::string text = "did not settle in " + std::to_string(n) + (n == 1 ? " round: " : " rounds: ");
  // The first kernel answers for the others: each has one rate per record, and whether an interval
  // exists depends only on that count. This return must come before the loop, because
  // interval_reach holds only for a summary with an interval.
  if (!summary.kernels[0].interval.found)
    return text + "too few rounds for a " + std::to_string(static_cast<int>(kIntervalLevel * 100)) +
           " % interval";
  std::string kernels;
  for (int j = 0; j < kKernelCount; ++j) {
    if (interval_settled(summary.kernels[j])) continue;
    char part[64];
    snprintf(part, sizeof part, "%s interval \u00b1%.1f %%", kKernelRows[j].name,
             100 * interval_reach(summary.kernels[j]));
    kernels += (kernels.empty() ? "" : ", ") + std::string(part);
  }
  // A drift alone keeps a series unsettled, so the list may be empty here and the text then ends
  // "rounds: the rounds drift".
  if (summary.drift.drifts)
    kernels += (kernels.empty() ? "" : "; ") + std::string("the rounds drift");
  return text + kernels;
}

// Shows the interval's real coverage rather than the level asked for. Six rounds give the smallest
// and largest rate, with level 1 - 2/64 = 0.96875, printed as 96.9 %; five reach only 1 - 2/32 =
// 0.9375, so no interval is found.
std::string interval_text(const KernelSummary& k) {
  if (!k.interval.found) {
    return "too few rounds for 95 % (" + std::to_string(least_interval_rounds()) + " needed)";
  }
  char text[96];
  snprintf(text, sizeof text, "%.1f to %.1f (%.1f %%)", k.low, k.high, 100 * k.interval.level);
  return text;
}

}  // namespace

// The records must be in the order the rounds ran, since the drift is tested against that order.
// The fields auto_rounds, settled and verdict are left for run_rounds to set.
SeriesSummary summary_of(const std::vector<BuildRecord>& records) {
  SeriesSummary summary;
  std::vector<std::vector<double>> by_round;
  // The rates are gathered twice: here one row per round, for the drift of the rounds' levels, and
  // below one column per kernel, for the medians.
  for (const BuildRecord& r : records)
    by_round.emplace_back(r.rates_mb_s, r.rates_mb_s + kKernelCount);
  for (int j = 0; j < kKernelCount; ++j) {
    std::vector<double> rates;
    for (const BuildRecord& r : records) rates.push_back(r.rates_mb_s[j]);
    summary.kernels[j] = summarise_rates(rates);
  }
  summary.drift = drift_of(round_levels(by_round));
  return summary;
}

// A kernel without an interval counts as unsettled, so no series of fewer than six rounds passes.
bool all_settled(const SeriesSummary& summary) {
  for (int j = 0; j < kKernelCount; ++j)
    if (!interval_settled(summary.kernels[j])) return false;
  return !summary.drift.drifts;
}

SeriesFigures series_figures(const SeriesSummary& summary, int rounds) {
  SeriesFigures f;
  f.rounds = rounds;
  f.kernels.assign(summary.kernels, summary.kernels + kKernelCount);
  // The drift is handed over separately and does not clear f.settled, which speaks of the medians
  // alone; all_settled, in contrast, refuses a drifting series.
  f.drifts.emplace_back("rounds", summary.drift);
  int furthest = 0;
  f.settled = true;
  for (int j = 0; j < kKernelCount; ++j) {
    f.names.push_back(kKernelRows[j].name);
    f.settled = f.settled && interval_settled(summary.kernels[j]);
    // The comparison is strict, so of two kernels that reach equally far the earlier one is named.
    if (interval_reach(summary.kernels[j]) > interval_reach(summary.kernels[furthest]))
      furthest = j;
  }
  // The loop has already left f.settled false in this case, as interval_settled needs an interval;
  // only the reason differs.
  if (!summary.kernels[0].interval.found) {
    f.unsettled = "too few rounds for an interval of the median (" +
                  std::to_string(least_interval_rounds()) + " needed)";
  } else if (!f.settled) {
    char text[160];
    snprintf(text, sizeof text,
             "the medians did not settle within \u00b1%.0f %% (%s \u00b1%.1f %%)",
             100 * kSettledWithin, kKernelRows[furthest].name,
             100 * interval_reach(summary.kernels[furthest]));
    f.unsettled = text;
  }
  return f;
}

std::string summary_text(const std::vector<BuildRecord>& records, const SeriesSummary& summary,
                         const MachineFigures& figures) {
  const int n = static_cast<int>(records.size());
  std::string text = "Summary of " + std::to_string(n) + (n == 1 ? " round" : " rounds") +
                     ", best rates in MB/s:\n"
                     "Function       Median          Min          Max    Range   Spread   "
                     "Interval of the median\n";
  for (int j = 0; j < kKernelCount; ++j) {
    const KernelSummary& k = summary.kernels[j];
    char row[256];
    // The widths match the heading above. The colon is joined to the name first so that the
    // padding follows both.
    snprintf(row, sizeof row, "%-8s%13.1f%13.1f%13.1f%9s%9s   %s\n",
             (std::string(kKernelRows[j].name) + ":").c_str(), k.median, k.min, k.max,
             percent_text(k.range).c_str(), percent_text(k.spread).c_str(),
             interval_text(k).c_str());
    text += row;
  }
  std::string failed;
  int failures = 0;
  for (int k = 0; k < n; ++k) {
    // Index k is round k + 1: run_rounds keeps one record per round and stops at the first round
    // without one, so there are no gaps.
    if (records[static_cast<size_t>(k)].validated) continue;
    failed += (failed.empty() ? "" : ", ") + std::to_string(k + 1);
    ++failures;
  }
  if (failures > 0)
    text += std::string("Validation failed in round") + (failures == 1 ? " " : "s ") + failed +
            " of " + std::to_string(n) + "\n";
  text += "Machine: " + machine_text(figures) + "\n";
  if (summary.auto_rounds)
    text += (summary.settled ? "settled after " + std::to_string(n) + " rounds"
                             : unsettled_text(n, summary)) +
            "\n";
  std::string evidence;
  for (const std::string& e : summary.verdict.evidence)
    evidence += (evidence.empty() ? "" : "; ") + e;
  return text + "Verdict: " + verdict_name(summary.verdict.kind) + ": " + evidence + "\n";
}

// Every way out of the loop is a break, so the directory is removed and the rounds already
// finished are still summarised. In status and stop the loop leaves the reason it ended; both stay
// 0 when the rounds ran their course.
int run_rounds(const RoundsSetup& setup) {
  std::string directory;
  if (!start_build_runs(&directory)) return kCannotRunStatus;
  const std::string series = series_name();
  const bool auto_rounds = setup.rounds == kAutoRounds;
  const int last_round = auto_rounds ? setup.max_rounds : setup.rounds;

  MachineWatch watch(setup.processors, setup.threads, setup.proc_root);
  BuildRunner runner(directory, "round", stderr);
  std::vector<BuildRecord> records;
  std::vector<RoundMachine> machines;
  bool recording = !setup.results.empty();
  int status = 0;
  int stop = 0;
  for (int k = 1; k <= last_round; ++k) {
    // Checked before each child starts, so that a signal arriving between rounds starts no further
    // build.
    if ((stop = stop_signal_pending()) != 0) break;
    // The watch brackets the child: start before it, sample with its pid while it runs, finish
    // with its measured times.
    watch.start();
    const BuildOutcome run =
        runner.run(setup.program_path, k, [&watch](int pid) { watch.sample(pid); });
    const RoundMachine machine =
        watch.finish(run.child.wall_seconds, run.child.cpu_seconds, run.child.involuntary_switches);
    if (!run.ok()) {
      status = run.status;
      stop = run.stop;
      break;
    }
    const BuildRecord& record = run.record;
    records.push_back(record);
    machines.push_back(machine);
    // The round's line is progress, on standard error as the round ends: the results on
    // standard output can go to a file while the rounds are watched. A failed validation's
    // report is shown also when quiet.
    std::string text;
    if (setup.verbose || !record.validated) text += run.report;
    if (!setup.quiet) text += round_line(k, setup, record) + "\n";
    if (setup.verbose)
      text += "  machine: " +
              machine_text(machine_figures({machine}, watch.threads(), watch.processors())) + "\n";
    fputs(text.c_str(), stderr);
    // Each round's record is kept as the round ends: a series cut short (Ctrl-C, a closed
    // terminal) keeps the rounds before. Once one cannot be, no more are written.
    if (recording &&
        !append_records(setup.results, round_record_line(record, k, last_round, series),
                        "the record of round " + std::to_string(k))) {
      // Also keeps the summary record from being written after the loop.
      recording = false;
      // A pending signal takes precedence over the failed write as the reason for ending.
      if ((stop = stop_signal_pending()) == 0) status = kRecordStatus;
      break;
    }
    // The whole series is summarised afresh each time, as a new round can widen an interval or
    // reveal a drift.
    if (auto_rounds && k >= kMinAutoRounds && all_settled(summary_of(records))) break;
  }
  remove_directory(directory);

  if (stop != 0)
    say("stopped by " + signal_name(stop) + " after " + std::to_string(records.size()) +
        (records.size() == 1 ? " round" : " rounds"));
  // With no finished round there is no median to show, so only the exit status remains.
  if (records.empty()) return stop != 0 ? kSignalStatusBase + stop : status;

  SeriesSummary summary = summary_of(records);
  summary.auto_rounds = auto_rounds;
  // Worked out again from the final records, since the loop may have ended at the ceiling, by a
  // signal or by a failure.
  summary.settled = auto_rounds && all_settled(summary);
  const MachineFigures figures = machine_figures(machines, watch.threads(), watch.processors());
  summary.verdict =
      machine_verdict(series_figures(summary, static_cast<int>(records.size())), figures);
  show(summary_text(records, summary, figures));

  if (recording && !append_records(setup.results, summary_record_line(records, series, summary),
                                   "the summary record of the rounds")) {
    const int came = stop_signal_pending();
    if (stop == 0) stop = came;
    // A later failure never replaces an earlier reason: the status is set only while both are
    // still 0.
    if (status == 0 && stop == 0) status = kRecordStatus;
  }
  show("");
  if (standard_output_error() != 0) {
    say(std::string("the rounds' lines could not be written: ") +
        strerror(standard_output_error()));
    if (status == 0 && stop == 0) status = kOutputStatus;
  }
  // An error status wins over a signal; with a signal alone, SIGINT (2) gives 130.
  if (status != 0) return status;
  return stop != 0 ? kSignalStatusBase + stop : 0;
}
