// SPDX-License-Identifier: MIT
// /proc/stat's processor lines, the rounds' interference figures and the verdict.
#include "machine_verdict.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

// Reduces /proc/stat readings and per-round counters to a few figures, and those to a verdict with
// its evidence. The kernel's ticks are running totals, so the caller reads before and after a
// round and ticks_between takes the difference. machine_figures adds up the rounds before it
// divides, and machine_text and machine_verdict word the figures through the same helpers, so a
// figure reads alike in both. No state is kept between calls.
ProcStat parse_proc_stat(const std::string& text) {
  ProcStat stat;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "procs_running") {
      // If no number follows, procs_running stays at -1.
      int running = -1;
      if (fields >> running) stat.procs_running = running;
      continue;
    }
    // "cpu" alone is the sum of every processor; "cpuN" one of them.
    if (name.size() <= 3 || name.size() > 9 || name.compare(0, 3, "cpu") != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos)
      continue;
    // Later fields on the line are guest times, which user and nice already contain, so adding
    // them would count them twice.
    uint64_t value[8];
    int read = 0;
    while (read < 8 && fields >> value[read]) ++read;
    if (read < 8) continue;
    ProcessorTicks ticks;
    for (uint64_t v : value) ticks.total += v;
    ticks.steal = value[7];
    // The name check lets through six digits at most, so stoi cannot overflow.
    stat.processors[std::stoi(name.substr(3))] = ticks;
  }
  return stat;
}

bool read_proc_stat(const std::string& proc_root, ProcStat* stat) {
  std::ifstream file(proc_root + "/stat");
  // On failure *stat is left as it was.
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return false;
  *stat = parse_proc_stat(text.str());
  return true;
}

ProcessorTicks ticks_between(const ProcStat& before, const ProcStat& after,
                             const std::vector<int>& processors) {
  ProcessorTicks sum;
  // The set drops repeats: threads that share a processor must not count its ticks twice.
  for (int p : std::set<int>(processors.begin(), processors.end())) {
    auto b = before.processors.find(p);
    auto a = after.processors.find(p);
    if (b == before.processors.end() || a == after.processors.end()) continue;
    // Counters only grow; a reading that went back (a processor taken off line and back)
    // counts nothing rather than wrapping.
    if (a->second.total >= b->second.total) sum.total += a->second.total - b->second.total;
    if (a->second.steal >= b->second.steal) sum.steal += a->second.steal - b->second.steal;
  }
  return sum;
}

int other_runnable(int procs_running, int threads) {
  // With 18 running and a team of 15, 18 - 1 - 15 leaves 2. While part of the team sleeps the
  // result can be negative, and 0 is returned.
  int others = procs_running - 1 - threads;
  return others > 0 ? others : 0;
}

MachineFigures machine_figures(const std::vector<RoundMachine>& rounds, int threads,
                               int processors) {
  double wall = 0, cpu = 0, switches = 0, runnable = 0;
  uint64_t total_ticks = 0, steal_ticks = 0;
  int samples = 0;
  for (const RoundMachine& r : rounds) {
    wall += r.wall_seconds;
    cpu += r.cpu_seconds;
    switches += static_cast<double>(r.involuntary_switches);
    // A round without ticks adds nothing to either sum, so the steal share rests on the measured
    // rounds alone.
    if (r.has_ticks) {
      total_ticks += r.team_ticks.total;
      steal_ticks += r.team_ticks.steal;
    }
    runnable += r.other_runnable_sum;
    samples += r.runnable_samples;
  }
  MachineFigures f;
  // Guards the division, and leaves has_steal false when nothing was measured.
  if (total_ticks > 0) {
    f.has_steal = true;
    f.steal_share = static_cast<double>(steal_ticks) / static_cast<double>(total_ticks);
  }
  if (wall > 0 && threads > 0 && processors > 0) {
    // 36 s of processor time on 15 processors over 3 s of wall time is 36 / 45, a share of 0.8.
    f.processor_share = cpu / (processors * wall);
    f.switches_per_thread_second = switches / (threads * wall);
  }
  if (samples > 0) {
    f.has_other_runnable = true;
    f.other_runnable = runnable / samples;
  }
  return f;
}

std::string percent_text(double share) {
  char text[32];
  double percent = 100 * share;
  // The limit is 9.95 rather than 10 because 9.96 with one decimal would round to "10.0 %"; this
  // way it prints as "10 %".
  snprintf(text, sizeof text, percent >= 9.95 ? "%.0f %%" : "%.1f %%", percent);
  return text;
}

namespace {

std::string number_text(double value) {
  char text[32];
  snprintf(text, sizeof text, value >= 9.95 ? "%.0f" : "%.1f", value);
  return text;
}

std::string steal_text(const MachineFigures& f) {
  return percent_text(f.steal_share) + " of the team's processor time stolen by the host";
}
std::string share_text(const MachineFigures& f) {
  return "the build got " + percent_text(f.processor_share) + " of its processors' time";
}
std::string switches_text(const MachineFigures& f) {
  return number_text(f.switches_per_thread_second) +
         " involuntary context switches per thread and second";
}
std::string others_text(const MachineFigures& f) {
  return number_text(f.other_runnable) + " other runnable tasks on average";
}

}  // namespace

std::string machine_text(const MachineFigures& f) {
  std::string text;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  if (f.has_steal) add(steal_text(f));
  add(share_text(f));
  add(switches_text(f));
  if (f.has_other_runnable) add(others_text(f));
  return text;
}

Verdict machine_verdict(double spread, const MachineFigures& f) {
  Verdict v;
  v.evidence.push_back("rounds spread " + percent_text(spread));
  // A spread of exactly kNoisySpread still counts as steady.
  bool spread_noisy = spread > kNoisySpread;
  bool stolen = f.has_steal && f.steal_share > kNoisyStealShare;
  if (stolen) v.evidence.push_back(steal_text(f));
  // Marks signs of other work on this system; stolen time is kept apart, since the host causes it.
  bool local = false;
  if (f.processor_share < kNoisyProcessorShare) {
    v.evidence.push_back(share_text(f));
    local = true;
  }
  if (f.switches_per_thread_second > kNoisySwitchRate) {
    v.evidence.push_back(switches_text(f));
    local = true;
  }
  if (f.has_other_runnable && f.other_runnable > kNoisyOtherRunnable) {
    v.evidence.push_back(others_text(f));
    local = true;
  }
  v.noisy = spread_noisy || stolen || local;
  if (!v.noisy) v.evidence.push_back("no interference seen");
  else if (spread_noisy && !local)
    v.evidence.push_back("the spread came without local interference");
  return v;
}
