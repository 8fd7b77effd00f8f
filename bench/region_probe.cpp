// SPDX-License-Identifier: MIT
// region_probe: the cost of one empty team region (start and join) on this machine's thread run
// time, natively and under Wine. Every kernel pass of the team builds is one such region, so
// this cost adds to every measured time. "region_probe COUNT" starts the team as the team
// builds do (their start-up, from OMP_NUM_THREADS, MP_BIND and MP_BLIST, and on Windows their
// waits) and prints the median and the best time of COUNT empty regions.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "team.h"

int main(int argc, char** argv) {
  start_team();
  const int count = argc > 1 ? atoi(argv[1]) : 2000;
  if (count < 1 || count > 1000000) {
    fprintf(stderr, "usage: region_probe COUNT(1-1000000)\n");
    return 2;
  }
  int64_t ticks_per_second = 0;
  if (!platform_counter_frequency(&ticks_per_second)) return 1;
  const int warmup = 20;
  int threads = 0;
  std::vector<double> seconds(count);
  for (int k = -warmup; k < count; k++) {
    const int64_t start = platform_counter_ticks();
    team_region([&threads](int t, int n) {
      if (t == 0) threads = n;
    });
    const int64_t ticks = platform_counter_ticks() - start;
    if (k >= 0) seconds[k] = static_cast<double>(ticks) / static_cast<double>(ticks_per_second);
  }
  std::sort(seconds.begin(), seconds.end());
  printf("region_probe: threads=%d median_us=%.2f best_us=%.2f\n", threads,
         1e6 * seconds[count / 2], 1e6 * seconds[0]);
  return 0;
}
