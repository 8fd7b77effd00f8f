// SPDX-License-Identifier: MIT
// What the rounds can see of other work on the machine: time the host stole from the
// team's processors (/proc/stat), the share of its processors' time the build got, its
// involuntary context switches, the other tasks runnable on the team's processors and a
// memory-heavy program running elsewhere (/proc/<pid>/task); and from these, the rounds'
// spread, their drift and whether their medians settled, the verdict "steady", "noisy" or
// "undecided" with its evidence.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "round_statistics.h"

// The verdict's thresholds; docs/korvex.md ("Rounds") gives each with the data it was chosen
// from. A quiet machine's rounds have an interquartile range of 0.6 to 2.6 % of their median; a
// competitor on one of the team's processors halves the processor time its thread gets,
// preempts it some hundred times a second and is one more task runnable there. A full team's
// start-up, validation and exit leave part of its processors idle whatever else runs (on the
// project's machine the trials took 2.3 s of a 15-thread run's 3.3 s), so the processor share
// must fall well below that before it counts.
constexpr double kNoisySpread = 0.03;         // interquartile range / median of a kernel's rates
constexpr double kNoisyStealShare = 0.02;     // of the team's processors' time
constexpr double kNoisyProcessorShare = 0.6;  // the build got less of its processors' time
constexpr double kNoisySwitchRate = 50;       // involuntary switches per thread and second
constexpr double kNoisyOtherRunnable = 0.5;   // tasks runnable on the team's processors, on average
// A program that runs on other processors while holding this much memory or more, in this
// share of the samples or more, streams memory beside the team (a busy loop holds a few
// pages): no program holds that much resident and runs on without moving much of it.
constexpr uint64_t kHeavyProgramBytes = uint64_t{256} << 20;
constexpr double kNoisyHeavyShare = 0.25;

// One processor's line of /proc/stat, in clock ticks: all its time (user, nice, system,
// idle, iowait, irq, softirq and steal) and the part stolen by the host.
struct ProcessorTicks {
  uint64_t total = 0;
  uint64_t steal = 0;
};

struct ProcStat {
  std::map<int, ProcessorTicks> processors;  // by processor number
};

// The cpuN lines of /proc/stat's text; other lines are passed over, and so is a line that
// does not have the eight numbers.
ProcStat parse_proc_stat(const std::string& text);

// Reads <proc_root>/stat (proc_root is "/proc" but for tests); false when it cannot be read.
bool read_proc_stat(const std::string& proc_root, ProcStat* stat);

// The ticks that passed on the given processors (each counted once) between two readings;
// a processor missing from either reading counts nothing.
ProcessorTicks ticks_between(const ProcStat& before, const ProcStat& after,
                             const std::vector<int>& processors);

// What one look at every task (<proc_root>/<pid>/task/<tid>/stat) saw: the tasks runnable on
// the team's processors that are neither the build's (build_pid) nor korvex's (self_pid); and
// the program holding the most memory (at least kHeavyProgramBytes resident, statm) with a
// task running on a processor outside the team.
struct TasksSample {
  int others_on_team = 0;
  bool heavy = false;
  int heavy_pid = 0;
  std::string heavy_name;  // its comm
  uint64_t heavy_bytes = 0;
  int heavy_running = 0;  // of its tasks, running on processors outside the team
};
TasksSample sample_tasks(const std::string& proc_root, const std::set<int>& team, int build_pid,
                         int self_pid);

// What one round saw.
struct RoundMachine {
  double wall_seconds = 0;        // the build's life, from its start to its end
  double cpu_seconds = 0;         // the build's user and system time (wait4)
  long involuntary_switches = 0;  // the build's, all threads (wait4)
  bool has_ticks = false;         // /proc/stat was read before and after
  ProcessorTicks team_ticks;      // on the team's processors
  double other_runnable_sum = 0;  // others_on_team over the samples taken during the round
  int runnable_samples = 0;
  int heavy_samples = 0;  // samples that saw a memory-heavy program
  TasksSample heaviest;   // the sample whose heavy program held the most
  // The round's team and its distinct processors, where rounds of one series differ (the two
  // setups of korvex ab); 0: machine_figures' own.
  int threads = 0;
  int processors = 0;
};

// Adds a sample to the round's figures.
void add_sample(RoundMachine* round, const TasksSample& sample);

// The rounds' figures together: each a share of sums over the rounds, so a long round
// weighs more than a short one.
struct MachineFigures {
  bool has_steal = false;
  double steal_share = 0;      // steal over all time of the team's processors
  double processor_share = 0;  // cpu time over (processors x wall time)
  double switches_per_thread_second = 0;
  bool has_other_runnable = false;
  double other_runnable = 0;  // mean over every sample
  double heavy_share = 0;     // the samples that saw a memory-heavy program
  TasksSample heaviest;
};

// threads: the team's size; processors: the distinct processors it runs on (the team's
// processor time is theirs).
MachineFigures machine_figures(const std::vector<RoundMachine>& rounds, int threads,
                               int processors);

// The figures as a sentence for the summary, e.g. "0.3 % of the team's processor time
// stolen by the host; the build got 96 % of its processors' time; 2.1 involuntary context
// switches per thread and second; 0.1 other runnable tasks on average".
std::string machine_text(const MachineFigures& figures);

enum class VerdictKind { steady, noisy, undecided };

struct Verdict {
  VerdictKind kind = VerdictKind::undecided;
  std::vector<std::string> evidence;
};

// "steady", "noisy", "undecided".
const char* verdict_name(VerdictKind kind);

// What the verdict weighs besides the machine's figures: the series' rounds, per summary (a
// kernel's rates over the rounds; with two setups, each setup's) its name, spread and drift,
// and whether what the series measures settled: the medians, or the two setups' ratios.
struct SeriesFigures {
  int rounds = 0;
  std::vector<std::string> names;  // "Copy", or "Copy (A)"
  std::vector<KernelSummary> kernels;
  // Each series' drift, named: ("rounds", ...), or ("A's rounds", ...) and ("B's rounds", ...).
  std::vector<std::pair<std::string, Drift>> drifts;
  bool settled = false;
  std::string unsettled;  // why not, as the evidence says it
};

// "noisy" when a summary's spread, a drift, the host's steal, a local sign (the processor
// share, the switches, tasks runnable on the team's processors) or a memory-heavy program
// elsewhere passes its threshold, naming each that does (the widest spread, the first drift);
// a spread without any other sign says so. "steady" when none does and the series settled;
// "undecided" when none does but it did not, with the reason. A series of one round has no
// spread to name.
Verdict machine_verdict(const SeriesFigures& series, const MachineFigures& figures);

// The verdict of a measurement of several points, each with rounds and a verdict of its own
// (named, "array size 24 KiB"): "noisy" when a point's is, with the first noisy point's
// evidence; else "undecided" when one is, with the first such; else "steady". The evidence
// ends with how many points were steady.
Verdict points_verdict(const std::vector<std::pair<std::string, Verdict>>& points);
// 18 % and 6 %, but 1.2 % and 0.4 %: whole per cent from 10 up, else one decimal.
std::string percent_text(double share);
