// SPDX-License-Identifier: MIT
// /proc/stat's processor lines, the rounds' interference figures and the verdict.
#include "machine_verdict.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

// Takes the text line by line and keeps the cpuN lines, keyed by N. The totals are cumulative
// counters, so one reading means little by itself: read_proc_stat fills a ProcStat before and
// after, and ticks_between turns the pair into the ticks that passed. At most six digits may
// follow "cpu", which keeps the stoi below within an int.
ProcStat parse_proc_stat(const std::string& text) {
  ProcStat stat;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    // "cpu" alone is the sum of every processor; "cpuN" one of them.
    if (name.size() <= 3 || name.size() > 9 || name.compare(0, 3, "cpu") != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos)
      continue;
    uint64_t value[8];
    int read = 0;
    while (read < 8 && fields >> value[read]) ++read;
    if (read < 8) continue;
    ProcessorTicks ticks;
    // Only the first eight numbers are summed. The guest times that Linux prints after them are
    // already part of user and nice and would count twice.
    for (uint64_t v : value) ticks.total += v;
    ticks.steal = value[7];
    stat.processors[std::stoi(name.substr(3))] = ticks;
  }
  return stat;
}

// On failure *stat keeps what it held; on success it is replaced as a whole, so processors of an
// earlier reading do not linger.
bool read_proc_stat(const std::string& proc_root, ProcStat* stat) {
  std::ifstream file(proc_root + "/stat");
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
  // The set drops repeats: a team with two threads on processor 3 lists it twice, but its ticks
  // must be added once.
  for (int p : std::set<int>(processors.begin(), processors.end())) {
    auto b = before.processors.find(p);
    auto a = after.processors.find(p);
    if (b == before.processors.end() || a == after.processors.end()) continue;
    // Counters only grow; a reading that went back (a processor taken off line and back)
    // counts nothing rather than wrapping.
    if (a->second.total >= b->second.total) sum.total += a->second.total - b->second.total;
    // Steal is checked apart from the total, as the difference of unsigned numbers would wrap to a
    // huge value if either counter went back. For example steal 10 then 16 adds 6, and 16 then 10
    // adds nothing.
    if (a->second.steal >= b->second.steal) sum.steal += a->second.steal - b->second.steal;
  }
  return sum;
}

namespace {

constexpr size_t kCommLength = 15;  // the longest comm: the kernel keeps 16 bytes with its end

// An unreadable file gives an empty text, not an error. Processes and tasks may end between the
// listing of /proc and this read, and the callers take an empty text as nothing to count.
std::string text_of(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  return text.str();
}

// A process's program name: its comm, which Linux cuts at 15 characters, or where it may be
// cut the name of the file its command line started, when that begins with it.
std::string program_name(const std::string& proc_root, int pid) {
  const std::string directory = proc_root + "/" + std::to_string(pid);
  std::string name = text_of(directory + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  // A shorter comm cannot have been cut, so the command line is not read for it.
  if (name.size() < kCommLength) return name;
  std::string started = text_of(directory + "/cmdline");
  // The arguments in cmdline are separated by NUL bytes; the first is the program as it was
  // started. Without a NUL, find gives npos and the whole text stays.
  started = started.substr(0, started.find('\0'));
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  started = started.substr(started.rfind('/') + 1);
  // A comm "memory-streamer" (15 characters) started as /opt/memory-streamer-large becomes
  // "memory-streamer-large". A process that renamed itself, or one with an empty command line,
  // fails the prefix test and keeps its comm.
  return started.size() > name.size() && started.compare(0, name.size(), name) == 0 ? started
                                                                                    : name;
}

// The state and the last processor of a task's stat line ("pid (comm) S ppid ..."): the comm
// may hold blanks and parentheses, so the fields are counted from its last ")".
bool task_state(const std::string& stat, char* state, int* processor) {
  // Searching from the end matters: in "812 (a) b) R 1" the first ")" would make "b)" the state.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int k = 3; fields >> field; ++k) {  // field 3 is the state, 39 the processor
    if (k == 3) *state = field.empty() ? '?' : field[0];
    if (k == 39) {
      *processor = atoi(field.c_str());
      return true;
    }
  }
  // The line ended before field 39. *state may already be set here, so the outputs count only when
  // the result is true.
  return false;
}

// Names starting with 1 to 9 are taken as process or task numbers, which skips ".", ".." and named
// entries such as "stat". A directory that cannot be opened, as when its process has ended, gives
// an empty list.
std::vector<int> numeric_entries(const std::string& directory) {
  std::vector<int> numbers;
  if (DIR* dir = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
        numbers.push_back(atoi(entry->d_name));
    closedir(dir);
  }
  return numbers;
}

}  // namespace

// Walks every process and its tasks, counting those in state R. A task on a team processor adds to
// others_on_team whatever its memory; the others only make their process a candidate for the heavy
// program. It is a snapshot of one moment, so add_sample gathers several into a round.
TasksSample sample_tasks(const std::string& proc_root, const std::set<int>& team, int build_pid,
                         int self_pid) {
  TasksSample sample;
  static const long page = sysconf(_SC_PAGESIZE);
  for (int pid : numeric_entries(proc_root)) {
    if (pid == build_pid || pid == self_pid) continue;
    const std::string tasks = proc_root + "/" + std::to_string(pid) + "/task";
    int running_elsewhere = 0;
    for (int tid : numeric_entries(tasks)) {
      char state = '?';
      int processor = -1;
      if (!task_state(text_of(tasks + "/" + std::to_string(tid) + "/stat"), &state, &processor) ||
          state != 'R')
        continue;
      if (team.count(processor) != 0) ++sample.others_on_team;
      else ++running_elsewhere;
    }
    // Memory is looked up only for a process with a running task outside the team; a large but
    // sleeping program moves no data.
    if (running_elsewhere == 0) continue;
    // statm: size, then the resident pages.
    std::istringstream statm(text_of(proc_root + "/" + std::to_string(pid) + "/statm"));
    uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) continue;
    // With 4096-byte pages, 65536 resident pages are exactly 256 MiB and just reach
    // kHeavyProgramBytes.
    const uint64_t bytes = resident * static_cast<uint64_t>(page > 0 ? page : 4096);
    // Keeps the largest program seen so far; of two equal ones the first stays.
    if (bytes < kHeavyProgramBytes || bytes <= sample.heavy_bytes) continue;
    sample.heavy = true;
    sample.heavy_pid = pid;
    sample.heavy_bytes = bytes;
    sample.heavy_running = running_elsewhere;
    sample.heavy_name = program_name(proc_root, pid);
  }
  return sample;
}

void add_sample(RoundMachine* round, const TasksSample& sample) {
  round->other_runnable_sum += sample.others_on_team;
  // Counts samples without a heavy program too, as this is the divisor of both the mean of
  // runnable tasks and the heavy share.
  ++round->runnable_samples;
  if (!sample.heavy) return;
  ++round->heavy_samples;
  if (sample.heavy_bytes > round->heaviest.heavy_bytes) round->heaviest = sample;
}

// Sums numerators and denominators over the rounds first and divides once at the end. With 4
// processors, a 10 s round of 36 cpu seconds and a 2 s round of 4 give 40 / 48 = 0.83, where the
// mean of the two shares would be 0.7.
MachineFigures machine_figures(const std::vector<RoundMachine>& rounds, int threads,
                               int processors) {
  double wall = 0, cpu = 0, switches = 0, runnable = 0;
  double processor_seconds = 0, thread_seconds = 0;
  uint64_t total_ticks = 0, steal_ticks = 0;
  int samples = 0, heavy = 0;
  TasksSample heaviest;
  for (const RoundMachine& r : rounds) {
    wall += r.wall_seconds;
    processor_seconds += (r.processors > 0 ? r.processors : processors) * r.wall_seconds;
    thread_seconds += (r.threads > 0 ? r.threads : threads) * r.wall_seconds;
    cpu += r.cpu_seconds;
    switches += static_cast<double>(r.involuntary_switches);
    // A round without both readings adds to neither sum, so it does not dilute the steal share of
    // the others.
    if (r.has_ticks) {
      total_ticks += r.team_ticks.total;
      steal_ticks += r.team_ticks.steal;
    }
    runnable += r.other_runnable_sum;
    samples += r.runnable_samples;
    heavy += r.heavy_samples;
    if (r.heaviest.heavy_bytes > heaviest.heavy_bytes) heaviest = r.heaviest;
  }
  MachineFigures f;
  // has_steal stays false when no ticks were seen, which tells "not measured" from a steal of
  // zero.
  if (total_ticks > 0) {
    f.has_steal = true;
    f.steal_share = static_cast<double>(steal_ticks) / static_cast<double>(total_ticks);
  }
  if (wall > 0 && thread_seconds > 0 && processor_seconds > 0) {
    f.processor_share = cpu / processor_seconds;
    f.switches_per_thread_second = switches / thread_seconds;
  }
  if (samples > 0) {
    f.has_other_runnable = true;
    f.other_runnable = runnable / samples;
    f.heavy_share = static_cast<double>(heavy) / samples;
    f.heaviest = heaviest;
  }
  return f;
}

std::string percent_text(double share) {
  char text[32];
  // The limit is 9.95, not 10, because one decimal would round 9.96 to "10.0"; it is shown as "10
  // %", while 9.94 is "9.9 %".
  double percent = 100 * share;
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
  return number_text(f.other_runnable) +
         " other tasks runnable on the team's processors on average";
}
// The share covers samples with any heavy program, while the name, process and size are those of
// the single largest one.
std::string heavy_text(const MachineFigures& f) {
  char bytes[32];
  snprintf(bytes, sizeof bytes, "%.0f MiB",
           static_cast<double>(f.heaviest.heavy_bytes) / 1048576.0);
  return "a memory-heavy program ran beside the team in " + percent_text(f.heavy_share) +
         " of the samples: " + f.heaviest.heavy_name + " (process " +
         std::to_string(f.heaviest.heavy_pid) + ", " + bytes + " resident, " +
         std::to_string(f.heaviest.heavy_running) +
         (f.heaviest.heavy_running == 1 ? " task" : " tasks") + " running on other processors)";
}

}  // namespace

std::string machine_text(const MachineFigures& f) {
  std::string text;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  if (f.has_steal) add(steal_text(f));
  add(share_text(f));
  add(switches_text(f));
  if (f.has_other_runnable) add(others_text(f));
  if (f.heavy_share > 0) add(heavy_text(f));
  return text;
}

const char* verdict_name(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::steady: return "steady";
    case VerdictKind::noisy: return "noisy";
    case VerdictKind::undecided: break;
  }
  return "undecided";
}

// Collects a line of evidence for each sign past its threshold, then decides: any sign gives
// noisy, even if the medians settled; without one, settled chooses between steady and undecided.
Verdict machine_verdict(const SeriesFigures& series, const MachineFigures& f) {
  Verdict v;
  const int summaries = static_cast<int>(series.kernels.size());
  auto name = [&](int j) {
    return j < static_cast<int>(series.names.size()) ? series.names[j] : std::string("a kernel");
  };
  int widest = 0;
  for (int j = 0; j < summaries; ++j)
    if (series.kernels[j].spread > series.kernels[widest].spread) widest = j;
  bool spread_noisy = false;
  if (series.rounds >= 2 && summaries > 0) {
    const KernelSummary& k = series.kernels[widest];
    // The widest spread is named from two rounds on, even below its threshold, so steady and
    // undecided verdicts show it as well.
    v.evidence.push_back("rounds spread " + percent_text(k.spread) + " (" + name(widest) +
                         "'s interquartile range)");
    spread_noisy = k.spread > kNoisySpread;
  }
  bool drifts = false;
  // Each drifting series adds its own line.
  for (const auto& [drift_name, d] : series.drifts) {
    if (!d.drifts) continue;
    char text[240];
    snprintf(text, sizeof text,
             "%s drift %s: the rates %s with the round (rank correlation %.2f, p %.3f; the late "
             "half's median %+.1f %% from the early half's, p %.3f)",
             drift_name.c_str(), d.direction > 0 ? "upward" : "downward",
             d.direction > 0 ? "rise" : "fall", d.correlation.rho, d.correlation.p,
             100 * d.halves_change, d.halves_p);
    v.evidence.push_back(text);
    drifts = true;
  }
  // Steal is kept out of local because it comes from the host, not from other tasks on this
  // system.
  const bool stolen = f.has_steal && f.steal_share > kNoisyStealShare;
  if (stolen) v.evidence.push_back(steal_text(f));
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
  // Reaching the share is enough here, unlike the strict tests above: 2 of 8 samples are 0.25 and
  // count.
  const bool heavy = f.has_other_runnable && f.heavy_share >= kNoisyHeavyShare;
  if (heavy) v.evidence.push_back(heavy_text(f));
  if (spread_noisy || drifts || stolen || local || heavy) {
    v.kind = VerdictKind::noisy;
    if (spread_noisy && !drifts && !local && !heavy)
      v.evidence.push_back("the spread came without local interference");
    return v;
  }
  if (series.settled) {
    v.kind = VerdictKind::steady;
    v.evidence.push_back("no drift");
    v.evidence.push_back("no interference seen");
    return v;
  }
  v.kind = VerdictKind::undecided;
  if (series.rounds < 2) v.evidence.push_back("one round has no spread and no interval");
  else if (!series.unsettled.empty()) v.evidence.push_back(series.unsettled);
  // With fewer rounds than kMinDriftRounds, the evidence makes no statement about drift.
  if (series.rounds >= kMinDriftRounds) v.evidence.push_back("no drift");
  v.evidence.push_back("no interference seen");
  return v;
}

// Starts from steady and lets a point replace the verdict only by a worse kind. With the points
// undecided, noisy, noisy, the first sets undecided, the second replaces it and its evidence, and
// the third changes nothing. The loop still runs to the end, as the steady points must all be
// counted.
Verdict points_verdict(const std::vector<std::pair<std::string, Verdict>>& points) {
  Verdict v;
  v.kind = VerdictKind::steady;
  int steady = 0;
  for (const auto& point : points) {
    const Verdict& p = point.second;
    if (p.kind == VerdictKind::steady) {
      ++steady;
      continue;
    }
    // The first noisy point tells, else the first undecided one.
    const bool first_of_kind = p.kind != v.kind && v.kind != VerdictKind::noisy;
    if (!first_of_kind) continue;
    v.kind = p.kind;
    // Drops the evidence of an earlier undecided point, so only the deciding point is quoted.
    v.evidence.clear();
    std::string evidence;
    for (const std::string& e : p.evidence) evidence += (evidence.empty() ? "" : ", ") + e;
    v.evidence.push_back(point.first + ": " + evidence);
  }
  // Without any points nothing was shown to be steady, so the starting value must not stand.
  if (v.kind == VerdictKind::steady && points.empty()) v.kind = VerdictKind::undecided;
  v.evidence.push_back(std::to_string(steady) + " of " + std::to_string(points.size()) +
                       (points.size() == 1 ? " point" : " points") + " steady");
  return v;
}
