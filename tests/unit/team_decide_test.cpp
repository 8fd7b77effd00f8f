// SPDX-License-Identifier: MIT
// The whole start-up decision: from a snapshot of the team's variables to the team's size,
// binding, processor list, messages and exit status.
#include "team_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The rows are those of tests/team_startup_rows.json that name "decide" in checked_by; the
// start-up table run against the programs reads the same file.
struct Expect {
  int exit_status = 0;
  std::string messages;  // the lines, each ended by "\n"
  int team_limit = 0, team_size = 0, available_cpus = 0;
  bool warnings_enabled = false, bind_threads = false;
  std::vector<int32_t> list;  // the leading entries of binding_list
};

struct DecideCase {
  std::string label;
  std::vector<std::pair<std::string, std::string>> variables;  // the ones that are set
  int default_cpus = 1;  // the platform's count when NUMBER_OF_PROCESSORS is absent
  Expect expect;
  std::string error;  // why the rows could not be read (then the only case)
};

DecideCase decide_case(const nlohmann::json& row) {
  DecideCase c;
  c.label = row.at("name").get<std::string>();
  const nlohmann::json& env = row.at("env");
  for (auto it = env.begin(); it != env.end(); ++it)
    c.variables.emplace_back(it.key(), it.value().get<std::string>());
  c.default_cpus = row.at("default_cpus").get<int>();
  Expect& e = c.expect;
  e.exit_status = row.at("exit_status").get<int>();
  for (const auto& line : row.at("messages")) e.messages += line.get<std::string>() + "\n";
  if (e.exit_status != 0) return c;  // a fatal start-up: the settings are not used
  e.team_limit = row.at("team_limit").get<int>();
  e.team_size = row.at("team_size").get<int>();
  e.available_cpus = row.at("available_cpus").get<int>();
  e.warnings_enabled = row.at("warnings_enabled").get<bool>();
  e.bind_threads = row.at("bind_threads").get<bool>();
  e.list = row.at("list").get<std::vector<int32_t>>();
  return c;
}

std::vector<DecideCase> decide_rows() {
  DecideCase unreadable;
  unreadable.label = "rows_file";
  std::ifstream in(KORVEX_TEAM_STARTUP_ROWS);
  if (!in) {
    unreadable.error = std::string("cannot open ") + KORVEX_TEAM_STARTUP_ROWS;
    return {unreadable};
  }
  std::vector<DecideCase> rows;
  try {
    const nlohmann::json file = nlohmann::json::parse(in);
    for (const auto& row : file.at("rows")) {
      for (const auto& side : row.at("checked_by"))
        if (side.get<std::string>() == "decide") rows.push_back(decide_case(row));
    }
  } catch (const nlohmann::json::exception& error) {
    unreadable.error = std::string(KORVEX_TEAM_STARTUP_ROWS) + ": " + error.what();
    return {unreadable};
  }
  return rows;
}

// A failure names the row, not the bytes of the case.
void PrintTo(const DecideCase& c, std::ostream* os) { *os << c.label; }

TeamEnv env_of(const DecideCase& c) {
  TeamEnv env = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  for (const auto& [name, value] : c.variables) {
    if (name == "MP_WARN") env.mp_warn = value.c_str();
    else if (name == "NCPUS_MAX") env.ncpus_max = value.c_str();
    else if (name == "OMP_NUM_THREADS") env.omp_num_threads = value.c_str();
    else if (name == "NCPUS") env.ncpus = value.c_str();
    else if (name == "NUMBER_OF_PROCESSORS") env.number_of_processors = value.c_str();
    else if (name == "MP_BIND") env.mp_bind = value.c_str();
    else if (name == "MP_BLIST") env.mp_blist = value.c_str();
    else ADD_FAILURE() << "unknown variable " << name;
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
  ASSERT_EQ(GetParam().error, "");
  const Expect& e = GetParam().expect;
  TeamSetup setup;
  decide_team(env_of(GetParam()), GetParam().default_cpus, &setup);
  EXPECT_EQ(setup.exit_status, e.exit_status);
  EXPECT_STREQ(setup.messages, e.messages.c_str());
  if (e.exit_status != 0) return;  // the process ends; the settings are not used
  EXPECT_EQ(setup.team_limit, e.team_limit);
  EXPECT_EQ(setup.team_size, e.team_size);
  EXPECT_EQ(setup.available_cpus, e.available_cpus);
  EXPECT_EQ(setup.warnings_enabled, e.warnings_enabled);
  EXPECT_EQ(setup.bind_threads, e.bind_threads);
  ASSERT_LE(e.list.size(), size_t{MAX_TEAM_SIZE});
  for (size_t i = 0; i < e.list.size(); i++)
    EXPECT_EQ(setup.binding_list[i], e.list[i]) << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(Team, Decide, testing::ValuesIn(decide_rows()), case_name);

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
        OwnProcessorsCase{"unbound_more_threads_than_processors", "5", nullptr, nullptr, 0xF,
                          false},
        OwnProcessorsCase{"unbound_one_thread_no_mask", "1", nullptr, nullptr, 0, false}),
    [](const testing::TestParamInfo<OwnProcessorsCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
