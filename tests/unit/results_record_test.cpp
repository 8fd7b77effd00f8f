// The results record line: valid JSON whatever the texts hold, every figure at full precision,
// and the verdict of a failed validation, in the test build (ARRAY_SIZE 100002).
#include "results_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "arrays.h"
#include "report.h"

namespace {

using nlohmann::json;

RunFacts sample_facts() {
  RunFacts f;
  f.program = "korvex_test_team";
  f.time_utc = "2026-12-24T11:30:00Z";
  f.host = "host";
  f.os = "6.1.7601 Service Pack 1";
  f.processor = "Some CPU @ 3.00GHz";
  f.processors = 4;
  f.threads = 2;
  f.bind = true;
  f.binding = {3, 1};
  f.pinned = false;
  f.old_process_mask = f.system_mask = f.new_process_mask = 0;
  f.clock_granularity_us = 1;
  f.validation = {true, '\0', 0.0, 0.0, 0.0};
  return f;
}

json parsed(const RunFacts& f) {
  const std::string line = results_record_line(f);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
  return json::parse(line);  // throws, and so fails the test, on anything but valid JSON
}

struct TextCase {
  const char* name;
  std::string text;
  std::string read_back;  // what a JSON reader gets
};

class HostileText : public testing::TestWithParam<TextCase> {};

TEST_P(HostileText, GivesValidJsonThatReadsBackAsTheText) {
  RunFacts f = sample_facts();
  f.host = GetParam().text;
  f.os = GetParam().text;
  const json r = parsed(f);
  EXPECT_EQ(r["host"].get<std::string>(), GetParam().read_back);
  EXPECT_EQ(r["os"].get<std::string>(), GetParam().read_back);
}

INSTANTIATE_TEST_SUITE_P(
    Record, HostileText,
    testing::Values(TextCase{"quotes", "say \"hi\"", "say \"hi\""},
                    TextCase{"backslashes", "C:\\dir\\\\x\\", "C:\\dir\\\\x\\"},
                    TextCase{"control_characters", "a\nb\rc\td\x01\x1f\x7f", "a\nb\rc\td\x01\x1f\x7f"},
                    TextCase{"json_lookalike", "\"}, \"schema\": 2, {\"", "\"}, \"schema\": 2, {\""},
                    TextCase{"utf8", "Stra\xc3\x9f" "e", "Stra\xc3\x9f" "e"},
                    // Bytes that are no UTF-8 (a Windows code page's letter) are replaced.
                    TextCase{"not_utf8", "caf\xe9!", "caf\xef\xbf\xbd!"},
                    TextCase{"empty", "", ""}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(Record, CarriesEveryFigureAtFullPrecision) {
  const double min_s[kKernelCount] = {0.1, 1.0 / 3.0, 2.5e-5, 0.123456789012345678};
  for (int j = 0; j < kKernelCount; j++) {
    avg_seconds[j] = min_s[j] * 1.5;
    min_seconds[j] = min_s[j];
    max_seconds[j] = min_s[j] * 2.0 + 1e-17;
  }
  const json r = parsed(sample_facts());
  const char* names[kKernelCount] = {"Copy", "Scale", "Add", "Triad"};
  ASSERT_EQ(r["kernels"].size(), 4u);
  for (int j = 0; j < kKernelCount; j++) {
    const json& k = r["kernels"][names[j]];
    EXPECT_EQ(k["min_s"].get<double>(), min_seconds[j]) << names[j];
    EXPECT_EQ(k["avg_s"].get<double>(), avg_seconds[j]) << names[j];
    EXPECT_EQ(k["max_s"].get<double>(), max_seconds[j]) << names[j];
    EXPECT_EQ(k["rate_mb_s"].get<double>(), rate_mb_per_s(kernel_bytes[j], min_seconds[j]));
  }
  EXPECT_EQ(r["schema"], 1);
  EXPECT_EQ(r["array_size"], ARRAY_SIZE);
  EXPECT_EQ(r["offset"], ARRAY_OFFSET);
  EXPECT_EQ(r["trials"], TRIAL_COUNT);
  EXPECT_EQ(r["bytes_per_word"], 8);
  EXPECT_EQ(r["memory_mb"].get<double>(), 3.0 * 8 * ARRAY_SIZE / 1048576.0);
  EXPECT_EQ(r["threads"], 2);
  EXPECT_EQ(r["bind"], true);
  EXPECT_EQ(r["binding"], json({3, 1}));
  EXPECT_TRUE(r["pinned"].is_null());
  EXPECT_EQ(r["validated"], true);
  EXPECT_TRUE(r["validation_failure"].is_null());
}

TEST(Record, UnboundTeamHasNoBindingAndPinnedBuildHasItsMasks) {
  RunFacts f = sample_facts();
  f.bind = false;
  f.binding.clear();
  f.pinned = true;
  f.old_process_mask = 0xffffffffu;
  f.system_mask = 0x7fff;
  f.new_process_mask = 1;
  const json r = parsed(f);
  EXPECT_TRUE(r["binding"].is_null());
  EXPECT_EQ(r["pinned"], json({{"old_process_mask", 0xffffffffu},
                               {"system_mask", 0x7fff},
                               {"new_process_mask", 1}}));
}

// The verdict of a real validation of broken arrays reaches the record.
TEST(Record, AFailedValidationIsRecordedWithItsArrayAndError) {
  const ExpectedValues e = expected_values(TRIAL_COUNT);
  for (int j = 0; j < ARRAY_SIZE; j++) {
    a[j] = e.a;
    b[j] = e.b;
    c[j] = 0.5 * e.c;  // an Add that stored half
  }
  testing::internal::CaptureStdout();
  RunFacts f = sample_facts();
  f.validation = checkKORVEXresults();
  testing::internal::GetCapturedStdout();
  const json r = parsed(f);
  EXPECT_EQ(r["validated"], false);
  const json& failure = r["validation_failure"];
  EXPECT_EQ(failure["array"], "c");
  EXPECT_DOUBLE_EQ(failure["expected"].get<double>(), e.c * ARRAY_SIZE);
  // The observed sum is a sum of 100002 elements, rounded on the way.
  EXPECT_NEAR(failure["observed"].get<double>() / (0.5 * e.c * ARRAY_SIZE), 1.0, 1e-9);
  EXPECT_NEAR(failure["error"].get<double>(), 1.0, 1e-9);
}

TEST(Record, TimeIsUtcInIso8601) {
  const std::string t = utc_time_now();
  ASSERT_EQ(t.size(), 20u) << t;
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], 'T');
  EXPECT_EQ(t[19], 'Z');
}

}  // namespace
