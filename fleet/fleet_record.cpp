// SPDX-License-Identifier: MIT
// The fleet's results records, made by the benchmark's record builder.
#include "fleet_record.h"

#include <nlohmann/json.hpp>

#include "results_record.h"

namespace {

// The benchmark's record of one phase, with this rank's own keys added after its own.
using json = nlohmann::ordered_json;

std::string phase_line(const RankResult& result, const RankFacts& facts, const char* phase,
                       const PhaseResult& figures) {
  double avg[kKernelCount], min[kKernelCount], max[kKernelCount];
  for (int j = 0; j < kKernelCount; j++) {
    avg[j] = figures.kernels[j].avg_s;
    min[j] = figures.kernels[j].min_s;
    max[j] = figures.kernels[j].max_s;
  }
  RunFacts run = this_run_facts(PinnedMasks{0, 0, 0});
  run.threads = result.threads;  // as the rank's team regions counted it
  run.time_utc = facts.time_utc;
  run.clock_granularity_us = result.quantum_us;
  run.statistics = TrialStatistics{avg, min, max};
  run.validation = figures.validation;

  json record = json::parse(results_record_line(run));
  record["node"] = result.node;
  record["rank"] = result.rank;
  record["phase"] = phase;
  return record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string rank_record_lines(const RankResult& result, const RankFacts& facts) {
  return phase_line(result, facts, "alone", result.alone) +
         phase_line(result, facts, "together", result.together);
}
