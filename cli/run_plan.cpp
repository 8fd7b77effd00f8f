// SPDX-License-Identifier: MIT
// The build a korvex command line runs and the team variables it hands over.
#include "run_plan.h"

#include <algorithm>
#include <cstdlib>

#include "binding_list.h"  // BuildBindingList, Pelorun's binding list
#include "team_env.h"  // MAX_TEAM_SIZE

std::string team_binding_list(int threads, int stride, const std::vector<int>& allowed) {
  // Pelorun's list counts processors 0 to P-1; here P is the count of allowed processors
  // and each number is an index into them, so a process limited to 3,7 runs on 3 and 7.
  char indices[BINDING_LIST_SIZE];
  indices[0] = '\0';
  BuildBindingList(threads, stride, indices, static_cast<int>(allowed.size()));
  std::string list;
  for (const char* cursor = indices; *cursor != '\0';) {
    char* end = nullptr;
    long index = strtol(cursor, &end, 10);
    if (!list.empty()) list += ',';
    list += std::to_string(allowed.at(static_cast<size_t>(index)));
    cursor = (*end == ',') ? end + 1 : end;
  }
  return list;
}

RunPlan plan_run(const CommandLine& line, const std::vector<int>& allowed) {
  RunPlan plan;
  switch (line.build) {
    case Build::omp64: plan.program = "korvex5.8_omp-64"; break;
    case Build::omp32: plan.program = "korvex5.8_omp-32"; break;
    case Build::single: plan.program = "korvex5.8-32"; break;
  }
  if (line.build != Build::single) {
    int threads = line.threads;
    if (threads == 0) threads = std::min(static_cast<int>(allowed.size()), MAX_TEAM_SIZE);
    plan.environment.emplace_back("OMP_NUM_THREADS", std::to_string(threads));
    plan.environment.emplace_back("MP_BIND", "yes");
    plan.environment.emplace_back("MP_BLIST", team_binding_list(threads, line.stride, allowed));
  }
  if (line.has_results) plan.environment.emplace_back("KORVEX_RESULTS", line.results);
  return plan;
}
