// SPDX-License-Identifier: MIT
// The results record, built with the nlohmann JSON library (escaping and number format).
#include "results_record.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

#include "config.h"
#include "platform/platform.h"
#include "report.h"
#include "team.h"
#include "vector_kernels.h"

namespace {

// The record's keys in the order written, so that its kernels come in the kernel table's
// order, which the Python readers take from it.
using json = nlohmann::ordered_json;

json kernels_of_run(const TrialStatistics& s) {
  json kernels = json::object();
  for (int j = 0; j < kKernelCount; j++) {
    kernels[kKernelRows[j].name] = {{"rate_mb_s", rate_mb_per_s(kernel_bytes[j], s.min_seconds[j])},
                                    {"avg_s", s.avg_seconds[j]},
                                    {"min_s", s.min_seconds[j]},
                                    {"max_s", s.max_seconds[j]}};
  }
  return kernels;
}

// A sum or error as JSON: the number, or null (as JSON has no NaN or infinity) with its
// name added to `non_finite`, in the form that JavaScript's Number and Python's float read.
json figure(const char* key, double value, json* non_finite) {
  if (std::isfinite(value)) return value;
  (*non_finite)[key] = std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
  return nullptr;
}

json validation_failure(const ValidationOutcome& v) {
  if (v.validated) return nullptr;
  json non_finite = json::object();
  json failure = {{"array", std::string(1, v.array)},
                  {"expected", figure("expected", v.expected, &non_finite)},
                  {"observed", figure("observed", v.observed, &non_finite)},
                  {"error", figure("error", v.error, &non_finite)}};
  failure["non_finite"] = non_finite;
  return failure;
}

// Each thread's processor, null for one left unbound; null for a team without binding.
json binding_of(const RunFacts& facts) {
  if (!facts.bind) return nullptr;
  json binding = json::array();
  for (int32_t processor : facts.binding)
    binding.push_back(processor == kUnboundThread ? json(nullptr) : json(processor));
  return binding;
}

// A calibration's best rates: per kernel, each width it timed.
json calibration_of(const WidthCalibration& calibration) {
  json kernels = json::object();
  for (int j = 0; j < kKernelCount; j++) {
    json rates = json::object();
    for (VectorWidth width : kVectorWidths)
      if (calibration.timed[static_cast<int>(width)])
        rates[vector_width_name(width)] = calibration.best_mb_s[j][static_cast<int>(width)];
    kernels[kKernelRows[j].name] = rates;
  }
  return {{"passes", calibration.passes},
          {"threads", calibration.threads},
          {"seconds", calibration.seconds},
          {"best_mb_s", kernels}};
}

std::string text_of(void (*query)(char*, size_t)) {
  char text[256] = "";
  query(text, sizeof text);
  return text;
}

}  // namespace

RunFacts this_run_facts(const PinnedMasks& pinned) {
  RunFacts facts;
  facts.program = KORVEX_PROGRAM_NAME;
  facts.host = text_of(platform_host_name);
  facts.os = text_of(platform_os_text);
  facts.processor = text_of(platform_processor_brand);
#if KORVEX_TEAM
  const TeamSetup& team = team_setup();
  facts.processors = team.available_cpus;
  facts.threads = team.team_size;
  facts.bind = team.bind_threads;
  if (facts.bind)
    for (int t = 0; t < team.team_size && t < MAX_TEAM_SIZE; t++)
      facts.binding.push_back(thread_bound(t) ? team_processor(team.binding_list[t])
                                              : kUnboundThread);
#else
  facts.processors = __builtin_popcountll(pinned.system_mask);
  facts.threads = 1;
  facts.bind = false;
#endif
  facts.pinned = KORVEX_PIN_PROCESS;
  facts.old_process_mask = pinned.process_mask;
  facts.system_mask = pinned.system_mask;
  facts.new_process_mask = pinned.set_mask;
  facts.clock_granularity_us = 0;
  return facts;
}

std::string results_record_line(const RunFacts& facts) {
  json record = {
      {"schema", kResultsSchema},
      {"program", facts.program},
      {"time", facts.time_utc},
      {"host", facts.host},
      {"os", facts.os},
      {"processor", facts.processor},
      {"processors", facts.processors},
      {"array_size", kArraySize},
      {"offset", kArrayOffset},
      {"trials", kTrialCount},
      {"bytes_per_word", static_cast<int>(sizeof(double))},
      {"memory_mb", memory_megabytes()},
      {"threads", facts.threads},
      {"bind", facts.bind},
      {"binding", binding_of(facts)},
      {"pinned", facts.pinned ? json{{"old_process_mask", facts.old_process_mask},
                                     {"system_mask", facts.system_mask},
                                     {"new_process_mask", facts.new_process_mask}}
                              : json(nullptr)},
      {"clock_granularity_us", facts.clock_granularity_us},
      {"kernels", kernels_of_run(facts.statistics)},
      {"validated", facts.validation.validated},
      {"validation_failure", validation_failure(facts.validation)},
  };
  // The store widths of the run's loops, in the native builds (the Windows builds have one):
  // the run's as asked for it (fastest as such, as its kernels' widths differ), each kernel's
  // beside its figures, and the figures of the calibration that chose them (or checked
  // widest), null without one.
  if constexpr (KORVEX_VECTOR_WIDTHS) {
    const VectorRequest& request = run_vector_request();
    record["vector"] =
        request.fastest ? vector_request_name(request) : vector_width_name(run_vector_width());
    for (int j = 0; j < kKernelCount; j++)
      record["kernels"][kKernelRows[j].name]["vector"] = vector_width_name(kernel_vector_width(j));
    const WidthCalibration* calibration = run_width_calibration();
    record["vector_calibration"] = calibration ? calibration_of(*calibration) : json(nullptr);
  }
  return record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string iso8601_utc(int64_t seconds) {
  // Days since 1970-01-01 to the civil date, counted in eras of 400 years (146,097 days),
  // the Gregorian cycle, from 0000-03-01 so that a leap day is the last day of its year.
  const int64_t day_seconds = 86400;
  int64_t days = seconds / day_seconds;
  int64_t second_of_day = seconds % day_seconds;
  if (second_of_day < 0) {
    second_of_day += day_seconds;
    days -= 1;
  }
  const int64_t z = days + 719468;  // days from 0000-03-01 to 1970-01-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[112];  // room for any 64-bit year and field, as the compiler counts
  snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
           static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
           static_cast<long long>(second_of_day / 3600),
           static_cast<long long>(second_of_day / 60 % 60),
           static_cast<long long>(second_of_day % 60));
  return text;
}

std::string utc_time_now() { return iso8601_utc(platform_utc_seconds()); }

bool append_results_record(const char* path, const RunFacts& facts, char* reason,
                           size_t reason_size) {
  std::string line;
  try {
    line = results_record_line(facts);
  } catch (const std::exception& e) {
    snprintf(reason, reason_size, "%s", e.what());
    return false;
  }
  return platform_append_to_file(path, line.data(), line.size(), reason, reason_size);
}
