// SPDX-License-Identifier: MIT
// The korvex command's processor list and run plan: Pelorun's lists where every processor
// may be used, the allowed processors in their place where only some may.
#include "run_plan.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "binding_list_examples.h"
#include "team_env.h"

namespace {

std::vector<int> processors_from(int first, int count) {
  std::vector<int> list(static_cast<size_t>(count));
  std::iota(list.begin(), list.end(), first);
  return list;
}

// With processors 0 to P-1 allowed, korvex hands the build exactly Pelorun's list.
TEST(CliBindingList, EqualsPelorunsListWhenEveryProcessorIsAllowed) {
  for (const BindingListCase& c : kBindingListWorkedExamples)
    EXPECT_EQ(team_binding_list(c.threads, c.stride, processors_from(0, c.processors)), c.list)
        << c.processors << " processors, " << c.threads << " threads, stride " << c.stride;
}

struct AllowedCase {
  std::vector<int> allowed;
  int threads;
  int stride;
  const char* list;
};

// Entry i names allowed[(i * stride) mod allowed.size()]: a restricted process runs on its
// own processors, wrapping as Pelorun's list wraps.
TEST(CliBindingList, NamesTheAllowedProcessors) {
  const AllowedCase cases[] = {
      {{3, 7}, 2, 1, "3,7"},
      {{3, 7}, 2, 2, "3,3"},
      {{3, 7}, 5, 1, "3,7,3,7,3"},
      {{5}, 3, 4, "5,5,5"},
      {{1, 4, 9, 12, 30}, 4, 2, "1,9,30,4"},
      {{40, 41, 42, 43}, 4, 1, "40,41,42,43"},
  };
  for (const AllowedCase& c : cases)
    EXPECT_EQ(team_binding_list(c.threads, c.stride, c.allowed), c.list)
        << c.threads << " threads, stride " << c.stride;
}

std::string variable(const RunPlan& plan, const std::string& name) {
  for (const auto& v : plan.environment)
    if (v.first == name) return v.second;
  return "(unset)";
}

TEST(CliRunPlan, DefaultsToOneThreadPerAllowedProcessorInThe64BitBuild) {
  RunPlan plan = plan_run(CommandLine{}, {2, 5, 6});
  EXPECT_EQ(plan.program, "korvex5.8_omp-64");
  EXPECT_EQ(variable(plan, "OMP_NUM_THREADS"), "3");
  EXPECT_EQ(variable(plan, "MP_BIND"), "yes");
  EXPECT_EQ(variable(plan, "MP_BLIST"), "2,5,6");
  EXPECT_EQ(variable(plan, "KORVEX_RESULTS"), "(unset)");
}

// More allowed processors than the largest team: the default team is the largest, on the
// first of them.
TEST(CliRunPlan, DefaultTeamStopsAtTheLargestTeam) {
  RunPlan plan = plan_run(CommandLine{}, processors_from(0, 100));
  EXPECT_EQ(variable(plan, "OMP_NUM_THREADS"), std::to_string(MAX_TEAM_SIZE));
  std::string list = variable(plan, "MP_BLIST");
  EXPECT_EQ(list.substr(list.rfind(',') + 1), std::to_string(MAX_TEAM_SIZE - 1));
}

TEST(CliRunPlan, SingleBuildGetsNoTeamVariables) {
  CommandLine line;
  line.build = Build::single;
  line.has_results = true;
  line.results = "runs.jsonl";
  RunPlan plan = plan_run(line, {0, 1});
  EXPECT_EQ(plan.program, "korvex5.8-32");
  ASSERT_EQ(plan.environment.size(), 1u);
  EXPECT_EQ(variable(plan, "KORVEX_RESULTS"), "runs.jsonl");
}

}  // namespace
