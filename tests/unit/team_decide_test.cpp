// The whole start-up decision: from a snapshot of the team's variables to the team's size,
// binding, processor list, messages and exit status.
#include "team_env.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

struct Expect {
  int exit_status;
  const char* messages;
  int team_limit, team_size, available_cpus;
  bool warnings_enabled, bind_threads;
  std::vector<int32_t> list;  // the leading entries of binding_list
};

// A fatal start-up: the messages, then exit status 127; the settings are not used.
Expect fatal(const char* messages) { return Expect{127, messages, 0, 0, 0, false, false, {}}; }

Expect runs(const char* messages, int team_limit, int team_size, int available_cpus,
            bool warnings_enabled, bool bind_threads, std::vector<int32_t> list) {
  return Expect{0, messages, team_limit, team_size, available_cpus, warnings_enabled,
                bind_threads, list};
}

struct DecideCase {
  const char* label;
  std::vector<std::pair<const char*, const char*>> variables;  // the ones that are set
  int default_cpus;  // the platform's count when NUMBER_OF_PROCESSORS is absent
  Expect expect;
};

TeamEnv env_of(const DecideCase& c) {
  TeamEnv env = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  for (const auto& [name, value] : c.variables) {
    std::string n = name;
    if (n == "MP_WARN") env.mp_warn = value;
    else if (n == "NCPUS_MAX") env.ncpus_max = value;
    else if (n == "OMP_NUM_THREADS") env.omp_num_threads = value;
    else if (n == "NCPUS") env.ncpus = value;
    else if (n == "NUMBER_OF_PROCESSORS") env.number_of_processors = value;
    else if (n == "MP_BIND") env.mp_bind = value;
    else if (n == "MP_BLIST") env.mp_blist = value;
    else ADD_FAILURE() << "unknown variable " << n;
  }
  return env;
}

std::string case_name(const testing::TestParamInfo<DecideCase>& info) {
  std::string name = info.param.label;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

class Decide : public testing::TestWithParam<DecideCase> {};

TEST_P(Decide, FromTheVariables) {
  const Expect& e = GetParam().expect;
  TeamSetup setup;
  decide_team(env_of(GetParam()), GetParam().default_cpus, &setup);
  EXPECT_EQ(setup.exit_status, e.exit_status);
  EXPECT_STREQ(setup.messages, e.messages);
  if (e.exit_status != 0) return;  // the process ends; the settings are not used
  EXPECT_EQ(setup.team_limit, e.team_limit);
  EXPECT_EQ(setup.team_size, e.team_size);
  EXPECT_EQ(setup.available_cpus, e.available_cpus);
  EXPECT_EQ(setup.warnings_enabled, e.warnings_enabled);
  EXPECT_EQ(setup.bind_threads, e.bind_threads);
  for (size_t i = 0; i < e.list.size(); i++)
    EXPECT_EQ(setup.binding_list[i], e.list[i]) << "entry " << i;
}

const char* const kNcpusMaxError0 = "Error: NCPUS_MAX value (0) is invalid\n";
const char* const kBindError = "Error: MP_BIND value is invalid\n";
const char* const kListError = "Error: MP_BLIST value is invalid\n";
const char* const kWarn8of4 =
    "Warning: OMP_NUM_THREADS or NCPUS (8) greater than available cpus (4)\n";

// default_cpus is 1, as on Windows, unless a case says otherwise.
INSTANTIATE_TEST_SUITE_P(
    Team, Decide,
    testing::Values(
        DecideCase{"nothing_set", {}, 1,
                   runs("", 64, 1, 1, true, false, {0, 0, 0})},
        DecideCase{"omp_before_ncpus", {{"OMP_NUM_THREADS", "4"}, {"NCPUS", "8"}, {"NUMBER_OF_PROCESSORS", "8"}}, 1,
                   runs("", 64, 4, 8, true, false, {7, 6})},
        DecideCase{"ncpus_alone", {{"NCPUS", "8"}, {"NUMBER_OF_PROCESSORS", "8"}}, 1,
                   runs("", 64, 8, 8, true, false, {})},
        DecideCase{"omp_4x_reads_4", {{"OMP_NUM_THREADS", "4x"}, {"NUMBER_OF_PROCESSORS", "4"}}, 1,
                   runs("", 64, 4, 4, true, false, {})},
        DecideCase{"omp_0", {{"OMP_NUM_THREADS", "0"}}, 1,
                   fatal("Error: OMP_NUM_THREADS or NCPUS value (0) is invalid\n")},
        DecideCase{"omp_minus_2", {{"OMP_NUM_THREADS", "-2"}}, 1,
                   fatal("Error: OMP_NUM_THREADS or NCPUS value (-2) is invalid\n")},
        DecideCase{"omp_abc", {{"OMP_NUM_THREADS", "abc"}}, 1,
                   fatal("Error: OMP_NUM_THREADS or NCPUS value (0) is invalid\n")},
        DecideCase{"omp_empty", {{"OMP_NUM_THREADS", ""}}, 1,
                   fatal("Error: OMP_NUM_THREADS or NCPUS value (0) is invalid\n")},
        DecideCase{"omp_64", {{"OMP_NUM_THREADS", "64"}, {"NUMBER_OF_PROCESSORS", "64"}}, 1,
                   runs("", 64, 64, 64, true, false, {63, 62})},
        DecideCase{"omp_65", {{"OMP_NUM_THREADS", "65"}, {"NUMBER_OF_PROCESSORS", "64"}}, 1,
                   fatal("Error: OMP_NUM_THREADS or NCPUS value (65) is invalid\n")},
        DecideCase{"omp_huge_reads_int_max", {{"OMP_NUM_THREADS", "99999999999"}}, 1,
                   fatal("Error: OMP_NUM_THREADS or NCPUS value (2147483647) is invalid\n")},
        DecideCase{"omp_huge_negative", {{"OMP_NUM_THREADS", "-99999999999"}}, 1,
                   fatal("Error: OMP_NUM_THREADS or NCPUS value (-2147483648) is invalid\n")},
        DecideCase{"ncpus_invalid_shows_same_message", {{"NCPUS", "0"}}, 1,
                   fatal("Error: OMP_NUM_THREADS or NCPUS value (0) is invalid\n")},
        DecideCase{"omp_valid_hides_invalid_ncpus", {{"OMP_NUM_THREADS", "2"}, {"NCPUS", "zz"}, {"NUMBER_OF_PROCESSORS", "2"}}, 1,
                   runs("", 64, 2, 2, true, false, {})},
        DecideCase{"ncpus_max_4_omp_8", {{"NCPUS_MAX", "4"}, {"OMP_NUM_THREADS", "8"}}, 1,
                   fatal("Error: OMP_NUM_THREADS or NCPUS value (8) is invalid\n")},
        DecideCase{"ncpus_max_4_omp_4", {{"NCPUS_MAX", "4"}, {"OMP_NUM_THREADS", "4"}, {"NUMBER_OF_PROCESSORS", "4"}}, 1,
                   runs("", 4, 4, 4, true, false, {})},
        DecideCase{"ncpus_max_0", {{"NCPUS_MAX", "0"}, {"OMP_NUM_THREADS", "1"}}, 1,
                   fatal(kNcpusMaxError0)},
        DecideCase{"ncpus_max_abc", {{"NCPUS_MAX", "abc"}}, 1,
                   fatal(kNcpusMaxError0)},
        DecideCase{"ncpus_max_65", {{"NCPUS_MAX", "65"}}, 1,
                   fatal("Error: NCPUS_MAX value (65) is invalid\n")},
        DecideCase{"ncpus_max_64", {{"NCPUS_MAX", "64"}, {"OMP_NUM_THREADS", "64"}, {"NUMBER_OF_PROCESSORS", "64"}}, 1,
                   runs("", 64, 64, 64, true, false, {})},
        DecideCase{"ncpus_max_checked_before_omp", {{"NCPUS_MAX", "0"}, {"OMP_NUM_THREADS", "0"}}, 1,
                   fatal(kNcpusMaxError0)},
        DecideCase{"warning_8_of_4", {{"OMP_NUM_THREADS", "8"}, {"NUMBER_OF_PROCESSORS", "4"}}, 1,
                   runs(kWarn8of4, 64, 8, 4, true, false, {3, 2, 1, 0, 3})},
        DecideCase{"mp_warn_no", {{"MP_WARN", "no"}, {"OMP_NUM_THREADS", "8"}, {"NUMBER_OF_PROCESSORS", "4"}}, 1,
                   runs("", 64, 8, 4, false, false, {})},
        DecideCase{"mp_warn_upper_n", {{"MP_WARN", "N"}, {"OMP_NUM_THREADS", "8"}, {"NUMBER_OF_PROCESSORS", "4"}}, 1,
                   runs("", 64, 8, 4, false, false, {})},
        DecideCase{"mp_warn_yes", {{"MP_WARN", "yes"}, {"OMP_NUM_THREADS", "8"}, {"NUMBER_OF_PROCESSORS", "4"}}, 1,
                   runs(kWarn8of4, 64, 8, 4, true, false, {})},
        DecideCase{"mp_warn_empty", {{"MP_WARN", ""}, {"OMP_NUM_THREADS", "8"}, {"NUMBER_OF_PROCESSORS", "4"}}, 1,
                   runs(kWarn8of4, 64, 8, 4, true, false, {})},
        DecideCase{"no_number_of_processors_windows", {{"OMP_NUM_THREADS", "2"}}, 1,
                   runs("Warning: OMP_NUM_THREADS or NCPUS (2) greater than available cpus (1)\n", 64, 2, 1, true, false, {0, 0})},
        DecideCase{"no_number_of_processors_native", {{"OMP_NUM_THREADS", "2"}}, 15,
                   runs("", 64, 2, 15, true, false, {14, 13})},
        DecideCase{"number_of_processors_0_counts_1", {{"OMP_NUM_THREADS", "2"}, {"NUMBER_OF_PROCESSORS", "0"}}, 15,
                   runs("Warning: OMP_NUM_THREADS or NCPUS (2) greater than available cpus (1)\n", 64, 2, 1, true, false, {0, 0})},
        DecideCase{"number_of_processors_negative", {{"NUMBER_OF_PROCESSORS", "-3"}, {"MP_BIND", "yes"}}, 15,
                   runs("", 64, 1, 1, true, true, {0, 0})},
        DecideCase{"number_of_processors_text", {{"NUMBER_OF_PROCESSORS", "abc"}}, 15,
                   runs("", 64, 1, 1, true, false, {0})},
        DecideCase{"number_of_processors_huge", {{"NUMBER_OF_PROCESSORS", "99999999999"}, {"MP_BIND", "y"}}, 1,
                   runs("", 64, 1, 2147483647, true, true, {2147483646, 2147483645})},
        DecideCase{"bind_yes", {{"MP_BIND", "Yes"}}, 1,
                   runs("", 64, 1, 1, true, true, {0})},
        DecideCase{"bind_y", {{"MP_BIND", "y"}}, 1,
                   runs("", 64, 1, 1, true, true, {})},
        DecideCase{"bind_s", {{"MP_BIND", "s"}}, 1,
                   runs("", 64, 1, 1, true, true, {})},
        DecideCase{"bind_L", {{"MP_BIND", "L"}}, 1,
                   runs("", 64, 1, 1, true, true, {})},
        DecideCase{"bind_no", {{"MP_BIND", "no"}, {"MP_BLIST", "0,2"}}, 1,
                   runs("", 64, 1, 1, true, false, {0, 2})},
        DecideCase{"bind_true", {{"MP_BIND", "true"}}, 1,
                   fatal(kBindError)},
        DecideCase{"bind_1", {{"MP_BIND", "1"}}, 1,
                   fatal(kBindError)},
        DecideCase{"bind_empty", {{"MP_BIND", ""}}, 1,
                   fatal(kBindError)},
        DecideCase{"bind_blank_yes", {{"MP_BIND", " yes"}}, 1,
                   fatal(kBindError)},
        DecideCase{"warning_then_bind_error", {{"OMP_NUM_THREADS", "8"}, {"NUMBER_OF_PROCESSORS", "4"}, {"MP_BIND", "true"}}, 1,
                   fatal("Warning: OMP_NUM_THREADS or NCPUS (8) greater than available cpus (4)\n" "Error: MP_BIND value is invalid\n")},
        DecideCase{"bind_error_before_list_error", {{"MP_BIND", "x"}, {"MP_BLIST", "a"}}, 1,
                   fatal(kBindError)},
        DecideCase{"list_even", {{"OMP_NUM_THREADS", "4"}, {"NUMBER_OF_PROCESSORS", "8"}, {"MP_BIND", "yes"}, {"MP_BLIST", "0,2,4,6"}}, 1,
                   runs("", 64, 4, 8, true, true, {0, 2, 4, 6, 0, 0})},
        DecideCase{"list_of_two", {{"OMP_NUM_THREADS", "4"}, {"NUMBER_OF_PROCESSORS", "8"}, {"MP_BIND", "yes"}, {"MP_BLIST", "5,3"}}, 1,
                   runs("", 64, 4, 8, true, true, {5, 3, 0, 0})},
        DecideCase{"list_empty", {{"OMP_NUM_THREADS", "4"}, {"NUMBER_OF_PROCESSORS", "8"}, {"MP_BIND", "yes"}, {"MP_BLIST", ""}}, 1,
                   runs("", 64, 4, 8, true, true, {0, 0, 0, 0})},
        DecideCase{"list_octal_hex", {{"NUMBER_OF_PROCESSORS", "8"}, {"MP_BIND", "yes"}, {"MP_BLIST", "010,0x10"}}, 1,
                   runs("", 64, 1, 8, true, true, {8, 16})},
        DecideCase{"list_invalid", {{"NUMBER_OF_PROCESSORS", "8"}, {"MP_BIND", "yes"}, {"MP_BLIST", "0,a"}}, 1,
                   fatal(kListError)},
        DecideCase{"list_invalid_without_binding", {{"NUMBER_OF_PROCESSORS", "8"}, {"MP_BLIST", "0 ,1"}}, 1,
                   fatal(kListError)},
        DecideCase{"list_trailing_blanks", {{"NUMBER_OF_PROCESSORS", "8"}, {"MP_BIND", "yes"}, {"MP_BLIST", "3 "}}, 1,
                   runs("", 64, 1, 8, true, true, {3, 0})},
        DecideCase{"default_list_4", {{"OMP_NUM_THREADS", "6"}, {"NUMBER_OF_PROCESSORS", "4"}, {"MP_BIND", "yes"}}, 1,
                   runs("Warning: OMP_NUM_THREADS or NCPUS (6) greater than available cpus (4)\n", 64, 6, 4, true, true, {3, 2, 1, 0, 3, 2})},
        DecideCase{"default_list_single_thread", {{"NUMBER_OF_PROCESSORS", "4"}, {"MP_BIND", "yes"}}, 1,
                   runs("", 64, 1, 4, true, true, {3})},
        DecideCase{"default_list_wraps_at_64", {{"NUMBER_OF_PROCESSORS", "64"}, {"MP_BIND", "yes"}}, 1,
                   runs("", 64, 1, 64, true, true, {63, 62})}),
    case_name);

TEST(Decide, DefaultListCountsDownAndWraps) {
  TeamEnv env = {};
  env.number_of_processors = "5";
  TeamSetup setup;
  decide_team(env, 1, &setup);
  for (int j = 0; j < MAX_TEAM_SIZE; j++)
    EXPECT_EQ(setup.binding_list[j], 4 - j % 5) << "entry " << j;
}

TEST(Decide, ListEntriesAfterTheLastOneReadAreZero) {
  TeamEnv env = {};
  env.mp_blist = "9,9,9";
  TeamSetup setup;
  decide_team(env, 1, &setup);
  for (int j = 3; j < MAX_TEAM_SIZE; j++) EXPECT_EQ(setup.binding_list[j], 0) << "entry " << j;
}

// Whether the team's threads each have a processor of their own, from the variables the
// launcher writes and the processors the process may use.
struct OwnProcessorsCase {
  const char* label;
  const char* threads;
  const char* bind;  // nullptr: MP_BIND absent
  const char* list;  // nullptr: MP_BLIST absent
  uint64_t process_mask;
  bool own;
};

class OwnProcessors : public testing::TestWithParam<OwnProcessorsCase> {};

TEST_P(OwnProcessors, FromListAndProcessMask) {
  const OwnProcessorsCase& c = GetParam();
  TeamEnv env = {};
  env.omp_num_threads = c.threads;
  env.number_of_processors = "64";
  env.mp_bind = c.bind;
  env.mp_blist = c.list;
  TeamSetup setup;
  decide_team(env, 1, &setup);
  ASSERT_EQ(setup.exit_status, 0) << setup.messages;
  EXPECT_EQ(team_threads_have_own_processors(setup, c.process_mask), c.own);
}

INSTANTIATE_TEST_SUITE_P(
    Team, OwnProcessors,
    testing::Values(
        OwnProcessorsCase{"stride_1", "4", "yes", "0,1,2,3", 0xF, true},
        OwnProcessorsCase{"stride_2", "4", "yes", "0,2,4,6", 0xFF, true},
        OwnProcessorsCase{"list_wrapped_onto_itself", "4", "yes", "0,4,0,4", 0xFF, false},
        OwnProcessorsCase{"processor_outside_the_process", "2", "yes", "0,5", 0xF, false},
        OwnProcessorsCase{"processor_without_a_mask_bit", "2", "yes", "0,32", ~uint64_t{0}, false},
        OwnProcessorsCase{"negative_processor", "2", "yes", "0,-1", ~uint64_t{0}, false},
        OwnProcessorsCase{"only_the_team_s_entries_count", "2", "yes", "0,1,0,1", 0x3, true},
        OwnProcessorsCase{"unbound_fits", "4", nullptr, nullptr, 0xF0, true},
        OwnProcessorsCase{"unbound_more_threads_than_processors", "5", nullptr, nullptr, 0xF, false},
        OwnProcessorsCase{"unbound_one_thread_no_mask", "1", nullptr, nullptr, 0, false}),
    [](const testing::TestParamInfo<OwnProcessorsCase>& info) { return std::string(info.param.label); });

}  // namespace
