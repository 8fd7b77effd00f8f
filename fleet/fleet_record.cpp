// SPDX-License-Identifier: MIT
// The fleet's results records, made by the benchmark's record builder.
#include "fleet_record.h"

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "results_record.h"
#include "team.h"
#include "team_env.h"

namespace {

// The buffer starts as an empty string, so a query that writes nothing gives "".
std::string text_of(void (*query)(char*, size_t)) {
  char text[256] = "";
  query(text, sizeof text);
  return text;
}

std::string phase_line(const RankResult& result, const RankFacts& facts, const char* phase,
                       const PhaseResult& figures) {
  double avg[kKernelCount], min[kKernelCount], max[kKernelCount];
  for (int j = 0; j < kKernelCount; j++) {
    avg[j] = figures.kernels[j].avg_s;
    min[j] = figures.kernels[j].min_s;
    max[j] = figures.kernels[j].max_s;
  }
  const TeamSetup& team = team_setup();
  RunFacts run;
  run.program = KORVEX_PROGRAM_NAME;
  run.time_utc = facts.time_utc;
  run.host = text_of(platform_host_name);
  run.os = text_of(platform_os_text);
  run.processor = text_of(platform_processor_brand);
  run.processors = team.available_cpus;
  run.threads = result.threads;
  run.bind = team.bind_threads;
  // Without binding the list stays empty. With it there is one entry per thread, in thread order,
  // and an unbound thread still takes its place so that later entries keep their positions.
  if (run.bind)
    for (int t = 0; t < result.threads && t < MAX_TEAM_SIZE; t++)
      run.binding.push_back(thread_bound(t)
                                ? numbered_processor(facts.processors, team.binding_list[t])
                                : kUnboundThread);
  run.pinned = false;
  run.old_process_mask = run.system_mask = run.new_process_mask = 0;
  run.clock_granularity_us = result.quantum_us;
  run.statistics = TrialStatistics{avg, min, max};
  run.validation = figures.validation;

  // The builder's line is parsed back so that the fleet's keys can be added to it. Text that is
  // not valid JSON throws here; main catches that, and then no rank's records are written.
  nlohmann::json record = nlohmann::json::parse(results_record_line(run));
  record["node"] = result.node;
  record["rank"] = result.rank;
  record["phase"] = phase;
  // Indent -1 keeps the record on one line. The replace handler puts a substitute character for
  // bytes of the node name that are not UTF-8, where the default handler would throw.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string rank_record_lines(const RankResult& result, const RankFacts& facts) {
  return phase_line(result, facts, "alone", result.alone) +
         phase_line(result, facts, "together", result.together);
}
