// SPDX-License-Identifier: MIT
// What the machine did around one round of a measurement, for the verdict: the time the host
// stole from the measured processors (/proc/stat), the tasks runnable beside the measuring
// threads and a memory-heavy program elsewhere (/proc/<pid>/task), and the processor time and
// involuntary context switches of the threads, korvex's own (getrusage) or a build's (wait4,
// given).
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "machine_verdict.h"

class MachineWatch {
 public:
  // processors: those the measuring threads run on; threads: how many there are.
  MachineWatch(std::vector<int> processors, int threads, std::string proc_root = "/proc");

  // Before the round: /proc/stat, this process's use and the clock.
  void start();
  // While it runs, now and then: the tasks beside the measuring threads, those of the build
  // (build_pid; 0 for korvex's own threads) and of korvex not counted.
  void sample(int build_pid = 0);
  // After a round of korvex's own threads: what this process used since start.
  RoundMachine finish();
  // After a build's round, with the build's own figures (wait4).
  RoundMachine finish(double wall_seconds, double cpu_seconds, long involuntary_switches);

  int threads() const { return threads_; }
  // The distinct processors measured.
  int processors() const;

 private:
  std::vector<int> processors_;
  std::set<int> team_;  // the distinct processors
  int threads_;
  std::string proc_root_;
  RoundMachine machine_;
  ProcStat before_;
  bool read_before_ = false;
  double cpu_before_ = 0;
  long switches_before_ = 0;
  std::chrono::steady_clock::time_point started_;
};
