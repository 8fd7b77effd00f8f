// SPDX-License-Identifier: MIT
// team_skew_probe: where the time of a timed kernel pass goes, natively and under Wine. It
// starts the team as the team builds do (their start-up and, on Windows, their waits), runs
// the benchmark's Scale, Add and Triad kernels over the build's own arrays and blocks, and
// reads the counter in every thread as its body starts and ends, beside the main thread's
// readings before the region and after its join. Per kernel, over trials 1 .. COUNT-1, it
// prints the median and the best-pass figures in microseconds:
//
//   pass        region start to join, as the benchmark times a kernel
//   last_start  region start to the start of the thread that started last
//   work        the longest body (start to end) of one thread
//   end_spread  first to last end of a body
//   join        last end of a body to the main thread's return from the join
//
// and, in the Windows builds, how many waits per pass polled in vain and slept (each such
// sleeper is woken through the system: under Wine, a round trip through the wine server).
//
// "team_skew_probe COUNT" (default 40, as the benchmark's trials).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "arrays.h"
#include "platform/platform.h"
#include "regions.h"
#include "run_time/run_time.h"
#include "team.h"

namespace {

constexpr int kMaxThreads = 64;

struct alignas(64) Stamp {
  int64_t start;
  int64_t end;
};

struct Pass {
  double pass, last_start, work, end_spread, join;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  start_team();
  const int count = argc > 1 ? atoi(argv[1]) : 40;
  if (count < 2 || count > 100000) {
    fprintf(stderr, "usage: team_skew_probe COUNT(2-100000)\n");
    return 2;
  }
  int64_t ticks_per_second = 0;
  if (!platform_counter_frequency(&ticks_per_second)) return 1;
  const double us_per_tick = 1e6 / static_cast<double>(ticks_per_second);

  team_region([](int t, int n) { init_kernel(a, b, c, my_block(t, n)); });

  static Stamp stamps[kMaxThreads];
  int threads = 0;
  const char* names[3] = {"Scale", "Add", "Triad"};
  std::vector<Pass> passes[3];
  long sleeps[3] = {0, 0, 0};
  for (int k = 0; k < count; k++) {
    for (int kernel = 0; kernel < 3; kernel++) {
      const long sleeps_before = run_time_sleeps_after_polling();
      const int64_t before = platform_counter_ticks();
      team_region([kernel, &threads](int t, int n) {
        stamps[t].start = platform_counter_ticks();
        const Block block = my_block(t, n);
        if (kernel == 0) scale_kernel(c, b, block);
        else if (kernel == 1) add_kernel(a, b, c, block);
        else triad_kernel(b, c, a, block);
        stamps[t].end = platform_counter_ticks();
        if (t == 0) threads = n;
      });
      const int64_t after = platform_counter_ticks();
      if (k == 0) continue;
      sleeps[kernel] += run_time_sleeps_after_polling() - sleeps_before;
      int64_t last_start = before, first_end = after, last_end = before, work = 0;
      for (int t = 0; t < threads; t++) {
        last_start = std::max(last_start, stamps[t].start);
        first_end = std::min(first_end, stamps[t].end);
        last_end = std::max(last_end, stamps[t].end);
        work = std::max(work, stamps[t].end - stamps[t].start);
      }
      passes[kernel].push_back({us_per_tick * (after - before), us_per_tick * (last_start - before),
                                us_per_tick * work, us_per_tick * (last_end - first_end),
                                us_per_tick * (after - last_end)});
    }
  }
  printf("team_skew_probe: threads=%d passes=%d (us)\n", threads, count - 1);
  for (int kernel = 0; kernel < 3; kernel++) {
    const std::vector<Pass>& p = passes[kernel];
    std::vector<double> pass, last_start, work, end_spread, join;
    for (const Pass& x : p) {
      pass.push_back(x.pass);
      last_start.push_back(x.last_start);
      work.push_back(x.work);
      end_spread.push_back(x.end_spread);
      join.push_back(x.join);
    }
    const Pass& best = *std::min_element(
        p.begin(), p.end(), [](const Pass& x, const Pass& y) { return x.pass < y.pass; });
    printf(
        "%-5s median pass=%.0f last_start=%.1f work=%.0f end_spread=%.0f join=%.1f | "
        "best pass=%.0f last_start=%.1f work=%.0f end_spread=%.0f join=%.1f\n",
        names[kernel], median(pass), median(last_start), median(work), median(end_spread),
        median(join), best.pass, best.last_start, best.work, best.end_spread, best.join);
#ifdef _WIN32
    printf("%-5s sleeps after polling per pass=%.2f\n", names[kernel],
           static_cast<double>(sleeps[kernel]) / (count - 1));
#endif
  }
  return 0;
}
