// SPDX-License-Identifier: MIT
// An independent pointer chase against which korvex latency is checked: its own cycle (a
// random order of the lines, each linked to the next), its own buffer, pinning and clock.
// chase_check PROCESSOR [huge|4k] BYTES...: one line "BYTES NS" per size, the best of five
// passes of at least 0.1 s after a warm-up.
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numeric>
#include <random>
#include <vector>

static double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

static void* walk(void* p, long n) {
  while (n-- > 0) p = *static_cast<void**>(p);
  return p;
}

int main(int argc, char** argv) {
  if (argc < 4) return fprintf(stderr, "usage: chase_check PROCESSOR huge|4k BYTES...\n"), 2;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(atoi(argv[1]), &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) return perror("sched_setaffinity"), 1;
  const bool huge = strcmp(argv[2], "huge") == 0;
  for (int a = 3; a < argc; ++a) {
    const size_t bytes = strtoull(argv[a], nullptr, 10), lines = bytes / 64;
    const size_t length = (bytes + (4u << 20)) & ~((size_t{2} << 20) - 1);
    char* map = static_cast<char*>(
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (map == MAP_FAILED) return perror("mmap"), 1;
    char* base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(map) + (2u << 20) - 1) &
                                         ~uintptr_t{(2u << 20) - 1});
    madvise(base, length - (4u << 20) + (2u << 20), huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    std::vector<size_t> order(lines);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin() + 1, order.end(), std::mt19937_64(lines));
    for (size_t i = 0; i < lines; ++i)
      *reinterpret_cast<void**>(base + order[i] * 64) = base + order[(i + 1) % lines] * 64;
    void* p = base;
    long loads = 1024;
    for (double t = now(); (p = walk(p, loads)), now() - t < 0.1; t = now()) loads *= 2;
    double best = 1e30;
    for (int pass = 0; pass < 5; ++pass) {
      const double t = now();
      p = walk(p, loads);
      best = std::min(best, (now() - t) * 1e9 / loads);
    }
    printf("%zu %.4f%s\n", bytes, best, p == nullptr ? " " : "");
    fflush(stdout);
    munmap(map, length);
  }
  return 0;
}
