// SPDX-License-Identifier: MIT
// The results record line: valid JSON whatever the texts hold, every figure at full precision,
// and the verdict of a failed validation, in the test build (ARRAY_SIZE 100002).
#include "results_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "arrays.h"
#include "platform/platform.h"
#include "report.h"
#include "vector_kernels.h"
#include "vector_width.h"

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
  f.statistics = kProgramStatistics;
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
    testing::Values(
        TextCase{"quotes", "say \"hi\"", "say \"hi\""},
        TextCase{"backslashes", "C:\\dir\\\\x\\", "C:\\dir\\\\x\\"},
        TextCase{"control_characters", "a\nb\rc\td\x01\x1f\x7f", "a\nb\rc\td\x01\x1f\x7f"},
        TextCase{"json_lookalike", "\"}, \"schema\": 2, {\"", "\"}, \"schema\": 2, {\""},
        TextCase{"utf8",
                 "Stra\xc3\x9f"
                 "e",
                 "Stra\xc3\x9f"
                 "e"},
        // Bytes that are no UTF-8 (a Windows code page's letter) are replaced.
        TextCase{"not_utf8", "caf\xe9!", "caf\xef\xbf\xbd!"}, TextCase{"empty", "", ""}),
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
  EXPECT_EQ(
      r["pinned"],
      json({{"old_process_mask", 0xffffffffu}, {"system_mask", 0x7fff}, {"new_process_mask", 1}}));
}

// The store widths that ran: natively the run's width, as start-up set it, and each kernel's
// beside its figures; under fastest "fastest" and each kernel's own, with the calibration's
// figures (null without a calibration). The Windows builds have one width and give no key.
TEST(Record, NamesTheVectorWidthOfTheRun) {
#if KORVEX_VECTOR_WIDTHS
  for (VectorWidth width : {VectorWidth::avx512, VectorWidth::avx2, VectorWidth::classic}) {
    use_vector_width(width);
    const json r = parsed(sample_facts());
    EXPECT_EQ(r["vector"], vector_width_name(width));
    for (const KernelRow& k : kKernelRows)
      EXPECT_EQ(r["kernels"][k.name]["vector"], vector_width_name(width)) << k.name;
    EXPECT_TRUE(r["vector_calibration"].is_null());
  }

  // As start-up takes fastest (every machine runs it: classic at least), and as the
  // calibration leaves it.
  ASSERT_EQ(setenv("KORVEX_VECTOR", "fastest", 1), 0);
  start_vector_width(VectorProgram{});
  const VectorWidth widths[kKernelCount] = {VectorWidth::avx2, VectorWidth::classic,
                                            VectorWidth::avx512, VectorWidth::classic};
  for (int j = 0; j < kKernelCount; j++) use_kernel_vector_width(j, widths[j]);
  WidthCalibration calibration;
  calibration.passes = 6;
  calibration.threads = 2;
  calibration.seconds = 0.25;
  calibration.timed[0] = calibration.timed[2] = true;  // classic and avx512, not avx2
  for (int j = 0; j < kKernelCount; j++)
    for (int w = 0; w < kVectorWidthCount; w++) calibration.best_mb_s[j][w] = 1000.5 * j + w;
  keep_width_calibration(calibration);
  const json r = parsed(sample_facts());
  EXPECT_EQ(r["vector"], "fastest");
  for (int j = 0; j < kKernelCount; j++)
    EXPECT_EQ(r["kernels"][kKernelRows[j].name]["vector"], vector_width_name(widths[j]));
  const json rates = {{"Copy", {{"classic", 0.0}, {"avx512", 2.0}}},
                      {"Scale", {{"classic", 1000.5}, {"avx512", 1002.5}}},
                      {"Add", {{"classic", 2001.0}, {"avx512", 2003.0}}},
                      {"Triad", {{"classic", 3001.5}, {"avx512", 3003.5}}}};
  EXPECT_EQ(r["vector_calibration"],
            json({{"passes", 6}, {"threads", 2}, {"seconds", 0.25}, {"best_mb_s", rates}}));
  ASSERT_EQ(unsetenv("KORVEX_VECTOR"), 0);
#else
  const json r = parsed(sample_facts());
  EXPECT_FALSE(r.contains("vector"));
  EXPECT_FALSE(r.contains("vector_calibration"));
  EXPECT_FALSE(r["kernels"]["Copy"].contains("vector"));
#endif
}

// Where each thread runs: a thread whose binding failed has null, the others their processor.
TEST(Record, AThreadLeftUnboundHasNullInTheBinding) {
  RunFacts f = sample_facts();
  f.threads = 3;
  f.binding = {3, kUnboundThread, 0};
  EXPECT_EQ(parsed(f)["binding"], json::parse("[3, null, 0]"));
  f.binding = {kUnboundThread, kUnboundThread, kUnboundThread};
  EXPECT_EQ(parsed(f)["binding"], json::parse("[null, null, null]"));
}

// JSON has no NaN or infinity: the sum or error is null and "non_finite" names its value, so
// that a reader tells NaN from an infinity and both from a number.
struct FailureCase {
  const char* name;
  double observed, error;
  const char* non_finite;  // the failure's "non_finite" as JSON
};

class NonFiniteFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(NonFiniteFailure, IsNullWithItsNameBeside) {
  const FailureCase& p = GetParam();
  RunFacts f = sample_facts();
  f.validation = {false, 'b', 8.0e6, p.observed, p.error};
  const json failure = parsed(f)["validation_failure"];
  EXPECT_EQ(failure["array"], "b");
  EXPECT_EQ(failure["expected"], 8.0e6);
  const json names = json::parse(p.non_finite);
  EXPECT_EQ(failure["non_finite"], names);
  const char* keys[] = {"observed", "error"};
  const double values[] = {p.observed, p.error};
  for (int i = 0; i < 2; i++) {
    if (std::isfinite(values[i])) {
      EXPECT_EQ(failure[keys[i]].get<double>(), values[i]) << keys[i];
    } else {
      EXPECT_TRUE(failure[keys[i]].is_null()) << keys[i];
    }
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Record, NonFiniteFailure,
    testing::Values(FailureCase{"finite", 4.0e6, 1.0, "{}"},
                    FailureCase{"nan_sum", kNaN, kNaN, R"({"observed": "NaN", "error": "NaN"})"},
                    FailureCase{"infinite_sum", kInfinity, kNaN,
                                R"({"observed": "Infinity", "error": "NaN"})"},
                    FailureCase{"negative_infinite_sum", -kInfinity, kNaN,
                                R"({"observed": "-Infinity", "error": "NaN"})"},
                    FailureCase{"zero_sum", 0.0, kInfinity, R"({"error": "Infinity"})"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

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

// An array that holds a NaN: the validation's sum and error are NaN, and the record says so.
TEST(Record, AValidationThatMetANaNNamesIt) {
  const ExpectedValues e = expected_values(TRIAL_COUNT);
  for (int j = 0; j < ARRAY_SIZE; j++) {
    a[j] = e.a;
    b[j] = e.b;
    c[j] = e.c;
  }
  a[7] = std::nan("");
  testing::internal::CaptureStdout();
  RunFacts f = sample_facts();
  f.validation = checkKORVEXresults();
  testing::internal::GetCapturedStdout();
  const json failure = parsed(f)["validation_failure"];
  EXPECT_EQ(failure["array"], "a");
  EXPECT_TRUE(failure["observed"].is_null());
  EXPECT_TRUE(failure["error"].is_null());
  EXPECT_EQ(failure["non_finite"], json::parse(R"({"observed": "NaN", "error": "NaN"})"));
}

struct TimeCase {
  int64_t seconds;
  const char* text;
};

TEST(Record, TimesInIso8601AlsoAfter2038) {
  const TimeCase cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // a leap day of a year divisible by 400
      {951868799, "2000-02-29T23:59:59Z"},
      {INT64_C(2147483647), "2038-01-19T03:14:07Z"},  // the last second of a 32-bit time_t
      {INT64_C(2147483648), "2038-01-19T03:14:08Z"},
      {INT64_C(4107542399), "2100-02-28T23:59:59Z"},  // 2100 has no leap day
      {INT64_C(4107542400), "2100-03-01T00:00:00Z"},
      {INT64_C(4294967296), "2106-02-07T06:28:16Z"},  // past 32 unsigned bits
      {INT64_C(253402300799), "9999-12-31T23:59:59Z"},
  };
  for (const TimeCase& t : cases) EXPECT_EQ(iso8601_utc(t.seconds), t.text) << t.seconds;
}

TEST(Record, TimeIsUtcInIso8601) {
  const std::string t = utc_time_now();
  ASSERT_EQ(t.size(), 20u) << t;
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], 'T');
  EXPECT_EQ(t[19], 'Z');
  // The same second as the platform's clock (or the next, when one passed in between).
  const int64_t now = platform_utc_seconds();
  const std::string later = utc_time_now();
  EXPECT_TRUE(later == iso8601_utc(now) || later == iso8601_utc(now + 1)) << later;
}

}  // namespace
