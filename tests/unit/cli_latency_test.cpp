// SPDX-License-Identifier: MIT
// korvex latency and loaded-latency: the chase's cycle and loop, the streaming loops, the
// lists and command lines, the plan of sizes, levels and team from a fixture system, and the
// lines the points are shown and kept in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache_check.h"
#include "chase.h"
#include "korvex_options.h"
#include "latency_plan.h"
#include "mapped_memory.h"
#include "number_lists.h"
#include "traffic.h"

namespace {

// The words come in by value, so this copy lives until the return and its strings can be handed
// over as mutable char*. As with main's argv, a null pointer ends the array and is not counted:
// {"latency"} gives a count of 2 and three pointers.
ParseOutcome parse(std::vector<std::string> words) {
  words.insert(words.begin(), "korvex");
  std::vector<char*> argv;
  // The pointers are taken only after the program's name is inserted. The insert moves the
  // strings, and pointers taken before it would dangle.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(words.size()), argv.data());
}

// Following the successors from line 0 meets every line once and is back after `lines`
// steps, for odd and even counts; the same count gives the same cycle.
TEST(CliChase, OneCycleThroughEveryLine) {
  // The counts take in the least cycle, powers of two with odd neighbours, and both sides of 65536
  // lines, beyond which an index no longer fits 16 bits.
  for (size_t lines : {2u, 3u, 4u, 5u, 7u, 8u, 64u, 1000u, 1001u, 65536u, 65537u}) {
    const std::vector<uint32_t> next = chase_cycle(lines, 7);
    ASSERT_EQ(next.size(), lines);
    std::vector<bool> seen(lines, false);
    uint32_t at = 0;
    for (size_t step = 0; step < lines; ++step) {
      // The assertion has to come before the table is indexed, since it leaves the test on a
      // successor out of range.
      ASSERT_LT(at, lines);
      ASSERT_FALSE(seen[at]) << lines << " lines: line " << at << " twice";
      seen[at] = true;
      at = next[at];
    }
    EXPECT_EQ(at, 0u) << lines << " lines: not back at the start";
    EXPECT_EQ(chase_cycle(lines, 7), next) << lines;
  }
  // Another seed, another cycle (there are (n - 1)! of them).
  EXPECT_NE(chase_cycle(1000, 7), chase_cycle(1000, 8));
}

// The cycle written into a buffer: the chase follows it, back at its start after one load
// per line and not before.
TEST(CliChase, TheLoopFollowsTheLinkedLines) {
  for (size_t lines : {2u, 3u, 17u, 64u, 129u}) {
    // The extra line pays for moving the start up to a line boundary, which costs at most one byte
    // less than a line.
    std::vector<char> storage((lines + 1) * kChaseLineBytes);
    // The inner remainder is how far the storage lies past a boundary, and the outer one turns a
    // shift by a whole line into none. With 64-byte lines, an address 16 past a boundary moves up
    // by 48, and one on a boundary by 64 % 64 = 0.
    char* buffer = storage.data() + (kChaseLineBytes - reinterpret_cast<uintptr_t>(storage.data()) %
                                                           kChaseLineBytes) %
                                        kChaseLineBytes;
    const std::vector<uint32_t> next = chase_cycle(lines, 1);
    // The links have to be in the buffer before the first chase, which finds its way by what the
    // lines hold.
    link_chase_lines(buffer, next);
    uint32_t at = 0;
    // Each call starts again from the buffer's first line, while the index moves on by one
    // successor per round. The two agree only if the chase makes exactly the loads asked for.
    for (uint64_t loads = 1; loads <= lines; ++loads) {
      at = next[at];
      const void* end = chase(buffer, loads);
      EXPECT_EQ(end, buffer + at * kChaseLineBytes) << lines << " lines, " << loads << " loads";
      // A return before the last load would mean a shorter cycle, one that leaves lines of the
      // buffer untouched.
      EXPECT_EQ(end == buffer, loads == lines) << lines << " lines, " << loads << " loads";
    }
  }
}

// The timing stops at once when asked, and otherwise gives a time per load and a pass length.
TEST(CliChase, TimingAndItsStop) {
  // 64 lines are linked below; the 65th is room for the alignment.
  std::vector<char> storage(65 * kChaseLineBytes);
  char* buffer = storage.data() +
                 (kChaseLineBytes - reinterpret_cast<uintptr_t>(storage.data()) % kChaseLineBytes) %
                     kChaseLineBytes;
  link_chase_lines(buffer, chase_cycle(64, 3));
  const void* cursor = buffer;
  // The flag is already up at the first call, so the chase has to notice it without any other
  // thread's help. It must be lowered again before the timing that is meant to finish.
  std::atomic<bool> stop{true};
  EXPECT_TRUE(time_chase(&cursor, ChasePasses{}, stop).stopped);
  stop = false;
  ChasePasses passes;
  // A millisecond per pass keeps the test short, and two passes let the totals be told from the
  // figures of a single pass.
  passes.pass_seconds = 0.001;
  passes.passes = 2;
  int hooks = 0;
  // The hook returns 10, 20, 30 and 40 on its four calls. The passes thus see 20 - 10 and 40 - 30,
  // which makes 10 for one pass and 20 for both.
  const ChaseTiming timing = time_chase(&cursor, passes, stop, [&hooks] { return ++hooks * 10.0; });
  EXPECT_FALSE(timing.stopped);
  EXPECT_GT(timing.ns, 0);
  EXPECT_GT(timing.pass_seconds, 0);
  EXPECT_EQ(timing.loads % 1024, 0u);
  EXPECT_EQ(hooks, 4);                 // before and after each timed pass
  EXPECT_EQ(timing.hook_value, 10.0);  // the difference over one pass
  EXPECT_EQ(timing.total_hook_value, 20.0);
  EXPECT_EQ(timing.total_loads, 2 * timing.loads);
  EXPECT_GE(timing.total_seconds, timing.pass_seconds);  // the best and another
}

// Each traffic moves what it says, counts its lines in steps, and stops when asked, also
// with pauses.
TEST(CliTraffic, TheLoopsMoveTheirArraysAndCountTheirLines) {
  for (Traffic traffic : {Traffic::read, Traffic::copy, Traffic::triad})
    for (uint32_t pause : {0u, 5u}) {
      // The vectors are two elements longer than the block, so that its start can move up by one
      // element and the block still ends inside them.
      std::vector<double> a(4 * kTrafficStepElements + 2), b(a.size()), c(a.size());
      TrafficBlock block;
      // 16-byte aligned, as the loops need.
      auto aligned = [](std::vector<double>& v) {
        // A double lies on an 8-byte boundary at least, so an address that is not a multiple of 16
        // becomes one by a step of one element.
        return v.data() + (reinterpret_cast<uintptr_t>(v.data()) % 16 == 0 ? 0 : 1);
      };
      block.a = aligned(a);
      // The arrays come into use in the order a, c, b: read has a alone, copy adds c, and triad
      // needs b as well. An array the traffic does not use is null.
      block.b = traffic_arrays(traffic) > 2 ? aligned(b) : nullptr;
      block.c = traffic_arrays(traffic) > 1 ? aligned(c) : nullptr;
      // The block is a whole number of steps, four of them.
      block.elements = 4 * kTrafficStepElements;
      fill_traffic_block(block);
      // This comes after the fill, so that c holds 5 whatever the fill does with it. A copy that
      // moved nothing then leaves 5 where 1 is expected, and triad has a factor of its own to
      // multiply.
      if (block.c != nullptr) std::fill(block.c, block.c + block.elements, 5.0);
      std::atomic<uint32_t> pauses{pause};
      std::atomic<bool> stop{false};
      std::atomic<uint64_t> lines{0};
      // The thread works on this round's locals by reference, so it has to be joined before they
      // go out of scope.
      std::thread streamer([&] { stream_traffic(traffic, block, pauses, stop, &lines); });
      while (lines.load() < 3 * block.elements / kTrafficLineElements) std::this_thread::yield();
      // The stop waits until the count has reached three times the lines of one array of the
      // block. The check of the elements below needs loops that have gone over the whole block.
      stop = true;
      // The arrays are plain memory, so they may be read here only once the thread has ended.
      streamer.join();
      // Lines are added a whole step at a time, so a stop does not leave a part of a step in the
      // count.
      EXPECT_EQ(lines.load() % (kTrafficStepElements / kTrafficLineElements), 0u);
      // What each traffic leaves: copy c = a, triad a = b + 3 c, read the arrays as they were.
      const double* left = traffic == Traffic::copy ? block.c : block.a;
      // Triad leaves 2 + 3 * 5 = 17 in a. Copy leaves a's 1 in c, and read leaves the 1 in a as it
      // was.
      const double expected = traffic == Traffic::triad ? 2.0 + 3 * 5.0 : 1.0;
      for (size_t j = 0; j < block.elements; ++j) ASSERT_EQ(left[j], expected) << j;
    }
  EXPECT_EQ(traffic_bytes_per_element(Traffic::read), 8);
  EXPECT_EQ(traffic_bytes_per_element(Traffic::copy), 16);
  EXPECT_EQ(traffic_bytes_per_element(Traffic::triad), 24);
}

// Sizes in bytes with their units, pauses from 0, and their ranges; what breaks the rules is
// said.
TEST(CliLatencyLists, SizesAndPauses) {
  std::vector<uint64_t> sizes;
  std::string why;
  ASSERT_TRUE(read_byte_list("128,4K,1M,2G", &sizes, &why)) << why;
  // The units are powers of 1024. The last size is shifted as a uint64_t because 2 << 30 does not
  // fit an int.
  EXPECT_EQ(sizes, (std::vector<uint64_t>{128, 4096, 1 << 20, uint64_t{2} << 30}));
  ASSERT_TRUE(read_byte_list("4K-16K,100000", &sizes, &why)) << why;
  // A range has two sizes per doubling, a factor of about 1.414, taken to the nearest 64 bytes:
  // 4096 becomes 5792.6, or 90.5 lines, so 91 * 64 = 5824, and 8192 becomes 11585.2, so 181 * 64 =
  // 11584. A size given by itself, such as 100000, stands as written.
  EXPECT_EQ(sizes, (std::vector<uint64_t>{4096, 5824, 8192, 11584, 16384, 100000}));
  for (uint64_t s : byte_size_range(1000, 1 << 20)) {
    // The ends of a range are kept as given, here 1000, which is no multiple of 64; only the sizes
    // between them are rounded.
    if (s != 1000 && s != (1 << 20)) {
      EXPECT_EQ(s % 64, 0u) << s;
    }
  }
  const std::string rule =
      "must be sizes in bytes from 128 (two lines) to 274877906944, each a number with K, M or G "
      "after it or none, and ranges FROM-TO of them, in a rising list, not ";
  // The texts lie just below the least size, just above the largest (274877906944 is 256G) and
  // beyond 64 bits, or have a unit in lower case. An order that does not rise has a message of its
  // own, which gives the sizes in bytes and then the list as typed.
  const struct {
    const char* text;
    std::string why;
  } refused[] = {
      {"127", rule + "'127'"},
      {"4k", rule + "'4k'"},
      {"257G", rule + "'257G'"},
      {"99999999999999999999", rule + "'99999999999999999999'"},
      {"1M,4K", "must rise: 4096 comes after 1048576 in '1M,4K'"},
      {"8K-4K", "has a range that does not rise, 8K-4K, in '8K-4K'"},
      {"", rule + "''"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(read_byte_list(r.text, &sizes, &why)) << r.text;
    EXPECT_EQ(why, r.why);
  }
  std::vector<uint32_t> pauses;
  ASSERT_TRUE(read_pause_list("0,4-16,1000000", &pauses, &why)) << why;
  // Pauses have two values per doubling too, but go to the nearest whole number: 4, 5.66, 8, 11.3
  // and 16 become 4, 6, 8, 11 and 16.
  EXPECT_EQ(pauses, (std::vector<uint32_t>{0, 4, 6, 8, 11, 16, 1000000}));
  ASSERT_TRUE(read_pause_list("0-4", &pauses, &why)) << why;
  // Zero cannot be doubled, so 1 follows it. Between 1 and 2 the step of 1.41 would round to 1
  // again, and a list must rise, so the value stands once.
  EXPECT_EQ(pauses, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(read_pause_list("1000001", &pauses, &why));
  // Equal neighbours are refused as well: the list has to rise strictly.
  EXPECT_FALSE(read_pause_list("5,5", &pauses, &why));
  EXPECT_EQ(why, "must rise: 5 comes after 5 in '5,5'");
}

// The commands' lines: what each takes, and one line for what it does not.
TEST(CliLatencyOptions, WhatEachCommandTakes) {
  ParseOutcome o = parse({"latency"});
  ASSERT_EQ(o.action, Action::run) << o.message;
  EXPECT_EQ(o.line.latency, Latency::idle);
  // Without the option the processor is -1, a value the option itself refuses, so it cannot be
  // mistaken for a choice.
  EXPECT_EQ(o.line.processor, -1);
  EXPECT_FALSE(o.line.small_pages);
  o = parse({"latency", "--processor", "3", "--sizes", "4K-64K", "--pages", "4k", "--rounds",
             "auto", "--max-rounds", "8", "--csv", "l.csv", "--plot", "l.svg", "--results",
             "r.jsonl"});
  ASSERT_EQ(o.action, Action::run) << o.message;
  EXPECT_EQ(o.line.processor, 3);
  EXPECT_EQ(o.line.byte_sizes.front(), 4096u);
  EXPECT_TRUE(o.line.small_pages);
  EXPECT_EQ(o.line.rounds, kAutoRounds);
  EXPECT_EQ(o.line.max_rounds, 8);
  // The long options take their value as the next word or after an equals sign; both forms are on
  // this line.
  o = parse({"loaded-latency", "-t", "4", "-s", "2", "--traffic", "triad", "--pauses", "0,8",
             "--processor=0"});
  ASSERT_EQ(o.action, Action::run) << o.message;
  EXPECT_EQ(o.line.latency, Latency::loaded);
  EXPECT_EQ(o.line.threads, 4);
  EXPECT_EQ(o.line.stride, 2);
  EXPECT_EQ(o.line.traffic, Traffic::triad);
  EXPECT_EQ(o.line.pauses, (std::vector<uint32_t>{0, 8}));
  EXPECT_EQ(parse({"latency", "--help"}).action, Action::help);

  // The refusals cover options that belong to another command, values out of range, a stray word,
  // and the latency options given without a command. A short option is named by its long form, as
  // -v shows.
  const struct {
    std::vector<std::string> words;
    const char* message;
  } cases[] = {
      {{"latency", "--threads", "2"}, "korvex latency takes no --threads"},
      {{"latency", "--traffic", "copy"}, "korvex latency takes no --traffic"},
      {{"latency", "--build", "omp32"}, "korvex latency takes no --build"},
      {{"latency", "--vector", "avx2"}, "korvex latency takes no --vector"},
      {{"latency", "-v"}, "korvex latency takes no --verbose"},
      {{"loaded-latency", "--sizes", "4K"}, "korvex loaded-latency takes no --sizes"},
      {{"loaded-latency", "--check-size"}, "korvex loaded-latency takes no --check-size"},
      {{"loaded-latency", "--array-size", "1000"}, "korvex loaded-latency takes no --array-size"},
      {{"latency", "--pages", "2m"}, "--pages must be huge or 4k, not '2m'"},
      {{"loaded-latency", "--traffic", "write"},
       "--traffic must be read, copy or triad, not 'write'"},
      {{"latency", "--processor", "-1"},
       "--processor must be a whole number from 0 to 1048575, not '-1'"},
      {{"latency", "--sizes", "64"},
       "--sizes must be sizes in bytes from 128 (two lines) to 274877906944, each a number "
       "with K, M or G after it or none, and ranges FROM-TO of them, in a rising list, not "
       "'64'"},
      {{"latency", "--max-rounds", "9"}, "--max-rounds goes with --rounds auto"},
      {{"latency", "--plot", "l.jpg"}, "--plot FILE must end in .png, .svg or .pdf, not 'l.jpg'"},
      {{"latency", "extra"}, "unexpected argument 'extra'"},
      {{"--processor", "1"}, "--processor goes with korvex latency and loaded-latency"},
      {{"--traffic", "read"}, "--traffic goes with korvex loaded-latency"},
  };
  for (const auto& c : cases) {
    const ParseOutcome refused = parse(c.words);
    EXPECT_EQ(refused.action, Action::usage_error) << c.message;
    EXPECT_EQ(refused.message, c.message);
    // A refused line still says which command it was for. Where the first word is an option, as in
    // "--processor 1", that is none.
    EXPECT_EQ(refused.line.latency, c.words[0] == "latency"          ? Latency::idle
                                    : c.words[0] == "loaded-latency" ? Latency::loaded
                                                                     : Latency::none)
        << c.message;
  }
}

// A system of four processors: each its own level 1 data cache (48K) and level 2 (1024K),
// one level 3 (32768K) shared by all; and the memory available.
std::filesystem::path system_tree(const std::string& name, const char* available_kb) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / name;
  // Files left by an earlier run that was cut short would otherwise mix with the new ones.
  std::filesystem::remove_all(root);
  for (int p = 0; p < 4; ++p) {
    // The files follow the layout of Linux's sysfs. The instruction cache is there to be passed
    // over: the plan below has to find three levels, not four entries.
    const struct {
      const char* level;
      const char* type;
      const char* size;
      std::string shared;
    } entries[] = {
        {"1", "Data", "48K", std::to_string(p)},
        {"1", "Instruction", "32K", std::to_string(p)},
        {"2", "Unified", "1024K", std::to_string(p)},
        {"3", "Unified", "32768K", "0-3"},
    };
    // The numbering starts again for each processor, so the entries become index0 to index3 in the
    // order above.
    int index = 0;
    for (const auto& e : entries) {
      const std::filesystem::path dir = root / "sys/devices/system/cpu" /
                                        ("cpu" + std::to_string(p)) / "cache" /
                                        ("index" + std::to_string(index++));
      std::filesystem::create_directories(dir);
      std::ofstream(dir / "level") << e.level << "\n";
      std::ofstream(dir / "type") << e.type << "\n";
      std::ofstream(dir / "size") << e.size << "\n";
      std::ofstream(dir / "shared_cpu_list") << e.shared << "\n";
    }
  }
  std::filesystem::create_directories(root / "proc");
  std::ofstream(root / "proc/meminfo")
      << "MemTotal: 99999999 kB\nMemAvailable: " << available_kb << " kB\n";
  return root;
}

// Setting the command on a default line goes past the parser, so the plan is tested on fields the
// tests set directly.
CommandLine latency_line(Latency command) {
  CommandLine line;
  line.latency = command;
  return line;
}

// The default sizes from the chase's processor's caches: from well inside the first level to
// eight times the last, two per doubling, in whole lines.
TEST(CliLatencyPlan, SizesFromTheCachesAndTheChecks) {
  const auto root = system_tree("latency_plan", "4000000");
  // Processor 0 has caches in the tree but is not among those the process may use, so the chase
  // goes to the first allowed one, 1.
  LatencyPlan plan = plan_latency(latency_line(Latency::idle), {1, 2, 3}, root.string());
  ASSERT_EQ(plan.refusal, "");
  EXPECT_EQ(plan.processor, 1);
  ASSERT_EQ(plan.levels.size(), 3u);
  EXPECT_EQ(plan.sizes.front(), 4096u);
  EXPECT_EQ(plan.sizes.back(), uint64_t{256} << 20);
  // From 4 KiB (2^12) to 256 MiB (2^28) there are 16 doublings; two sizes for each and the first
  // one make 33.
  EXPECT_EQ(plan.sizes.size(), 33u);
  for (size_t i = 1; i < plan.sizes.size(); ++i) {
    EXPECT_GT(plan.sizes[i], plan.sizes[i - 1]);
    EXPECT_EQ(plan.sizes[i] % 64, 0u);
    // The bound of 1.5 leaves room above 1.414 for the rounding to whole lines, as in 5824 / 4096
    // = 1.42.
    EXPECT_LE(plan.sizes[i], plan.sizes[i - 1] * 3 / 2);  // two per doubling
  }
  EXPECT_EQ(plan.summary, "latency of 33 sizes (4 KiB to 256 MiB) on processor 1, on huge pages");
  EXPECT_EQ(default_latency_sizes({}).back(), kLatencyLastWithoutCaches);

  CommandLine line = latency_line(Latency::idle);
  line.processor = 0;
  EXPECT_EQ(plan_latency(line, {1, 2, 3}, root.string()).refusal,
            "--processor 0: this process may not use processor 0 (it may use 1-3)");
  line.processor = 2;
  // 4 GiB are 67108864 lines of 64 bytes, and a 4-byte successor for each takes 256 MB, so 4096 +
  // 256 = 4352 MB are needed. The 4000000 kB available are 3906.25 MB, and 90 % of that is 3515.6
  // MB.
  line.byte_sizes = {uint64_t{4} << 30};
  EXPECT_EQ(plan_latency(line, {1, 2, 3}, root.string()).refusal,
            "korvex latency needs 4352.0 MB for the chase's largest buffer (4 GiB) and its cycle's "
            "successors, more than "
            "the 3515.6 MB it may take (90 % of the 3906.2 MB available: MemAvailable in " +
                (root / "proc/meminfo").string() + ")");

  // loaded-latency: the team on the processors beside the chase's, placed with the stride.
  line = latency_line(Latency::loaded);
  plan = plan_latency(line, {0, 1, 2, 3}, root.string());
  ASSERT_EQ(plan.refusal, "");
  EXPECT_EQ(plan.processor, 0);
  EXPECT_EQ(plan.team, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(plan.chase_bytes, uint64_t{256} << 20);
  // The streaming loops count by whole steps, so a thread's block has to be made of them.
  EXPECT_EQ(plan.block_elements % kTrafficStepElements, 0u);
  EXPECT_EQ(plan.pauses, default_pauses());
  EXPECT_EQ(plan.pauses.front(), 0u);
  EXPECT_EQ(plan.pauses.back(), kLastPause);
  EXPECT_TRUE(plan.warnings.empty());
  line.processor = 2;
  line.threads = 4;
  line.stride = 2;
  plan = plan_latency(line, {0, 1, 2, 3}, root.string());
  // The processors beside 2 are 0, 1 and 3. With stride 2 the four threads take the places 0, 2, 4
  // and 6 modulo 3, which are 0, 2, 1 and 0, and so the processors 0, 3, 1 and 0.
  EXPECT_EQ(plan.team, (std::vector<int>{0, 3, 1, 0}));
  EXPECT_EQ(plan.warnings,
            std::vector<std::string>{"warning: streaming threads share processors: 4 threads on "
                                     "3 of the 3 processors beside the chase's that this "
                                     "process may use"});
  EXPECT_EQ(plan_latency(latency_line(Latency::loaded), {2}, root.string()).refusal,
            "korvex loaded-latency needs a processor for the chase and one or more for the "
            "streaming threads: this process may use only processor 2");
  // 100000 kB are about 98 MB, less than the chase's 256 MiB alone. Only the start of the refusal
  // is compared, so the amounts are left open.
  const auto small = system_tree("latency_plan_small", "100000");
  EXPECT_EQ(plan_latency(latency_line(Latency::loaded), {0, 1}, small.string())
                .refusal.rfind("korvex loaded-latency needs ", 0),
            0u);
  std::filesystem::remove_all(root);
  std::filesystem::remove_all(small);
}

// The point well inside each level: nearest the middle of the level and the one below on a
// logarithmic scale, strictly between them; memory's, the largest beyond four times the last.
TEST(CliLatencyPlan, PointsWellInsideTheLevels) {
  // The results have one entry per level and a last one for memory, each an index into the points
  // or -1 for none. In the first case the middle of 48 KiB and 1 MiB is about 222 KiB, so 256 KiB
  // (3) wins over 64 KiB, and 256 MiB (5) lies beyond 4 * 32 = 128 MiB.
  const std::vector<uint64_t> levels = {48 << 10, 1 << 20, 32 << 20};
  const struct {
    std::vector<uint64_t> points;
    std::vector<int> inside;
  } cases[] = {
      {{4096, 16384, 65536, 262144, 4 << 20, 256 << 20}, {1, 3, 4, 5}},
      {{4096, 8 << 20, 64 << 20}, {0, -1, 1, -1}},        // no point in L2; 64 MiB is not 4 x L3
      {{48 << 10, 512 << 10, 1 << 20}, {-1, 1, -1, -1}},  // a level's own size is not in it
      {{}, {-1, -1, -1, -1}},
  };
  for (const auto& c : cases) EXPECT_EQ(points_inside_levels(levels, c.points), c.inside);
  // With no levels known only memory's entry is left, and it stays -1 although there are points.
  EXPECT_EQ(points_inside_levels({}, {1, 2}), std::vector<int>{-1});

  const auto root = system_tree("latency_levels", "4000000");
  CommandLine line = latency_line(Latency::idle);
  line.byte_sizes = {4096, 16384, 65536, 262144, 4 << 20, 256 << 20};
  const LatencyPlan plan = plan_latency(line, {0}, root.string());
  std::vector<PointFigures> figures(line.byte_sizes.size());
  for (size_t k = 0; k < figures.size(); ++k) {
    // The time is the point's index plus one, so a line that took the wrong point shows it: 16 KiB
    // is index 1 and must read 2.00 ns.
    figures[k].ns = {1.0 + static_cast<double>(k)};
    summarise_point(&figures[k]);
  }
  EXPECT_EQ(latency_level_lines(plan, figures),
            (std::vector<std::string>{"L1 48 KiB: 2.00 ns, measured at 16 KiB",
                                      "L2 1 MiB: 4.00 ns, measured at 256 KiB",
                                      "L3 32 MiB: 5.00 ns, measured at 4 MiB",
                                      "beyond L3 (memory): 6.00 ns, measured at 256 MiB"}));
  // Points cut short by Ctrl-C: only the levels they reach.
  figures.resize(2);
  // Only 4 KiB and 16 KiB have figures now, while the plan still lists six sizes. The levels must
  // therefore be judged by the points measured, not by those planned.
  EXPECT_EQ(latency_level_lines(plan, figures)[1], "L2 1 MiB: no size measured well inside it");
  std::filesystem::remove_all(root);
}

// The CSV's lines have the header's columns; the record has the point's figures and rounds.
TEST(CliLatencyLines, CsvAndRecord) {
  const auto root = system_tree("latency_lines", "4000000");
  for (Latency command : {Latency::idle, Latency::loaded}) {
    CommandLine line = latency_line(command);
    // Two sizes and two pauses give either command two points, so index 1 below is the second and
    // last.
    line.byte_sizes = {4096, 8192};
    line.pauses = {0, 64};
    const LatencyPlan plan = plan_latency(line, {0, 1}, root.string());
    ASSERT_EQ(plan.refusal, "");
    PointFigures f;
    // In order the rounds are 1 to 6, whose middle values 3 and 4 give the median 3.5; the
    // bandwidths give 350 in the same way.
    f.ns = {3, 1, 2, 5, 4, 6};
    if (command == Latency::loaded) f.mb_s = {100, 200, 300, 400, 500, 600};
    f.huge_share = 1;
    summarise_point(&f);
    const std::string header = latency_csv_header(command);
    const std::string csv = latency_csv_line(plan, 1, f);
    // Equal numbers of commas mean equal numbers of columns, which holds as long as no field has a
    // comma in it.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), ','),
              std::count(header.begin(), header.end(), ','))
        << csv;
    LatencyFacts facts;
    facts.series = "s";
    const Verdict verdict{VerdictKind::noisy, {"rounds spread 5 %"}};
    // The parse throws on a line that is not valid JSON, so this also checks the record's form.
    const nlohmann::json record =
        nlohmann::json::parse(latency_record_line(plan, facts, 1, f, &verdict));
    // Points are counted from 1 in the record, while the call takes an index from 0.
    EXPECT_EQ(record["point"], 2);
    EXPECT_EQ(record["points"], 2);
    EXPECT_EQ(record["series"], "s");
    EXPECT_EQ(record["rounds"], 6);
    EXPECT_EQ(record["rounds_ns"], nlohmann::json(f.ns));
    EXPECT_EQ(record["latency"]["median_ns"], 3.5);
    EXPECT_EQ(record["latency"]["ci_low_ns"], 1);
    EXPECT_EQ(record["verdict"], "noisy");
    if (command == Latency::loaded) {
      // Only the start of the line is compared, and the cut falls inside a figure, so the last
      // "10" is not a whole column.
      EXPECT_EQ(csv.substr(0, 17), "2,64,350,3.5,6,10");
      EXPECT_EQ(record["command"], "loaded-latency");
      EXPECT_EQ(record["pause_cycles"], 64);
      EXPECT_EQ(record["bandwidth_mb_s"], 350);
      // The binding holds the streaming threads' processors only: the chase has processor 0 and
      // the team is left with 1.
      EXPECT_EQ(record["binding"], nlohmann::json(std::vector<int>{1}));
    } else {
      // The third column is the size in lines: 8192 / 64 = 128.
      EXPECT_EQ(csv.substr(0, 20), "2,8192,128,3.5,6,1,6");
      EXPECT_EQ(record["command"], "latency");
      EXPECT_EQ(record["bytes"], 8192);
      EXPECT_EQ(record["ns"], 3.5);
    }
  }
  std::filesystem::remove_all(root);
}

// The share on huge pages, from the mappings that hold the memory.
TEST(CliMappedMemory, HugePagesFromSmaps) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / "smaps_root";
  std::filesystem::create_directories(root);
  // The first mapping has no huge pages and must not count towards the second, which has 4096 kB
  // of its 8192 kB on them.
  std::ofstream(root / "smaps") << "00400000-00600000 r-xp 00000000 08:01 1 /bin/x\n"
                                   "Size:               2048 kB\n"
                                   "AnonHugePages:         0 kB\n"
                                   "7f0000000000-7f0000800000 rw-p 00000000 00:00 0\n"
                                   "Size:               8192 kB\n"
                                   "AnonHugePages:      4096 kB\n"
                                   "VmFlags: rd wr mr mw me ac hg\n";
  const void* start = reinterpret_cast<const void*>(uintptr_t{0x7f0000000000});
  EXPECT_DOUBLE_EQ(huge_page_share(start, 8 << 20, root.string()), 0.5);
  // The text says how much of a mapping is on huge pages but not where. For 2 MiB of memory the
  // mapping's 4 MiB are more than enough, and the share stops at 1.
  EXPECT_DOUBLE_EQ(huge_page_share(start, 2 << 20, root.string()), 1.0);
  // An address in none of the mappings gives -1, which is kept apart from 0, a known share of
  // nothing. A text that cannot be read gives the same answer below.
  EXPECT_EQ(huge_page_share(reinterpret_cast<const void*>(uintptr_t{0x1000}), 4096, root.string()),
            -1);
  EXPECT_EQ(huge_page_share(start, 4096, (root / "none").string()), -1);
  std::filesystem::remove_all(root);

  // Mapped memory starts on a huge page's boundary and is written.
  MappedMemory memory;
  std::string why;
  ASSERT_TRUE(memory.map(5000, true, &why)) << why;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(memory.data()) % (2 << 20), 0u);
  // The 5000 bytes asked for are rounded up to one whole huge page, 2097152 bytes.
  EXPECT_EQ(memory.bytes(), size_t{2} << 20);
  // Writing the last byte shows that the memory can be used up to the rounded size, not just for
  // the 5000 bytes requested.
  static_cast<char*>(memory.data())[memory.bytes() - 1] = 1;
}

}  // namespace
