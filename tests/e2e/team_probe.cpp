// Test program of the thread team: starts the team as the benchmark does, then runs several
// team regions in which every thread asks the operating system who it is and where it may
// run. Each thread reads its own /proc/thread-self/status (under Wine through drive Z:, the
// Linux root), so the processors reported are the kernel's own record of the thread, not a
// mask the program computed. Prints one line per region and thread:
//   region R thread t of T tid X cpus LIST
// and first "main tid X" for the thread that runs main, sampled outside any region.
#include <cstdio>
#include <cstring>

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
const char* const kStatusPath = "Z:\\proc\\thread-self\\status";
#else
const char* const kStatusPath = "/proc/thread-self/status";
#endif

void sample_this_thread(Sample* s, int team_size) {
  s->team_size = team_size;
  s->tid = -1;
  strcpy(s->cpus, "unknown");
  FILE* f = fopen(kStatusPath, "r");
  if (f == nullptr) return;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    long tid;
    if (sscanf(line, "Pid: %ld", &tid) == 1) s->tid = tid;
    if (strncmp(line, "Cpus_allowed_list:", 18) == 0) sscanf(line + 18, " %255s", s->cpus);
  }
  fclose(f);
}

}  // namespace

int main() {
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
  return 0;
}
