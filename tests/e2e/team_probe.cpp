// SPDX-License-Identifier: MIT
// Test program of the thread team: starts the team as the benchmark does, then runs several
// team regions in which every thread asks the operating system who it is and where it may
// run. Prints one line per region and thread:
//   region R thread t of T tid X cpus LIST
// after "main tid X" for the thread that runs main, sampled outside any region. Natively
// each thread reads its own /proc/thread-self/status, the kernel's record of the thread.
// On Windows it asks for its thread id and its affinity mask (NtQueryInformationThread,
// as the system keeps it). With an argument (any token that names this run) it then prints
// "ready" and waits for a line on standard input, so that a test can read the threads'
// processors from outside, from /proc/<pid>/task/*/status, while the team still exists.
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>
#endif

#include "team.h"
#include "team_env.h"

namespace {

constexpr int kRegions = 4;

struct Sample {
  int team_size;
  long tid;
  char cpus[256];
};

Sample samples[kRegions][MAX_TEAM_SIZE];

#ifdef _WIN32

// The system's record of a thread; winternl.h names the query but not this layout.
struct ThreadRecord {
  NTSTATUS exit_status;
  PVOID teb;
  HANDLE process_id;
  HANDLE thread_id;
  KAFFINITY affinity_mask;
  LONG priority;
  LONG base_priority;
};

void sample_this_thread(Sample* s, int team_size) {
  s->team_size = team_size;
  s->tid = static_cast<long>(GetCurrentThreadId());
  strcpy(s->cpus, "unknown");
  ThreadRecord info;
  if (NtQueryInformationThread(GetCurrentThread(), ThreadBasicInformation, &info, sizeof info,
                               nullptr) != 0)
    return;
  size_t used = 0;
  s->cpus[0] = '\0';
  for (unsigned p = 0; p < 8 * sizeof info.affinity_mask; p++)
    if (info.affinity_mask & (KAFFINITY{1} << p))
      used += snprintf(s->cpus + used, sizeof s->cpus - used, used ? ",%u" : "%u", p);
}

#else

void sample_this_thread(Sample* s, int team_size) {
  s->team_size = team_size;
  s->tid = -1;
  strcpy(s->cpus, "unknown");
  FILE* f = fopen("/proc/thread-self/status", "r");
  if (f == nullptr) return;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    long tid;
    if (sscanf(line, "Pid: %ld", &tid) == 1) s->tid = tid;
    if (strncmp(line, "Cpus_allowed_list:", 18) == 0) sscanf(line + 18, " %255s", s->cpus);
  }
  fclose(f);
}

#endif

}  // namespace

int main(int argc, char**) {
  start_team();
  Sample main_thread;
  sample_this_thread(&main_thread, 1);
  printf("main tid %ld\n", main_thread.tid);
  for (int r = 0; r < kRegions; r++)
    team_region([r](int t, int n) {
      if (t < MAX_TEAM_SIZE) sample_this_thread(&samples[r][t], n);
    });
  for (int r = 0; r < kRegions; r++) {
    int n = samples[r][0].team_size;
    for (int t = 0; t < n && t < MAX_TEAM_SIZE; t++)
      printf("region %d thread %d of %d tid %ld cpus %s\n", r, t, samples[r][t].team_size,
             samples[r][t].tid, samples[r][t].cpus);
  }
  if (argc > 1) {
    printf("ready\n");
    fflush(stdout);
    char line[16];
    if (fgets(line, sizeof line, stdin) == nullptr) line[0] = '\0';
  }
  return 0;
}
