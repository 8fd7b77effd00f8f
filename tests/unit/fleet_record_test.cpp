// SPDX-License-Identifier: MIT
// korvex-fleet's results records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fleet_fixture.h"
#include "fleet_record.h"

namespace {

// Each rank's two records: the benchmark's record of the phase, with node, rank and phase,
// the phase's own figures at full precision and its validation.
TEST(FleetRecord, OneLinePerPhaseWithNodeRankAndPhase) {
  // Rank 2 validates alone and fails together, so its two records cover both outcomes.
  RankResult r = fleet()[2];
  r.quantum_us = 1;
  for (int j = 0; j < kKernelCount; j++) {
    // The figures go in as rate, average, minimum, maximum. Add is kernel 2, so its minimum alone
    // is 0.125 + 2 = 2.125 and its average 0.5 + 2 = 2.5; these are exact in binary and can be
    // compared with == after the trip through text.
    r.alone.kernels[j] = {rate_mb_per_s(kernel_bytes[j], 0.125 + j), 0.5 + j, 0.125 + j, 1.0 + j};
    r.together.kernels[j] = {rate_mb_per_s(kernel_bytes[j], 0.25 + j), 0.75, 0.25 + j, 2.0};
  }
  const std::string text = rank_record_lines(r, RankFacts{"2026-12-24T12:00:00Z", {4, 5}});
  const size_t end = text.find('\n');
  ASSERT_NE(end, std::string::npos);
  // The second newline must be the last character, so there are exactly two lines, both
  // terminated. These checks are asserts because the parsing below needs both lines and throws on
  // malformed text.
  ASSERT_EQ(text.find('\n', end + 1), text.size() - 1) << text;
  const nlohmann::json alone = nlohmann::json::parse(text.substr(0, end));
  const nlohmann::json together = nlohmann::json::parse(text.substr(end + 1));

  EXPECT_EQ(alone["node"], "n3");
  EXPECT_EQ(alone["rank"], 2);
  EXPECT_EQ(alone["phase"], "alone");
  EXPECT_EQ(together["phase"], "together");
  EXPECT_EQ(alone["program"], "korvex-fleet-test");
  EXPECT_EQ(alone["time"], "2026-12-24T12:00:00Z");
  EXPECT_EQ(alone["threads"], 1);
  EXPECT_EQ(alone["array_size"], ARRAY_SIZE);
  EXPECT_EQ(alone["clock_granularity_us"], 1);
  EXPECT_EQ(alone["kernels"]["Add"]["min_s"], 2.125);
  EXPECT_EQ(alone["kernels"]["Add"]["avg_s"], 2.5);
  EXPECT_EQ(together["kernels"]["Triad"]["max_s"], 2.0);
  // Copy is kernel 0, whose minimum together is 0.25 s.
  EXPECT_DOUBLE_EQ(together["kernels"]["Copy"]["rate_mb_s"].get<double>(),
                   rate_mb_per_s(kernel_bytes[0], 0.25));
  EXPECT_EQ(alone["validated"], true);
  EXPECT_TRUE(alone["validation_failure"].is_null());
  EXPECT_EQ(together["validated"], false);
  // The failure is an object that names the array, where the phase that validated has null.
  EXPECT_EQ(together["validation_failure"]["array"], "a");
}

}  // namespace
