// SPDX-License-Identifier: MIT
// The array size of the sized build: the values it takes, the memory its arrays need against
// MemAvailable, and the team's blocks at the largest sizes the int indices could hold.
#include "array_size.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

TEST(ArraySize, ReadsMemAvailableFromAFile) {
  const std::string path = testing::TempDir() + "array_size_meminfo";
  FILE* file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("MemTotal:       4000000 kB\nMemAvailable:   1000000 kB\n", file);
  fclose(file);
  uint64_t bytes = 0;
  EXPECT_TRUE(available_memory_bytes(path.c_str(), &bytes));
  EXPECT_EQ(bytes, 1024000000u);
  remove(path.c_str());
  EXPECT_FALSE(available_memory_bytes(path.c_str(), &bytes));
}

// The arrays fit up to the last byte available; one byte less, and the message gives both
// figures in the report's MB.
TEST(ArraySize, RefusesArraysBeyondTheMemoryAvailable) {
  EXPECT_EQ(memory_shortfall(40000000, 960000000, "/proc/meminfo"), "");
  EXPECT_EQ(memory_shortfall(40000000, 959999999, "/proc/meminfo"),
            "needs 915.5 MB for its three arrays, more than the 915.5 MB available "
            "(MemAvailable in /proc/meminfo)");
  EXPECT_EQ(memory_shortfall(kMaxArraySize, 21474836ull * 1024, "fixture/meminfo"),
            "needs 22888.2 MB for its three arrays, more than the 20971.5 MB available "
            "(MemAvailable in fixture/meminfo)");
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
