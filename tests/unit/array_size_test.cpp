// SPDX-License-Identifier: MIT
// The array size of the sized build: the values it takes, the memory its arrays need against
// the memory room, and the team's blocks at the largest sizes the int indices could hold.
#include "array_size.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kernels.h"

namespace {

TEST(ArraySize, TakesEvenWholeNumbersWithinTheBounds) {
  const struct {
    const char* text;
    int size;  // 0: refused
  } cases[] = {
      {"2", 2},
      {"2000000", 2000000},
      {"2000010", 2000010},
      {"0002", 2},
      {"1000000000", 1000000000},
      {"", 0},
      {"0", 0},
      {"1", 0},
      {"3", 0},
      {"2000001", 0},  // odd: b and a would leave their 16-byte boundary
      {"999999999", 0},
      {"1000000002", 0},
      {"2147483646", 0},
      {"4294967298", 0},
      {"99999999999999999999", 0},
      {"-2", 0},
      {"+2", 0},
      {" 2", 0},
      {"2 ", 0},
      {"2x", 0},
      {"2e6", 0},
      {"0x10", 0},
      {"2,000,000", 0},
  };
  for (const auto& c : cases) {
    int size = -1;
    EXPECT_EQ(read_array_size(c.text, &size), c.size != 0) << "'" << c.text << "'";
    EXPECT_EQ(size, c.size != 0 ? c.size : -1) << "'" << c.text << "'";
  }
  EXPECT_EQ(array_size_rule(), "an even whole number from 2 to 1000000000");
}

TEST(ArraySize, MemoryOfTheArraysAsTheReportCountsIt) {
  EXPECT_EQ(arrays_bytes(40000000), 960000000u);
  EXPECT_EQ(arrays_megabytes(40000000), 915.52734375);
  EXPECT_EQ(arrays_bytes(kMaxArraySize), 24000000000u);  // beyond 32 bits
}

// The least size taken (even, at least 2) whose three arrays hold the bytes, or 0 beyond
// the largest.
TEST(ArraySize, SizeThatHoldsTheBytes) {
  const struct {
    uint64_t bytes;
    int size;
  } cases[] = {
      {0, 2},
      {48, 2},
      {49, 4},
      {72, 4},
      {73, 4},
      {96, 4},
      {97, 6},
      {4ull << 30, 178956972},
      {24000000000u, kMaxArraySize},
      {24000000001u, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(array_size_holding(c.bytes), c.size) << c.bytes;
}

// MemAvailable's line, wherever it stands; a text without it, or with a value that is not
// a number of kB, says nothing.
TEST(ArraySize, ReadsMemAvailableFromMeminfoText) {
  const char* const typical =
      "MemTotal:       24608068 kB\n"
      "MemFree:        12664504 kB\n"
      "MemAvailable:   21474836 kB\n"
      "Buffers:          311400 kB\n";
  const struct {
    const char* text;
    bool found;
    uint64_t bytes;
  } cases[] = {
      {typical, true, 21474836ull * 1024},
      {"MemAvailable:\t0 kB", true, 0},
      {"MemTotal: 100 kB\nMemFree: 50 kB\n", false, 0},  // a kernel before 3.14
      {"", false, 0},
      {"MemAvailable: 123\n", false, 0},  // no unit
      {"MemAvailable: 123 MB\n", false, 0},
      {"MemAvailable: lots kB\n", false, 0},
      {"MemAvailable: -5 kB\n", false, 0},
      {"MemAvailable: 99999999999999999999999 kB\n", false, 0},  // beyond 64 bits
      {"MemAvailable: 18014398509481984 kB\n", false, 0},        // its bytes beyond 64 bits
      {"XMemAvailable: 5 kB\n", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t bytes = 0;
    EXPECT_EQ(meminfo_available_bytes(c.text, &bytes), c.found) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

// A fixture tree under the test's temporary directory: each file with its text; its root.
std::string system_tree(const char* name,
                        const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string root = testing::TempDir() + name;
  std::filesystem::remove_all(root);
  for (const auto& file : files) {
    const std::filesystem::path path = root + file.first;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << file.second;
  }
  return root;
}

const char kMeminfo[] = "MemTotal:       4000000 kB\nMemAvailable:   1000000 kB\n";
const char kMountsHybrid[] =
    "30 25 0:26 / /sys/fs/cgroup/unified rw,relatime shared:6 - cgroup2 cgroup2 rw\n"
    "35 25 0:31 / /sys/fs/cgroup/memory rw,relatime shared:14 - cgroup cgroup rw,memory\n"
    "36 25 0:32 / /sys/fs/cgroup/cpu rw,relatime shared:15 - cgroup cgroup rw,cpu\n";

// The room is the smaller of MemAvailable and the tightest cgroup level's limit less its use
// (less the inactive file cache); levels without a limit, and hierarchies without the memory
// controller, say nothing.
TEST(MemoryRoom, TakesTheTightestOfMemAvailableAndTheCgroupLimits) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool found;
    uint64_t bytes;
    const char* source;
    uint64_t limit;
  } cases[] = {
      {"room_meminfo_only", {{"/proc/meminfo", kMeminfo}}, true, 1024000000, "MemAvailable", 0},
      {"room_nothing", {{"/proc/meminfo", "MemTotal: 5 kB\n"}}, false, 0, "", 0},
      // cgroup v2, unified: the job's 600 MB less 100 MB used, of which 40 MB is reclaimable.
      {"room_v2",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "0::/batch/job7\n"},
        {"/proc/self/mountinfo", "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/batch/memory.max", "max\n"},
        {"/sys/fs/cgroup/batch/memory.current", "2000000000\n"},
        {"/sys/fs/cgroup/batch/job7/memory.max", "629145600\n"},
        {"/sys/fs/cgroup/batch/job7/memory.current", "104857600\n"},
        {"/sys/fs/cgroup/batch/job7/memory.stat", "anon 1\ninactive_file 41943040\nx 2\n"}},
       true,
       629145600 - 104857600 + 41943040,
       "the limit of memory cgroup /batch/job7 (600.0 MB)",
       629145600},
      // cgroup v1 in a hybrid tree: the parent's limit is the tighter one.
      {"room_v1_parent",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "4:memory:/slice/leaf\n0::/\n"},
        {"/proc/self/mountinfo", kMountsHybrid},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "5000000000\n"},
        {"/sys/fs/cgroup/memory/slice/memory.limit_in_bytes", "300000000\n"},
        {"/sys/fs/cgroup/memory/slice/memory.usage_in_bytes", "100000000\n"},
        {"/sys/fs/cgroup/memory/slice/leaf/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/slice/leaf/memory.usage_in_bytes", "1000\n"}},
       true,
       200000000,
       "the limit of memory cgroup /slice (286.1 MB)",
       300000000},
      // A container sees its own cgroup as the mount's root.
      {"room_container",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "0::/\n"},
        {"/proc/self/mountinfo", "30 25 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 c rw\n"},
        {"/sys/fs/cgroup/memory.max", "524288000\n"},
        {"/sys/fs/cgroup/memory.current", "0\n"}},
       true,
       524288000,
       "the limit of memory cgroup /docker/abc (500.0 MB)",
       524288000},
      // A limit above MemAvailable leaves MemAvailable the figure, the limit still known.
      {"room_loose_limit",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "4:cpu,memory:/a\n"},
        {"/proc/self/mountinfo", kMountsHybrid},
        {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "8000000000\n"},
        {"/sys/fs/cgroup/memory/a/memory.usage_in_bytes", "1000000\n"}},
       true,
       1024000000,
       "MemAvailable",
       8000000000},
      // Damaged files say nothing rather than a wrong figure.
      {"room_damaged",
       {{"/proc/meminfo", kMeminfo},
        {"/proc/self/cgroup", "0::/a\n"},
        {"/proc/self/mountinfo", "30 25 0:26 / /cg rw - cgroup2 cgroup2 rw\n"},
        {"/cg/a/memory.max", "12abc\n"},
        {"/cg/a/memory.current", "5\n"}},
       true,
       1024000000,
       "MemAvailable",
       0},
  };
  for (const auto& c : cases) {
    const std::string root = system_tree(c.name, c.files);
    MemoryRoom room;
    EXPECT_EQ(platform_memory_room(root, &room), c.found) << c.name;
    EXPECT_EQ(room.bytes, c.bytes) << c.name;
    EXPECT_EQ(room.source.rfind(c.source, 0), 0u) << c.name << ": " << room.source;
    EXPECT_EQ(room.cgroup_limit, c.limit) << c.name;
    std::filesystem::remove_all(root);
  }
}

// The arrays may take 90 % of the room; beyond it, the message gives the figures in the
// report's MB and where the room comes from.
TEST(ArraySize, RefusesArraysBeyondTheirShareOfTheMemoryRoom) {
  MemoryRoom room;
  room.bytes = 960000000 / 9 * 10 + 10;
  room.source = "MemAvailable in /proc/meminfo";
  EXPECT_EQ(memory_shortfall(arrays_bytes(40000000), room), "");
  room.bytes = 960000000 / 9 * 10 - 10;
  EXPECT_EQ(memory_shortfall(arrays_bytes(40000000), room),
            "needs 915.5 MB for its three arrays, more than the 915.5 MB it may take "
            "(90 % of the 1017.3 MB available: MemAvailable in /proc/meminfo)");
  room.bytes = 629145600;
  room.source = "the limit of memory cgroup /job (600.0 MB) less its use";
  EXPECT_EQ(memory_shortfall(arrays_bytes(40000000), room),
            "needs 915.5 MB for its three arrays, more than the 540.0 MB it may take "
            "(90 % of the 600.0 MB available: the limit of memory cgroup /job (600.0 MB) less "
            "its use)");
  const std::string root = system_tree("shortfall_tree", {{"/proc/meminfo", kMeminfo}});
  EXPECT_EQ(arrays_memory_shortfall(arrays_bytes(2000000), root), "");
  EXPECT_NE(arrays_memory_shortfall(arrays_bytes(100000000), root), "");
  EXPECT_EQ(arrays_memory_shortfall(arrays_bytes(100000000), root + "/none"), "");
  std::filesystem::remove_all(root);
}

// The blocks of every team size cover 0 .. N-1 without gap or overlap, with no int
// arithmetic past N (the sanitizer build would stop at an overflow), at the largest size
// taken and at the largest even int, which the loops' int indices could hold.
TEST(ArraySize, TeamBlocksHoldAtTheLargestSizes) {
  for (int n : {kMaxArraySize, 2147483646}) {
    for (int team = 1; team <= 64; team++) {
      int next = 0;
      for (int t = 0; t < team; t++) {
        const Block block = team_block(n, team, t);
        ASSERT_EQ(block.first % 4, 0) << n << " " << team << " " << t;
        if (block.count <= 0) continue;
        ASSERT_EQ(block.first, next) << n << " " << team << " " << t;
        ASSERT_LE(block.count, n - block.first) << n << " " << team << " " << t;
        next = block.first + block.count;
      }
      EXPECT_EQ(next, n) << n << " elements, " << team << " threads";
    }
  }
}

}  // namespace
