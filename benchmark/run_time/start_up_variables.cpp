// SPDX-License-Identifier: MIT
// The start-up constructor of the team builds: takes the team's variables, and removes the
// OpenMP run time's own, before the run time reads its environment.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "run_time.h"

namespace {

TeamEnv team_env;  // the variables as the process found them

// A copy of the variable's value, or nullptr when it is absent. The copy outlives the
// variable's removal (the Windows C run time frees its own string then).
const char* copy_of_variable(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) return nullptr;
  size_t n = strlen(value) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (copy == nullptr) {
    fprintf(stderr, "Error: %s\n", "no memory to read the environment");
    // _Exit: exit() here, inside the static initialisation, would run the destructors of
    // objects that are not constructed yet.
    _Exit(kTeamFatalStatus);
  }
  memcpy(copy, value, n);
  return copy;
}

// Removes every variable of the OpenMP run time (OMP_*, GOMP_*, ACC_*). The team's size and
// placement are this program's decision, taken from its own variables, and the run time must
// neither change them nor speak: libgomp reads OMP_NUM_THREADS in its own way (it rejects
// "4x", which is 4 here, and accepts 65) and prints "libgomp: Invalid value ..." for what it
// rejects; OMP_THREAD_LIMIT and OMP_DYNAMIC would shrink the team; OMP_PROC_BIND, OMP_PLACES
// and GOMP_CPU_AFFINITY would bind the threads itself (and on Windows print "Affinity not
// supported"); OMP_DISPLAY_ENV and OMP_DISPLAY_AFFINITY print reports; and every other one
// of them prints a message for a value it does not accept. Hiding them by prefix also covers
// the variables that newer run times add. The benchmark starts no other program, so no child
// misses them. Stack size and waiting are thereby left at the run time's defaults.
void hide_run_time_variables() {
  int i = 0;
  while (const char* entry = platform_env_entry(i)) {
    char name[256];
    if (!run_time_variable_name(entry, name, sizeof name)) {
      i++;
      continue;
    }
    platform_unset_env(name);
    // A removal may move the other entries, so look again from the first one; an entry
    // that could not be removed is stepped over instead of being tried forever.
    i = (getenv(name) == nullptr) ? 0 : i + 1;
  }
}

// Runs before the OpenMP run time's own constructor (which has the default priority and
// reads OMP_NUM_THREADS and the rest), both with glibc and with the MinGW start-up code.
__attribute__((constructor(101))) void take_team_variables() {
  team_env = team_env_of(copy_of_variable);
  hide_run_time_variables();
}

}  // namespace

const TeamEnv& run_time_team_variables() { return team_env; }
