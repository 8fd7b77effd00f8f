// SPDX-License-Identifier: MIT
// The thread button that the dialog checks at start for a host's processor count.
#include "thread_buttons.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  int count;
  int button;
};

class ThreadButtonFor : public testing::TestWithParam<Case> {};

TEST_P(ThreadButtonFor, ChecksTheButtonOfTheCountOrOneThread) {
  EXPECT_EQ(thread_button_for(GetParam().count), GetParam().button);
}

// The six counts with a button of their own, and counts of real hosts that have none.
INSTANTIATE_TEST_SUITE_P(Counts, ThreadButtonFor,
                         testing::Values(Case{1, IDC_ONE_THREAD}, Case{2, IDC_TWO_THREADS},
                                         Case{4, IDC_FOUR_THREADS}, Case{8, IDC_EIGHT_THREADS},
                                         Case{16, IDC_SIXTEEN_THREADS},
                                         Case{32, IDC_THIRTY_TWO_THREADS}, Case{3, IDC_ONE_THREAD},
                                         Case{6, IDC_ONE_THREAD}, Case{12, IDC_ONE_THREAD},
                                         Case{15, IDC_ONE_THREAD}, Case{64, IDC_ONE_THREAD},
                                         Case{0, IDC_ONE_THREAD}, Case{-1, IDC_ONE_THREAD}),
                         [](const testing::TestParamInfo<Case>& info) {
                           return info.param.count < 0
                                      ? "minus_" + std::to_string(-info.param.count)
                                      : "count_" + std::to_string(info.param.count);
                         });

// The buttons of a group are numbered in the order of their counts, except that 1009, the
// group box, sits between 16 and 32.
TEST(ThreadButtonIds, AreTheDialogsIds) {
  EXPECT_EQ(IDC_ONE_THREAD, 1004);
  EXPECT_EQ(IDC_SIXTEEN_THREADS, 1008);
  EXPECT_EQ(IDC_THIRTY_TWO_THREADS, 1010);
}

}  // namespace
