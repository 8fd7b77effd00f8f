// SPDX-License-Identifier: MIT
// The settings of one deliverable and the report lines that follow from them. Built once per
// deliverable: VARIANT_OMP32, VARIANT_OMP64 or VARIANT_SINGLE32 names the column this build
// must behave as, and the report module is compiled with that deliverable's settings.
#include "config.h"
#include "report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

struct Column {
  int array_size;
  const char* array_line;
  const char* memory_line;
  const char* copy_row_at_100ms;  // Copy's row when every trial took 0.1 s
  bool team, host_report, pinning, negative_time_warning, copy_with_memcpy;
};

// Each build's tests get a suite name of their own, so that the three sets stay apart in ctest.
#if defined(VARIANT_OMP32)
#define VARIANT_SUITE VariantOmp32
const Column kColumn = {10000000,
                        "Array size = 10000000, Offset = 0\n",
                        "Total memory required = 228.9 MB.\n",
                        "Copy:        1600.0000       0.1000       0.1000       0.1000\n",
                        true,
                        true,
                        false,
                        true,
                        false};
#elif defined(VARIANT_OMP64)
#define VARIANT_SUITE VariantOmp64
const Column kColumn = {40000000,
                        "Array size = 40000000, Offset = 0\n",
                        "Total memory required = 915.5 MB.\n",
                        "Copy:        6400.0000       0.1000       0.1000       0.1000\n",
                        true,
                        false,
                        false,
                        false,
                        true};
#elif defined(VARIANT_SINGLE32)
#define VARIANT_SUITE VariantSingle32
const Column kColumn = {10000000,
                        "Array size = 10000000, Offset = 0\n",
                        "Total memory required = 228.9 MB.\n",
                        "Copy:        1600.0000       0.1000       0.1000       0.1000\n",
                        false,
                        true,
                        true,
                        false,
                        false};
#else
#error "define VARIANT_OMP32, VARIANT_OMP64 or VARIANT_SINGLE32"
#endif

TEST(VARIANT_SUITE, BuildSettings) {
  EXPECT_EQ(ARRAY_SIZE, kColumn.array_size);
  EXPECT_EQ(ARRAY_OFFSET, 0);
  EXPECT_EQ(TRIAL_COUNT, 40);
  EXPECT_EQ(KORVEX_TEAM != 0, kColumn.team);
  EXPECT_EQ(KORVEX_HOST_REPORT != 0, kColumn.host_report);
  EXPECT_EQ(KORVEX_PIN_PROCESS != 0, kColumn.pinning);
  EXPECT_EQ(KORVEX_NEGATIVE_TIME_WARNING != 0, kColumn.negative_time_warning);
  EXPECT_EQ(KORVEX_COPY_WITH_MEMCPY != 0, kColumn.copy_with_memcpy);
}

TEST(VARIANT_SUITE, HeaderShowsTheSizes) {
  CaptureStdout();
  print_header();
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find(kColumn.array_line), std::string::npos) << out;
  EXPECT_NE(out.find(kColumn.memory_line), std::string::npos) << out;
  EXPECT_NE(out.find("Each test is run 40 times, but only\n"), std::string::npos) << out;
}

// Runs the statistics and the table over trials that all take `seconds`, with Scale at
// `scale_seconds`.
std::string table_for(double seconds, double scale_seconds) {
  static double trials[kKernelCount][TRIAL_COUNT];
  for (int j = 0; j < kKernelCount; j++) {
    avg_seconds[j] = 0.0;
    min_seconds[j] = 3.4028234663852886E+38;
    max_seconds[j] = 0.0;
    for (int k = 0; k < TRIAL_COUNT; k++) trials[j][k] = j == 1 ? scale_seconds : seconds;
  }
  collect_statistics(trials, kProgramStatistics);
  CaptureStdout();
  print_results_table(kProgramStatistics);
  return GetCapturedStdout();
}

TEST(VARIANT_SUITE, CopyRateOfATenthOfASecond) {
  const std::string out = table_for(0.1, 0.1);
  EXPECT_NE(out.find(kColumn.copy_row_at_100ms), std::string::npos) << out;
}

TEST(VARIANT_SUITE, NegativeTimeWarningOnlyWhereTheBuildHasIt) {
  const std::string out = table_for(0.1, -0.001);
  const std::string warning =
      "Negative time detected.\nDid you set MP_BIND=yes, MP_BLIST, and OMP_NUM_THREADS "
      "accordingly?\n";
  const size_t scale_row = out.find("Scale:     ");
  ASSERT_NE(scale_row, std::string::npos) << out;
  if (kColumn.negative_time_warning) {
    EXPECT_EQ(out.find(warning), out.rfind(warning)) << "one warning, for Scale only:\n" << out;
    ASSERT_GE(scale_row, warning.size()) << out;
    EXPECT_EQ(out.compare(scale_row - warning.size(), warning.size(), warning), 0) << out;
  } else {
    EXPECT_EQ(out.find("Negative time"), std::string::npos) << out;
    EXPECT_EQ(out.find("Did you set"), std::string::npos) << out;
  }
  // The row itself is printed in every build, with the negative values (the maximum starts
  // at 0.0, so no trial raises it).
  EXPECT_NE(out.find("     -0.0010      -0.0010       0.0000\n", scale_row), std::string::npos)
      << out;
}

}  // namespace
