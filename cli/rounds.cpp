// SPDX-License-Identifier: MIT
// The rounds loop: each round's build as a child with its record in a private file, the
// machine figures around it, the lines shown, the summary and the records written.
#include "rounds.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include <sys/statvfs.h>

#include "child_process.h"
#include "korvex_options.h"
#include "machine_verdict.h"
#include "platform/memory_room.h"
#include "platform/platform.h"  // platform_append_to_file, platform_host_name
#include "round_records.h"
#include "round_statistics.h"

namespace {

// Free space below which a file system is taken as full.
constexpr uint64_t kFullBytes = 1 << 20;

std::string round_line(int k, const RoundsSetup& setup, const RoundRecord& r) {
  std::string line =
      "round " + std::to_string(k) +
      (setup.rounds == kAutoRounds ? " of at most " + std::to_string(setup.max_rounds)
                                   : " of " + std::to_string(setup.rounds)) +
      ":";
  for (int j = 0; j < kKernelCount; ++j)
    line += std::string(j == 0 ? " " : ", ") + kKernelNames[j] + " " + rate_text(r.rates_mb_s[j]);
  line += " MB/s, ";
  line += r.validated ? "validated"
                      : "validation failed" + (r.failure.empty() ? "" : " (" + r.failure + ")");
  return line;
}

SeriesSummary summary_of(const std::vector<RoundRecord>& records) {
  SeriesSummary summary;
  for (int j = 0; j < kKernelCount; ++j) {
    std::vector<double> rates;
    for (const RoundRecord& r : records) rates.push_back(r.rates_mb_s[j]);
    summary.kernels[j] = summarise_rates(rates);
  }
  return summary;
}

bool all_settled(const SeriesSummary& summary) {
  for (const KernelSummary& k : summary.kernels)
    if (!interval_settled(k)) return false;
  return true;
}

// "did not settle in 30 rounds: Copy spread ±7.4 %", naming each kernel that did not.
std::string unsettled_text(int n, const SeriesSummary& summary) {
  std::string text = "did not settle in " + std::to_string(n) + (n == 1 ? " round: " : " rounds: ");
  if (!summary.kernels[0].interval.found)
    return text + "too few rounds for a " + std::to_string(static_cast<int>(kIntervalLevel * 100)) +
           " % interval";
  std::string kernels;
  for (int j = 0; j < kKernelCount; ++j) {
    if (interval_settled(summary.kernels[j])) continue;
    char part[64];
    snprintf(part, sizeof part, "%s spread \u00b1%.1f %%", kKernelNames[j],
             100 * interval_reach(summary.kernels[j]));
    kernels += (kernels.empty() ? "" : ", ") + std::string(part);
  }
  return text + kernels;
}

std::string interval_text(const KernelSummary& k) {
  if (!k.interval.found) {
    int needed = 1;
    while (!median_interval(needed).found) ++needed;
    return "too few rounds for 95 % (" + std::to_string(needed) + " needed)";
  }
  char text[96];
  snprintf(text, sizeof text, "%.1f to %.1f (%.1f %%)", k.low, k.high, 100 * k.interval.level);
  return text;
}

// The summary: a table of the kernels, the failed validations, the machine's figures, for
// --rounds auto whether the medians settled, and the verdict.
std::string summary_text(const std::vector<RoundRecord>& records, const SeriesSummary& summary,
                         const MachineFigures& figures) {
  const int n = static_cast<int>(records.size());
  std::string text = "Summary of " + std::to_string(n) + (n == 1 ? " round" : " rounds") +
                     ", best rates in MB/s:\n"
                     "Function       Median          Min          Max   Spread   Interval of "
                     "the median\n";
  for (int j = 0; j < kKernelCount; ++j) {
    const KernelSummary& k = summary.kernels[j];
    char row[256];
    snprintf(row, sizeof row, "%-8s%13.1f%13.1f%13.1f%9s   %s\n",
             (std::string(kKernelNames[j]) + ":").c_str(), k.median, k.min, k.max,
             percent_text(k.spread).c_str(), interval_text(k).c_str());
    text += row;
  }
  std::string failed;
  int failures = 0;
  for (int k = 0; k < n; ++k) {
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
  return text + "Verdict: " + (summary.verdict.noisy ? "noisy: " : "steady: ") + evidence + "\n";
}

// The error of the first write to standard output that failed, else 0.
int g_output_error = 0;

// Writes text on standard output now: the lines of a round are shown as it ends.
void show(const std::string& text) {
  errno = 0;
  if ((fputs(text.c_str(), stdout) == EOF || fflush(stdout) != 0) && g_output_error == 0)
    g_output_error = errno != 0 ? errno : EIO;
}

}  // namespace

bool append_records(const std::string& path, const std::string& text, const std::string& what) {
  char reason[256];
  if (platform_append_to_file(path.c_str(), text.data(), text.size(), reason, sizeof reason,
                              stop_signal_waiting))
    return true;
  if (strcmp(reason, kAppendGivenUp) != 0)
    fprintf(stderr, "korvex: %s could not be written to %s: %s\n", what.c_str(),
            escaped_text(path).c_str(), reason);
  return false;
}

std::string end_cause(const ChildOutcome& c, const std::string& directory,
                      const std::string& system_root) {
  if (!c.exited && c.status == SIGKILL && c.stop_signal == 0) {
    MemoryRoom room;
    if (platform_memory_room(system_root, &room) && room.cgroup_limit != 0) {
      char limit[64];
      snprintf(limit, sizeof limit, "%.1f MB", static_cast<double>(room.cgroup_limit) / 1048576.0);
      return ", which korvex did not send: the likely cause is the memory limit of cgroup " +
             room.cgroup + " (" + limit + ")";
    }
    return ", which korvex did not send: the likely cause is the system's out-of-memory "
           "killer (the kernel's log names it)";
  }
  struct statvfs space;
  if ((!c.exited || c.status != 0) && statvfs(directory.c_str(), &space) == 0 &&
      static_cast<uint64_t>(space.f_bavail) * space.f_frsize < kFullBytes)
    return "; the file system of korvex's private directory " + escaped_text(directory) +
           " is full, so the build's report and messages may be lost (TMPDIR names another)";
  return "";
}

BuildRun run_build(const std::string& program_path, const std::string& stem,
                   const std::function<void()>& sample) {
  const std::string record_path = stem + ".jsonl";
  const std::string report_path = stem + ".report";
  const std::string messages_path = stem + ".messages";
  setenv("KORVEX_RESULTS", record_path.c_str(), 1);
  BuildRun run;
  run.child = run_child(program_path, report_path, messages_path, kSampleSeconds, sample);
  run.report = file_text(report_path);
  run.messages = file_text(messages_path);
  run.record = file_text(record_path);
  remove_files({record_path, report_path, messages_path});
  return run;
}

int start_failure_status(const BuildRun& run, const std::string& program_path) {
  if (run.child.start_error == 0) return 0;
  int status = 0;
  const std::string reason = start_error_reason(program_path, run.child.start_error, &status);
  fprintf(stderr, "korvex: cannot run %s: %s\n", escaped_text(program_path).c_str(),
          reason.c_str());
  return status;
}

std::string rate_text(double rate) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", rate);
  return text;
}

std::string status_text(const ChildOutcome& c) {
  return c.exited ? "status " + std::to_string(c.status) : signal_name(c.status);
}

std::string series_name() {
  const std::time_t now = std::time(nullptr);
  char time_text[32] = "";
  if (const std::tm* utc = std::gmtime(&now))
    std::strftime(time_text, sizeof time_text, "%Y-%m-%dT%H:%M:%SZ", utc);
  char host[256];
  platform_host_name(host, sizeof host);
  return std::string(time_text) + "-" + host + "-" + std::to_string(process_id());
}

bool start_rounds(std::string* directory) {
  std::string error;
  if (!make_private_directory(directory, &error)) {
    fprintf(stderr, "korvex: cannot make a directory for the rounds' records in %s\n",
            escaped_text(error).c_str());
    return false;
  }
  take_stop_signals();
  return true;
}

int run_rounds(const RoundsSetup& setup) {
  std::string directory, error;
  if (!start_rounds(&directory)) return kCannotRunStatus;
  const std::string series = series_name();
  const bool auto_rounds = setup.rounds == kAutoRounds;
  const int last_round = auto_rounds ? setup.max_rounds : setup.rounds;
  const int processors =
      static_cast<int>(std::set<int>(setup.processors.begin(), setup.processors.end()).size());

  std::vector<RoundRecord> records;
  std::vector<RoundMachine> machines;
  std::string shown_messages;  // the build's standard error, shown again only when it changes
  bool recording = !setup.results.empty();
  int status = 0;
  int stop = 0;
  for (int k = 1; k <= last_round; ++k) {
    if ((stop = stop_signal_pending()) != 0) break;
    RoundMachine machine;
    ProcStat before, after;
    const bool read_before = read_proc_stat(setup.proc_root, &before);
    const BuildRun run =
        run_build(setup.program_path, directory + "/round-" + std::to_string(k), [&] {
          ProcStat now;
          if (read_proc_stat(setup.proc_root, &now) && now.procs_running >= 0) {
            machine.other_runnable_sum += other_runnable(now.procs_running, setup.threads);
            ++machine.runnable_samples;
          }
        });
    const ChildOutcome& child = run.child;
    if (read_before && read_proc_stat(setup.proc_root, &after)) {
      machine.has_ticks = true;
      machine.team_ticks = ticks_between(before, after, setup.processors);
    }
    machine.wall_seconds = child.wall_seconds;
    machine.cpu_seconds = child.cpu_seconds;
    machine.involuntary_switches = child.involuntary_switches;

    const std::string& report = run.report;
    const std::string& messages = run.messages;
    const std::string& record_text = run.record;
    if ((status = start_failure_status(run, setup.program_path)) != 0) break;
    // Ctrl-C reaches the build too, which may end before korvex hears of it.
    stop = child.stop_signal != 0 ? child.stop_signal : stop_signal_pending();
    if (stop != 0) break;
    if (messages != shown_messages) {
      fputs(messages.c_str(), stderr);
      shown_messages = messages;
    }
    if (!child.exited || child.status != 0) {
      show(report);
      fprintf(stderr, "korvex: round %d ended with %s%s\n", k, status_text(child).c_str(),
              end_cause(child, directory).c_str());
      status = child.exited ? child.status : kSignalStatusBase + child.status;
      break;
    }
    RoundRecord record;
    if (!read_round_record(record_text, &record, &error)) {
      show(report);
      fprintf(stderr, "korvex: round %d: %s\n", k, escaped_text(error).c_str());
      status = kRecordStatus;
      break;
    }
    records.push_back(record);
    machines.push_back(machine);
    std::string text;
    if (setup.verbose || !record.validated) text += report;
    text += round_line(k, setup, record) + "\n";
    if (setup.verbose)
      text += "  machine: " + machine_text(machine_figures({machine}, setup.threads, processors)) +
              "\n";
    show(text);
    // Each round's record is kept as the round ends: a series cut short (Ctrl-C, a closed
    // terminal) keeps the rounds before. Once one cannot be, no more are written.
    if (recording &&
        !append_records(setup.results, round_record_line(record, k, last_round, series),
                        "the record of round " + std::to_string(k))) {
      recording = false;
      if ((stop = stop_signal_pending()) == 0) status = kRecordStatus;
      break;
    }
    if (auto_rounds && k >= kMinAutoRounds && all_settled(summary_of(records))) break;
  }
  remove_directory(directory);

  if (stop != 0)
    fprintf(stderr, "korvex: stopped by %s after %zu round%s\n", signal_name(stop).c_str(),
            records.size(), records.size() == 1 ? "" : "s");
  if (records.empty()) return stop != 0 ? kSignalStatusBase + stop : status;

  SeriesSummary summary = summary_of(records);
  summary.auto_rounds = auto_rounds;
  summary.settled = auto_rounds && all_settled(summary);
  double spread = 0;
  for (const KernelSummary& k : summary.kernels) spread = std::max(spread, k.spread);
  const MachineFigures figures = machine_figures(machines, setup.threads, processors);
  summary.verdict = machine_verdict(spread, figures);
  show(summary_text(records, summary, figures));

  if (recording && !append_records(setup.results, summary_record_line(records, series, summary),
                                   "the summary record of the rounds")) {
    const int came = stop_signal_pending();
    if (stop == 0) stop = came;
    if (status == 0 && stop == 0) status = kRecordStatus;
  }
  show("");
  if (g_output_error != 0) {
    fprintf(stderr, "korvex: the rounds' lines could not be written: %s\n",
            strerror(g_output_error));
    if (status == 0 && stop == 0) status = kOutputStatus;
  }
  if (status != 0) return status;
  return stop != 0 ? kSignalStatusBase + stop : 0;
}
