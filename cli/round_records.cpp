// SPDX-License-Identifier: MIT
// The series' and the sweeps' records, with the JSON library the
// builds write theirs with.
#include "round_records.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace {

// Keys in the order written: the build's record keeps its order, its kernels the kernel
// table's, and the keys korvex adds come last.
using json = nlohmann::ordered_json;

std::string dumped(const json& value) {
  // Indent -1 keeps the record on one line. The replace handler puts U+FFFD for bytes that are not
  // UTF-8, where the default handler would throw and lose the record.
  return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

json interval_end(const KernelSummary& s, double end) {
  // Without an interval the ends are written as null, so that a reader cannot take them for
  // measured rates.
  return s.interval.found ? json(end) : json(nullptr);
}

}  // namespace

std::string round_record_line(const BuildRecord& round_record, int round, int planned,
                              const std::string& series) {
  json record = json::parse(round_record.text);
  // Assigning to a new key appends it, while a key already in the record keeps its place and gets
  // the new value.
  record["round"] = round;
  record["rounds"] = planned;
  record["series"] = series;
  return dumped(record);
}

std::string summary_record_line(const std::vector<BuildRecord>& rounds, const std::string& series,
                                const SeriesSummary& summary) {
  const int n = static_cast<int>(rounds.size());
  // Needed before rounds.front() below, which is undefined on an empty vector.
  if (n == 0) return "";
  json failure = nullptr;
  bool all_validated = true;
  for (const BuildRecord& r : rounds) {
    if (r.validated) continue;
    // Only the first failed round is parsed for its reason; a record without the key gives null,
    // and validated is still false.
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
    // One index serves both arrays, so summary.kernels must be filled in the order of kKernelRows.
    const KernelSummary& s = summary.kernels[k];
    kernels[kKernelRows[k].name] = {
        {"rate_mb_s", s.median},
        {"median_mb_s", s.median},
        {"min_mb_s", s.min},
        {"max_mb_s", s.max},
        {"ci_low_mb_s", interval_end(s, s.low)},
        {"ci_high_mb_s", interval_end(s, s.high)},
        {"ci_level", s.interval.found ? json(s.interval.level) : json(nullptr)},
        {"range", s.range},
        {"spread", s.spread},
    };
  }
  record["kernels"] = kernels;
  const Drift& d = summary.drift;
  record["drift"] = d.drifts ? json(d.direction > 0 ? "upward" : "downward") : json(nullptr);
  // The smaller p is given because drift_of reports a drift when either test passes its level. A
  // null here means too few rounds to test, which a null "drift" alone does not tell.
  record["drift_p"] = d.tested ? json(std::min(d.correlation.p, d.halves_p)) : json(nullptr);
  record["validated"] = all_validated;
  record["validation_failure"] = failure;
  record["verdict"] = verdict_name(summary.verdict.kind);
  record["evidence"] = summary.verdict.evidence;
  // The key is left out for a fixed number of rounds, rather than written as false.
  if (summary.auto_rounds) record["settled"] = summary.settled;
  return dumped(record);
}

std::string sweep_point_record(const BuildRecord& record, const char* sweep, int point, int points,
                               const std::string& series) {
  json value = json::parse(record.text);
  value["sweep"] = sweep;
  value["point"] = point;
  value["points"] = points;
  value["series"] = series;
  return dumped(value);
}
