// SPDX-License-Identifier: MIT
// Reading the thread team's environment variables: the two number forms, the binding list,
// and the whole start-up decision from a snapshot of the variables. Pure functions: no OS
// calls, no globals, so every rule can be tested from a table.
#pragma once

#include <cstdint>
#include <vector>

// The largest thread team, and the number of entries of the binding list.
constexpr int MAX_TEAM_SIZE = 64;

// Exit status of a fatal start-up error.
constexpr int kTeamFatalStatus = 127;

// Integer form: optional leading white space, an optional sign, decimal digits; reading
// stops at the first other character, and a value without digits is 0 ("4x" is 4, "x4" is 0).
// Values beyond int range read as the nearest limit.
int read_integer(const char* text);

// List-number form at *cursor: optional leading white space, an optional sign, then "0x" or
// "0X" and hexadecimal digits, or "0" and octal digits, or decimal digits. On success stores
// the number (clamped to int32 range), moves *cursor past it and returns true. When no digit
// can be read, leaves *cursor where it was and returns false.
bool read_list_number(const char** cursor, int32_t* value);

// Reads MP_BLIST into list[0 .. MAX_TEAM_SIZE - 1]: numbers separated by commas or by white
// space; a comma where no number stands gives an entry 0. Entries past the 64th are read and
// dropped; entries after the last one read are left as they are. Returns false when the text
// holds anything else (a letter, a sign without digits, white space before a comma): only
// white space may follow the last number or comma.
bool read_binding_list(const char* text, int32_t list[MAX_TEAM_SIZE]);

// The 32-bit affinity mask of a processor: only bit p set, and 0 when p is outside 0..31
// (such a processor cannot be named, and binding to it fails).
uint32_t affinity_mask(int32_t processor);

// True when the environment entry "NAME=value" is a variable of the OpenMP run time: its name
// starts with OMP_, GOMP_ or ACC_, in any case (Windows names ignore case). Copies the name
// into name[0 .. size - 1]; false also when the name does not fit.
bool run_time_variable_name(const char* entry, char* name, int size);

// The team's variables as the process found them; nullptr for a variable that is absent.
struct TeamEnv {
  const char* mp_warn;
  const char* ncpus_max;
  const char* omp_num_threads;
  const char* ncpus;
  const char* number_of_processors;
  const char* mp_bind;
  const char* mp_blist;
};

// The team's variables by name: each field of TeamEnv is value_of("<its variable>"), called
// once per variable. The one list of the names, for the team's start-up and for any other
// program that reads the team's variables as the benchmark does.
TeamEnv team_env_of(const char* (*value_of)(const char* name));

// The processor that number n names within `processors`: the n-th of them (from 0), or -1
// when they are fewer than n + 1.
int numbered_processor(const std::vector<int>& processors, int n);

// The outcome of the start-up checks: the team's settings, the text for standard error (the
// warning and the fatal message, in the order the checks ran) and the exit status (0: the
// run goes on; kTeamFatalStatus: end the process after writing the messages).
struct TeamSetup {
  int team_limit;
  int team_size;
  int available_cpus;
  bool warnings_enabled;
  bool bind_threads;
  int32_t binding_list[MAX_TEAM_SIZE];
  char messages[256];
  int exit_status;
};

// True when every thread of the team has a processor of its own among those of process_mask
// (bit p = processor p): with binding, the first team_size entries of the binding list are
// distinct processors of the mask; without, the team is no larger than the mask's processors.
// Only then may a waiting thread poll before it sleeps without keeping another team thread
// from running.
bool team_threads_have_own_processors(const TeamSetup& setup, uint64_t process_mask);

// Runs the start-up checks in order on a snapshot of the variables. default_cpus is the
// processor count to use when NUMBER_OF_PROCESSORS is absent. The checks stop at the first
// fatal error; the fields after it keep their start values.
void decide_team(const TeamEnv& env, int default_cpus, TeamSetup* setup);
