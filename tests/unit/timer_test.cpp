// SPDX-License-Identifier: MIT
// The counter conversion and the granularity probe against scripted clocks.
#include "timer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A clock that returns the scripted readings in order and then keeps advancing by the last
// step, so that a probe that reads more often than expected still ends.
std::vector<double> script;
size_t next_reading;
double scripted_clock() {
  if (next_reading < script.size()) return script[next_reading++];
  double step = script.size() > 1 ? script.back() - script[script.size() - 2] : 1.0;
  script.push_back(script.back() + step);
  return script[next_reading++];
}

int probe(std::vector<double> readings) {
  script = std::move(readings);
  next_reading = 0;
  return checktick(scripted_clock);
}

// 20 samples, each taken by a fresh reading t1 and one reading t2 a step later.
std::vector<double> pairs(double step, double gap_between_samples) {
  std::vector<double> r;
  double t = 100.0;
  for (int i = 0; i < 20; i++) {
    r.push_back(t);
    r.push_back(t + step);
    t += step + gap_between_samples;
  }
  return r;
}

TEST(Checktick, ReportsTheSmallestStepInWholeMicroseconds) {
  EXPECT_EQ(probe(pairs(5.0E-6, 0.0)), 5);
  EXPECT_EQ(probe(pairs(2.5E-6, 0.0)), 2);
}

TEST(Checktick, StepsJustUnderOneMicrosecondTruncateToZero) {
  // Sample 1 lies 0.9999 us after sample 0 (its own t1 was earlier): Delta 0.
  std::vector<double> s = pairs(2.0E-6, 0.0);
  s[2] = s[1] - 1.5E-6;     // a fresh t1 before the previous sample
  s[3] = s[1] + 0.9999E-6;  // sample 1 lies 0.9999 us after sample 0
  EXPECT_EQ(probe(s), 0);
}

TEST(Checktick, AClockSteppingBackCountsAsZero) {
  std::vector<double> r = pairs(3.0E-6, 0.0);
  r[10] = r[9] - 1.0;  // sample 5 starts a second earlier
  r[11] = r[10] + 3.0E-6;
  EXPECT_EQ(probe(r), 0);
}

TEST(Checktick, NeverReportsMoreThanOneSecond) {
  EXPECT_EQ(probe(pairs(2.0, 0.0)), 1000000);
  EXPECT_EQ(probe(pairs(5000.0, 0.0)), 1000000);  // steps whose microseconds overflow an int
}

TEST(Checktick, WaitsUntilTheClockHasAdvancedAMicrosecond) {
  // Each sample: t1, two readings too close, then one a microsecond on.
  std::vector<double> r;
  double t = 1.0;
  for (int i = 0; i < 20; i++) {
    r.insert(r.end(), {t, t + 0.1E-6, t + 0.5E-6, t + 7.0E-6});
    t += 7.0E-6;
  }
  EXPECT_EQ(probe(r), 7);
  EXPECT_EQ(next_reading, r.size());
}

TEST(CounterConversion, AddsTheUnsignedLowHalfToTheSignedHighHalf) {
  EXPECT_EQ(counter_to_double(0), 0.0);
  EXPECT_EQ(counter_to_double(0xFFFFFFFFLL), 4294967295.0);
  EXPECT_EQ(counter_to_double(0x100000000LL), 4294967296.0);
  EXPECT_EQ(counter_to_double(10000000), 10000000.0);
  EXPECT_EQ(counter_to_double(-1), -1.0);
}

bool no_counter(int64_t*) { return false; }
bool ten_mhz(int64_t* f) {
  *f = 10000000;
  return true;
}

TEST(CounterFrequency, IsSetOnceFromTheQuery) {
  EXPECT_FALSE(setup_counter_frequency(no_counter));
  ASSERT_TRUE(setup_counter_frequency(ten_mhz));
  EXPECT_EQ(counter_frequency, 10000000.0);
  ASSERT_TRUE(setup_counter_frequency());
  double t1 = mysecond(), t2 = mysecond();
  EXPECT_LE(t1, t2) << "the counter must not run backwards";
}

}  // namespace
