// SPDX-License-Identifier: MIT
// Reading a round's record and writing the series' records, with the JSON library the
// builds write theirs with.
#include "round_records.h"

#include <exception>

#include <nlohmann/json.hpp>

const char* const kKernelNames[kKernelCount] = {"Copy", "Scale", "Add", "Triad"};

namespace {

using nlohmann::json;

std::string dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

json interval_end(const KernelSummary& s, double end) {
  return s.interval.found ? json(end) : json(nullptr);
}

}  // namespace

bool read_round_record(const std::string& text, RoundRecord* record, std::string* error) {
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  line = line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
  if (line.empty()) {
    *error = "the build wrote no record";
    return false;
  }
  try {
    json value = json::parse(line);
    const json& kernels = value.at("kernels");
    for (int k = 0; k < kKernelCount; ++k) {
      const json& rate = kernels.at(kKernelNames[k]).at("rate_mb_s");
      if (!rate.is_number())
        throw std::runtime_error(std::string(kKernelNames[k]) + " has no rate");
      record->rates_mb_s[k] = rate.get<double>();
      // The statistics take ratios and logarithms of the rates.
      if (!(record->rates_mb_s[k] > 0))
        throw std::runtime_error(std::string(kKernelNames[k]) + "'s rate is not above 0");
    }
    const json& validated = value.at("validated");
    if (!validated.is_boolean()) throw std::runtime_error("\"validated\" is not true or false");
    record->validated = validated.get<bool>();
    record->failure.clear();
    if (!record->validated) {
      auto failure = value.find("validation_failure");
      if (failure != value.end() && failure->is_object() && failure->contains("array") &&
          (*failure)["array"].is_string())
        record->failure = "array " + (*failure)["array"].get<std::string>();
    }
  } catch (const std::exception& e) {
    *error = std::string("the build's record is not one korvex can read: ") + e.what();
    return false;
  }
  record->text = line;
  return true;
}

std::string round_record_line(const RoundRecord& round_record, int round, int planned,
                              const std::string& series) {
  json record = json::parse(round_record.text);
  record["round"] = round;
  record["rounds"] = planned;
  record["series"] = series;
  return dumped(record);
}

std::string summary_record_line(const std::vector<RoundRecord>& rounds, const std::string& series,
                                const SeriesSummary& summary) {
  const int n = static_cast<int>(rounds.size());
  if (n == 0) return "";
  json failure = nullptr;
  bool all_validated = true;
  for (const RoundRecord& r : rounds) {
    if (r.validated) continue;
    failure = json::parse(r.text).value("validation_failure", json(nullptr));
    all_validated = false;
    break;
  }
  json record = json::parse(rounds.front().text);
  record["rounds"] = n;
  record["series"] = series;
  record["summary"] = true;
  json kernels = json::object();
  for (int k = 0; k < kKernelCount; ++k) {
    const KernelSummary& s = summary.kernels[k];
    kernels[kKernelNames[k]] = {
        {"rate_mb_s", s.median},
        {"median_mb_s", s.median},
        {"min_mb_s", s.min},
        {"max_mb_s", s.max},
        {"ci_low_mb_s", interval_end(s, s.low)},
        {"ci_high_mb_s", interval_end(s, s.high)},
        {"ci_level", s.interval.found ? json(s.interval.level) : json(nullptr)},
        {"spread", s.spread},
    };
  }
  record["kernels"] = kernels;
  record["validated"] = all_validated;
  record["validation_failure"] = failure;
  record["verdict"] = summary.verdict.noisy ? "noisy" : "steady";
  record["evidence"] = summary.verdict.evidence;
  if (summary.auto_rounds) record["settled"] = summary.settled;
  return dumped(record);
}

std::string sweep_point_record(const RoundRecord& record, const char* sweep, int point, int points,
                               const std::string& series) {
  json value = json::parse(record.text);
  value["sweep"] = sweep;
  value["point"] = point;
  value["points"] = points;
  value["series"] = series;
  return dumped(value);
}

std::string record_text_field(const RoundRecord& record, const char* key) {
  const json value = json::parse(record.text);
  const auto field = value.find(key);
  return field != value.end() && field->is_string() ? field->get<std::string>() : "";
}
