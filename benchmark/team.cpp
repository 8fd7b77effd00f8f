// SPDX-License-Identifier: MIT
// Thread team start-up: decides the team from the variables the process started with,
// creates the workers and binds every thread.
#include "team.h"

#if KORVEX_TEAM

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "run_time/run_time.h"
#include "team_env.h"

namespace {

TeamSetup current_setup;  // fixed by start_team, read-only afterwards
// Each thread's binding as it turned out: written by the thread itself while the team
// starts, read afterwards.
bool bound[MAX_TEAM_SIZE];
// The processors the team's numbers count, when a caller gave them; set before the team
// starts, read-only afterwards.
bool numbered_within_given = false;
std::vector<int> given_processors;

[[noreturn]] void thread_creation_failed(const char* description) {
  fprintf(stderr, "Error: thr_create: %s\n", description);
  // _Exit: called inside the run time while it creates the team, holding its locks; exit()
  // would run the run time's destructors, which wait for that same team.
  _Exit(kTeamFatalStatus);
}

}  // namespace

const TeamSetup& team_setup() { return current_setup; }

void number_team_processors_within(const std::vector<int>& processors) {
  numbered_within_given = true;
  given_processors = processors;
}

int team_processor(int32_t n) {
  return numbered_within_given ? numbered_processor(given_processors, n) : n;
}

int team_default_processor_count() {
  if (!numbered_within_given) return platform_default_processor_count();
  return given_processors.empty() ? 1 : static_cast<int>(given_processors.size());
}

bool bind_to_team_processor(int32_t n) {
  // A processor outside 0..31 has no bit in the mask: nothing to ask the system.
  if (affinity_mask(n) == 0) return false;
  const int processor = team_processor(n);
  return processor >= 0 && platform_bind_current_thread(processor);
}

void bind_current_thread(int t) {
  bound[t] = bind_to_team_processor(current_setup.binding_list[t]);
  if (!bound[t])
    fprintf(stderr, "%d: SetThreadAffinityMask failed (%x)\n", t,
            static_cast<unsigned>(affinity_mask(current_setup.binding_list[t])));
}

bool thread_bound(int t) { return t >= 0 && t < MAX_TEAM_SIZE && bound[t]; }

void start_team() {
  decide_team(run_time_team_variables(), team_default_processor_count(), &current_setup);
  fputs(current_setup.messages, stderr);
  // exit(): no worker exists yet, so the ordinary end (flushed streams, destructors) is safe.
  if (current_setup.exit_status != 0) exit(current_setup.exit_status);

  // The team is set once, here, and never changed: no dynamic adjustment, and every region
  // asks for team_size threads, so the run time keeps and reuses the same workers.
  omp_set_dynamic(0);
  omp_set_num_threads(current_setup.team_size);

  // Waiting threads poll before they sleep only when every thread has a processor of its
  // own: one polling on the processor of the thread it waits for would keep that thread
  // from running.
  uintptr_t process_mask = 0, system_mask = 0;
  platform_process_affinity(&process_mask, &system_mask);
  run_time_poll_before_sleeping(team_threads_have_own_processors(current_setup, process_mask));

  // The first region creates the workers. It runs before thread 0 binds itself: on Linux a
  // new thread inherits its creator's processors, and a worker whose own binding fails must
  // run unbound, as on Windows, where a new thread starts with the process's processors.
  run_time_watch_thread_creation(thread_creation_failed);
  int started = 0;
  team_region([&started](int t, int n) {
    if (t == 0) started = n;
  });
  if (started != current_setup.team_size) {
    fprintf(stderr, "Error: thr_create: the thread run time started %d of %d threads\n", started,
            current_setup.team_size);
    _Exit(kTeamFatalStatus);  // workers exist: exit() would run destructors that wait for them
  }

  if (!current_setup.bind_threads) return;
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
