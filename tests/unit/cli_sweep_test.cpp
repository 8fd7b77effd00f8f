// SPDX-License-Identifier: MIT
// korvex sweep: its command lines, its lists of team sizes and array sizes, its points and
// their plans, its CSV line, its estimate of the time left, and the cache levels of its
// picture from a sysfs tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache_check.h"
#include "kernels.h"
#include "korvex_options.h"
#include "sweep.h"
#include "sweep_plan.h"

namespace {

ParseOutcome parse(std::vector<std::string> words) {
  words.insert(words.begin(), "korvex");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(words.size()), argv.data());
}

// What a sweep's command line gives: its kind, lists and files; the rest of the line is read
// as korvex reads it.
TEST(CliSweepOptions, ReadsTheKindListsAndFiles) {
  ParseOutcome o = parse({"sweep", "threads"});
  ASSERT_EQ(o.action, Action::run) << o.message;
  EXPECT_EQ(o.line.sweep, Sweep::threads);
  EXPECT_TRUE(o.line.thread_counts.empty());
  EXPECT_TRUE(o.line.csv.empty() && o.line.plot.empty());

  o = parse({"sweep", "threads", "-t", "1-3,8,10-11", "--stride=2", "--build", "omp32", "--csv",
             "t.csv", "--plot", "t.svg", "--res", "r.jsonl"});
  ASSERT_EQ(o.action, Action::run) << o.message;
  EXPECT_EQ(o.line.thread_counts, (std::vector<int>{1, 2, 3, 8, 10, 11}));
  EXPECT_EQ(o.line.stride, 2);
  EXPECT_EQ(o.line.build, Build::omp32);
  EXPECT_EQ(o.line.csv, "t.csv");
  EXPECT_EQ(o.line.plot, "t.svg");
  EXPECT_EQ(o.line.results, "r.jsonl");

  o = parse({"sweep", "threads", "--array-size", "100000", "-t", "64"});
  ASSERT_EQ(o.action, Action::run) << o.message;
  EXPECT_EQ(o.line.array_size, 100000);
  EXPECT_EQ(o.line.thread_counts, (std::vector<int>{64}));

  o = parse(
      {"sweep", "sizes", "-t", "4", "--sizes", "1000,4000-16000,100000", "--plot", "s.PNG.png"});
  ASSERT_EQ(o.action, Action::run) << o.message;
  EXPECT_EQ(o.line.sweep, Sweep::sizes);
  EXPECT_EQ(o.line.threads, 4);
  EXPECT_EQ(o.line.sizes, (std::vector<int>{1000, 4000, 5656, 8000, 11314, 16000, 100000}));

  // The store width goes to every point's plan as to a single run's.
  o = parse({"sweep", "sizes", "--vector", "widest", "--sizes", "1000"});
  ASSERT_EQ(o.action, Action::run) << o.message;
  EXPECT_TRUE(o.line.vector.widest);

  // Rounds of each point.
  o = parse({"sweep", "sizes", "--rounds", "7"});
  ASSERT_EQ(o.action, Action::run) << o.message;
  EXPECT_EQ(o.line.rounds, 7);
  o = parse({"sweep", "threads", "--rounds", "auto", "--max-rounds", "9"});
  ASSERT_EQ(o.action, Action::run) << o.message;
  EXPECT_EQ(o.line.rounds, kAutoRounds);
  EXPECT_EQ(o.line.max_rounds, 9);

  // Without "sweep" the words are arguments korvex does not take; --help answers anywhere,
  // also in the kind's place (where another option is refused: the kind comes first).
  EXPECT_EQ(parse({"threads"}).action, Action::usage_error);
  const struct {
    std::vector<std::string> words;
    Action action;
  } answers[] = {
      {{"sweep", "sizes", "--help"}, Action::help},
      {{"sweep", "--help"}, Action::help},
      {{"sweep", "-h"}, Action::help},
      {{"sweep", "--he"}, Action::help},
      {{"sweep", "--version"}, Action::version},
      {{"sweep", "-V", "bytes"}, Action::version},
      {{"sweep", "-t", "2", "--help"}, Action::usage_error},
  };
  for (const auto& a : answers) {
    o = parse(a.words);
    EXPECT_EQ(o.action, a.action) << a.words[1] << " " << o.message;
  }
}

// Each bad sweep line gives one line naming what is wrong; the sweeps' usage line goes with
// it (the line keeps its sweep), and korvex's own for the sweep's options outside a sweep.
TEST(CliSweepOptions, RefusesBadListsAndOptionsThatDoNotGoTogether) {
  const struct {
    std::vector<std::string> words;
    const char* message;
  } cases[] = {
      {{"sweep"}, "sweep needs threads or sizes"},
      {{"sweep", "bytes"}, "sweep takes threads or sizes, not 'bytes'"},
      {{"sweep", "-t", "2"}, "sweep takes threads or sizes, not '-t'"},
      {{"sweep", "threads", "-t", "4-1"},
       "--threads has a range that does not rise, 4-1, in '4-1'"},
      {{"sweep", "threads", "-t", "3-3"},
       "--threads has a range that does not rise, 3-3, in '3-3'"},
      {{"sweep", "threads", "-t", "1,2,2"}, "--threads must rise: 2 comes after 2 in '1,2,2'"},
      {{"sweep", "threads", "-t", "1-4,3"}, "--threads must rise: 3 comes after 4 in '1-4,3'"},
      {{"sweep", "threads", "-t", "0-4"},
       "--threads must be team sizes from 1 to 64 and ranges FROM-TO of them, in a rising "
       "list, not '0-4'"},
      {{"sweep", "threads", "-t", "1,65"},
       "--threads must be team sizes from 1 to 64 and ranges FROM-TO of them, in a rising "
       "list, not '1,65'"},
      {{"sweep", "threads", "-t", "1,,2"},
       "--threads must be team sizes from 1 to 64 and ranges FROM-TO of them, in a rising "
       "list, not '1,,2'"},
      {{"sweep", "threads", "-t", ""},
       "--threads must be team sizes from 1 to 64 and ranges FROM-TO of them, in a rising "
       "list, not ''"},
      {{"sweep", "threads", "-t", "1-2-3"},
       "--threads must be team sizes from 1 to 64 and ranges FROM-TO of them, in a rising "
       "list, not '1-2-3'"},
      {{"sweep", "threads", "-t", "-2"},
       "--threads must be team sizes from 1 to 64 and ranges FROM-TO of them, in a rising "
       "list, not '-2'"},
      {{"sweep", "sizes", "--sizes", "1000,999"},
       "--sizes must be array sizes, each an even whole number from 2 to 1000000000, and "
       "ranges FROM-TO of them, in a rising list, not '1000,999'"},
      {{"sweep", "sizes", "--sizes", "8000,1000-16000"},
       "--sizes must rise: 1000 comes after 8000 in '8000,1000-16000'"},
      {{"sweep", "sizes", "--sizes", "2-1000000000,1000000000"},
       "--sizes must rise: 1000000000 comes after 1000000000 in "
       "'2-1000000000,1000000000'"},
      {{"sweep", "sizes", "--threads", "1-4"},
       "--threads must be a whole number from 1 to 64, not '1-4'"},
      {{"sweep", "sizes", "--build", "omp32"},
       "sweep sizes runs korvex5.8_omp-64-sized at each size of --sizes and takes no "
       "--build or --array-size"},
      {{"sweep", "sizes", "--array-size", "1000"},
       "sweep sizes runs korvex5.8_omp-64-sized at each size of --sizes and takes no "
       "--build or --array-size"},
      {{"sweep", "threads", "--sizes", "1000"}, "--sizes goes with sweep sizes"},
      {{"sweep", "threads", "--build", "single"},
       "sweep threads needs a team build: --build omp64 or omp32"},
      {{"sweep", "threads", "--max-rounds", "8"}, "--max-rounds goes with --rounds auto"},
      {{"sweep", "sizes", "-v"}, "korvex sweep takes no --check-size or --verbose"},
      {{"sweep", "sizes", "--check-size"}, "korvex sweep takes no --check-size or --verbose"},
      {{"sweep", "sizes", "--processor", "1"},
       "--processor goes with korvex latency and "
       "loaded-latency"},
      {{"sweep", "threads", "--pauses", "1"}, "--pauses goes with korvex loaded-latency"},
      {{"sweep", "sizes", "--plot", "p.jpg"},
       "--plot FILE must end in .png, .svg or .pdf, not 'p.jpg'"},
      {{"sweep", "sizes", "--plot", ".png"},
       "--plot FILE must end in .png, .svg or .pdf, not '.png'"},
      {{"sweep", "sizes", "--csv", ""}, "--csv needs a file name"},
      {{"sweep", "sizes", "extra"}, "unexpected argument 'extra'"},
  };
  // 201 sizes: one too many.
  std::string many;
  for (int k = 1; k <= 201; ++k) many += (k > 1 ? "," : "") + std::to_string(2 * k);
  const ParseOutcome too_many = parse({"sweep", "sizes", "--sizes", many});
  EXPECT_EQ(too_many.message, "--sizes gives more than 200 points: '" + many + "'");
  EXPECT_EQ(parse({"sweep", "sizes", "--sizes", many.substr(0, many.rfind(','))}).action,
            Action::run);
  for (const auto& c : cases) {
    const ParseOutcome o = parse(c.words);
    EXPECT_EQ(o.action, Action::usage_error) << c.message;
    EXPECT_EQ(o.message, c.message);
    EXPECT_NE(o.line.sweep, Sweep::none) << c.message;
  }
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--csv", "x.csv"}, {"--plot", "x.png"}, {"--sizes", "1000"}}) {
    const ParseOutcome o = parse(words);
    EXPECT_EQ(o.message,
              "--sizes, --csv and --plot go with korvex sweep, latency and "
              "loaded-latency")
        << words[0];
    EXPECT_EQ(o.line.sweep, Sweep::none) << words[0];
  }
}

// Two sizes per doubling, even, without repeats, ending on the range's end; the default sizes
// reach the largest, and end beyond the static build's arrays and the caches.
TEST(CliSweepSizes, RangesAndTheDefault) {
  EXPECT_EQ(sweep_size_range(2, 16), (std::vector<int>{2, 4, 6, 8, 12, 16}));
  EXPECT_EQ(sweep_size_range(1000, 1100), (std::vector<int>{1000, 1100}));
  EXPECT_EQ(sweep_size_range(512, 4096),
            (std::vector<int>{512, 724, 1024, 1448, 2048, 2896, 4096}));
  const std::vector<int> sizes = default_sweep_sizes();
  ASSERT_GE(sizes.size(), 3u);
  EXPECT_EQ(sizes.front(), kFirstSweepSize);
  EXPECT_EQ(sizes[1], 724);
  EXPECT_EQ(sizes.back(), kMaxArraySize);
  for (size_t i = 1; i < sizes.size(); ++i) {
    EXPECT_GT(sizes[i], sizes[i - 1]);
    EXPECT_EQ(sizes[i] % 2, 0);
  }
  EXPECT_EQ(least_sweep_end_bytes(0), kLargestArrayBytes);
  EXPECT_EQ(least_sweep_end_bytes(32u << 20), kLargestArrayBytes);  // 128 MiB is less
  EXPECT_EQ(least_sweep_end_bytes(uint64_t{1} << 30), 4 * (uint64_t{1} << 30));
}

// The default sizes end at the first point at or beyond the least end whose rates agree
// with the point's before within the spread: 5 %, or the points' own rounds' spread.
TEST(CliSweepSizes, EndWhereTheRatesSettle) {
  const uint64_t least = 1000;
  auto point = [](uint64_t bytes, double rate, double spread = 0) {
    MeasuredPoint p;
    p.arrays_bytes = bytes;
    for (double& r : p.rates) r = rate;
    p.spread = spread;
    return p;
  };
  const struct {
    const char* what;
    std::vector<MeasuredPoint> points;
    int end;
  } cases[] = {
      {"settled before the least end: go on", {point(250, 100), point(500, 100)}, -1},
      {"settled at the least end", {point(500, 100), point(1000, 104)}, 1},
      {"still falling", {point(1000, 200), point(2000, 150), point(4000, 120)}, -1},
      {"falls, then settles", {point(1000, 200), point(2000, 150), point(4000, 145)}, 2},
      {"within a point's own spread", {point(1000, 100, 0.2), point(2000, 85)}, 1},
      {"beyond both spreads", {point(1000, 100, 0.1), point(2000, 85, 0.1)}, -1},
      {"one point", {point(4000, 100)}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(settled_sizes_end(c.points, least), c.end) << c.what;
  // Every kernel must agree: one that does not keeps the sweep going.
  std::vector<MeasuredPoint> points = {point(1000, 100), point(2000, 100)};
  points[1].rates[kKernelCount - 1] = 80;
  EXPECT_EQ(settled_sizes_end(points, least), -1);
}

// The last thread's block (team_block gives it the rest) is the first to pass a threshold.
TEST(CliSweepSizes, StreamingEdgeOfTheTeam) {
  for (int threads : {1, 2, 5, 15, 64})
    for (int threshold : {kStreamThreshold2, kStreamThreshold3}) {
      const int edge = streaming_edge_size(threads, threshold);
      EXPECT_EQ(edge % 2, 0);
      EXPECT_GT(team_block(edge, threads, threads - 1).count, threshold) << threads;
      for (int size = 2; size < edge; size += 2)
        for (int t = 0; t < threads; ++t)
          ASSERT_LE(team_block(size, threads, t).count, threshold) << threads << " " << size;
    }
  EXPECT_EQ(streaming_edge_size(1, kStreamThreshold3), 8334);  // 272 KiB of arrays
}

std::string variable(const RunPlan& plan, const std::string& name) {
  for (const auto& v : plan.environment)
    if (v.first == name) return v.second;
  return "(unset)";
}

CommandLine sweep_line(Sweep sweep) {
  CommandLine line;
  line.sweep = sweep;
  return line;
}

// A sweep of threads: 1 to the default team (the allowed processors, at most NCPUS_MAX),
// each point the plan of --threads k; a sweep of sizes: the sized build at each size with
// the same team.
TEST(CliSweepPlan, PointsArePlansOfTheirCommandLines) {
  const std::vector<int> allowed = {3, 5, 6};
  SweepPlan plan = plan_sweep(sweep_line(Sweep::threads), allowed, CallerVariables{}, 0);
  ASSERT_EQ(plan.refusal, "");
  ASSERT_EQ(plan.points.size(), 3u);
  for (int k = 1; k <= 3; ++k) {
    const SweepPoint& p = plan.points[static_cast<size_t>(k - 1)];
    EXPECT_EQ(p.threads, k);
    EXPECT_EQ(p.array_size, 40000000);
    EXPECT_EQ(p.plan.program, "korvex5.8_omp-64");
    EXPECT_EQ(variable(p.plan, "OMP_NUM_THREADS"), std::to_string(k));
  }
  EXPECT_EQ(variable(plan.points[1].plan, "MP_BLIST"), "3,5");
  EXPECT_EQ(plan.summary,
            "sweep of 3 team sizes (1-3) of korvex5.8_omp-64, the largest "
            "on processors 3,5,6");
  EXPECT_TRUE(plan.warnings.empty());

  CallerVariables caller;
  caller.ncpus_max = "2";
  plan = plan_sweep(sweep_line(Sweep::threads), allowed, caller, 0);
  EXPECT_EQ(plan.points.size(), 2u);
  CommandLine line = sweep_line(Sweep::threads);
  line.thread_counts = {1, 3};
  plan = plan_sweep(line, allowed, caller, 0);
  EXPECT_EQ(plan.refusal, "--threads 3 is more than NCPUS_MAX in the environment allows (2)");
  EXPECT_TRUE(plan.points.empty());

  // More threads than processors: the warning once, not once per point.
  line.thread_counts = {1, 4, 5};
  line.build = Build::omp32;
  line.array_size = 0;
  plan = plan_sweep(line, allowed, CallerVariables{}, 0);
  ASSERT_EQ(plan.points.size(), 3u);
  EXPECT_EQ(plan.points[0].array_size, 10000000);
  EXPECT_EQ(plan.points[0].plan.program, "korvex5.8_omp-32");
  // Said once, for the first point, not once per point.
  EXPECT_EQ(plan.warnings,
            std::vector<std::string>{
                "warning: threads share processors: 4 threads on the 3 processors this process "
                "may use; so do the 1 later point of the sweep"});

  line = sweep_line(Sweep::sizes);
  line.threads = 2;
  line.sizes = {1000, 2000};
  line.has_results = true;
  line.results = "r.jsonl";
  plan = plan_sweep(line, allowed, CallerVariables{}, 0);
  ASSERT_EQ(plan.points.size(), 2u);
  for (const SweepPoint& p : plan.points) {
    EXPECT_EQ(p.plan.program, "korvex5.8_omp-64-sized");
    EXPECT_EQ(p.threads, 2);
    EXPECT_EQ(variable(p.plan, "KORVEX_ARRAY_SIZE"), std::to_string(p.array_size));
    EXPECT_EQ(variable(p.plan, "MP_BLIST"), "3,5");
    EXPECT_EQ(variable(p.plan, "KORVEX_RESULTS"), "r.jsonl");
    EXPECT_EQ(p.plan.array_bytes, 24u * static_cast<unsigned>(p.array_size));
  }
  EXPECT_EQ(plan.summary,
            "sweep of 2 array sizes (1000 to 2000 elements, 23.4 KiB to "
            "46.9 KiB of arrays) of korvex5.8_omp-64-sized with 2 threads on "
            "processors 3,5");
  EXPECT_FALSE(plan.open_end);
}

// A size whose arrays do not fit in MemAvailable refuses the sweep before anything runs.
TEST(CliSweepPlan, RefusesASizeBeyondTheMemoryAvailable) {
  const std::string root = testing::TempDir() + "sweep_root";
  mkdir(root.c_str(), 0700);
  mkdir((root + "/proc").c_str(), 0700);
  std::ofstream(root + "/proc/meminfo") << "MemTotal:       2000 kB\nMemAvailable:   1000 kB\n";
  CommandLine line = sweep_line(Sweep::sizes);
  line.sizes = {1000, 30000, 100000};
  const SweepPlan plan = plan_sweep(line, {0, 1}, CallerVariables{}, 0, root);
  EXPECT_EQ(plan.refusal.rfind("--array-size 100000 needs 2.3 MB", 0), 0u) << plan.refusal;
  EXPECT_TRUE(plan.points.empty());
  // The default sizes are those that fit (90 % of 1000 kB: 38400 elements at most), with an
  // open end that says why it comes there.
  line.sizes.clear();
  const SweepPlan open = plan_sweep(line, {0, 1}, CallerVariables{}, 0, root);
  ASSERT_EQ(open.refusal, "");
  EXPECT_TRUE(open.open_end);
  EXPECT_EQ(open.least_end_bytes, kLargestArrayBytes);
  ASSERT_FALSE(open.points.empty());
  EXPECT_EQ(open.points.back().array_size, 32768);
  EXPECT_EQ(open.last_reason, "the largest arrays that fit in the memory room (MemAvailable in " +
                                  root + "/proc/meminfo)");
  // With the room to spare, at most four times the least end.
  std::ofstream(root + "/proc/meminfo") << "MemAvailable:   99999999999 kB\n";
  const SweepPlan reach = plan_sweep(line, {0, 1}, CallerVariables{}, 0, root);
  ASSERT_FALSE(reach.points.empty());
  EXPECT_LE(reach.points.back().plan.array_bytes, 4 * kLargestArrayBytes);
  EXPECT_GT(reach.points.back().plan.array_bytes * 3 / 2, 4 * kLargestArrayBytes);
  EXPECT_EQ(reach.last_reason, "the largest within 4 times 916 MiB");
  remove((root + "/proc/meminfo").c_str());
  rmdir((root + "/proc").c_str());
  rmdir(root.c_str());
}

TEST(CliSweepCsv, OneLineForEachPointAtFullPrecision) {
  CommandLine line = sweep_line(Sweep::sizes);
  line.threads = 2;
  line.sizes = {1000};
  const SweepPlan plan = plan_sweep(line, {0, 1}, CallerVariables{}, 0);
  ASSERT_EQ(plan.points.size(), 1u);
  const double rates[4] = {12345.678901234567, 0.1, 2e5, 1.0 / 3};
  EXPECT_EQ(sweep_csv_header(),
            "point,program,threads,stride,array_size,arrays_bytes,copy_mb_s,scale_mb_s,add_mb_s,"
            "triad_mb_s,validated,vector,rounds,copy_low_mb_s,copy_high_mb_s,scale_low_mb_s,"
            "scale_high_mb_s,add_low_mb_s,add_high_mb_s,triad_low_mb_s,triad_high_mb_s");
  EXPECT_EQ(sweep_csv_line(7, plan.points[0], 3, rates, true, "avx512"),
            "7,korvex5.8_omp-64-sized,2,3,1000,24000,12345.678901234567,0.1,200000,"
            "0.3333333333333333,true,avx512,1,,,,,,,,");
  const std::string failed = sweep_csv_line(1, plan.points[0], 1, rates, false, "");
  EXPECT_EQ(failed.substr(0, 2), "1,");
  EXPECT_NE(failed.find(",false,,1,"), std::string::npos) << failed;
  // Rounds: the medians, and each kernel's interval where the rounds give one.
  KernelSummary summaries[kKernelCount];
  summaries[0] = summarise_rates({10, 11, 12, 13, 14, 15});
  summaries[3] = summarise_rates({1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(sweep_csv_line(2, plan.points[0], 1, rates, true, "classic", 7, summaries)
                .substr(std::string("2,korvex5.8_omp-64-sized,2,1,1000,24000,12345.678901234567,"
                                    "0.1,200000,0.3333333333333333,true,classic,")
                            .size()),
            "7,10,15,,,,,1,7");
}

std::string file_text(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Each point left takes the last run's start-up plus its trials' bytes at the last run's rate.
TEST(CliSweepTimeLeft, StartUpAndBytesAtTheLastRate) {
  // The last of two runs: 3 s, of which its trials 2 s for 100 bytes (50 bytes a second).
  EXPECT_DOUBLE_EQ(sweep_seconds_left({50, 100, 200, 400}, 2, 3, 2), (1 + 4) + (1 + 8));
  EXPECT_DOUBLE_EQ(sweep_seconds_left({50, 100, 200, 400}, 2, 3, 2, 3), 3 * ((1 + 4) + (1 + 8)));
  // A sweep of threads: the same bytes at every point, so each takes the last one's time.
  EXPECT_DOUBLE_EQ(sweep_seconds_left({7, 7, 7}, 1, 5, 4), 10);
  EXPECT_DOUBLE_EQ(sweep_seconds_left({7, 7}, 2, 5, 4), 0);
  EXPECT_DOUBLE_EQ(sweep_seconds_left({1, 2}, 0, 0, 0), 0);
  EXPECT_DOUBLE_EQ(sweep_seconds_left({1, 2}, 1, 1, 0), 0);  // a record without its times
  EXPECT_EQ(run_trial_bytes(1000, 40), 40.0 * 1000 * (16 + 16 + 24 + 24));
}

// On the recorded point times of real sweeps of this project's machine: once the last point's
// arrays are beyond the caches (four times the last-level cache) the estimate is within a
// factor of two of the time the rest took; before that it is off as far as the caches' rates
// differ from memory's, but never by the orders of magnitude of a fit to the start-up of the
// first points (the 23 h it said of a sweep of 43 s).
TEST(CliSweepTimeLeft, RecordedSweeps) {
  const nlohmann::json rows = nlohmann::json::parse(file_text(KORVEX_SWEEP_TIMES_ROWS));
  const double beyond = 4.0 * rows.at("last_level_cache_bytes").get<double>();
  ASSERT_FALSE(rows.at("sweeps").empty());
  for (const auto& sweep : rows.at("sweeps")) {
    std::vector<double> moved, seconds, trials, arrays;
    for (const auto& p : sweep.at("points")) {
      const int size = p.at("array_size").get<int>();
      moved.push_back(run_trial_bytes(size, 40));
      arrays.push_back(24.0 * size);
      seconds.push_back(p.at("seconds").get<double>());
      trials.push_back(p.at("trial_seconds").get<double>());
    }
    const std::string command = sweep.at("command").get<std::string>();
    for (size_t k = 3; k < moved.size(); ++k) {
      double left = 0;
      for (size_t j = k; j < seconds.size(); ++j) left += seconds[j];
      const double ratio = sweep_seconds_left(moved, k, seconds[k - 1], trials[k - 1]) / left;
      EXPECT_GT(ratio, 1.0 / 20) << command << ", after point " << k;
      EXPECT_LT(ratio, 20.0) << command << ", after point " << k;
      if (arrays[k - 1] >= beyond) {
        EXPECT_GT(ratio, 0.5) << command << ", after point " << k;
        EXPECT_LT(ratio, 2.0) << command << ", after point " << k;
      }
    }
  }
}

TEST(CliSweepTimeLeft, DurationsAndSizes) {
  const struct {
    double seconds;
    const char* text;
  } durations[] = {{0.4, "0 s"},       {59.4, "59 s"},      {59.6, "1 min 0 s"},
                   {185, "3 min 5 s"}, {3720, "1 h 2 min"}, {-3, "0 s"}};
  for (const auto& d : durations) EXPECT_EQ(duration_text(d.seconds), d.text) << d.seconds;
  const struct {
    uint64_t bytes;
    const char* text;
  } sizes[] = {{512, "512 B"},         {12288, "12 KiB"},
               {34752, "33.9 KiB"},    {1572864, "1.5 MiB"},
               {1112160, "1.06 MiB"},  {33554432, "32 MiB"},
               {268435456, "256 MiB"}, {uint64_t{3} << 29, "1.5 GiB"}};
  for (const auto& s : sizes) EXPECT_EQ(bytes_text(s.bytes), s.text) << s.bytes;
}

// A sysfs tree of four processors: each with its own level 1 data (48K) and instruction
// caches and level 2 (1024K), and one level 3 (32768K) shared by all, or two of 16M each
// shared by a pair.
std::filesystem::path levels_tree(const std::string& name, bool one_level3) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / name;
  std::filesystem::remove_all(root);
  for (int p = 0; p < 4; ++p) {
    const struct {
      const char* level;
      const char* type;
      std::string size, shared;
    } entries[] = {
        {"1", "Data", "48K", std::to_string(p)},
        {"1", "Instruction", "32K", std::to_string(p)},
        {"2", "Unified", p == 3 ? "512K" : "1024K", std::to_string(p)},
        {"3", "Unified", one_level3 ? "32768K" : "16M",
         one_level3 ? "0-3"
         : p < 2    ? "0-1"
                    : "2-3"},
    };
    int index = 0;
    for (const auto& e : entries) {
      const std::filesystem::path dir = root / "devices/system/cpu" / ("cpu" + std::to_string(p)) /
                                        "cache" / ("index" + std::to_string(index++));
      std::filesystem::create_directories(dir);
      std::ofstream(dir / "level") << e.level << "\n";
      std::ofstream(dir / "type") << e.type << "\n";
      std::ofstream(dir / "size") << e.size << "\n";
      std::ofstream(dir / "shared_cpu_list") << e.shared << "\n";
    }
  }
  return root;
}

// Every level of the team's processors, each cache once, instruction caches left out; the
// picture's line for each says how many caches of which size.
TEST(CliSweepCaches, EveryLevelOfTheTeamsProcessors) {
  const auto one = levels_tree("sweep_levels_one", true);
  const auto pairs = levels_tree("sweep_levels_pairs", false);
  const struct {
    std::filesystem::path root;
    std::vector<int> processors;
    std::vector<std::string> lines;
  } cases[] = {
      {one, {0}, {"L1 48 KiB=49152", "L2 1 MiB=1048576", "L3 32 MiB=33554432"}},
      {one,
       {0, 1, 2},
       {"L1 3 \u00d7 48 KiB=147456", "L2 3 \u00d7 1 MiB=3145728", "L3 32 MiB=33554432"}},
      {one, {1, 1}, {"L1 48 KiB=49152", "L2 1 MiB=1048576", "L3 32 MiB=33554432"}},
      // Level 2 caches of two sizes: their total only.
      {pairs, {2, 3}, {"L1 2 \u00d7 48 KiB=98304", "L2 1.5 MiB=1572864", "L3 16 MiB=16777216"}},
      {pairs,
       {0, 2},
       {"L1 2 \u00d7 48 KiB=98304", "L2 2 \u00d7 1 MiB=2097152", "L3 2 \u00d7 16 MiB=33554432"}},
  };
  for (const auto& c : cases) {
    std::vector<CacheLevel> levels;
    ASSERT_TRUE(read_cache_levels(c.root.string(), c.processors, &levels)) << c.root;
    std::vector<std::string> lines;
    for (const CacheLevel& l : levels)
      lines.push_back(cache_line_argument(l.level, l.count, l.each_bytes, l.total_bytes));
    EXPECT_EQ(lines, c.lines) << c.root << " " << c.processors.size();
  }
  std::vector<CacheLevel> levels;
  EXPECT_FALSE(read_cache_levels(one.string(), {9}, &levels));
  EXPECT_FALSE(read_cache_levels((one / "none").string(), {0}, &levels));
  std::filesystem::remove_all(one);
  std::filesystem::remove_all(pairs);
}

}  // namespace
