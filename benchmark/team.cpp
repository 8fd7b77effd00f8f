// Thread team start-up: takes the team's variables before the OpenMP run time reads its
// environment, decides the team from them, creates the workers and binds every thread.
#include "team.h"

#if KORVEX_TEAM

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "team_env.h"

namespace {

TeamEnv team_env;      // the variables as the process found them
TeamSetup team_setup;  // fixed by start_team, read-only afterwards

// A copy of the variable's value, or nullptr when it is absent. The copy outlives the
// variable's removal (the Windows C run time frees its own string then).
const char* copy_of_variable(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) return nullptr;
  size_t n = strlen(value) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (copy == nullptr) {
    fprintf(stderr, "Error: %s\n", "no memory to read the environment");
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
  team_env.mp_warn = copy_of_variable("MP_WARN");
  team_env.ncpus_max = copy_of_variable("NCPUS_MAX");
  team_env.omp_num_threads = copy_of_variable("OMP_NUM_THREADS");
  team_env.ncpus = copy_of_variable("NCPUS");
  team_env.number_of_processors = copy_of_variable("NUMBER_OF_PROCESSORS");
  team_env.mp_bind = copy_of_variable("MP_BIND");
  team_env.mp_blist = copy_of_variable("MP_BLIST");
  hide_run_time_variables();
}

[[noreturn]] void thread_creation_failed(const char* description) {
  fprintf(stderr, "Error: thr_create: %s\n", description);
  _Exit(kTeamFatalStatus);
}

}  // namespace

void bind_current_thread(int t) {
  uint32_t mask = affinity_mask(team_setup.binding_list[t]);
  // A processor outside 0..31 has no bit in the mask: nothing to ask the system.
  if (mask == 0 || !platform_bind_current_thread(mask))
    fprintf(stderr, "%d: SetThreadAffinityMask failed (%x)\n", t, static_cast<unsigned>(mask));
}

void start_team() {
  decide_team(team_env, platform_default_processor_count(), &team_setup);
  fputs(team_setup.messages, stderr);
  if (team_setup.exit_status != 0) exit(team_setup.exit_status);

  // The team is set once, here, and never changed: no dynamic adjustment, and every region
  // asks for team_size threads, so the run time keeps and reuses the same workers.
  omp_set_dynamic(0);
  omp_set_num_threads(team_setup.team_size);

  // Waiting threads poll before they sleep only when every thread has a processor of its
  // own: one polling on the processor of the thread it waits for would keep that thread
  // from running.
  uintptr_t process_mask = 0, system_mask = 0;
  platform_process_affinity(&process_mask, &system_mask);
  platform_poll_before_sleeping(team_threads_have_own_processors(team_setup, process_mask));

  // The first region creates the workers. It runs before thread 0 binds itself: on Linux a
  // new thread inherits its creator's processors, and a worker whose own binding fails must
  // run unbound, as on Windows, where a new thread starts with the process's processors.
  platform_watch_thread_creation(thread_creation_failed);
  int started = 0;
  team_region([&started](int t, int n) {
    if (t == 0) started = n;
  });
  if (started != team_setup.team_size) {
    fprintf(stderr, "Error: thr_create: the thread run time started %d of %d threads\n",
            started, team_setup.team_size);
    _Exit(kTeamFatalStatus);
  }

  if (!team_setup.bind_threads) return;
  bind_current_thread(0);
  // Each worker binds itself; the region's end waits for all, so every binding (and every
  // failure message) is done before the benchmark prints its first line.
  team_region([](int t, int) {
    if (t != 0) bind_current_thread(t);
  });
}

#else

void start_team() {}

#endif
