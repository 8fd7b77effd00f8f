// SPDX-License-Identifier: MIT
// Validation of the arrays after a run, in the test build (ARRAY_SIZE 100002).
#include "validate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "arrays.h"
#include "config.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

void fill(double* x, double v) {
  for (int j = 0; j < ARRAY_SIZE; j++) x[j] = v;
}

void fill_expected() {
  ExpectedValues e = expected_values(TRIAL_COUNT);
  fill(a, e.a);
  fill(b, e.b);
  fill(c, e.c);
}

std::string verdict() {
  CaptureStdout();
  checkKORVEXresults();
  return GetCapturedStdout();
}

TEST(ExpectedValues, FollowTheRecurrence) {
  ExpectedValues one = expected_values(1);
  EXPECT_EQ(one.a, 30.0);
  EXPECT_EQ(one.b, 6.0);
  EXPECT_EQ(one.c, 8.0);
  ExpectedValues forty = expected_values(40);
  EXPECT_DOUBLE_EQ(forty.a, 2.2114664641880025E+47);
  EXPECT_DOUBLE_EQ(forty.b, 4.4229329283760046E+46);
  EXPECT_DOUBLE_EQ(forty.c, 5.89724390450134E+46);
}

TEST(Validation, ACorrectRunValidates) {
  fill_expected();
  EXPECT_EQ(verdict(), "Solution Validates\n");
}

TEST(Validation, ABrokenKernelIsReportedWithBothSums) {
  fill_expected();
  fill(b, 1.0);  // a Scale that stored a constant
  char expected[80];
  snprintf(expected, sizeof expected, "%f", expected_values(TRIAL_COUNT).b * ARRAY_SIZE);
  EXPECT_EQ(verdict(), std::string("Failed Validation on array b[]\n") + "        Expected  : " +
                           expected + " \n" + "        Observed  : 100002.000000 \n");
  fill_expected();
  b[17] = 0.0;  // a single element left unwritten is caught too
  EXPECT_EQ(verdict().rfind("Failed Validation on array b[]\n", 0), 0u);
}

TEST(Validation, OnlyTheFirstFailingArrayIsReported) {
  fill_expected();
  fill(a, 2.0);  // as the doubling pass left it
  fill(c, 0.0);
  std::string out = verdict();
  EXPECT_EQ(out.rfind("Failed Validation on array a[]\n", 0), 0u) << out;
  EXPECT_EQ(out.find("c[]"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
}

// The verdict without printing, and the lines that checkKORVEXresults prints for it: a
// spoilt last element of c, and a sum whose "%f" has over 300 digits.
TEST(Validation, VerdictAndItsLinesWithoutPrinting) {
  fill_expected();
  c[ARRAY_SIZE - 1] = 0.0;
  CaptureStdout();
  const ValidationOutcome outcome = validate_arrays();
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(outcome.validated);
  EXPECT_EQ(outcome.array, 'c');
  EXPECT_EQ(outcome.expected, expected_values(TRIAL_COUNT).c * ARRAY_SIZE);
  EXPECT_LT(outcome.observed, outcome.expected);
  EXPECT_GT(outcome.error, 1.0E-8);

  const std::vector<std::string> lines = validation_lines(outcome);
  ASSERT_EQ(lines.size(), 3u);
  char observed[400];
  snprintf(observed, sizeof observed, "        Observed  : %f \n", outcome.observed);
  EXPECT_EQ(lines[0], "Failed Validation on array c[]\n");
  EXPECT_EQ(lines[2], observed);
  EXPECT_EQ(verdict(), lines[0] + lines[1] + lines[2]);

  const double huge = std::numeric_limits<double>::max();
  char huge_line[400];
  snprintf(huge_line, sizeof huge_line, "        Expected  : %f \n", huge);
  EXPECT_EQ(validation_lines({false, 'a', huge, 1.0, huge})[1], huge_line);
  EXPECT_EQ(validation_lines({true, '\0', 0.0, 0.0, 0.0}),
            std::vector<std::string>{"Solution Validates\n"});
}

TEST(Validation, RelativeErrorOfExactlyTheLimitPasses) {
  // Powers of two keep the arithmetic exact: |e - o| / o is 2^-27, just under 1e-8 ...
  EXPECT_TRUE(sum_validates(1.0 + std::ldexp(1.0, -27), 1.0));
  // ... and an error whose quotient rounds to exactly 1.0E-8 passes, one above it fails.
  const double observed = 1.0E8;
  EXPECT_TRUE(sum_validates(observed + 1.0, observed));
  EXPECT_EQ((observed + 1.0 - observed) / observed, 1.0E-8);
  EXPECT_FALSE(sum_validates(observed + 1.0000001, observed));
  EXPECT_FALSE(sum_validates(observed + 2.0, observed));
}

TEST(Validation, NegativeAndNotANumberSumsFail) {
  EXPECT_FALSE(sum_validates(1.0E50, -1.0E50));
  EXPECT_FALSE(sum_validates(1.0E50, -5.0));
  EXPECT_FALSE(sum_validates(1.0E50, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(sum_validates(1.0E50, 0.0));
  EXPECT_FALSE(sum_validates(1.0E50, std::numeric_limits<double>::infinity()));

  fill_expected();
  fill(c, -expected_values(TRIAL_COUNT).c);
  EXPECT_EQ(verdict().rfind("Failed Validation on array c[]\n", 0), 0u);
  fill_expected();
  a[3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(verdict().rfind("Failed Validation on array a[]\n", 0), 0u);
}

}  // namespace
