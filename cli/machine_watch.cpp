// SPDX-License-Identifier: MIT
// The machine's figures around one round.
#include "machine_watch.h"

#include <set>
#include <utility>

#include "child_process.h"  // process_id
#include "mapped_memory.h"  // process_use

// Brackets one round: start() keeps the figures from before it, sample() adds task counts to
// machine_ while it runs, and finish() turns the kept figures into differences. start() has to
// come first in each round, because it also clears what the last round left in machine_. The
// finish() without arguments works out this process's own use and passes it to the other, which
// completes the result.
MachineWatch::MachineWatch(std::vector<int> processors, int threads, std::string proc_root)
    : processors_(std::move(processors)),
      team_(processors_.begin(), processors_.end()),
      threads_(threads),
      proc_root_(std::move(proc_root)) {}

int MachineWatch::processors() const { return static_cast<int>(team_.size()); }

void MachineWatch::start() {
  machine_ = RoundMachine();
  // Whether this read succeeded is kept, since finish() can only subtract from a snapshot that
  // exists.
  read_before_ = read_proc_stat(proc_root_, &before_);
  const ProcessUse use = process_use();
  cpu_before_ = use.cpu_seconds;
  switches_before_ = use.involuntary_switches;
  // The clock is read last, so that the reads above do not count towards the round's wall time.
  started_ = std::chrono::steady_clock::now();
}

void MachineWatch::sample(int build_pid) {
  add_sample(&machine_, sample_tasks(proc_root_, team_, build_pid, process_id()));
}

RoundMachine MachineWatch::finish(double wall_seconds, double cpu_seconds,
                                  long involuntary_switches) {
  ProcStat after;
  if (read_before_ && read_proc_stat(proc_root_, &after)) {
    machine_.has_ticks = true;
    machine_.team_ticks = ticks_between(before_, after, processors_);
  }
  machine_.wall_seconds = wall_seconds;
  machine_.cpu_seconds = cpu_seconds;
  machine_.involuntary_switches = involuntary_switches;
  return machine_;
}

RoundMachine MachineWatch::finish() {
  const ProcessUse use = process_use();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  return finish(wall, use.cpu_seconds - cpu_before_, use.involuntary_switches - switches_before_);
}
