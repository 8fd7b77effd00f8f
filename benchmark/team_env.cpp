// SPDX-License-Identifier: MIT
// Reading the thread team's environment variables.
#include "team_env.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The C locale's white space, without asking the locale: the environment is read before
// main, and the rules must not change with the user's settings.
bool is_space(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

char to_upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Value of ch as a digit of the base, or -1.
int digit_value(char ch, int base) {
  int d = -1;
  if (ch >= '0' && ch <= '9') d = ch - '0';
  else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
  else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
  return d < base ? d : -1;
}

// Reads the digits of the base at *p, moving *p past them, and returns the magnitude
// clamped to limit: digits beyond the limit are still consumed, so the number ends where
// its text ends however long it is.
int64_t read_digits(const char** p, int base, int64_t limit) {
  int64_t magnitude = 0;
  for (int d; (d = digit_value(**p, base)) >= 0; ++*p) {
    magnitude = magnitude * base + d;
    if (magnitude > limit) magnitude = limit;
  }
  return magnitude;
}

// The signed value of a magnitude read with read_digits(..., -min_value): a negative one is
// at least min_value already, a positive one is clamped to max_value.
int64_t with_sign(bool negative, int64_t magnitude, int64_t max_value) {
  if (negative) return -magnitude;
  return magnitude > max_value ? max_value : magnitude;
}

bool rest_is_space(const char* p) {
  while (is_space(*p)) p++;
  return *p == '\0';
}

// Appends formatted text to the setup's messages. The buffer holds the longest pair of
// messages (a warning, then a fatal error) with room to spare, so nothing is cut.
void add_message(TeamSetup* setup, const char* format, ...) {
  size_t used = strlen(setup->messages);
  va_list args;
  va_start(args, format);
  vsnprintf(setup->messages + used, sizeof setup->messages - used, format, args);
  va_end(args);
}

}  // namespace

int read_integer(const char* text) {
  const char* p = text;
  while (is_space(*p)) p++;
  bool negative = (*p == '-');
  if (*p == '+' || *p == '-') p++;
  const int64_t limit = -static_cast<int64_t>(INT_MIN);
  return static_cast<int>(with_sign(negative, read_digits(&p, 10, limit), INT_MAX));
}

bool read_list_number(const char** cursor, int32_t* value) {
  const char* p = *cursor;
  while (is_space(*p)) p++;
  bool negative = (*p == '-');
  if (*p == '+' || *p == '-') p++;
  if (digit_value(*p, 10) < 0) return false;

  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2], 16) >= 0) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;  // the leading 0 is itself an octal digit
  }
  const int64_t limit = -static_cast<int64_t>(INT32_MIN);
  *value = static_cast<int32_t>(with_sign(negative, read_digits(&p, base, limit), INT32_MAX));
  *cursor = p;
  return true;
}

bool read_binding_list(const char* text, int32_t list[MAX_TEAM_SIZE]) {
  const char* p = text;
  int i = 0;
  while (*p != '\0') {
    int32_t number = 0;
    if (read_list_number(&p, &number)) {
      if (*p == ',') p++;
    } else if (*p == ',') {
      p++;  // an empty entry: processor 0
    } else if (rest_is_space(p)) {
      break;
    } else {
      return false;
    }
    if (i < MAX_TEAM_SIZE) list[i] = number;
    i++;
  }
  return true;
}

TeamEnv team_env_of(const char* (*value_of)(const char* name)) {
  TeamEnv env;
  env.mp_warn = value_of("MP_WARN");
  env.ncpus_max = value_of("NCPUS_MAX");
  env.omp_num_threads = value_of("OMP_NUM_THREADS");
  env.ncpus = value_of("NCPUS");
  env.number_of_processors = value_of("NUMBER_OF_PROCESSORS");
  env.mp_bind = value_of("MP_BIND");
  env.mp_blist = value_of("MP_BLIST");
  return env;
}

int numbered_processor(const std::vector<int>& processors, int n) {
  if (n < 0 || n >= static_cast<int>(processors.size())) return -1;
  return processors[n];
}

uint32_t affinity_mask(int32_t processor) {
  if (processor < 0 || processor > 31) return 0;
  return uint32_t{1} << processor;
}

bool team_threads_have_own_processors(const TeamSetup& setup, uint64_t process_mask) {
  if (!setup.bind_threads) return setup.team_size <= __builtin_popcountll(process_mask);
  // A thread whose processor has no bit in the 32-bit mask is not bound: it has no
  // processor of its own.
  uint32_t taken = 0;
  for (int t = 0; t < setup.team_size; t++) {
    uint32_t bit = affinity_mask(setup.binding_list[t]);
    if (bit == 0 || (process_mask & bit) == 0 || (taken & bit) != 0) return false;
    taken |= bit;
  }
  return true;
}

bool run_time_variable_name(const char* entry, char* name, int size) {
  static const char* const prefixes[] = {"OMP_", "GOMP_", "ACC_"};
  bool match = false;
  for (const char* prefix : prefixes) {
    int i = 0;
    while (prefix[i] != '\0' && to_upper(entry[i]) == prefix[i]) i++;
    if (prefix[i] == '\0') match = true;
  }
  if (!match) return false;
  int n = 0;
  while (entry[n] != '\0' && entry[n] != '=') n++;
  if (n >= size) return false;
  memcpy(name, entry, n);
  name[n] = '\0';
  return true;
}

void decide_team(const TeamEnv& env, int default_cpus, TeamSetup* setup) {
  memset(setup, 0, sizeof *setup);
  setup->team_limit = MAX_TEAM_SIZE;
  setup->team_size = 1;
  setup->available_cpus = 1;
  setup->warnings_enabled = true;
  setup->bind_threads = false;
  setup->exit_status = 0;

  if (env.mp_warn && (env.mp_warn[0] == 'n' || env.mp_warn[0] == 'N'))
    setup->warnings_enabled = false;

  if (env.ncpus_max) {
    int value = read_integer(env.ncpus_max);
    if (value < 1 || value > setup->team_limit) {
      add_message(setup, "Error: NCPUS_MAX value (%d) is invalid\n", value);
      setup->exit_status = kTeamFatalStatus;
      return;
    }
    setup->team_limit = value;
  }

  const char* threads = env.omp_num_threads ? env.omp_num_threads : env.ncpus;
  if (threads) {
    int value = read_integer(threads);
    if (value < 1 || value > setup->team_limit) {
      add_message(setup, "Error: OMP_NUM_THREADS or NCPUS value (%d) is invalid\n", value);
      setup->exit_status = kTeamFatalStatus;
      return;
    }
    setup->team_size = value;
  }

  // A count below 1 names no processor at all; one is the least a running process has.
  int cpus = env.number_of_processors ? read_integer(env.number_of_processors) : default_cpus;
  setup->available_cpus = cpus < 1 ? 1 : cpus;
  if (setup->team_size > setup->available_cpus && setup->warnings_enabled)
    add_message(setup, "Warning: OMP_NUM_THREADS or NCPUS (%d) greater than available cpus (%d)\n",
                setup->team_size, setup->available_cpus);

  if (env.mp_bind) {
    switch (env.mp_bind[0]) {
      case 'n':
      case 'N': setup->bind_threads = false; break;
      case 'y':
      case 'Y':
      case 'l':
      case 'L':
      case 's':
      case 'S': setup->bind_threads = true; break;
      default:
        add_message(setup, "Error: %s\n", "MP_BIND value is invalid");
        setup->exit_status = kTeamFatalStatus;
        return;
    }
  }

  if (env.mp_blist) {
    if (!read_binding_list(env.mp_blist, setup->binding_list)) {
      add_message(setup, "Error: %s\n", "MP_BLIST value is invalid");
      setup->exit_status = kTeamFatalStatus;
      return;
    }
  } else {
    for (int j = 0; j < MAX_TEAM_SIZE; j++)
      setup->binding_list[j] = setup->available_cpus - 1 - j % setup->available_cpus;
  }
}
