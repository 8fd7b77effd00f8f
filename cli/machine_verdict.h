// SPDX-License-Identifier: MIT
// What the rounds can see of other work on the machine: time the host stole from the
// team's processors (/proc/stat), the share of its processors' time the build got, its
// involuntary context switches and the other runnable tasks; and from these and the
// rounds' spread, the verdict "steady" or "noisy" with its evidence.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The verdict's thresholds. The spread of a quiet machine's rounds is a few per cent at
// most; a competitor on one of the team's processors halves the processor time its thread
// gets and preempts it some hundred times a second, and is one more runnable task. A full
// team's start-up, validation and exit leave part of its processors idle whatever else runs
// (on the project's machine the trials took 2.3 s of a 15-thread run's 3.3 s), so the
// processor share must fall well below that before it counts.
constexpr double kNoisySpread = 0.05;         // (max - min) / median of a kernel's rates
constexpr double kNoisyStealShare = 0.02;     // of the team's processors' time
constexpr double kNoisyProcessorShare = 0.6;  // the build got less of its processors' time
constexpr double kNoisySwitchRate = 50;       // involuntary switches per thread and second
constexpr double kNoisyOtherRunnable = 0.5;   // tasks beside the team, on average

// One processor's line of /proc/stat, in clock ticks: all its time (user, nice, system,
// idle, iowait, irq, softirq and steal) and the part stolen by the host.
struct ProcessorTicks {
  uint64_t total = 0;
  uint64_t steal = 0;
};

struct ProcStat {
  std::map<int, ProcessorTicks> processors;  // by processor number
  int procs_running = -1;                    // -1: not in the text
};

// The cpuN lines and procs_running of /proc/stat's text; other lines are passed over, and
// so is a line that does not have the eight numbers.
ProcStat parse_proc_stat(const std::string& text);

// Reads <proc_root>/stat (proc_root is "/proc" but for tests); false when it cannot be read.
bool read_proc_stat(const std::string& proc_root, ProcStat* stat);

// The ticks that passed on the given processors (each counted once) between two readings;
// a processor missing from either reading counts nothing.
ProcessorTicks ticks_between(const ProcStat& before, const ProcStat& after,
                             const std::vector<int>& processors);

// The runnable tasks of a procs_running reading that are neither the team's threads nor
// korvex itself, which is running when it reads; never below 0.
int other_runnable(int procs_running, int threads);

// What one round saw.
struct RoundMachine {
  double wall_seconds = 0;        // the build's life, from its start to its end
  double cpu_seconds = 0;         // the build's user and system time (wait4)
  long involuntary_switches = 0;  // the build's, all threads (wait4)
  bool has_ticks = false;         // /proc/stat was read before and after
  ProcessorTicks team_ticks;      // on the team's processors
  double other_runnable_sum = 0;  // other_runnable over the samples taken during the round
  int runnable_samples = 0;
};

// The rounds' figures together: each a share of sums over the rounds, so a long round
// weighs more than a short one.
struct MachineFigures {
  bool has_steal = false;
  double steal_share = 0;      // steal over all time of the team's processors
  double processor_share = 0;  // cpu time over (processors x wall time)
  double switches_per_thread_second = 0;
  bool has_other_runnable = false;
  double other_runnable = 0;  // mean over every sample
};

// threads: the team's size; processors: the distinct processors it runs on (the team's
// processor time is theirs).
MachineFigures machine_figures(const std::vector<RoundMachine>& rounds, int threads,
                               int processors);

// The figures as a sentence for the summary, e.g. "0.3 % of the team's processor time
// stolen by the host; the build got 96 % of its processors' time; 2.1 involuntary context
// switches per thread and second; 0.1 other runnable tasks on average".
std::string machine_text(const MachineFigures& figures);

struct Verdict {
  bool noisy = false;
  std::vector<std::string> evidence;  // the first is always the rounds' spread
};

// "noisy" when the spread or any figure passes its threshold, naming each that does; a
// spread that came with no local sign (the processor share, switches and other tasks all
// quiet) says so. Otherwise "steady", with the spread and "no interference seen".
Verdict machine_verdict(double spread, const MachineFigures& figures);

// 18 % and 6 %, but 1.2 % and 0.4 %: whole per cent from 10 up, else one decimal.
std::string percent_text(double share);
