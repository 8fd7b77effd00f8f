// SPDX-License-Identifier: MIT
// The binding list: worked examples, wrap-around, odd processor counts, bounds of the buffer.
#include "binding_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "binding_list_examples.h"

namespace {

std::string build(int processors, int threads, int stride) {
  char list[kBindingListSize];
  list[0] = '\0';
  BuildBindingList(threads, stride, list, processors);
  return list;
}

// A test name from the case's values, such as P4_T8_Sm1 (m for minus).
std::string name_part(int value) {
  std::string digits = std::to_string(value);
  return value < 0 ? "m" + digits.substr(1) : digits;
}

std::string case_name(int processors, int threads, int stride) {
  return "P" + name_part(processors) + "_T" + name_part(threads) + "_S" + name_part(stride);
}

using ListCase = BindingListCase;

class LauncherBindingList : public testing::TestWithParam<ListCase> {};

TEST_P(LauncherBindingList, MatchesTheWorkedExample) {
  const ListCase& c = GetParam();
  EXPECT_EQ(build(c.processors, c.threads, c.stride), c.list);
}

std::string list_case_name(const testing::TestParamInfo<ListCase>& info) {
  return case_name(info.param.processors, info.param.threads, info.param.stride);
}

INSTANTIATE_TEST_SUITE_P(Examples, LauncherBindingList,
                         testing::ValuesIn(kBindingListWorkedExamples), list_case_name);

INSTANTIATE_TEST_SUITE_P(
    Edges, LauncherBindingList,
    testing::Values(
        // One thread: no comma.
        ListCase{4, 1, 1, "0"}, ListCase{1, 1, 8, "0"},
        // No team: nothing appended.
        ListCase{4, 0, 1, ""}, ListCase{4, -3, 1, ""}, ListCase{4, INT_MIN, 1, ""},
        // A host never reports fewer than one processor; if it did, the count
        // is taken as 1 rather than dividing by zero.
        ListCase{0, 4, 2, "0,0,0,0"}, ListCase{-7, 3, 1, "0,0,0"}, ListCase{INT_MIN, 2, 5, "0,0"},
        // Signed remainders: a negative stride walks below zero.
        ListCase{4, 4, -1, "0,-1,-2,-3"}, ListCase{4, 5, -5, "0,-1,-2,-3,0"},
        ListCase{3, 4, INT_MIN, "0,-2,-1,0"}, ListCase{3, 4, INT_MAX, "0,1,2,0"},
        ListCase{INT_MAX, 3, INT_MAX, "0,0,0"},
        ListCase{INT_MAX, 3, INT_MAX - 1, "0,2147483646,2147483645"},
        ListCase{INT_MAX, 3, INT_MIN, "0,-1,-2"}),
    list_case_name);

// Entry i is (i * stride) mod processors, for every count and stride the dialog offers and
// for every processor count up to 64.
TEST(LauncherBindingList, EntryIsStrideTimesIndexModuloProcessors) {
  for (int processors = 1; processors <= 64; ++processors) {
    for (int threads : {1, 2, 4, 8, 16, 32}) {
      for (int stride : {1, 2, 4, 8}) {
        std::string expected;
        for (int i = 0; i < threads; ++i) {
          if (i > 0) expected += ",";
          expected += std::to_string(i * stride % processors);
        }
        ASSERT_EQ(build(processors, threads, stride), expected)
            << processors << " processors, " << threads << " threads, stride " << stride;
      }
    }
  }
}

TEST(LauncherBindingList, AppendsToTheTextAlreadyInTheBuffer) {
  char list[kBindingListSize] = "7;";
  BuildBindingList(2, 1, list, 4);
  EXPECT_STREQ(list, "7;0,1");
}

// The longest list that the dialog's settings make: 32 threads on a 64-processor host.
TEST(LauncherBindingList, LargestDialogListStaysFarInsideTheBuffer) {
  std::string list = build(64, 32, 2);
  EXPECT_EQ(list.substr(0, 12), "0,2,4,6,8,10");
  EXPECT_EQ(list.substr(list.size() - 5), "60,62");
  EXPECT_EQ(list.size(), 5u * 2 - 1 + 27u * 3);  // 5 one-digit, 27 two-digit entries
}

// A buffer of kBindingListSize bytes followed by guard bytes that must stay untouched.
struct GuardedList {
  static constexpr int kGuard = 64;
  char bytes[kBindingListSize + kGuard];
  GuardedList() {
    memset(bytes, '#', sizeof bytes);
    bytes[0] = '\0';
  }
  bool guard_intact() const {
    for (int i = kBindingListSize; i < kBindingListSize + kGuard; ++i)
      if (bytes[i] != '#') return false;
    return true;
  }
};

struct OverflowCase {
  int processors;
  int threads;
  int stride;
  const char* entry_pattern;  // the first entries of the cut list
};

class LauncherBindingListOverflow : public testing::TestWithParam<OverflowCase> {};

// Lists far longer than the buffer are cut at its capacity, zero-terminated, and stop early:
// a thread count of INT_MAX does not walk two billion entries.
TEST_P(LauncherBindingListOverflow, IsCutAtTheBuffersCapacity) {
  const OverflowCase& c = GetParam();
  GuardedList list;
  BuildBindingList(c.threads, c.stride, list.bytes, c.processors);
  EXPECT_EQ(strnlen(list.bytes, kBindingListSize), static_cast<size_t>(kBindingListSize - 1));
  EXPECT_EQ(list.bytes[kBindingListSize - 1], '\0');
  EXPECT_TRUE(list.guard_intact());
  EXPECT_EQ(std::string(list.bytes).substr(0, strlen(c.entry_pattern)), c.entry_pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Long, LauncherBindingListOverflow,
    testing::Values(OverflowCase{1, INT_MAX, 1, "0,0,0,"}, OverflowCase{4, 2000, 1, "0,1,2,3,0,"},
                    OverflowCase{INT_MAX, INT_MAX, 1000000007, "0,1000000007,2000000014,"},
                    OverflowCase{INT_MAX, INT_MAX, -1000000007, "0,-1000000007,-2000000014,"}),
    [](const testing::TestParamInfo<OverflowCase>& info) {
      return case_name(info.param.processors, info.param.threads, info.param.stride);
    });

TEST(LauncherBindingListOverflow, NearlyFullBufferTakesWhatFits) {
  GuardedList list;
  memset(list.bytes, 'x', kBindingListSize - 4);
  list.bytes[kBindingListSize - 4] = '\0';
  BuildBindingList(4, 1, list.bytes, 4);
  EXPECT_EQ(std::string(list.bytes + kBindingListSize - 4), "0,1");
  EXPECT_TRUE(list.guard_intact());
}

TEST(LauncherBindingListOverflow, UnterminatedBufferIsLeftAsItIs) {
  GuardedList list;
  memset(list.bytes, 'x', kBindingListSize);
  BuildBindingList(4, 1, list.bytes, 4);
  std::vector<char> expected(kBindingListSize, 'x');
  EXPECT_EQ(memcmp(list.bytes, expected.data(), kBindingListSize), 0);
  EXPECT_TRUE(list.guard_intact());
}

}  // namespace
