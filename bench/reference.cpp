// SPDX-License-Identifier: MIT
// korvex_reference: the practical bandwidth limit of this machine for the benchmark's two
// traffic patterns, measured with the same threads, processors, blocks and array layout.
//
//   copy         one read stream, one non-temporal write stream
//   read2write1  two read streams, one non-temporal write stream
//
// Each trial moves the data as the benchmark's trial does, so that no pass reads what the pass
// just before it read: c = a, b = s * c, c = a + b and a = c + t * b, with s = 1 and t = -1
// read at run time. The second pass of each pattern carries the multiplication of the kernel
// that shares its streams (Scale, Triad), so that it also gives the rate of a loop doing that
// kernel's arithmetic: the patterns "scale" and "triad". The arrays keep their values (a = 1,
// b = 1, c = 2 after each trial) however many trials run.
//
// Every loop variant that this processor can run (SSE2, AVX and AVX-512 non-temporal stores,
// with and without software prefetch), each over arrays on ordinary 4 KiB pages and over
// arrays on 2 MiB transparent huge pages, is timed like the benchmark times its kernels: each
// pass one team region, the clock read before the region starts and after its join, the best
// of trials 1 .. N-1. The fastest variant of each pattern gives the reference. With --team
// spin the threads instead stay in one region for all the trials and meet at a spinning
// barrier before and after every pass, the clock read by thread 0 as it leaves the first and
// the last: no region starts or ends inside the timing, so the difference between the two
// modes is what a team region's start and join cost a pass.
// Rates use the benchmark's byte counting (copy and scale 2 x 8 x N bytes, read2write1 and
// triad 3 x 8 x N).
// This is a limit measured in practice on this machine, not a theoretical peak.
//
// Threads and placement come from the benchmark's own variables, read by the benchmark's own
// start-up rules (team_env.h), and each thread takes the benchmark's block of the index range
// (kernels.h).
#include <immintrin.h>
#include <omp.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "anon_huge_pages.h"
#include "kernels.h"
#include "platform/platform.h"
#include "team_env.h"

namespace {

constexpr long kPrefetchBytes = 512;
constexpr size_t kHugePageBytes = 2097152;

// ---------------------------------------------------------------------------------------
// Loops. Each works on out[0..n) and in[0..n); the caller hands it a 64-byte aligned start
// and a length that is a multiple of 16 elements (two cache lines per step). A scaled loop
// multiplies what it reads (copy: out = s * in; two: out = x + s * y), as Scale and Triad do.

enum class Prefetch { kNone, kNta };

template <Prefetch P>
inline void prefetch_ahead(const double* p) {
  if constexpr (P == Prefetch::kNta) {
    _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchBytes, _MM_HINT_NTA);
    _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchBytes + 64, _MM_HINT_NTA);
  }
}

// s * v where the loop is scaled, v itself where it is not.
template <bool Scaled>
inline __m128d times(__m128d s, __m128d v) {
  return Scaled ? _mm_mul_pd(s, v) : v;
}
template <bool Scaled>
__attribute__((target("avx"))) inline __m256d times(__m256d s, __m256d v) {
  return Scaled ? _mm256_mul_pd(s, v) : v;
}
template <bool Scaled>
__attribute__((target("avx512f"))) inline __m512d times(__m512d s, __m512d v) {
  return Scaled ? _mm512_mul_pd(s, v) : v;
}

template <Prefetch P, bool Scaled>
void copy_sse2(const double* in, double* out, double s, long n) {
  const __m128d sv = _mm_set1_pd(s);
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(in + j);
    for (int k = 0; k < 16; k += 2)
      _mm_stream_pd(out + j + k, times<Scaled>(sv, _mm_load_pd(in + j + k)));
  }
}

template <Prefetch P, bool Scaled>
__attribute__((target("avx"))) void copy_avx(const double* in, double* out, double s, long n) {
  const __m256d sv = _mm256_set1_pd(s);
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(in + j);
    __m256d x0 = times<Scaled>(sv, _mm256_load_pd(in + j));
    __m256d x1 = times<Scaled>(sv, _mm256_load_pd(in + j + 4));
    __m256d x2 = times<Scaled>(sv, _mm256_load_pd(in + j + 8));
    __m256d x3 = times<Scaled>(sv, _mm256_load_pd(in + j + 12));
    _mm256_stream_pd(out + j, x0);
    _mm256_stream_pd(out + j + 4, x1);
    _mm256_stream_pd(out + j + 8, x2);
    _mm256_stream_pd(out + j + 12, x3);
  }
}

template <Prefetch P, bool Scaled>
__attribute__((target("avx512f"))) void copy_avx512(const double* in, double* out, double s,
                                                    long n) {
  const __m512d sv = _mm512_set1_pd(s);
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(in + j);
    __m512d x0 = times<Scaled>(sv, _mm512_load_pd(in + j));
    __m512d x1 = times<Scaled>(sv, _mm512_load_pd(in + j + 8));
    _mm512_stream_pd(out + j, x0);
    _mm512_stream_pd(out + j + 8, x1);
  }
}

template <Prefetch P, bool Scaled>
void two_sse2(const double* x, const double* y, double* out, double s, long n) {
  const __m128d sv = _mm_set1_pd(s);
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(x + j);
    prefetch_ahead<P>(y + j);
    for (int k = 0; k < 16; k += 2)
      _mm_stream_pd(out + j + k,
                    _mm_add_pd(_mm_load_pd(x + j + k), times<Scaled>(sv, _mm_load_pd(y + j + k))));
  }
}

template <Prefetch P, bool Scaled>
__attribute__((target("avx"))) void two_avx(const double* x, const double* y, double* out, double s,
                                            long n) {
  const __m256d sv = _mm256_set1_pd(s);
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(x + j);
    prefetch_ahead<P>(y + j);
    for (int k = 0; k < 16; k += 4)
      _mm256_stream_pd(out + j + k, _mm256_add_pd(_mm256_load_pd(x + j + k),
                                                  times<Scaled>(sv, _mm256_load_pd(y + j + k))));
  }
}

template <Prefetch P, bool Scaled>
__attribute__((target("avx512f"))) void two_avx512(const double* x, const double* y, double* out,
                                                   double s, long n) {
  const __m512d sv = _mm512_set1_pd(s);
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(x + j);
    prefetch_ahead<P>(y + j);
    _mm512_stream_pd(
        out + j, _mm512_add_pd(_mm512_load_pd(x + j), times<Scaled>(sv, _mm512_load_pd(y + j))));
    _mm512_stream_pd(out + j + 8, _mm512_add_pd(_mm512_load_pd(x + j + 8),
                                                times<Scaled>(sv, _mm512_load_pd(y + j + 8))));
  }
}

using CopyLoop = void (*)(const double*, double*, double, long);
using TwoLoop = void (*)(const double*, const double*, double*, double, long);

enum class Isa { kSse2, kAvx, kAvx512 };

struct Variant {
  const char* name;
  Isa isa;
  CopyLoop copy;
  CopyLoop scale;
  TwoLoop add;
  TwoLoop triad;
};

#define KX_VARIANT(name, isa, width, p)                                              \
  {                                                                                  \
    name, isa, copy_##width<p, false>, copy_##width<p, true>, two_##width<p, false>, \
        two_##width<p, true>                                                         \
  }
const Variant kVariants[] = {
    KX_VARIANT("sse2-128/none", Isa::kSse2, sse2, Prefetch::kNone),
    KX_VARIANT("sse2-128/nta512", Isa::kSse2, sse2, Prefetch::kNta),
    KX_VARIANT("avx-256/none", Isa::kAvx, avx, Prefetch::kNone),
    KX_VARIANT("avx-256/nta512", Isa::kAvx, avx, Prefetch::kNta),
    KX_VARIANT("avx512-512/none", Isa::kAvx512, avx512, Prefetch::kNone),
    KX_VARIANT("avx512-512/nta512", Isa::kAvx512, avx512, Prefetch::kNta),
};
#undef KX_VARIANT
constexpr int kVariantCount = sizeof(kVariants) / sizeof(kVariants[0]);

bool isa_supported(Isa isa) {
  switch (isa) {
    case Isa::kSse2: return __builtin_cpu_supports("sse2");
    case Isa::kAvx: return __builtin_cpu_supports("avx");
    case Isa::kAvx512: return __builtin_cpu_supports("avx512f");
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Blocks: the benchmark's division rule (team_block), so each thread streams the same range.

// Splits a block into an element-wise head up to the next 64-byte boundary, the vector body
// (a multiple of 16 elements) and an element-wise tail.
struct Split {
  long head_end, body_end, end;
};

Split split_block(const double* base, Block block) {
  long j = block.first;
  const long end = block.first + block.count;
  while (j < end && reinterpret_cast<uintptr_t>(base + j) % 64 != 0) j++;
  const long body = (end - j) - (end - j) % 16;
  return Split{j, j + body, end};
}

// out = in (copy) or out = k * in (scale), k given by the caller.
void run_copy(CopyLoop loop, bool scaled, double k, const double* in, double* out, Block block) {
  const Split s = split_block(out, block);
  for (long j = block.first; j < s.head_end; j++) out[j] = scaled ? k * in[j] : in[j];
  loop(in + s.head_end, out + s.head_end, k, s.body_end - s.head_end);
  _mm_sfence();
  for (long j = s.body_end; j < s.end; j++) out[j] = scaled ? k * in[j] : in[j];
}

// out = x + y (add) or out = x + k * y (triad).
void run_two(TwoLoop loop, bool scaled, double k, const double* x, const double* y, double* out,
             Block block) {
  const Split s = split_block(out, block);
  for (long j = block.first; j < s.head_end; j++) out[j] = scaled ? x[j] + k * y[j] : x[j] + y[j];
  loop(x + s.head_end, y + s.head_end, out + s.head_end, k, s.body_end - s.head_end);
  _mm_sfence();
  for (long j = s.body_end; j < s.end; j++) out[j] = scaled ? x[j] + k * y[j] : x[j] + y[j];
}

// The multipliers of the scaled passes, read at run time so that the compiler cannot drop the
// multiplication (1 * v and v + -1 * w are exact, so the arrays keep their values).
volatile double scale_factor = 1.0;
volatile double triad_factor = -1.0;

// ---------------------------------------------------------------------------------------
// Team set-up from the environment, by the benchmark's rules.

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "korvex_reference: %s\n", what);
  exit(2);
}

bool parse_long(const char* text, long* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

// The benchmark's start-up decision; its messages go to standard error, and a fatal one ends
// the run as it ends the benchmark's.
TeamSetup team_from_environment() {
  const TeamEnv env = team_env_of([](const char* name) -> const char* { return getenv(name); });
  TeamSetup setup;
  decide_team(env, platform_default_processor_count(), &setup);
  fputs(setup.messages, stderr);
  if (setup.exit_status != 0) exit(setup.exit_status);
  return setup;
}

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1.0e-9 * static_cast<double>(ts.tv_nsec);
}

// Processor that each thread found itself on at the end of the last region.
int seen_cpu[MAX_TEAM_SIZE];
long placement_misses = 0;
long placement_checks = 0;

// Runs body(t) on every team thread as one region and returns its wall time.
template <typename Body>
double timed_region(const TeamSetup& team, Body body) {
  const double start = now_seconds();
#pragma omp parallel num_threads(team.team_size)
  {
    const int t = omp_get_thread_num();
    body(t);
    seen_cpu[t] = sched_getcpu();
  }
  const double seconds = now_seconds() - start;
  if (team.bind_threads) {
    for (int t = 0; t < team.team_size; t++) {
      placement_checks++;
      if (seen_cpu[t] != team.binding_list[t]) placement_misses++;
    }
  }
  return seconds;
}

// A barrier whose threads spin (pausing) until the last arrives: a sense-reversing counter.
// Nothing sleeps, so no thread waits for the system to wake it.
class SpinBarrier {
 public:
  explicit SpinBarrier(int threads) : threads_(threads) {}
  void wait(bool* sense) {
    *sense = !*sense;
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) == threads_ - 1) {
      arrived_.store(0, std::memory_order_relaxed);
      released_.store(*sense, std::memory_order_release);
    } else {
      while (released_.load(std::memory_order_acquire) != *sense) _mm_pause();
    }
  }

 private:
  const int threads_;
  std::atomic<int> arrived_{0};
  std::atomic<bool> released_{false};
};

// ---------------------------------------------------------------------------------------
// The arrays: one object holding c, b and a in that order, as the benchmark lays them out, on
// ordinary pages or on huge pages.

enum class Pages { kSmall, kHuge };
constexpr int kPageKinds = 2;
const char* const kPageNames[kPageKinds] = {"4k", "huge"};

struct Arrays {
  void* mapping = nullptr;
  size_t mapping_bytes = 0;
  double* a = nullptr;
  double* b = nullptr;
  double* c = nullptr;
};

// Huge pages: 2 MiB aligned and advised before the first write, as the native builds place
// theirs. Ordinary pages: advised against huge pages, so that a machine whose transparent huge
// pages are always on still measures 4 KiB pages.
Arrays map_arrays(long elements, Pages pages) {
  const size_t bytes = 3 * sizeof(double) * static_cast<size_t>(elements);
  Arrays arrays;
  arrays.mapping_bytes = bytes + kHugePageBytes;
  arrays.mapping = mmap(nullptr, arrays.mapping_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (arrays.mapping == MAP_FAILED) fail("cannot map the arrays");
  uintptr_t start = reinterpret_cast<uintptr_t>(arrays.mapping);
  if (pages == Pages::kHuge) {
    start = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    platform_advise_huge_pages(reinterpret_cast<void*>(start), bytes);
  } else {
    madvise(arrays.mapping, arrays.mapping_bytes, MADV_NOHUGEPAGE);
  }
  arrays.c = reinterpret_cast<double*>(start);
  arrays.b = arrays.c + elements;
  arrays.a = arrays.b + elements;
  return arrays;
}

// A loop and the pages it runs over, named "LOOP:PAGES" (for example "avx-256/none:huge").
struct Choice {
  int variant;
  Pages pages;
};

bool parse_choice(const char* text, Choice* choice) {
  const char* colon = strrchr(text, ':');
  if (colon == nullptr) return false;
  const std::string loop(text, colon);
  choice->variant = -1;
  for (int v = 0; v < kVariantCount; v++)
    if (loop == kVariants[v].name) choice->variant = v;
  if (strcmp(colon + 1, "4k") == 0) choice->pages = Pages::kSmall;
  else if (strcmp(colon + 1, "huge") == 0) choice->pages = Pages::kHuge;
  else return false;
  return choice->variant >= 0;
}

[[noreturn]] void usage() {
  fprintf(stderr,
          "usage: korvex_reference [--elements N] [--trials N] [--team region|spin] "
          "[--copy-variant LOOP:PAGES[,...] --two-variant LOOP:PAGES[,...]]\n"
          "  threads from OMP_NUM_THREADS, MP_BIND and MP_BLIST; --team region (default): each\n"
          "  pass one team region; spin: one region for all trials, a spinning barrier around\n"
          "  each pass; without the variants every loop\n"
          "  that the processor runs is tried on both kinds of pages; at most one loop per kind\n"
          "  of pages and pattern; PAGES: 4k or huge; loops:");
  for (const Variant& v : kVariants) fprintf(stderr, " %s", v.name);
  fprintf(stderr, "\n");
  exit(2);
}

// ---------------------------------------------------------------------------------------
// The run: the command line, the entries to time, the arrays, the trials, the figures.

struct Options {
  long elements = 40000000;
  long trials = 40;
  const char* copy_name = nullptr;  // --copy-variant, with --two-variant
  const char* two_name = nullptr;
  bool spin = false;  // --team spin
};

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    long* target = arg == "--elements" ? &o.elements : arg == "--trials" ? &o.trials : nullptr;
    if (arg == "--team") {
      if (strcmp(value, "spin") != 0 && strcmp(value, "region") != 0) usage();
      o.spin = strcmp(value, "spin") == 0;
    } else if (arg == "--copy-variant") {
      o.copy_name = value;
    } else if (arg == "--two-variant") {
      o.two_name = value;
    } else if (target == nullptr || !parse_long(value, target)) {
      usage();
    }
  }
  // The benchmark's own limit: three arrays whose indices fit an int.
  if (o.elements < 16 || o.elements > 2147483647L / 3)
    fail("--elements must be from 16 to 715827882");
  if (o.trials < 2) fail("--trials must be 2 or more");
  if ((o.copy_name == nullptr) != (o.two_name == nullptr))
    fail("--copy-variant and --two-variant go together");
  return o;
}

// One set of loops timed in every trial: a copy-pattern loop (the copy and scale passes), a
// read2write1-pattern loop (the add and triad passes) and the pages they run over; each
// pattern's figure comes only from the entries that count for it.
struct Entry {
  int copy, two;
  Pages pages;
  bool copy_counts, two_counts;
};

// Per pattern a list "LOOP:PAGES,LOOP:PAGES": at most one loop for each kind of pages.
void read_variant_list(const char* text, Choice* of, bool* has) {
  std::string rest(text);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    Choice choice;
    if (!parse_choice(item.c_str(), &choice) || has[static_cast<int>(choice.pages)]) usage();
    if (!isa_supported(kVariants[choice.variant].isa))
      fail("this processor cannot run the variant asked for");
    of[static_cast<int>(choice.pages)] = choice;
    has[static_cast<int>(choice.pages)] = true;
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
}

// The loops to time: either the two chosen lists, or every loop that the processor runs on
// both kinds of pages. All of them take part in every trial, so that all meet the same
// moments of a shared machine.
std::vector<Entry> entries_of(const Options& o) {
  std::vector<Entry> entries;
  if (o.copy_name == nullptr) {
    for (Pages pages : {Pages::kSmall, Pages::kHuge})
      for (int v = 0; v < kVariantCount; v++)
        if (isa_supported(kVariants[v].isa)) entries.push_back(Entry{v, v, pages, true, true});
    return entries;
  }
  Choice copy_of[kPageKinds] = {}, two_of[kPageKinds] = {};
  bool has_copy[kPageKinds] = {}, has_two[kPageKinds] = {};
  read_variant_list(o.copy_name, copy_of, has_copy);
  read_variant_list(o.two_name, two_of, has_two);
  for (int k = 0; k < kPageKinds; k++) {
    if (!has_copy[k] && !has_two[k]) continue;
    // An entry times all four passes, so that the data moves as the benchmark's trial moves
    // it; a pattern that names no loop for these pages borrows the other's and is not counted.
    const int copy = has_copy[k] ? copy_of[k].variant : two_of[k].variant;
    const int two = has_two[k] ? two_of[k].variant : copy_of[k].variant;
    entries.push_back(Entry{copy, two, static_cast<Pages>(k), has_copy[k], has_two[k]});
  }
  if (entries.empty()) usage();
  return entries;
}

// Binds every thread once, then touches each block first from the thread that owns it, as
// the benchmark's initialisation does; returns how many threads could not be bound.
int bind_and_touch(const TeamSetup& team, const Arrays (&arrays)[kPageKinds], int n) {
  int bind_failures = 0;
#pragma omp parallel num_threads(team.team_size) reduction(+ : bind_failures)
  {
    const int t = omp_get_thread_num();
    if (team.bind_threads) {
      const int32_t processor = team.binding_list[t];
      if (affinity_mask(processor) == 0 || !platform_bind_current_thread(processor))
        bind_failures++;
    }
    const Block block = team_block(n, team.team_size, t);
    for (const Arrays& x : arrays) {
      if (x.mapping == nullptr) continue;
      for (int j = block.first; j < block.first + block.count; j++) {
        x.a[j] = 1.0;
        x.b[j] = 2.0;
        x.c[j] = 0.0;
      }
    }
  }
  return bind_failures;
}

void print_setup(const Options& o, const TeamSetup& team, bool huge_asked, int bind_failures) {
  printf("korvex_reference: elements=%ld threads=%d team=%s bind=%s cpus=", o.elements,
         team.team_size, o.spin ? "spin" : "region", team.bind_threads ? "yes" : "no");
  for (int t = 0; t < team.team_size; t++) printf(t ? ",%d" : "%d", team.binding_list[t]);
  printf("\n");
  printf("isa: sse2=%d avx=%d avx2=%d avx512f=%d\n", __builtin_cpu_supports("sse2") ? 1 : 0,
         __builtin_cpu_supports("avx") ? 1 : 0, __builtin_cpu_supports("avx2") ? 1 : 0,
         __builtin_cpu_supports("avx512f") ? 1 : 0);
  // Where the huge pages really landed: the process's whole AnonHugePages against the arrays
  // that asked for them.
  if (huge_asked)
    printf("huge pages: %ld kB of %zu kB\n", anon_huge_kb(),
           3 * sizeof(double) * static_cast<size_t>(o.elements) / 1024);
  else printf("huge pages: none asked for\n");
  if (bind_failures > 0) printf("binding: %d threads could not be bound\n", bind_failures);
}

// The seconds of every pass: per pattern, entries × trials, entry i's trial k at
// i * trials + k.
struct Timings {
  long trials;
  std::vector<double> copy, scale, add, triad;
};

// The trials: per entry the four passes, each the figure of its own pattern (copy, scale,
// read2write1, triad). The copy pattern's loop runs the copy and scale passes, the
// read2write1 pattern's loop the other two.
Timings run_trials(const TeamSetup& team, const std::vector<Entry>& entries,
                   const Arrays (&arrays)[kPageKinds], int n, long trials) {
  const size_t nv = entries.size();
  Timings t{trials, std::vector<double>(nv * trials), std::vector<double>(nv * trials),
            std::vector<double>(nv * trials), std::vector<double>(nv * trials)};
  for (long k = 0; k < trials; k++) {
    for (size_t i = 0; i < nv; i++) {
      const Variant& cv = kVariants[entries[i].copy];
      const Variant& tv = kVariants[entries[i].two];
      const Arrays& x = arrays[static_cast<int>(entries[i].pages)];
      const double k_scale = scale_factor, k_triad = triad_factor;
      t.copy[i * trials + k] = timed_region(team, [&](int th) {
        run_copy(cv.copy, false, 1.0, x.a, x.c, team_block(n, team.team_size, th));
      });
      t.scale[i * trials + k] = timed_region(team, [&](int th) {
        run_copy(cv.scale, true, k_scale, x.c, x.b, team_block(n, team.team_size, th));
      });
      t.add[i * trials + k] = timed_region(team, [&](int th) {
        run_two(tv.add, false, 1.0, x.a, x.b, x.c, team_block(n, team.team_size, th));
      });
      t.triad[i * trials + k] = timed_region(team, [&](int th) {
        run_two(tv.triad, true, k_triad, x.c, x.b, x.a, team_block(n, team.team_size, th));
      });
    }
  }
  return t;
}

// The same passes in the same order, the team in one region for all of them: a spinning
// barrier before and after each pass, its time from thread 0 leaving the first to its leaving
// the second.
Timings run_trials_spinning(const TeamSetup& team, const std::vector<Entry>& entries,
                            const Arrays (&arrays)[kPageKinds], int n, long trials) {
  const size_t nv = entries.size();
  Timings t{trials, std::vector<double>(nv * trials), std::vector<double>(nv * trials),
            std::vector<double>(nv * trials), std::vector<double>(nv * trials)};
  SpinBarrier barrier(team.team_size);
#pragma omp parallel num_threads(team.team_size)
  {
    const int th = omp_get_thread_num();
    const Block block = team_block(n, team.team_size, th);
    bool sense = false;
    double start = 0;
    auto pass = [&](double* seconds, auto body) {
      barrier.wait(&sense);
      if (th == 0) start = now_seconds();
      body();
      barrier.wait(&sense);
      if (th == 0) *seconds = now_seconds() - start;
    };
    for (long k = 0; k < trials; k++) {
      for (size_t i = 0; i < nv; i++) {
        const Variant& cv = kVariants[entries[i].copy];
        const Variant& tv = kVariants[entries[i].two];
        const Arrays& x = arrays[static_cast<int>(entries[i].pages)];
        const double k_scale = scale_factor, k_triad = triad_factor;
        const size_t at = i * trials + k;
        pass(&t.copy[at], [&] { run_copy(cv.copy, false, 1.0, x.a, x.c, block); });
        pass(&t.scale[at], [&] { run_copy(cv.scale, true, k_scale, x.c, x.b, block); });
        pass(&t.add[at], [&] { run_two(tv.add, false, 1.0, x.a, x.b, x.c, block); });
        pass(&t.triad[at], [&] { run_two(tv.triad, true, k_triad, x.c, x.b, x.a, block); });
      }
    }
    seen_cpu[th] = sched_getcpu();
  }
  if (team.bind_threads)
    for (int th = 0; th < team.team_size; th++) {
      placement_checks++;
      if (seen_cpu[th] != team.binding_list[th]) placement_misses++;
    }
  return t;
}

struct Stats {
  double min = 1e30, max = 0.0, avg = 0.0;
};

// Entry i's statistics over trials 1 .. trials - 1, as the benchmark counts them.
Stats stats_of(const std::vector<double>& seconds, size_t i, long trials) {
  Stats st;
  for (long k = 1; k < trials; k++) {
    const double s = seconds[i * trials + k];
    st.avg += s;
    if (s < st.min) st.min = s;
    if (s > st.max) st.max = s;
  }
  st.avg /= static_cast<double>(trials - 1);
  return st;
}

// The entries of a pattern that count for it, on the given pages (kPageKinds: any).
std::vector<size_t> candidates(const std::vector<Entry>& entries, bool Entry::*counts, int pages) {
  std::vector<size_t> found;
  for (size_t i = 0; i < entries.size(); i++)
    if (entries[i].*counts && (pages == kPageKinds || static_cast<int>(entries[i].pages) == pages))
      found.push_back(i);
  return found;
}

// The fastest of them: the best single pass.
size_t fastest(const std::vector<double>& seconds, const std::vector<size_t>& among, long trials) {
  size_t best = among[0];
  for (size_t i : among)
    if (stats_of(seconds, i, trials).min < stats_of(seconds, best, trials).min) best = i;
  return best;
}

// The one to keep for later runs is the one that is fastest most steadily, not the one with
// the luckiest single pass: per trial each entry's time over the best of that trial, and the
// lowest median of that over the trials.
size_t steadiest(const std::vector<double>& seconds, const std::vector<size_t>& among,
                 long trials) {
  size_t choice = among[0];
  double choice_median = 1e30;
  for (size_t i : among) {
    std::vector<double> relative;
    for (long k = 1; k < trials; k++) {
      double best = 1e30;
      for (size_t j : among) best = std::min(best, seconds[j * trials + k]);
      relative.push_back(seconds[i * trials + k] / best);
    }
    std::nth_element(relative.begin(), relative.begin() + relative.size() / 2, relative.end());
    const double median = relative[relative.size() / 2];
    if (median < choice_median) choice_median = median, choice = i;
  }
  return choice;
}

std::string entry_name(int variant, Pages pages) {
  return std::string(kVariants[variant].name) + ":" + kPageNames[static_cast<int>(pages)];
}

// Every entry's rates, then per pattern the fastest of all and the fastest on each kind of
// pages ("copy 4k: ..."); and, when every loop was timed, the steadiest of all and on each
// kind of pages. Rates use the benchmark's byte counting.
void print_figures(const Options& o, const std::vector<Entry>& entries, const Timings& t) {
  const double copy_mb = 2.0 * sizeof(double) * static_cast<double>(o.elements) * 1.0e-6;
  const double add_mb = 3.0 * sizeof(double) * static_cast<double>(o.elements) * 1.0e-6;
  for (size_t i = 0; i < entries.size(); i++) {
    printf("variant: copy %s %.1f, scale %.1f, read2write1 %s %.1f, triad %.1f\n",
           entry_name(entries[i].copy, entries[i].pages).c_str(),
           copy_mb / stats_of(t.copy, i, t.trials).min,
           copy_mb / stats_of(t.scale, i, t.trials).min,
           entry_name(entries[i].two, entries[i].pages).c_str(),
           add_mb / stats_of(t.add, i, t.trials).min, add_mb / stats_of(t.triad, i, t.trials).min);
  }
  struct Pattern {
    const char* name;
    const std::vector<double>& seconds;
    bool Entry::*counts;
    int Entry::*loop;
    double mb;
  } patterns[] = {{"copy", t.copy, &Entry::copy_counts, &Entry::copy, copy_mb},
                  {"scale", t.scale, &Entry::copy_counts, &Entry::copy, copy_mb},
                  {"read2write1", t.add, &Entry::two_counts, &Entry::two, add_mb},
                  {"triad", t.triad, &Entry::two_counts, &Entry::two, add_mb}};
  for (int pages = kPageKinds; pages >= 0; pages--) {
    const char* suffix = pages == kPageKinds ? "" : kPageNames[pages];
    for (const Pattern& p : patterns) {
      const std::vector<size_t> among = candidates(entries, p.counts, pages);
      if (among.empty()) continue;
      const size_t i = fastest(p.seconds, among, t.trials);
      const Stats st = stats_of(p.seconds, i, t.trials);
      printf("%s%s%s: variant=%s rate=%.4f avg=%.6f min=%.6f max=%.6f\n", p.name,
             *suffix ? " " : "", suffix, entry_name(entries[i].*(p.loop), entries[i].pages).c_str(),
             p.mb / st.min, st.avg, st.min, st.max);
    }
    if (o.copy_name != nullptr) continue;
    const size_t sc = steadiest(t.copy, candidates(entries, &Entry::copy_counts, pages), t.trials);
    const size_t sa = steadiest(t.add, candidates(entries, &Entry::two_counts, pages), t.trials);
    printf("steadiest%s%s: copy=%s read2write1=%s\n", *suffix ? " " : "", suffix,
           entry_name(entries[sc].copy, entries[sc].pages).c_str(),
           entry_name(entries[sa].two, entries[sa].pages).c_str());
  }
}

// Every trial leaves a = 1, b = 1, c = 2: the count of elements that do not, the arrays
// unmapped.
long wrong_values(Arrays (&arrays)[kPageKinds], int n) {
  long wrong = 0;
  for (const Arrays& x : arrays) {
    if (x.mapping == nullptr) continue;
    for (int j = 0; j < n; j++) wrong += (x.a[j] != 1.0 || x.b[j] != 1.0 || x.c[j] != 2.0);
    munmap(x.mapping, x.mapping_bytes);
  }
  return wrong;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = read_options(argc, argv);
  const int n = static_cast<int>(o.elements);
  const std::vector<Entry> entries = entries_of(o);
  const TeamSetup team = team_from_environment();
  omp_set_dynamic(0);

  bool used[kPageKinds] = {};
  for (const Entry& e : entries) used[static_cast<int>(e.pages)] = true;
  Arrays arrays[kPageKinds];
  for (int k = 0; k < kPageKinds; k++)
    if (used[k]) arrays[k] = map_arrays(o.elements, static_cast<Pages>(k));
  const int bind_failures = bind_and_touch(team, arrays, n);
  print_setup(o, team, used[static_cast<int>(Pages::kHuge)], bind_failures);

  const Timings timings = o.spin ? run_trials_spinning(team, entries, arrays, n, o.trials)
                                 : run_trials(team, entries, arrays, n, o.trials);
  print_figures(o, entries, timings);

  const long wrong = wrong_values(arrays, n);
  if (team.bind_threads) {
    printf("placement: %ld of %ld thread-region checks off their processor\n", placement_misses,
           placement_checks);
  }
  printf("values: %s\n", wrong == 0 ? "ok" : "WRONG");
  return wrong == 0 ? 0 : 1;
}
