// SPDX-License-Identifier: MIT
// The pairs of korvex ab: each run's build as a child with its side's variables and wrapper,
// the lines shown, the records written as each run ends, and the paired summary.
#include "ab.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "korvex_options.h"
#include "machine_watch.h"
#include "messages.h"
#include "output_files.h"  // show
#include "round_records.h"

namespace {

using json = nlohmann::ordered_json;

// Compares two setups by running their builds in pairs and judging the ratio of their rates within
// each pair. run_ab drives it: for each run it sets this process's environment for the side,
// starts the child under a machine watch, and files the record under that side. In automatic mode
// ab_summary is recomputed after a pair to decide whether to go on. At the end the summary gets
// its verdict by way of ab_series_figures and is then rendered twice, as text and as a JSON
// record, so the verdict must be in place before either. Index 0 is A and 1 is B in every
// two-element array.
const char* const kSideNames[2] = {"A", "B"};

// Invalid UTF-8, which paths or variables can contain, is replaced instead of making dump throw.
// Without indentation each record is one line, ended by the line feed.
std::string dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Every variable either side sets, so that a run gets its side's and none of the other's.
std::set<std::string> variables_of(const AbSetup& setup) {
  std::set<std::string> names;
  for (const AbSide& side : setup.sides) {
    for (const auto& v : side.plan.environment) names.insert(v.first);
    for (const auto& v : side.env) names.insert(v.first);
  }
  return names;
}

void take_side_environment(const AbSide& side, const std::set<std::string>& names) {
  // All names are cleared first, including any inherited from the shell; otherwise a variable that
  // only B sets would still be there in A's next run. The side's own variables go in last and
  // overwrite the plan's where both set the same name.
  for (const std::string& name : names) unsetenv(name.c_str());
  for (const auto& v : side.plan.environment) setenv(v.first.c_str(), v.second.c_str(), 1);
  for (const auto& v : side.env) setenv(v.first.c_str(), v.second.c_str(), 1);
}

std::string pair_line(const AbSetup& setup, int pair, int side, const BuildRecord& record) {
  // In automatic mode the final number of pairs is unknown while runs are going on, so the line
  // gives the upper limit.
  return "pair " + std::to_string(pair) +
         (setup.pairs == kAutoRounds ? " of at most " + std::to_string(setup.max_pairs)
                                     : " of " + std::to_string(setup.pairs)) +
         ", " + kSideNames[side] + ": " + rates_line(record);
}

std::string ratio_text(double ratio) {
  char text[32];
  snprintf(text, sizeof text, "x%.3f", ratio);
  return text;
}

std::string interval_text(const PairedRatio& r) {
  if (!r.found) {
    // Counts up from one pair to the first number for which signed_rank_interval gives a nonzero
    // k. The loop ends only because such a number exists.
    int needed = 1;
    while (signed_rank_interval(needed).k == 0) ++needed;
    return "too few pairs for 95 % (" + std::to_string(needed) + " needed)";
  }
  char text[96];
  snprintf(text, sizeof text, "%.3f to %.3f (%.1f %%)", r.low, r.high, 100 * r.level);
  return text;
}

// How far a ratio's interval reaches from its estimate, as a share of it.
double ratio_reach(const PairedRatio& r) {
  // Without an interval there is no reach to measure; 0 keeps such a kernel from being picked as
  // the furthest.
  if (!r.found) return 0;
  // The interval need not be symmetric, so the longer side counts: an estimate of 1.00 with 0.98
  // to 1.05 reaches 0.05.
  return std::max(r.high / r.estimate - 1, 1 - r.low / r.estimate);
}

bool every_ratio_settled(const AbSummary& s) {
  // One kernel whose ratio is not settled is enough to keep the whole series unsettled.
  for (const PairedRatio& r : s.ratios)
    if (!paired_settled(r)) return false;
  return true;
}

}  // namespace

AbSummary ab_summary(const std::vector<BuildRecord> (&runs)[2]) {
  AbSummary s;
  // The shorter side sets the count, so entry k exists on both sides and belongs to the same pair.
  s.pairs = static_cast<int>(std::min(runs[0].size(), runs[1].size()));
  // Leaves before any statistics are taken over empty vectors.
  if (s.pairs == 0) return s;
  for (int side = 0; side < 2; ++side) {
    // One row per run, holding that run's rate for every kernel: drift is judged across rounds,
    // whereas the loop further down collects the rates by kernel.
    std::vector<std::vector<double>> by_round;
    for (int k = 0; k < s.pairs; ++k) {
      const BuildRecord& r = runs[side][static_cast<size_t>(k)];
      by_round.emplace_back(r.rates_mb_s, r.rates_mb_s + kKernelCount);
    }
    s.drifts[side] = drift_of(round_levels(by_round));
  }
  for (int j = 0; j < kKernelCount; ++j) {
    std::vector<double> rates[2];
    for (int side = 0; side < 2; ++side) {
      for (int k = 0; k < s.pairs; ++k)
        rates[side].push_back(runs[side][static_cast<size_t>(k)].rates_mb_s[j]);
      s.sides[side][j] = summarise_rates(rates[side]);
    }
    // Both vectors are in pair order and must stay so, because the ratio is formed from matching
    // elements; sorting either one would break the pairing.
    s.ratios[j] = paired_ratio(rates[0], rates[1]);
  }
  // The verdict and auto_pairs are not set here: run_ab fills them in on its final summary.
  s.settled = every_ratio_settled(s);
  return s;
}

SeriesFigures ab_series_figures(const AbSummary& summary) {
  SeriesFigures f;
  f.rounds = summary.pairs;
  for (int side = 0; side < 2; ++side) {
    for (int j = 0; j < kKernelCount; ++j) {
      // names and kernels grow in step, all of A's kernels before B's, giving labels such as "Copy
      // (A)".
      f.names.push_back(std::string(kKernelRows[j].name) + " (" + kSideNames[side] + ")");
      f.kernels.push_back(summary.sides[side][j]);
    }
    f.drifts.emplace_back(std::string(kSideNames[side]) + "'s rounds", summary.drifts[side]);
  }
  f.settled = summary.pairs > 0 && summary.settled;
  // The first kernel stands for all of them here, as every kernel has the same number of pairs.
  if (summary.pairs > 0 && !summary.ratios[0].found) {
    int needed = 1;
    while (signed_rank_interval(needed).k == 0) ++needed;
    f.unsettled =
        "too few pairs for an interval of the ratio (" + std::to_string(needed) + " needed)";
  } else if (!f.settled) {
    // Names the kernel with the widest reach; the strict comparison leaves the earlier kernel in
    // place on a tie.
    int furthest = 0;
    for (int j = 0; j < kKernelCount; ++j)
      if (ratio_reach(summary.ratios[j]) > ratio_reach(summary.ratios[furthest])) furthest = j;
    char text[160];
    snprintf(text, sizeof text, "the ratios did not settle within \u00b1%.0f %% (%s \u00b1%.1f %%)",
             100 * kSettledWithin, kKernelRows[furthest].name,
             100 * ratio_reach(summary.ratios[furthest]));
    f.unsettled = text;
  }
  return f;
}

std::string ab_summary_text(const AbSetup& setup, const AbSummary& s,
                            const MachineFigures& figures) {
  std::string text = "Summary of " + std::to_string(s.pairs) + (s.pairs == 1 ? " pair" : " pairs") +
                     " (A B, B A, ...), best rates in MB/s, ratio B / A of the pairs:\n"
                     "Function     A median     B median      B / A   Interval of B / A\n";
  for (int j = 0; j < kKernelCount; ++j) {
    const PairedRatio& r = s.ratios[j];
    char row[320];
    // The widths 8, 13, 13 and 11 are those of the header's columns above, so a change to one
    // needs the same change in the other.
    snprintf(row, sizeof row, "%-8s%13.1f%13.1f%11s   %s   %s\n",
             (std::string(kKernelRows[j].name) + ":").c_str(), s.sides[0][j].median,
             s.sides[1][j].median, ratio_text(r.estimate).c_str(), interval_text(r).c_str(),
             paired_word(r));
    text += row;
  }
  for (int side = 0; side < 2; ++side)
    text += std::string(kSideNames[side]) + ": " + setup.sides[side].plan.summary + "\n";
  text += "Machine: " + machine_text(figures) + "\n";
  if (s.auto_pairs) {
    if (s.settled) {
      text += "settled after " + std::to_string(s.pairs) + " pairs\n";
    } else {
      // Recomputed only for its explanation of why the ratios did not settle.
      const SeriesFigures f = ab_series_figures(s);
      text += "did not settle in " + std::to_string(s.pairs) + " pairs: " + f.unsettled + "\n";
    }
  }
  std::string evidence;
  for (const std::string& e : s.verdict.evidence) evidence += (evidence.empty() ? "" : "; ") + e;
  return text + "Verdict: " + verdict_name(s.verdict.kind) + ": " + evidence + "\n";
}

std::string ab_summary_record_line(const AbSetup& setup, const AbSummary& s,
                                   const std::vector<BuildRecord> (&runs)[2],
                                   const std::string& series) {
  json record = json::object();
  record["schema"] = 1;
  record["summary"] = true;
  record["ab"] = true;
  record["series"] = series;
  // Rounds are single runs, two to a pair: 5 pairs give 10.
  record["rounds"] = 2 * s.pairs;
  record["pairs"] = s.pairs;
  record["order"] = "A B, B A";
  json sides = json::object();
  for (int side = 0; side < 2; ++side) {
    const AbSide& a = setup.sides[side];
    // The side's first run speaks for all its runs. Without a run, or without the key, program
    // falls back to the plan's, threads to 0 and vector to null.
    const json first = runs[side].empty() ? json::object() : json::parse(runs[side][0].text);
    json env = json::array();
    // Lists the side's own variables only; those that come from its plan are not included.
    for (const auto& v : a.env) env.push_back(v.first + "=" + v.second);
    sides[kSideNames[side]] = {
        {"program", first.value("program", a.plan.program)},
        {"threads", first.value("threads", 0)},
        {"vector", first.value("vector", json(nullptr))},
        {"options", a.options},
        {"env", env},
        {"wrap", a.wrapper.empty() ? json(nullptr) : json(a.wrapper)},
    };
  }
  record["sides"] = sides;
  json kernels = json::object();
  for (int j = 0; j < kKernelCount; ++j) {
    const PairedRatio& r = s.ratios[j];
    // Without an interval its three fields are null, so a reader can tell "too few pairs" from a
    // measured bound.
    kernels[kKernelRows[j].name] = {
        {"a_median_mb_s", s.sides[0][j].median},
        {"b_median_mb_s", s.sides[1][j].median},
        {"ratio", r.estimate},
        {"ci_low", r.found ? json(r.low) : json(nullptr)},
        {"ci_high", r.found ? json(r.high) : json(nullptr)},
        {"ci_level", r.found ? json(r.level) : json(nullptr)},
        {"difference", paired_word(r)},
    };
  }
  record["kernels"] = kernels;
  // A single run on either side that failed validation makes the whole summary false.
  bool validated = true;
  for (const auto& side : runs)
    for (const BuildRecord& r : side) validated = validated && r.validated;
  record["validated"] = validated;
  record["verdict"] = verdict_name(s.verdict.kind);
  record["evidence"] = s.verdict.evidence;
  if (s.auto_pairs) record["settled"] = s.settled;
  return dumped(record);
}

int run_ab(const AbSetup& setup) {
  std::string directory;
  if (!start_build_runs(&directory)) return kCannotRunStatus;
  const std::string series = series_name();
  const bool auto_pairs = setup.pairs == kAutoRounds;
  // In automatic mode this is only a ceiling, since the loop may end sooner.
  const int last_pair = auto_pairs ? setup.max_pairs : setup.pairs;
  const std::set<std::string> names = variables_of(setup);

  // A runner per side, so that each side's messages are shown once while they repeat.
  BuildRunner runners[2] = {BuildRunner(directory, "run", stderr),
                            BuildRunner(directory, "run", stderr)};
  std::vector<BuildRecord> runs[2];
  std::vector<RoundMachine> machines;
  bool recording = !setup.results.empty();
  int status = 0, stop = 0;
  for (int pair = 1; pair <= last_pair && status == 0 && stop == 0; ++pair) {
    for (int run = 0; run < 2; ++run) {
      // Checked before each run, so a signal between the two runs of a pair does not start the
      // second. The break leaves the inner loop only; the test after it ends the outer one.
      if ((stop = stop_signal_pending()) != 0) break;
      const int side = side_of_run(pair, run);
      const AbSide& s = setup.sides[side];
      // Must come before the child starts, because the child inherits this process's environment.
      take_side_environment(s, names);
      MachineWatch watch(s.plan.processors, static_cast<int>(s.plan.processors.size()),
                         setup.proc_root);
      watch.start();
      // Numbers the runs from 1 across the pairs: pair 3 has runs 5 and 6, whichever side goes
      // first.
      const int k = 2 * (pair - 1) + run + 1;
      const BuildOutcome outcome = runners[side].run(
          s.program_path, k, [&watch](int pid) { watch.sample(pid); }, s.wrapper);
      RoundMachine machine = watch.finish(outcome.child.wall_seconds, outcome.child.cpu_seconds,
                                          outcome.child.involuntary_switches);
      machine.threads = watch.threads();
      machine.processors = watch.processors();
      // Nothing of a failed run is stored, so its pair stays incomplete, but earlier pairs can
      // still be summarised.
      if (!outcome.ok()) {
        status = outcome.status;
        stop = outcome.stop;
        break;
      }
      runs[side].push_back(outcome.record);
      machines.push_back(machine);
      // Each run's line is progress, on standard error; the summary is the result.
      std::string text;
      // A run that failed validation shows its full report even when quiet. It is still counted,
      // and the loop goes on.
      if (setup.verbose || !outcome.record.validated) text += outcome.report;
      if (!setup.quiet) text += pair_line(setup, pair, side, outcome.record) + "\n";
      fputs(text.c_str(), stderr);
      json record = json::parse(outcome.record.text);
      record["side"] = kSideNames[side];
      record["pair"] = pair;
      record["round"] = k;
      // The planned total, which in automatic mode is the upper limit; the summary record gives
      // the number actually run.
      record["rounds"] = 2 * last_pair;
      record["series"] = series;
      // A failed write ends the series and turns recording off, so no summary record is attempted
      // later. If a signal is pending, it is taken as the cause and no record status is set.
      if (recording && !append_records(setup.results, dumped(record),
                                       "the record of run " + std::to_string(k))) {
        recording = false;
        if ((stop = stop_signal_pending()) == 0) status = kRecordStatus;
        break;
      }
    }
    if (status != 0 || stop != 0) break;
    // Looks only after both runs of a pair, and not before kMinAutoPairs, so that an early
    // agreement by chance does not end the series.
    if (auto_pairs && pair >= kMinAutoPairs && every_ratio_settled(ab_summary(runs))) break;
  }
  remove_directory(directory);
  // Only whole pairs count: a run without its partner is dropped from the summary.
  runs[0].resize(std::min(runs[0].size(), runs[1].size()));
  // By now the first side already has the smaller size, so this gives both the same length.
  runs[1].resize(runs[0].size());

  if (stop != 0)
    say("stopped by " + signal_name(stop) + " after " + std::to_string(runs[0].size()) +
        (runs[0].size() == 1 ? " pair" : " pairs"));
  // With no whole pair there is nothing to summarise, and a signal takes precedence over a status.
  // With at least one pair, the summary is still given after a failure or a stop.
  if (runs[0].empty()) return stop != 0 ? kSignalStatusBase + stop : status;

  AbSummary summary = ab_summary(runs);
  // Set before the text and the record are built, as both mention settling only in automatic mode.
  summary.auto_pairs = auto_pairs;
  const MachineFigures figures = machine_figures(machines, 0, 0);
  summary.verdict = machine_verdict(ab_series_figures(summary), figures);
  show(ab_summary_text(setup, summary, figures));
  if (recording &&
      !append_records(setup.results, ab_summary_record_line(setup, summary, runs, series),
                      "the summary record of the pairs")) {
    const int came = stop_signal_pending();
    // A signal that ended the loop is kept; one that came during this write is taken only if there
    // was none before.
    if (stop == 0) stop = came;
    if (status == 0 && stop == 0) status = kRecordStatus;
  }
  show("");
  if (standard_output_error() != 0) {
    say(std::string("the pairs' lines could not be written: ") + strerror(standard_output_error()));
    if (status == 0 && stop == 0) status = kOutputStatus;
  }
  // An error status outranks a signal here. A signal alone gives its number added to
  // kSignalStatusBase, and 0 means every planned or needed pair ran and was written.
  if (status != 0) return status;
  return stop != 0 ? kSignalStatusBase + stop : 0;
}
