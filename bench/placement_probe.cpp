// SPDX-License-Identifier: MIT
// placement_probe: the one-thread Copy and Scale loops of the benchmark apart from where their
// arrays lie. Copy reads `a` and writes `c`, which lies before it; Scale reads `c` and writes
// `b`, right after it; so the two kernels differ in their loop (a multiplication) and in the
// distance from the read stream to the write stream. Each trial here runs, on one thread and
// interleaved so that a shared machine's noise meets them all alike:
//
//   P1 copy  a -> c   Copy as the benchmark runs it
//   P2 scale c -> b   Scale as the benchmark runs it
//   P3 scale a -> c   Scale's loop over Copy's arrays
//   P4 copy  c -> b   Copy's loop over Scale's arrays
//   P5 scale a -> e   Scale's loop, its written array as far from `a` as `b` is from `c`
//   P6 scale c -> d   Scale's loop from `c`, its written array as far from `c` as `c` is from `a`
//
// with the build's own loops (kernels.h; --vector: a wider width's, vector_kernels.h). The
// arrays c, b, a lie one after the other as in the build, starting on a 2 MiB boundary and
// advised onto huge pages, and d and e after them, placed for the distances above modulo
// 2 MiB. Each pass reads another array than the pass before it, and each trial starts one
// pass later in the cycle than the trial before. Printed per pass: the
// written array's distance from the read one (modulo 4 KiB and 2 MiB), the best rate over
// trials 1 .. N-1 (MB = 10^6 bytes, 2 x 8 x N bytes a pass), and the median over those trials
// of the pass's time over P1's and over P2's in the same trial.
//
// With --cycle benchmark each trial is the benchmark's own instead: Copy a -> c, Scale c -> b,
// Add a + b -> c, Triad b + 3c -> a, in that order (Add and Triad count 3 x 8 x N bytes), so
// that Scale and Copy can be held against each other in the benchmark's data flow and in the
// cycle above, by the same program.
//
//   placement_probe [--elements N] [--trials N] [--vector classic|avx2|avx512]
//                   [--cycle placement|benchmark] [--times]
//
// --times also prints every trial's passes in milliseconds, in the order of the table below:
// a pass that lost its processor to other work for a while shows it as a step of a few
// milliseconds (the scheduler's time slice) above the others.
//
// Built as placement_probe (x86-64) and placement_probe_32 (i686, the 32-bit builds' code).
// Run it on a processor of its own, as korvex5.8-32 runs: taskset -c 0 placement_probe.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "anon_huge_pages.h"
#include "config.h"
#include "kernels.h"
#include "platform/platform.h"
#include "timer.h"
#include "vector_kernels.h"

namespace {

constexpr size_t kHugePage = 2097152;

[[noreturn]] void usage() {
  fprintf(stderr,
          "usage: placement_probe [--elements N] [--trials N] "
          "[--vector classic|avx2|avx512] [--cycle placement|benchmark] [--times]\n");
  exit(2);
}

long number(const char* text) {
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0') usage();
  return value;
}

// Bytes from `from` to `to`, modulo m, in 0 .. m-1.
size_t distance(const double* from, const double* to, size_t m) {
  const uintptr_t f = reinterpret_cast<uintptr_t>(from), t = reinterpret_cast<uintptr_t>(to);
  return static_cast<size_t>((t - f) % m + m) % m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

enum class Op { copy, scale, add, triad };

// out = in (copy), 3 in (scale), in + y (add), in + 3 y (triad).
struct Pass {
  const char* name;
  Op op;
  const double* in;
  double* out;
  const double* y = nullptr;
};

void run_pass(const VectorKernels& loops, const Pass& p, Block block) {
  switch (p.op) {
    case Op::copy: loops.copy(p.in, p.out, block); break;
    case Op::scale: loops.scale(p.in, p.out, block); break;
    case Op::add: loops.add(p.in, p.y, p.out, block); break;
    case Op::triad: loops.triad(p.in, p.y, p.out, block); break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  long elements = 10000000, trials = 40;
  VectorWidth width = VectorWidth::classic;
  bool benchmark_cycle = false;
  bool print_times = false;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--times") == 0) {
      print_times = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    const std::string option = argv[i];
    const char* value = argv[++i];
    if (option == "--elements") {
      elements = number(value);
    } else if (option == "--trials") {
      trials = number(value);
    } else if (option == "--vector") {
      VectorRequest request;
      if (!parse_vector_request(value, &request) || request.widest || request.fastest) usage();
      width = request.width;
    } else if (option == "--cycle") {
      if (strcmp(value, "benchmark") != 0 && strcmp(value, "placement") != 0) usage();
      benchmark_cycle = strcmp(value, "benchmark") == 0;
    } else {
      usage();
    }
  }
  if (elements < 1024 || elements > 100000000 || elements % 8 != 0 || trials < 2) usage();
  VectorFacts facts;
  platform_vector_facts(&facts);
  if (const char* missing = vector_width_missing(width, facts)) {
    fprintf(stderr, "placement_probe: %s cannot run here: %s\n", vector_width_name(width), missing);
    return 2;
  }
  if (!setup_counter_frequency()) return 1;
  const VectorKernels& loops = vector_kernels(width);

  // c, b, a one after the other from a 2 MiB boundary, as in the build; then d and e, each
  // moved on (by less than 2 MiB) to its distance from its read array.
  const size_t bytes = sizeof(double) * static_cast<size_t>(elements);
  const size_t mapping_bytes = 5 * bytes + 3 * kHugePage;
  void* mapping =
      mmap(nullptr, mapping_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    perror("placement_probe: mmap");
    return 1;
  }
  const uintptr_t start =
      (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) / kHugePage * kHugePage;
  platform_advise_huge_pages(reinterpret_cast<void*>(start),
                             mapping_bytes - (start - reinterpret_cast<uintptr_t>(mapping)));
  double* c = reinterpret_cast<double*>(start);
  double* b = c + elements;
  double* a = b + elements;
  auto placed_after = [&](double* after, const double* from, size_t wanted) {
    double* p = after + elements;
    while (distance(from, p, kHugePage) != wanted) p += 8;  // whole 64-byte lines
    return p;
  };
  double* d = placed_after(a, c, distance(a, c, kHugePage));
  double* e = placed_after(d, a, distance(c, b, kHugePage));

  const Block block{0, static_cast<int>(elements)};
  loops.init(a, b, c, block);
  loops.init(d, e, e, block);

  const std::vector<Pass> passes =
      benchmark_cycle
          ? std::vector<Pass>{{"P1 copy  a -> c (Copy)", Op::copy, a, c},
                              {"P2 scale c -> b (Scale)", Op::scale, c, b},
                              {"P3 add   a + b -> c (Add)", Op::add, a, c, b},
                              {"P4 triad b + 3c -> a (Triad)", Op::triad, b, a, c}}
          : std::vector<Pass>{{"P1 copy  a -> c (Copy)", Op::copy, a, c},
                              {"P2 scale c -> b (Scale)", Op::scale, c, b},
                              {"P3 scale a -> c (Scale's loop, Copy's arrays)", Op::scale, a, c},
                              {"P4 copy  c -> b (Copy's loop, Scale's arrays)", Op::copy, c, b},
                              {"P5 scale a -> e (written array as b from c)", Op::scale, a, e},
                              {"P6 scale c -> d (written array as c from a)", Op::scale, c, d}};
  const int count = static_cast<int>(passes.size());
  std::vector<std::vector<double>> seconds(passes.size());
  for (long k = 0; k < trials; k++) {
    // The placement cycle starts each trial one pass later, so that no pass keeps one place
    // in it; the benchmark's trial keeps its order.
    for (int i = 0; i < count; i++) {
      const int p = benchmark_cycle ? i : static_cast<int>((k + i) % count);
      const double t0 = mysecond();
      run_pass(loops, passes[p], block);
      seconds[p].push_back(mysecond() - t0);
    }
  }

  printf(
      "placement_probe: elements=%ld trials=%ld vector=%s code=%d-bit cycle=%s huge pages: "
      "%ld kB of %zu kB\n",
      elements, trials, vector_width_name(width), static_cast<int>(8 * sizeof(void*)),
      benchmark_cycle ? "benchmark" : "placement", anon_huge_kb(), 5 * bytes / 1024);
  printf("%-48s %6s %8s %10s %9s %9s\n", "pass", "4 KiB", "2 MiB", "best MB/s", "/P1", "/P2");
  if (print_times) {
    for (long k = 0; k < trials; k++) {
      printf("trial %3ld", k);
      for (int p = 0; p < count; p++) printf(" %8.3f", 1e3 * seconds[p][k]);
      printf("\n");
    }
  }
  for (int p = 0; p < count; p++) {
    const double streams = passes[p].y != nullptr ? 3.0 : 2.0;
    const double mb = streams * static_cast<double>(bytes) * 1e-6;
    double best = 1e30;
    std::vector<double> over1, over2;
    for (long k = 1; k < trials; k++) {
      best = std::min(best, seconds[p][k]);
      // Rates, as the bytes differ between the patterns.
      const double bytes_ratio = streams / 2.0;
      over1.push_back(bytes_ratio * seconds[0][k] / seconds[p][k]);
      over2.push_back(bytes_ratio * seconds[1][k] / seconds[p][k]);
    }
    printf("%-48s %6zu %8zu %10.1f %9.4f %9.4f\n", passes[p].name,
           distance(passes[p].in, passes[p].out, 4096),
           distance(passes[p].in, passes[p].out, kHugePage), mb / best, median(over1),
           median(over2));
  }
  // Values: every element of an array holds what the passes, in the order they ran, make of
  // one element in the kernels' own arithmetic.
  double* const arrays[] = {a, b, c, d, e};
  double value[5] = {1.0, 2.0, 0.0, 1.0, 0.0};  // after the two initialisations
  auto slot = [&](const double* p) { return std::find(arrays, arrays + 5, p) - arrays; };
  for (long k = 0; k < trials; k++) {
    for (int i = 0; i < count; i++) {
      const Pass& p = passes[benchmark_cycle ? i : static_cast<int>((k + i) % count)];
      const double x = value[slot(p.in)], y = p.y != nullptr ? value[slot(p.y)] : 0.0;
      double& out = value[slot(p.out)];
      switch (p.op) {
        case Op::copy: out = x; break;
        case Op::scale: out = SCALAR * x; break;
        case Op::add: out = x + y; break;
        case Op::triad: out = x + SCALAR * y; break;
      }
    }
  }
  long wrong = 0;
  for (long j = 0; j < elements; j++)
    for (int i = 0; i < 5; i++) wrong += arrays[i][j] != value[i];
  printf("values: %s\n", wrong == 0 ? "ok" : "WRONG");
  munmap(mapping, mapping_bytes);
  return wrong == 0 ? 0 : 1;
}
