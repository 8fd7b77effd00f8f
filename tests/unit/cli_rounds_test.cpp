// SPDX-License-Identifier: MIT
// korvex's rounds: the interval of the median and the rounds' statistics, /proc/stat and
// the verdict on the machine, the last-level caches from a sysfs tree and their warning,
// and the records of a series.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache_check.h"
#include "machine_verdict.h"
#include "round_records.h"
#include "round_statistics.h"
#include "rounds.h"

namespace {

// The lower and upper ranks and their coverage: the rows of tests/statistics_rows.json,
// worked out in exact fractions, which korvex-compare's test reads too; n below 6 has no
// interval at 95 %.
TEST(CliMedianInterval, RanksAndCoverageOfTheBinomial) {
  std::ifstream file(KORVEX_STATISTICS_ROWS);
  ASSERT_TRUE(file) << KORVEX_STATISTICS_ROWS;
  const nlohmann::json rows = nlohmann::json::parse(file).at("median_interval");
  ASSERT_FALSE(rows.empty());
  for (const nlohmann::json& row : rows) {
    const int n = row.at("n").get<int>();
    MedianInterval i = median_interval(n);
    EXPECT_EQ(i.found, row.at("lower").get<int>() != 0) << n;
    EXPECT_EQ(i.lower_rank, row.at("lower").get<int>()) << n;
    EXPECT_EQ(i.upper_rank, row.at("upper").get<int>()) << n;
    EXPECT_NEAR(i.level, row.at("level").get<double>(), 1e-12) << n;
  }
}

// The range is set by the two most extreme rounds, the spread (interquartile range over the
// median) by what most rounds do.
TEST(CliSummariseRates, MedianRangeSpreadAndInterval) {
  const struct {
    std::vector<double> rates;
    double median, min, max, range, spread, low, high;
    bool found;
  } cases[] = {
      {{100}, 100, 100, 100, 0, 0, 0, 0, false},
      {{110, 90, 100}, 100, 90, 110, 0.2, 0.1, 0, 0, false},
      {{4, 1, 3, 2}, 2.5, 1, 4, 1.2, 0.6, 0, 0, false},
      // Six rounds: the extremes are the interval; nine: the second and the eighth.
      {{105, 100, 103, 101, 104, 102}, 102.5, 100, 105, 5 / 102.5, 2.5 / 102.5, 100, 105, true},
      {{9, 1, 8, 2, 7, 3, 6, 4, 5}, 5, 1, 9, 1.6, 0.8, 2, 8, true},
      // One disturbed round moves the range, not the spread.
      {{100, 101, 100, 99, 100, 50}, 100, 50, 101, 0.51, 0.75 / 100, 50, 101, true},
  };
  for (const auto& c : cases) {
    KernelSummary s = summarise_rates(c.rates);
    EXPECT_DOUBLE_EQ(s.median, c.median) << c.rates.size();
    EXPECT_DOUBLE_EQ(s.min, c.min);
    EXPECT_DOUBLE_EQ(s.max, c.max);
    EXPECT_DOUBLE_EQ(s.range, c.range);
    EXPECT_DOUBLE_EQ(s.spread, c.spread);
    EXPECT_EQ(s.interval.found, c.found);
    if (c.found) {
      EXPECT_DOUBLE_EQ(s.low, c.low);
      EXPECT_DOUBLE_EQ(s.high, c.high);
    }
  }
}

// Settled: an interval, reaching at most 1 % from the median on either side.
TEST(CliSummariseRates, SettledWithinOnePerCentOfTheMedian) {
  // The reach is the distance from the median to the farther end of the interval, as a share of
  // the median. With six rounds the ends are the slowest and the fastest: 989 against 1000 reaches
  // 0.011 and is not settled, while 990 and 1010 reach exactly 0.01 and still are.
  const struct {
    std::vector<double> rates;
    bool settled;
    double reach;
  } cases[] = {
      {{1000, 1000, 1000, 1000, 1000, 1000}, true, 0},
      {{990, 1000, 1000, 1000, 1000, 1010}, true, 0.01},
      {{989, 1000, 1000, 1000, 1000, 1000}, false, 0.011},
      {{1000, 1000, 1000, 1000, 1000, 1020}, false, 0.02},
      // An outlier leaves the interval once there are nine rounds.
      {{500, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, true, 0},
      {{1000, 1000, 1000, 1000, 1000}, false, 0},  // no interval at five
  };
  for (const auto& c : cases) {
    KernelSummary s = summarise_rates(c.rates);
    EXPECT_EQ(interval_settled(s), c.settled) << c.rates.front() << " .. " << c.rates.back();
    // Five equal rates have no reach to compare: without an interval a series is not settled,
    // however close its rounds are.
    if (s.interval.found) {
      EXPECT_NEAR(interval_reach(s), c.reach, 1e-12);
    }
  }
}

// Two readings of /proc/stat around a round: processor 0 lost 6 of its 100 ticks to the
// host, processor 2 none of its 100; processor 1 is not the team's.
const char kStatBefore[] =
    "cpu  3000 0 600 9000 10 0 5 40 0 0\n"
    "cpu0 1000 0 200 3000 5 0 2 20 0 0\n"
    "cpu1 1000 0 200 3000 3 0 2 10 0 0\n"
    "cpu2 1000 0 200 3000 2 0 1 10 0 0\n"
    "intr 123 0 0\n"
    "ctxt 4567\n"
    "procs_running 7\n"
    "procs_blocked 0\n";
// Processor 0 gains 90 user, 4 system and 6 steal ticks, which makes its 100; processor 2 gains 60
// user, 20 system and 20 idle.
const char kStatAfter[] =
    "cpu  3250 0 650 9100 10 0 5 66 0 0\n"
    "cpu0 1090 0 204 3000 5 0 2 26 0 0\n"
    "cpu1 1050 0 20 3000 3 0 2 30 0 0\n"
    "cpu2 1060 0 220 3020 2 0 1 10 0 0\n"
    "procs_running 3\n";

TEST(CliProcStat, StealOnTheTeamsProcessors) {
  ProcStat before = parse_proc_stat(kStatBefore), after = parse_proc_stat(kStatAfter);
  ASSERT_EQ(before.processors.size(), 3u);  // the "cpu" sum line is not a processor
  EXPECT_EQ(before.processors[1].total, 4215u);
  EXPECT_EQ(before.processors[1].steal, 10u);

  ProcessorTicks team = ticks_between(before, after, {0, 2, 0, 2});  // each once
  EXPECT_EQ(team.total, 200u);
  EXPECT_EQ(team.steal, 6u);
  RoundMachine round;
  round.has_ticks = true;
  round.team_ticks = team;
  round.wall_seconds = 1;
  EXPECT_DOUBLE_EQ(machine_figures({round}, 2, 2).steal_share, 0.03);
  // A processor missing from a reading counts nothing.
  EXPECT_EQ(ticks_between(before, after, {0, 5}).total, 100u);

  // Lines that are not a processor's eight numbers are passed over.
  ProcStat odd = parse_proc_stat(
      "cpu0 1 2 3\ncpux 1 2 3 4 5 6 7 8\ncpu99999999999 1 2 3 4 5 6 7 8\n"
      "cpu3 1 1 1 1 1 1 1 1\nprocs_running x\n");
  ASSERT_EQ(odd.processors.size(), 1u);
  EXPECT_EQ(odd.processors[3].total, 8u);
}

// The reader takes the directory that holds the stat file as an argument, so a fixture directory
// can take the place of /proc.
TEST(CliProcStat, ReadsTheFileUnderItsRoot) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / "cli_proc";
  std::filesystem::create_directories(root);
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // reader opens the file.
  std::ofstream(root / "stat") << kStatAfter;
  ProcStat stat;
  ASSERT_TRUE(read_proc_stat(root.string(), &stat));
  EXPECT_EQ(stat.processors[2].steal, 10u);
  EXPECT_FALSE(read_proc_stat((root / "none").string(), &stat));
  std::filesystem::remove_all(root);
}

TEST(CliMachineFigures, SharesOfTheRoundsTogether) {
  // Two rounds of a team of 2 on 2 processors: 3 s of 4 processor-seconds, then 1 of 2.
  RoundMachine a, b;
  a.wall_seconds = 2;
  a.cpu_seconds = 3;
  a.involuntary_switches = 100;
  a.other_runnable_sum = 3;
  a.runnable_samples = 4;
  b.wall_seconds = 1;
  b.cpu_seconds = 1;
  b.involuntary_switches = 20;
  b.other_runnable_sum = 0;
  b.runnable_samples = 2;
  MachineFigures f = machine_figures({a, b}, 2, 2);
  EXPECT_FALSE(f.has_steal);
  EXPECT_DOUBLE_EQ(f.processor_share, 4.0 / 6.0);
  EXPECT_DOUBLE_EQ(f.switches_per_thread_second, 20);
  EXPECT_TRUE(f.has_other_runnable);
  EXPECT_DOUBLE_EQ(f.other_runnable, 0.5);
  // Eight threads on two processors: the team's processor time is two processors'.
  EXPECT_DOUBLE_EQ(machine_figures({a, b}, 8, 2).processor_share, 4.0 / 6.0);
  EXPECT_DOUBLE_EQ(machine_figures({a, b}, 8, 2).switches_per_thread_second, 5);
}

// A /proc tree of tasks: (pid, tid, state, last processor, comm); statm's resident pages
// per pid.
std::filesystem::path proc_tree(
    const std::string& name, const std::vector<std::tuple<int, int, char, int, std::string>>& tasks,
    const std::vector<std::pair<int, uint64_t>>& resident_pages) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / name;
  std::filesystem::remove_all(root);
  for (const auto& [pid, tid, state, processor, comm] : tasks) {
    const std::filesystem::path task = root / std::to_string(pid) / "task" / std::to_string(tid);
    std::filesystem::create_directories(task);
    std::ofstream stat(task / "stat");
    // pid (comm) state, then fields 4 to 38 as zeros, the processor in field 39.
    stat << tid << " (" << comm << ") " << state;
    for (int k = 4; k < 39; ++k) stat << " 0";
    stat << " " << processor << " 0 0\n";
    std::ofstream(root / std::to_string(pid) / "comm") << comm << "\n";
  }
  for (const auto& [pid, pages] : resident_pages)
    std::ofstream(root / std::to_string(pid) / "statm") << pages * 2 << " " << pages << " 0\n";
  return root;
}

// The tasks runnable on the team's processors that are neither the build's nor korvex's, and
// the program holding the most memory while it runs elsewhere.
TEST(CliMachineFigures, TheTaskScanCountsTheTeamsProcessorsAndNamesAHeavyProgram) {
  const uint64_t heavy_pages = kHeavyProgramBytes / static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const auto root =
      proc_tree("cli_tasks",
                {
                    {100, 100, 'R', 0, "build"},  // the build's own: not counted
                    {100, 101, 'R', 1, "build"},
                    {200, 200, 'R', 1, "sh"},             // a busy loop on a team processor
                    {300, 300, 'S', 0, "sleeper"},        // asleep on one
                    {400, 400, 'R', 5, "korvex5.8_omp"},  // memory-heavy, running elsewhere
                    {400, 401, 'R', 6, "korvex5.8_omp"},
                    {400, 402, 'S', 7, "korvex5.8_omp"},
                    {500, 500, 'R', 7, "cc1 (odd) name"},  // running elsewhere, small
                    {600, 600, 'R', 0, "korvex"},          // korvex itself
                },
                {{400, heavy_pages * 4}, {500, 10}, {200, 1}});
  TasksSample s = sample_tasks(root.string(), {0, 1}, 100, 600);
  EXPECT_EQ(s.others_on_team, 1);
  EXPECT_TRUE(s.heavy);
  EXPECT_EQ(s.heavy_pid, 400);
  EXPECT_EQ(s.heavy_name, "korvex5.8_omp");
  EXPECT_EQ(s.heavy_running, 2);
  EXPECT_EQ(s.heavy_bytes, 4 * heavy_pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  // A comm of 15 characters may be cut: the name the command line started wins where it
  // begins with the comm, not otherwise, and the comm stays where there is no command line.
  const std::filesystem::path heavy = root / "400";
  using namespace std::string_literals;  // "..."s keeps the command line's NUL bytes
  const struct {
    std::string comm;
    std::string cmdline;  // empty: none
    std::string name;
  } names[] = {
      {"korvex5.8_omp-6", "/opt/k/korvex5.8_omp-64\0--x\0"s, "korvex5.8_omp-64"},
      {"korvex5.8_omp-6", "/usr/bin/python3\0korvex5.8_omp-64\0"s, "korvex5.8_omp-6"},
      {"korvex5.8_omp-6", "", "korvex5.8_omp-6"},
      {"korvex", "/opt/k/korvex-fleet\0"s, "korvex"},
  };
  for (const auto& n : names) {
    std::ofstream(heavy / "comm") << n.comm << "\n";
    std::filesystem::remove(heavy / "cmdline");
    if (!n.cmdline.empty()) std::ofstream(heavy / "cmdline", std::ios::binary) << n.cmdline;
    EXPECT_EQ(sample_tasks(root.string(), {0, 1}, 100, 600).heavy_name, n.name) << n.comm;
  }
  std::ofstream(heavy / "comm") << "korvex5.8_omp\n";

  // The same program below the size is no memory competitor; its tasks on the team's
  // processors are others there.
  s = sample_tasks(root.string(), {0, 1, 5, 6}, 100, 600);
  EXPECT_EQ(s.others_on_team, 3);
  EXPECT_FALSE(s.heavy);

  RoundMachine round;
  add_sample(&round, sample_tasks(root.string(), {0, 1}, 100, 600));
  add_sample(&round, TasksSample{});
  round.wall_seconds = 1;
  const MachineFigures f = machine_figures({round}, 2, 2);
  EXPECT_DOUBLE_EQ(f.other_runnable, 0.5);
  EXPECT_DOUBLE_EQ(f.heavy_share, 0.5);
  EXPECT_EQ(f.heaviest.heavy_pid, 400);
  std::filesystem::remove_all(root);
}

MachineFigures figures(double steal, double share, double switches, double others,
                       double heavy = 0) {
  MachineFigures f;
  f.has_steal = steal >= 0;
  f.steal_share = steal < 0 ? 0 : steal;
  f.processor_share = share;
  f.switches_per_thread_second = switches;
  f.has_other_runnable = others >= 0;
  f.other_runnable = others < 0 ? 0 : others;
  f.heavy_share = heavy;
  if (heavy > 0) {
    f.heaviest.heavy = true;
    f.heaviest.heavy_pid = 4242;
    f.heaviest.heavy_name = "korvex5.8_omp";
    f.heaviest.heavy_bytes = uint64_t{915} << 20;
    f.heaviest.heavy_running = 11;
  }
  return f;
}

// A series of n rounds at the Copy rates given (the other kernels alike), settled as the
// rounds' rule says (every interval within 1 %).
SeriesFigures series_at(const std::vector<double>& copy) {
  SeriesFigures s;
  s.rounds = static_cast<int>(copy.size());
  s.settled = true;
  for (int j = 0; j < kKernelCount; ++j) {
    s.names.push_back(kKernelRows[j].name);
    s.kernels.push_back(summarise_rates(copy));
    s.settled = s.settled && interval_settled(s.kernels.back());
  }
  s.drifts.emplace_back("rounds", drift_of(copy));
  if (!s.kernels[0].interval.found)
    s.unsettled = "too few rounds for an interval of the median (6 needed)";
  else if (!s.settled)
    s.unsettled = "the medians did not settle within \u00b11 % (Copy \u00b11.2 %)";
  return s;
}

// Fixture figures and series: a quiet, settled machine; one thread beside a competitor pinned
// on its processor (figures of the project's machine); a full team with one beside it; the
// host's other guests; a drift; a memory-heavy program elsewhere; rounds too few, or not
// settled; a single round; and the thresholds' edges.
TEST(CliVerdict, SteadyNoisyOrUndecidedWithTheEvidence) {
  const std::vector<double> tight = {1000, 1001, 999, 1000, 1002, 998, 1000, 1001, 999, 1000, 1001};
  const std::vector<double> wide = {1000, 1060, 940, 1015, 985, 1045, 955, 1030, 970, 1000, 1008};
  const std::vector<double> climb = {960, 965, 970, 975, 980, 985, 990, 995, 1000, 1005, 1010};
  const std::string quiet_spread = "rounds spread 0.1 % (Copy's interquartile range)";
  const std::string without = "the spread came without local interference";
  const struct {
    const char* what;
    SeriesFigures series;
    MachineFigures f;
    VerdictKind kind;
    std::vector<std::string> evidence;
  } cases[] = {
      {"quiet and settled",
       series_at(tight),
       figures(0.001, 0.97, 2, 0.1),
       VerdictKind::steady,
       {quiet_spread, "no drift", "no interference seen"}},
      {"competitor beside one thread",
       series_at(tight),
       figures(0.0, 0.47, 292, 1.0),
       VerdictKind::noisy,
       {quiet_spread, "the build got 47 % of its processors' time",
        "292 involuntary context switches per thread and second",
        "1.0 other tasks runnable on the team's processors on average"}},
      {"competitor beside a team of 15",
       series_at(tight),
       figures(0.0, 0.86, 8, 0.9),
       VerdictKind::noisy,
       {quiet_spread, "0.9 other tasks runnable on the team's processors on average"}},
      {"the host's other guests",
       series_at(wide),
       figures(0.06, 0.96, 3, 0.1),
       VerdictKind::noisy,
       {"rounds spread 4.5 % (Copy's interquartile range)",
        "6.0 % of the team's processor time stolen by the host", without}},
      {"a drift",
       series_at(climb),
       figures(0.0, 0.97, 2, 0.0),
       VerdictKind::noisy,
       {"rounds spread 2.5 % (Copy's interquartile range)",
        "rounds drift upward: the rates rise with the round (rank correlation 1.00, p 0.000; the "
        "late half's median +3.1 % from the early half's, p 0.008)"}},
      {"a memory-heavy program elsewhere",
       series_at(tight),
       figures(0.0, 0.97, 2, 0.0, 0.8),
       VerdictKind::noisy,
       {quiet_spread,
        "a memory-heavy program ran beside the team in 80 % of the samples: korvex5.8_omp "
        "(process 4242, 915 MiB resident, 11 tasks running on other processors)"}},
      {"too few rounds",
       series_at({1000, 1001, 999}),
       figures(0.0, 0.97, 2, 0.0),
       VerdictKind::undecided,
       {"rounds spread 0.1 % (Copy's interquartile range)",
        "too few rounds for an interval of the median (6 needed)", "no interference seen"}},
      {"not settled",
       series_at({1000, 1012, 991, 1006, 995, 1009, 1003}),
       figures(0.0, 0.97, 2, 0.0),
       VerdictKind::undecided,
       {"rounds spread 1.0 % (Copy's interquartile range)",
        "the medians did not settle within \u00b11 % (Copy \u00b11.2 %)", "no drift",
        "no interference seen"}},
      {"one round",
       series_at({1000}),
       figures(0.0, 0.97, 2, 0.0),
       VerdictKind::undecided,
       {"one round has no spread and no interval", "no interference seen"}},
      {"every threshold reached, none passed",
       series_at(tight),
       figures(kNoisyStealShare, kNoisyProcessorShare, kNoisySwitchRate, kNoisyOtherRunnable,
               kNoisyHeavyShare * 0.99),
       VerdictKind::steady,
       {quiet_spread, "no drift", "no interference seen"}},
  };
  for (const auto& c : cases) {
    Verdict v = machine_verdict(c.series, c.f);
    EXPECT_EQ(verdict_name(v.kind), std::string(verdict_name(c.kind))) << c.what;
    EXPECT_EQ(v.evidence, c.evidence) << c.what;
  }
}

// A measurement of several points is as steady as its least steady point: a noisy point
// outweighs an undecided one, whichever comes first, and its name leads the evidence.
TEST(CliVerdict, PointsTakeTheirLeastSteadyPoint) {
  const Verdict steady{VerdictKind::steady, {"no drift"}};
  const Verdict undecided{VerdictKind::undecided, {"one round has no spread"}};
  const Verdict noisy{VerdictKind::noisy, {"Copy spread 9 %", "stolen time"}};
  const struct {
    std::vector<std::pair<std::string, Verdict>> points;
    VerdictKind kind;
    std::vector<std::string> evidence;
  } rows[] = {
      {{{"size 1 KiB", steady}, {"size 2 KiB", steady}},
       VerdictKind::steady,
       {"2 of 2 points steady"}},
      {{{"size 1 KiB", undecided}, {"size 2 KiB", noisy}, {"size 4 KiB", steady}},
       VerdictKind::noisy,
       {"size 2 KiB: Copy spread 9 %, stolen time", "1 of 3 points steady"}},
      {{{"a", noisy}, {"b", undecided}, {"c", noisy}},
       VerdictKind::noisy,
       {"a: Copy spread 9 %, stolen time", "0 of 3 points steady"}},
      {{{"a", steady}, {"b", undecided}},
       VerdictKind::undecided,
       {"b: one round has no spread", "1 of 2 points steady"}},
      {{}, VerdictKind::undecided, {"0 of 0 points steady"}},
  };
  for (const auto& row : rows) {
    const Verdict v = points_verdict(row.points);
    EXPECT_EQ(v.kind, row.kind) << row.evidence.front();
    EXPECT_EQ(v.evidence, row.evidence);
  }
}

TEST(CliVerdict, MachineTextNamesEveryFigureItHas) {
  EXPECT_EQ(machine_text(figures(0.003, 0.962, 2.14, 0.12)),
            "0.3 % of the team's processor time stolen by the host; the build got 96 % of its "
            "processors' time; 2.1 involuntary context switches per thread and second; 0.1 other "
            "tasks runnable on the team's processors on average");
  EXPECT_EQ(machine_text(figures(-1, 0.5, 120, -1)),
            "the build got 50 % of its processors' time; 120 involuntary context switches per "
            "thread and second");
}

// A sysfs tree of processors 0 to 3, each with level 1 data and instruction caches and a
// level 2 cache of its own, and level 3 caches as given: (size, processors sharing it) for
// each processor.
std::filesystem::path sysfs_tree(const std::string& name,
                                 const std::vector<std::pair<std::string, std::string>>& level3) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / name;
  // Files left by an earlier run that stopped early could add caches or lists of sharers that this
  // call means to leave out.
  std::filesystem::remove_all(root);
  for (size_t p = 0; p < level3.size(); ++p) {
    const std::filesystem::path cache =
        root / "devices/system/cpu" / ("cpu" + std::to_string(p)) / "cache";
    const struct {
      const char* level;
      const char* type;
      // These are owned strings because std::to_string returns temporaries, which a const char*
      // would outlive.
      std::string size, shared;
    } entries[] = {
        {"1", "Data", "32K", std::to_string(p)},
        {"1", "Instruction", "64M", std::to_string(p)},  // larger, and still not counted
        {"2", "Unified", "1024K", std::to_string(p)},
        {"3", "Unified", level3[p].first, level3[p].second},
    };
    int index = 0;
    for (const auto& e : entries) {
      // An empty size leaves the cache out. The index is advanced only after this test, so the
      // directories stay numbered without a gap: a processor without level 3 has index0 to index2.
      if (e.size.empty()) continue;
      const std::filesystem::path dir = cache / ("index" + std::to_string(index++));
      std::filesystem::create_directories(dir);
      std::ofstream(dir / "level") << e.level << "\n";
      std::ofstream(dir / "type") << e.type << "\n";
      std::ofstream(dir / "size") << e.size << "\n";
      // A dash leaves out the list of sharers while the cache itself stays.
      if (e.shared != "-") std::ofstream(dir / "shared_cpu_list") << e.shared << "\n";
    }
  }
  // The caller removes the tree once it has read it.
  return root;
}

TEST(CliCaches, EachLastLevelCacheCountedOnce) {
  const auto guest =
      sysfs_tree("cli_sysfs_guest",
                 {{"32768K", "0-3"}, {"32768K", "0-3"}, {"32768K", "0-3"}, {"32768K", "0-3"}});
  const auto two =
      sysfs_tree("cli_sysfs_two", {{"16M", "0-1"}, {"16M", "0-1"}, {"16M", "2-3"}, {"16M", "2-3"}});
  // Processors 0 and 1 have a level 3 cache without a list of sharers; 2 and 3 have no level 3, so
  // their last level is level 2.
  const auto own = sysfs_tree("cli_sysfs_own", {{"8M", "-"}, {"8M", "-"}, {"", ""}, {"", ""}});
  const struct {
    std::filesystem::path root;
    std::vector<int> processors;
    // The level is the highest among the team's last-level caches, while the total adds caches of
    // different levels: processors 1 and 2 of the last tree give 8 MiB + 1 MiB and report level 3.
    int level, count;
    uint64_t total;
  } cases[] = {
      {guest, {0, 1, 2, 3}, 3, 1, 32u << 20},
      {guest, {2, 2, 2}, 3, 1, 32u << 20},  // a team that wraps onto one processor
      {two, {0, 1}, 3, 1, 16u << 20},
      {two, {0, 2}, 3, 2, 32u << 20},
      {two, {3, 0, 1, 2}, 3, 2, 32u << 20},
      {own, {0, 1}, 3, 2, 16u << 20},  // no list of sharers: each processor's own
      {own, {2, 3}, 2, 2, 2u << 20},   // no level 3 there
      {own, {1, 2}, 3, 2, 9u << 20},   // processor 1's level 3 and processor 2's level 2
  };
  for (const auto& c : cases) {
    LastLevelCaches caches;
    ASSERT_TRUE(read_last_level_caches(c.root.string(), c.processors, &caches)) << c.root;
    EXPECT_EQ(caches.level, c.level) << c.root << " " << c.processors.size();
    EXPECT_EQ(caches.count, c.count) << c.root << " " << c.processors.size();
    EXPECT_EQ(caches.total_bytes, c.total) << c.root << " " << c.processors.size();
  }
  LastLevelCaches caches;
  // A processor that has no directory in the tree and a tree that is not there both make the read
  // fail.
  EXPECT_FALSE(read_last_level_caches(guest.string(), {7}, &caches));
  EXPECT_FALSE(read_last_level_caches((guest / "none").string(), {0}, &caches));
  for (const auto& tree : {guest, two, own}) std::filesystem::remove_all(tree);
}

// The suffixes are binary, so 32768K is 32 MiB. A text without digits, with an unknown suffix or
// with a space inside gives 0, which serves as the mark of an unreadable size.
TEST(CliCaches, SizesAsSysfsWritesThem) {
  const struct {
    const char* text;
    uint64_t bytes;
  } cases[] = {{"32768K", 32u << 20},
               {"1M", 1u << 20},
               {"2G", 2ull << 30},
               {"512", 512},
               {"", 0},
               {"K", 0},
               {"12X", 0},
               {"12 K", 0}};
  for (const auto& c : cases) EXPECT_EQ(cache_size_bytes(c.text), c.bytes) << c.text;
}

// A 1 GB last-level cache holds a quarter of every static build's arrays; 32 MB is far below
// a quarter of the smallest; 100 MB asks the 32-bit builds for the 64-bit build.
TEST(CliCaches, WarnsWhenTheArraysAreLessThanFourTimesTheCaches) {
  const uint64_t b32 = 240000000, b64 = 960000000;
  const std::string head = "warning: the arrays of ";
  const auto gigabyte = sysfs_tree("cli_sysfs_1g", {{"1048576K", "0-1"}, {"1048576K", "0-1"}});
  const auto guest = sysfs_tree("cli_sysfs_32m", {{"32768K", "0-1"}, {"32768K", "0-1"}});
  const auto hundred = sysfs_tree("cli_sysfs_100m", {{"50M", "0"}, {"50M", "1"}});
  const struct {
    std::filesystem::path root;
    const char* program;
    uint64_t bytes;
    std::string warning;
  } cases[] = {
      {gigabyte, "korvex5.8_omp-32", b32,
       head + "korvex5.8_omp-32 (228.9 MiB) are less than four times the last-level cache of "
              "the team's processors (1024.0 MiB): its rates are partly the caches'; run "
              "--array-size 178956972 or more (4096.0 MiB of arrays)"},
      {gigabyte, "korvex5.8-32", b32,
       head + "korvex5.8-32 (228.9 MiB) are less than four times the last-level cache of the "
              "team's processors (1024.0 MiB): its rates are partly the caches'; run "
              "--array-size 178956972 or more (4096.0 MiB of arrays)"},
      {gigabyte, "korvex5.8_omp-64", b64,
       head + "korvex5.8_omp-64 (915.5 MiB) are less than four times the last-level cache of "
              "the team's processors (1024.0 MiB): its rates are partly the caches'; run "
              "--array-size 178956972 or more (4096.0 MiB of arrays)"},
      {guest, "korvex5.8_omp-32", b32, ""},
      {guest, "korvex5.8-32", b32, ""},
      {guest, "korvex5.8_omp-64", b64, ""},
      {hundred, "korvex5.8_omp-32", b32,
       head + "korvex5.8_omp-32 (228.9 MiB) are less than four times the 2 last-level caches of "
              "the team's processors (100.0 MiB together): its rates are partly the caches'; run "
              "--build omp64 (915.5 MiB of arrays)"},
      {hundred, "korvex5.8_omp-64", b64, ""},
  };
  for (const auto& c : cases) {
    LastLevelCaches caches;
    ASSERT_TRUE(read_last_level_caches(c.root.string(), {0, 1}, &caches));
    EXPECT_EQ(cache_warning(c.program, c.bytes, b64, caches), c.warning)
        << c.root << " " << c.program;
  }
  for (const auto& tree : {gigabyte, guest, hundred}) std::filesystem::remove_all(tree);
}

// A size given with --array-size is made larger with the option, not with another build;
// caches whose four times no size taken reaches ask for arrays of that much.
TEST(CliCaches, SizedArraysAreToldTheSizeTheyNeed) {
  const std::string head = "warning: the arrays of korvex5.8_omp-64-sized ";
  const auto guest = sysfs_tree("cli_sysfs_sized_32m", {{"32768K", "0-1"}, {"32768K", "0-1"}});
  const auto huge = sysfs_tree("cli_sysfs_sized_8g", {{"8G", "0-1"}, {"8G", "0-1"}});
  LastLevelCaches caches;
  ASSERT_TRUE(read_last_level_caches(guest.string(), {0, 1}, &caches));
  EXPECT_EQ(cache_warning("korvex5.8_omp-64-sized", 48000000, 0, caches),
            head +
                "(45.8 MiB) are less than four times the last-level cache of the team's "
                "processors (32.0 MiB): its rates are partly the caches'; run --array-size "
                "5592406 or more (128.0 MiB of arrays)");
  EXPECT_EQ(cache_warning("korvex5.8_omp-64-sized", 24 * 5592406, 0, caches), "");
  ASSERT_TRUE(read_last_level_caches(huge.string(), {0, 1}, &caches));
  EXPECT_EQ(cache_warning("korvex5.8_omp-64-sized", 960000000, 0, caches),
            head +
                "(915.5 MiB) are less than four times the last-level cache of the team's "
                "processors (8192.0 MiB): its rates are partly the caches'; run a build with "
                "arrays of 32768.0 MiB or more");
  for (const auto& tree : {guest, huge}) std::filesystem::remove_all(tree);
}

TEST(CliBuildRecords, ReadsTheRatesAndTheVerdictOfTheLastLine) {
  const std::string kernels =
      "\"kernels\":{\"Copy\":{\"rate_mb_s\":12345.678901234567},\"Scale\":{\"rate_mb_s\":2},"
      "\"Add\":{\"rate_mb_s\":3},\"Triad\":{\"rate_mb_s\":4e3}}";
  const std::string good = "{" + kernels + ",\"validated\":true}";
  const std::string failed =
      "{" + kernels + ",\"validated\":false,\"validation_failure\":{\"array\":\"c\"}}";
  BuildRecord r;
  std::string error;
  ASSERT_TRUE(read_build_record(good + "\n", &r, &error)) << error;
  EXPECT_EQ(r.rates_mb_s[0], 12345.678901234567);
  EXPECT_EQ(r.rates_mb_s[3], 4000);
  EXPECT_TRUE(r.validated);
  EXPECT_EQ(r.text, good);
  ASSERT_TRUE(read_build_record("{}\n" + failed + "\n\n", &r, &error)) << error;
  EXPECT_FALSE(r.validated);
  EXPECT_EQ(r.failure, "array c");

  const struct {
    std::string text;
    std::string error;
  } bad[] = {
      {"", "the build wrote no record"},
      {"\n", "the build wrote no record"},
      {"{\"validated\":true}\n", "the build's record is not one korvex can read: "},
      {"not json\n", "the build's record is not one korvex can read: "},
      {"{" + kernels + "}\n", "the build's record is not one korvex can read: "},
      {"{" + kernels + ",\"validated\":1}\n",
       "the build's record is not one korvex can read: \"validated\" is not true or false"},
      {"{\"kernels\":{\"Copy\":{\"rate_mb_s\":\"1\"},\"Scale\":{\"rate_mb_s\":2},\"Add\":{"
       "\"rate_mb_s\":3},\"Triad\":{\"rate_mb_s\":4}},\"validated\":true}",
       "the build's record is not one korvex can read: Copy has no rate"},
      {"{\"kernels\":{\"Copy\":{\"rate_mb_s\":1},\"Scale\":{\"rate_mb_s\":0},\"Add\":{"
       "\"rate_mb_s\":3},\"Triad\":{\"rate_mb_s\":4}},\"validated\":true}",
       "the build's record is not one korvex can read: Scale's rate is not above 0"},
  };
  for (const auto& c : bad) {
    error.clear();
    EXPECT_FALSE(read_build_record(c.text, &r, &error)) << c.text;
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text;
  }
}

TEST(CliSeriesRecords, SeriesOfRoundsAndTheirSummary) {
  std::vector<BuildRecord> rounds;
  std::string error;
  const double copy[] = {1000.0000000000001, 990.5, 1010.25};
  for (int k = 0; k < 3; ++k) {
    nlohmann::json record = {
        {"schema", 1},
        {"program", "korvex5.8_omp-64"},
        {"threads", 2},
        {"host", "h"},
        {"validated", k != 1},
        {"validation_failure", k == 1 ? nlohmann::json{{"array", "a"}} : nlohmann::json(nullptr)}};
    for (const KernelRow& row : kKernelRows)
      record["kernels"][row.name] = {{"rate_mb_s", copy[k]}, {"min_s", 0.5}};
    BuildRecord r;
    ASSERT_TRUE(read_build_record(record.dump(), &r, &error)) << error;
    rounds.push_back(r);
  }
  SeriesSummary summary;
  for (int j = 0; j < kKernelCount; ++j)
    summary.kernels[j] = summarise_rates({copy[0], copy[1], copy[2]});
  summary.verdict.kind = VerdictKind::noisy;
  summary.verdict.evidence = {"rounds spread 2.0 %", "the spread came without local interference"};

  std::vector<nlohmann::json> lines;
  std::string text;
  for (int k = 0; k < 3; ++k) text += round_record_line(rounds[k], k + 1, 3, "S-1");
  text += summary_record_line(rounds, "S-1", summary);
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
  ASSERT_EQ(lines.size(), 4u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(lines[k]["round"], k + 1);
    EXPECT_EQ(lines[k]["rounds"], 3);
    EXPECT_EQ(lines[k]["series"], "S-1");
    EXPECT_EQ(lines[k]["kernels"]["Triad"]["rate_mb_s"].get<double>(), copy[k]);
    EXPECT_EQ(lines[k]["kernels"]["Triad"]["min_s"], 0.5);
    EXPECT_EQ(lines[k]["program"], "korvex5.8_omp-64");
  }
  const nlohmann::json& s = lines[3];
  EXPECT_FALSE(s.contains("round"));
  EXPECT_FALSE(s.contains("settled"));  // not --rounds auto
  EXPECT_EQ(s["summary"], true);
  EXPECT_EQ(s["rounds"], 3);
  EXPECT_EQ(s["series"], "S-1");
  EXPECT_EQ(s["threads"], 2);
  EXPECT_EQ(s["validated"], false);
  EXPECT_EQ(s["validation_failure"], (nlohmann::json{{"array", "a"}}));
  EXPECT_EQ(s["verdict"], "noisy");
  EXPECT_EQ(s["evidence"], nlohmann::json(summary.verdict.evidence));
  const nlohmann::json& k = s["kernels"]["Add"];
  EXPECT_EQ(k["rate_mb_s"].get<double>(), copy[0]);
  EXPECT_EQ(k["median_mb_s"].get<double>(), copy[0]);
  EXPECT_EQ(k["min_mb_s"].get<double>(), 990.5);
  EXPECT_EQ(k["max_mb_s"].get<double>(), 1010.25);
  EXPECT_DOUBLE_EQ(k["range"].get<double>(), (1010.25 - 990.5) / copy[0]);
  EXPECT_DOUBLE_EQ(k["spread"].get<double>(), summary.kernels[2].spread);
  EXPECT_TRUE(s["drift"].is_null());  // three rounds: not tested
  EXPECT_TRUE(s["drift_p"].is_null());
  EXPECT_TRUE(k["ci_low_mb_s"].is_null());
  EXPECT_TRUE(k["ci_high_mb_s"].is_null());
  EXPECT_TRUE(k["ci_level"].is_null());

  summary.auto_rounds = true;
  summary.settled = true;
  EXPECT_EQ(nlohmann::json::parse(summary_record_line(rounds, "S-1", summary))["settled"], true);
  // A series of auto rounds plans its most: each round says so, the summary the rounds it ran.
  EXPECT_EQ(nlohmann::json::parse(round_record_line(rounds[0], 1, 30, "S-1"))["rounds"], 30);
  EXPECT_EQ(summary_record_line({}, "S-1", summary), "");
}

}  // namespace

namespace {

// Rounds of the given Copy rates, the other kernels at twice, three and four times them;
// the rounds numbered in `failed` did not validate.
std::vector<BuildRecord> rounds_at(const std::vector<double>& copy, std::vector<int> failed = {}) {
  std::vector<BuildRecord> rounds;
  for (size_t k = 0; k < copy.size(); ++k) {
    BuildRecord r;
    for (int j = 0; j < kKernelCount; ++j) r.rates_mb_s[j] = copy[k] * (j + 1);
    r.validated = std::find(failed.begin(), failed.end(), static_cast<int>(k) + 1) == failed.end();
    rounds.push_back(r);
  }
  return rounds;
}

SeriesSummary summary_of_rounds(const std::vector<BuildRecord>& rounds, bool auto_rounds,
                                bool settled) {
  SeriesSummary s;
  for (int j = 0; j < kKernelCount; ++j) {
    std::vector<double> rates;
    for (const BuildRecord& r : rounds) rates.push_back(r.rates_mb_s[j]);
    s.kernels[j] = summarise_rates(rates);
  }
  s.auto_rounds = auto_rounds;
  s.settled = settled;
  s.verdict = Verdict{VerdictKind::steady, {"rounds spread 2.0 %", "no interference seen"}};
  return s;
}

}  // namespace

// The summary's lines for the cases a series ends in: too few rounds for an interval, an
// interval with its coverage, failed validations named by round, --rounds auto settled and
// not (naming the kernels and their reach), and the verdict with its evidence.
TEST(CliRoundsSummary, TheTableTheFailuresTheAutoRuleAndTheVerdict) {
  MachineFigures quiet;
  quiet.processor_share = 0.99;
  const std::string machine = "Machine: " + machine_text(quiet) + "\n";
  const std::string head =
      "Function       Median          Min          Max    Range   Spread   Interval of the "
      "median\n";
  const std::vector<BuildRecord> three = rounds_at({100, 110, 90});
  EXPECT_EQ(summary_text(three, summary_of_rounds(three, false, false), quiet),
            "Summary of 3 rounds, best rates in MB/s:\n" + head +
                "Copy:           100.0         90.0        110.0     20 %     10 %   too few "
                "rounds for 95 % (6 needed)\n"
                "Scale:          200.0        180.0        220.0     20 %     10 %   too few "
                "rounds for 95 % (6 needed)\n"
                "Add:            300.0        270.0        330.0     20 %     10 %   too few "
                "rounds for 95 % (6 needed)\n"
                "Triad:          400.0        360.0        440.0     20 %     10 %   too few "
                "rounds for 95 % (6 needed)\n" +
                machine + "Verdict: steady: rounds spread 2.0 %; no interference seen\n");

  const std::vector<BuildRecord> six = rounds_at({100, 101, 102, 103, 104, 105}, {2, 5});
  const std::string text = summary_text(six, summary_of_rounds(six, false, false), quiet);
  EXPECT_NE(
      text.find("Copy:           102.5        100.0        105.0    4.9 %    2.4 %   100.0 to "
                "105.0 (96.9 %)\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("Validation failed in rounds 2, 5 of 6\n"), std::string::npos) << text;

  EXPECT_NE(summary_text(six, summary_of_rounds(six, true, true), quiet)
                .find(machine + "settled after 6 rounds\nVerdict: "),
            std::string::npos);
  const std::string unsettled = summary_text(six, summary_of_rounds(six, true, false), quiet);
  EXPECT_NE(unsettled.find(machine +
                           "did not settle in 6 rounds: Copy interval \u00b12.4 %, Scale interval "
                           "\u00b12.4 %, Add interval \u00b12.4 %, Triad interval \u00b12.4 %\n"),
            std::string::npos)
      << unsettled;
  // What the verdict weighs: settled, or why not.
  SeriesSummary tight =
      summary_of_rounds(rounds_at({1000, 1001, 999, 1000, 1002, 998, 1000}), false, false);
  EXPECT_TRUE(series_figures(tight, 7).settled);
  const SeriesFigures loose = series_figures(
      summary_of_rounds(rounds_at({1000, 1012, 991, 1006, 995, 1009, 1003}), false, false), 7);
  EXPECT_FALSE(loose.settled);
  EXPECT_EQ(loose.unsettled, "the medians did not settle within \u00b11 % (Copy \u00b11.2 %)");
  EXPECT_EQ(series_figures(summary_of_rounds(three, false, false), 3).unsettled,
            "too few rounds for an interval of the median (6 needed)");
  const std::vector<BuildRecord> five = rounds_at({100, 101, 102, 103, 104});
  EXPECT_NE(summary_text(five, summary_of_rounds(five, true, false), quiet)
                .find("did not settle in 5 rounds: too few rounds for a 95 % interval\n"),
            std::string::npos);
  SeriesSummary noisy = summary_of_rounds(three, false, false);
  noisy.verdict =
      Verdict{VerdictKind::noisy, {"rounds spread 20 %", "the build got 40 % of its time"}};
  const std::string verdict = summary_text(three, noisy, quiet);
  EXPECT_EQ(verdict.substr(verdict.rfind("Verdict")),
            "Verdict: noisy: rounds spread 20 %; the build got 40 % of its time\n");
}

namespace {

nlohmann::json statistics_rows(const char* name) {
  std::ifstream file(KORVEX_STATISTICS_ROWS);
  return nlohmann::json::parse(file).at(name);
}

std::vector<double> numbers(const nlohmann::json& list) {
  std::vector<double> values;
  for (const nlohmann::json& v : list) values.push_back(v.get<double>());
  return values;
}

}  // namespace

// The statistics against the rows that scipy checks (tests/e2e/statistics_test.py): the
// robust spread, the rank correlation and its p-value, the exact Mann-Whitney p-value, the
// signed-rank interval, the paired ratio and the drift; cases with ties among them.
TEST(CliStatisticsRows, SpreadCorrelationMannWhitneySignedRankPairsAndDrift) {
  for (const nlohmann::json& row : statistics_rows("spread")) {
    const KernelSummary s = summarise_rates(numbers(row.at("values")));
    EXPECT_NEAR(s.median, row.at("median").get<double>(), 1e-12) << row.dump();
    EXPECT_NEAR(s.spread, row.at("spread").get<double>(), 1e-12) << row.dump();
  }
  for (const nlohmann::json& row : statistics_rows("order_correlation")) {
    const RankCorrelation c = order_correlation(numbers(row.at("values")));
    EXPECT_NEAR(c.rho, row.at("rho").get<double>(), 1e-12) << row.dump();
    EXPECT_NEAR(c.p, row.at("p").get<double>(), 1e-10) << row.dump();
  }
  for (const nlohmann::json& row : statistics_rows("mann_whitney")) {
    const double p =
        mann_whitney_p(static_cast<int>(row.at("first").size()),
                       static_cast<int>(row.at("second").size()), row.at("u").get<double>());
    EXPECT_NEAR(p, row.at("p").get<double>(), 1e-12) << row.dump();
  }
  for (const nlohmann::json& row : statistics_rows("signed_rank_interval")) {
    const SignedRankInterval i = signed_rank_interval(row.at("n").get<int>());
    EXPECT_EQ(i.k, row.at("k").get<int>()) << row.dump();
    EXPECT_NEAR(i.level, row.at("level").get<double>(), 1e-12) << row.dump();
  }
  for (const nlohmann::json& row : statistics_rows("paired_ratio")) {
    const PairedRatio r = paired_ratio(numbers(row.at("a")), numbers(row.at("b")));
    EXPECT_NEAR(r.estimate, row.at("estimate").get<double>(), 1e-12) << row.dump();
    EXPECT_EQ(r.found, !row.at("low").is_null()) << row.dump();
    if (!r.found) continue;
    EXPECT_NEAR(r.low, row.at("low").get<double>(), 1e-12) << row.dump();
    EXPECT_NEAR(r.high, row.at("high").get<double>(), 1e-12) << row.dump();
    EXPECT_NEAR(r.level, row.at("level").get<double>(), 1e-12) << row.dump();
  }
  for (const nlohmann::json& row : statistics_rows("drift")) {
    const Drift d = drift_of(numbers(row.at("rates")));
    EXPECT_EQ(d.tested, row.at("tested").get<bool>()) << row.dump();
    EXPECT_EQ(d.drifts, row.at("drifts").get<bool>()) << row.dump();
    EXPECT_EQ(d.direction, row.at("direction").get<int>()) << row.dump();
    if (!d.tested) continue;
    EXPECT_NEAR(d.correlation.p, row.at("p").get<double>(), 1e-10) << row.dump();
    EXPECT_NEAR(d.halves_p, row.at("halves_p").get<double>(), 1e-12) << row.dump();
  }
}
