// SPDX-License-Identifier: MIT
// The korvex command's processor list and run plan: Pelorun's lists where every processor
// may be used, the allowed processors in their place where only some may; what it refuses,
// warns of and says before a run.
#include "run_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

RunPlan plan_for(const CommandLine& line, const std::vector<int>& allowed) {
  return plan_run(line, allowed, CallerVariables{});
}

CommandLine team_line(int threads, int stride = 1) {
  CommandLine line;
  line.threads = threads;
  line.stride = stride;
  return line;
}

TEST(CliRunPlan, DefaultsToOneThreadPerAllowedProcessorInThe64BitBuild) {
  RunPlan plan = plan_for(CommandLine{}, {2, 5, 6});
  EXPECT_EQ(plan.refusal, "");
  EXPECT_EQ(plan.program, "korvex5.8_omp-64");
  EXPECT_EQ(variable(plan, "OMP_NUM_THREADS"), "3");
  EXPECT_EQ(variable(plan, "MP_BIND"), "yes");
  EXPECT_EQ(variable(plan, "MP_BLIST"), "2,5,6");
  EXPECT_EQ(variable(plan, "KORVEX_RESULTS"), "(unset)");
  EXPECT_EQ(variable(plan, "KORVEX_VECTOR"), "classic");
  EXPECT_EQ(plan.summary, "running korvex5.8_omp-64 with 3 threads on processors 2,5,6");
  EXPECT_TRUE(plan.warnings.empty());
}

// The builds count available processors from NUMBER_OF_PROCESSORS (else the online ones):
// under korvex that is the count this process may use, whatever the caller had set.
TEST(CliRunPlan, NumberOfProcessorsIsTheAllowedCount) {
  for (const std::vector<int>& allowed :
       {std::vector<int>{3, 7}, processors_from(0, 15), std::vector<int>{40}}) {
    EXPECT_EQ(variable(plan_for(team_line(8), allowed), "NUMBER_OF_PROCESSORS"),
              std::to_string(allowed.size()));
  }
}

// More allowed processors than the largest team: the default team is the largest, on the
// first of them.
TEST(CliRunPlan, DefaultTeamStopsAtTheLargestTeam) {
  RunPlan plan = plan_for(CommandLine{}, processors_from(0, 100));
  EXPECT_EQ(variable(plan, "OMP_NUM_THREADS"), std::to_string(MAX_TEAM_SIZE));
  std::string list = variable(plan, "MP_BLIST");
  EXPECT_EQ(list.substr(list.rfind(',') + 1), std::to_string(MAX_TEAM_SIZE - 1));
}

TEST(CliRunPlan, SingleBuildGetsNoTeamVariables) {
  CommandLine line;
  line.build = Build::single;
  line.has_results = true;
  line.results = "runs.jsonl";
  RunPlan plan = plan_for(line, {0, 1});
  EXPECT_EQ(plan.program, "korvex5.8-32");
  ASSERT_EQ(plan.environment.size(), 2u);
  EXPECT_EQ(variable(plan, "KORVEX_RESULTS"), "runs.jsonl");
  EXPECT_EQ(variable(plan, "KORVEX_VECTOR"), "classic");
  EXPECT_EQ(plan.summary, "running korvex5.8-32 with 1 thread on processor 0");
}

// Every build is told the store width asked for; widest and fastest are the build's to resolve.
TEST(CliRunPlan, EveryBuildGetsTheVectorWidth) {
  for (Build build : {Build::omp64, Build::omp32, Build::single}) {
    for (const char* name : {"classic", "avx2", "avx512", "widest", "fastest"}) {
      CommandLine line;
      line.build = build;
      ASSERT_TRUE(parse_vector_request(name, &line.vector));
      EXPECT_EQ(variable(plan_for(line, {0, 1}), "KORVEX_VECTOR"), name);
    }
  }
}

// korvex refuses, before anything runs, a width that this machine cannot run, saying why;
// widest and fastest are never refused (the build takes the widest there is, or times every
// width there is: classic at least).
TEST(CliRunPlan, RefusesAVectorWidthTheMachineCannotRun) {
  VectorFacts avx2_only;  // AVX2, no AVX-512; the system saves every register
  avx2_only.osxsave = avx2_only.avx = avx2_only.avx2 = true;
  avx2_only.xcr0 = 0xe7;
  VectorFacts saves_256 = avx2_only;  // AVX-512, but the system saves only the 256-bit registers
  saves_256.avx512f = true;
  saves_256.xcr0 = 0x7;
  const VectorFacts nothing_wide;  // no AVX, no XSAVE
  const struct {
    const char* name;
    VectorFacts facts;
    std::string refusal;
  } cases[] = {
      {"classic", nothing_wide, ""},
      {"widest", nothing_wide, ""},
      {"avx2", nothing_wide, "--vector avx2: this processor has no AVX2"},
      {"avx2", avx2_only, ""},
      {"avx512", avx2_only, "--vector avx512: this processor has no AVX-512 (AVX512F)"},
      {"avx512", saves_256,
       "--vector avx512: the operating system does not save the 512-bit registers "
       "(XCR0 bits 5 to 7)"},
      {"widest", saves_256, ""},
      {"fastest", nothing_wide, ""},
      {"fastest", saves_256, ""},
  };
  for (const auto& c : cases) {
    VectorRequest request;
    ASSERT_TRUE(parse_vector_request(c.name, &request)) << c.name;
    EXPECT_EQ(vector_refusal(request, c.facts), c.refusal) << c.name;
  }
}

// The single-thread build pins the process to processor 0: where that is not allowed it
// would leave the caller's set, so it is refused, naming the set.
TEST(CliRunPlan, SingleBuildIsRefusedWithoutProcessorZero) {
  CommandLine line;
  line.build = Build::single;
  const struct {
    std::vector<int> allowed;
    const char* refusal;
  } cases[] = {
      {{0}, ""},
      {{0, 3, 7}, ""},
      {{3, 7},
       "--build single pins itself to processor 0, which this process may not "
       "use (it may use 3,7)"},
      {processors_from(1, 14),
       "--build single pins itself to processor 0, which this "
       "process may not use (it may use 1-14)"},
  };
  for (const auto& c : cases) {
    RunPlan plan = plan_for(line, c.allowed);
    EXPECT_EQ(plan.refusal, c.refusal) << number_ranges(c.allowed);
    EXPECT_EQ(plan.summary.empty(), c.refusal[0] != '\0') << number_ranges(c.allowed);
  }
}

// The caller's NCPUS_MAX, read as the builds read it, caps the default team; a value the
// builds would reject, or --threads above it, is refused before anything runs.
TEST(CliRunPlan, CallersTeamLimitIsHonouredOrRefused) {
  const char* over = "--threads 8 is more than NCPUS_MAX in the environment allows (4)";
  const char* invalid =
      "NCPUS_MAX in the environment must be a team size from 1 to 64, "
      "not ";
  const struct {
    const char* ncpus_max;
    int threads;       // --threads, 0 for none
    const char* team;  // OMP_NUM_THREADS, or the refusal
  } cases[] = {
      {"4", 0, "4"},
      {"4", 4, "4"},
      {"4", 8, over},
      {"4x", 0, "4"},
      {" +8", 0, "8"},
      {"64", 64, "64"},
      {"15", 0, "15"},  // as many as may be used: the limit is
                        // not reached
      {"0", 0, "'0'"},
      {"65", 1, "'65'"},
      {"-3", 0, "'-3'"},
      {"abc", 0, "'abc'"},
      {"", 2, "''"},
      {"\n", 2, "'\\n'"},
  };
  for (const auto& c : cases) {
    CallerVariables caller;
    caller.ncpus_max = c.ncpus_max;
    RunPlan plan = plan_run(team_line(c.threads), processors_from(0, 15), caller);
    std::string expected = c.team;
    if (expected[0] == '\'') expected = invalid + expected;
    if (plan.refusal.empty())
      EXPECT_EQ(variable(plan, "OMP_NUM_THREADS"), expected) << "NCPUS_MAX " << c.ncpus_max;
    else EXPECT_EQ(plan.refusal, expected) << "NCPUS_MAX " << c.ncpus_max;
  }
  // The single-thread build reads no team variable.
  CommandLine single;
  single.build = Build::single;
  CallerVariables caller;
  caller.ncpus_max = "0";
  EXPECT_EQ(plan_run(single, {0, 1}, caller).refusal, "");
}

struct WarningCase {
  std::vector<int> allowed;
  int threads;
  int stride;
  const char* mp_warn;
  std::vector<std::string> warnings;
};

const char kShare[] = "warning: threads share processors: ";
const char kUnbound[] = "warning: the builds bind processors 0 to 31 only (32-bit masks): ";

// Threads that share a processor (more threads than processors, or a stride that wraps
// early) and threads on processors the builds cannot bind are said before the run; the
// first, like the build's own warning, not when MP_WARN says no.
TEST(CliRunPlan, WarnsOfSharedAndUnbindableProcessors) {
  const WarningCase cases[] = {
      {{0, 1}, 2, 1, nullptr, {}},
      {{0, 1, 2, 3}, 4, 1, nullptr, {}},
      {{0, 1},
       8,
       1,
       nullptr,
       {std::string(kShare) + "8 threads on the 2 processors this process may use"}},
      {{0, 1},
       3,
       1,
       "yes",
       {std::string(kShare) + "3 threads on the 2 processors this process may use"}},
      {{5},
       2,
       1,
       nullptr,
       {std::string(kShare) + "2 threads on the 1 processor this process may use"}},
      {{0, 1, 2, 3},
       4,
       2,
       nullptr,
       {std::string(kShare) +
        "4 threads on 2 of the 4 processors this process may use (stride 2)"}},
      {{3, 7},
       2,
       2,
       nullptr,
       {std::string(kShare) +
        "2 threads on 1 of the 2 processors this process may use (stride 2)"}},
      {{0, 1}, 8, 1, "no", {}},
      {{0, 1}, 8, 1, "N", {}},
      {processors_from(30, 6),
       4,
       1,
       nullptr,
       {std::string(kUnbound) + "threads 2-3, on processors 32-33, run unbound"}},
      {{0, 40}, 2, 1, "no", {std::string(kUnbound) + "thread 1, on processor 40, runs unbound"}},
      {{31, 32, 63},
       6,
       1,
       nullptr,
       {std::string(kShare) + "6 threads on the 3 processors this process may use",
        std::string(kUnbound) + "threads 1-2,4-5, on processors 32,63, run unbound"}},
      {{40, 41},
       4,
       1,
       "n",
       {std::string(kUnbound) + "threads 0-3, on processors 40-41, run unbound"}},
  };
  for (const WarningCase& c : cases) {
    CallerVariables caller;
    caller.mp_warn = c.mp_warn;
    RunPlan plan = plan_run(team_line(c.threads, c.stride), c.allowed, caller);
    EXPECT_EQ(plan.refusal, "");
    EXPECT_EQ(plan.warnings, c.warnings)
        << c.threads << " threads, stride " << c.stride << " on " << number_ranges(c.allowed);
  }
}

// What korvex says before the run: the build and each thread's processor, in thread order.
TEST(CliRunPlan, SummaryNamesTheBuildAndEveryThreadsProcessor) {
  CommandLine omp32 = team_line(5, 3);
  omp32.build = Build::omp32;
  EXPECT_EQ(plan_for(omp32, {1, 4, 9, 12}).summary,
            "running korvex5.8_omp-32 with 5 threads on processors 1,12,9,4,1");
  EXPECT_EQ(plan_for(team_line(1), {6, 7}).summary,
            "running korvex5.8_omp-64 with 1 thread on processor 6");
}

// A system tree whose /proc/meminfo has the given MemAvailable, in kB; its root.
std::string meminfo_fixture(const char* name, const char* mem_available_kb) {
  const std::string root = testing::TempDir() + name;
  mkdir(root.c_str(), 0700);
  mkdir((root + "/proc").c_str(), 0700);
  FILE* file = fopen((root + "/proc/meminfo").c_str(), "w");
  if (file == nullptr) return root;
  fprintf(file, "MemTotal:       24608068 kB\nMemFree:        1000 kB\n");
  if (mem_available_kb != nullptr) fprintf(file, "MemAvailable:   %s kB\n", mem_available_kb);
  fclose(file);
  return root;
}

void remove_fixture(const std::string& root) {
  remove((root + "/proc/meminfo").c_str());
  rmdir((root + "/proc").c_str());
  rmdir(root.c_str());
}

// --array-size runs the sized build with the 64-bit build's team and KORVEX_ARRAY_SIZE, when
// its arrays fit in their share of the memory room; beyond it, one line says the figures and
// nothing runs. A meminfo without MemAvailable, or none, leaves the check to the build. The
// static builds are held to their arrays as well.
TEST(CliRunPlan, ArraySizeRunsTheSizedBuildWhenItsArraysFit) {
  // 2,000,000 elements: 48,000,000 bytes, 90 % of 52083.3 kB.
  const std::string exact = meminfo_fixture("plan_meminfo_exact", "52084");
  const std::string short_of = meminfo_fixture("plan_meminfo_short", "52083");
  const std::string old_kernel = meminfo_fixture("plan_meminfo_old", nullptr);
  CommandLine line = team_line(3, 2);
  line.array_size = 2000000;
  line.has_results = true;
  line.results = "runs.jsonl";
  const RunPlan unsized = plan_run(team_line(3, 2), {0, 1, 2, 3}, CallerVariables{});
  for (const std::string& root : {exact, old_kernel, testing::TempDir() + "no_such_root"}) {
    RunPlan plan = plan_run(line, {0, 1, 2, 3}, CallerVariables{}, root);
    EXPECT_EQ(plan.refusal, "") << root;
    EXPECT_EQ(plan.program, "korvex5.8_omp-64-sized") << root;
    EXPECT_EQ(variable(plan, "KORVEX_ARRAY_SIZE"), "2000000") << root;
    EXPECT_EQ(variable(plan, "KORVEX_RESULTS"), "runs.jsonl") << root;
    for (const char* name : {"OMP_NUM_THREADS", "MP_BIND", "MP_BLIST", "NUMBER_OF_PROCESSORS"})
      EXPECT_EQ(variable(plan, name), variable(unsized, name)) << name << " " << root;
    EXPECT_EQ(plan.summary,
              "running korvex5.8_omp-64-sized with 3 threads on "
              "processors 0,2,0, arrays of 2000000 elements")
        << root;
    EXPECT_EQ(plan.warnings, unsized.warnings) << root;
  }
  RunPlan plan = plan_run(line, {0, 1, 2, 3}, CallerVariables{}, short_of);
  EXPECT_EQ(plan.refusal,
            "--array-size 2000000 needs 45.8 MB for its three arrays, "
            "more than the 45.8 MB it may take (90 % of the 50.9 MB available: MemAvailable in " +
                short_of + "/proc/meminfo)");
  EXPECT_EQ(plan.summary, "");
  EXPECT_TRUE(plan.environment.empty());
  EXPECT_EQ(variable(unsized, "KORVEX_ARRAY_SIZE"), "(unset)");
  plan = plan_run(team_line(3, 2), {0, 1, 2, 3}, CallerVariables{}, short_of);
  EXPECT_EQ(plan.refusal.rfind("korvex5.8_omp-64 needs 915.5 MB for its three arrays", 0), 0u)
      << plan.refusal;
  for (const std::string& root : {exact, short_of, old_kernel}) remove_fixture(root);
}

TEST(CliNumberRanges, JoinsRunsOfConsecutiveNumbers) {
  const struct {
    std::vector<int> numbers;
    const char* text;
  } cases[] = {
      {{5}, "5"},
      {{2, 3}, "2-3"},
      {{1, 3}, "1,3"},
      {{0, 1, 2, 3, 7, 9, 10, 11}, "0-3,7,9-11"},
      {{0, 2, 3, 4, 31, 32}, "0,2-4,31-32"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_ranges(c.numbers), c.text);
}

}  // namespace
