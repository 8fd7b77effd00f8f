// The results record, built with the nlohmann JSON library (escaping and number format).
#include "results_record.h"

#include <cstdio>
#include <ctime>
#include <exception>

#include <nlohmann/json.hpp>

#include "config.h"
#include "platform/platform.h"
#include "report.h"

namespace {

const char* const kernel_names[kKernelCount] = {"Copy", "Scale", "Add", "Triad"};

nlohmann::json kernels_of_run() {
  nlohmann::json kernels = nlohmann::json::object();
  for (int j = 0; j < kKernelCount; j++) {
    kernels[kernel_names[j]] = {{"rate_mb_s", rate_mb_per_s(kernel_bytes[j], min_seconds[j])},
                                {"avg_s", avg_seconds[j]},
                                {"min_s", min_seconds[j]},
                                {"max_s", max_seconds[j]}};
  }
  return kernels;
}

nlohmann::json validation_failure(const ValidationOutcome& v) {
  if (v.validated) return nullptr;
  return {{"array", std::string(1, v.array)},
          {"expected", v.expected},
          {"observed", v.observed},
          {"error", v.error}};
}

}  // namespace

std::string results_record_line(const RunFacts& facts) {
  nlohmann::json record = {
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
      {"binding", facts.bind ? nlohmann::json(facts.binding) : nlohmann::json(nullptr)},
      {"pinned", facts.pinned ? nlohmann::json{{"old_process_mask", facts.old_process_mask},
                                               {"system_mask", facts.system_mask},
                                               {"new_process_mask", facts.new_process_mask}}
                              : nlohmann::json(nullptr)},
      {"clock_granularity_us", facts.clock_granularity_us},
      {"kernels", kernels_of_run()},
      {"validated", facts.validation.validated},
      {"validation_failure", validation_failure(facts.validation)},
  };
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string utc_time_now() {
  const std::time_t now = std::time(nullptr);
  const std::tm* utc = std::gmtime(&now);
  char text[32] = "";
  if (utc != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
  return text;
}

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
