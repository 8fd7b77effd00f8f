// SPDX-License-Identifier: MIT
// korvex_reference: the practical bandwidth limit of this machine for the benchmark's two
// traffic patterns, measured with the same threads, processors, blocks and array layout.
//
//   copy         one read stream, one non-temporal write stream (c = a)
//   read2write1  two read streams, one non-temporal write stream (c = a + b)
//
// Every loop variant that this processor can run (SSE2, AVX and AVX-512 non-temporal stores,
// with and without software prefetch) is tried for a few trials; the fastest of each pattern
// is then timed like the benchmark times its kernels: each pass one team region, the clock
// read before the region starts and after its join, the best of trials 1 .. N-1.
// Rates use the benchmark's byte counting (copy 2 x 8 x N bytes, read2write1 3 x 8 x N).
// This is a limit measured in practice on this machine, not a theoretical peak.
//
// Threads and placement come from the benchmark's own variables: OMP_NUM_THREADS (team size),
// MP_BIND (y/Y/l/L/s/S: bind) and MP_BLIST (decimal processor numbers, comma separated;
// without it the benchmark's default list, highest processor first).
#include <immintrin.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kMaxThreads = 64;
constexpr long kPrefetchBytes = 512;

// ---------------------------------------------------------------------------------------
// Loops. Each works on out[0..n) and in[0..n); the caller hands it a 64-byte aligned start
// and a length that is a multiple of 16 elements (two cache lines per step).

enum class Prefetch { kNone, kNta };

template <Prefetch P>
inline void prefetch_ahead(const double* p) {
  if constexpr (P == Prefetch::kNta) {
    _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchBytes, _MM_HINT_NTA);
    _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchBytes + 64, _MM_HINT_NTA);
  }
}

template <Prefetch P>
void copy_sse2(const double* in, double* out, long n) {
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(in + j);
    for (int k = 0; k < 16; k += 2) _mm_stream_pd(out + j + k, _mm_load_pd(in + j + k));
  }
}

template <Prefetch P>
__attribute__((target("avx"))) void copy_avx(const double* in, double* out, long n) {
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(in + j);
    __m256d x0 = _mm256_load_pd(in + j), x1 = _mm256_load_pd(in + j + 4);
    __m256d x2 = _mm256_load_pd(in + j + 8), x3 = _mm256_load_pd(in + j + 12);
    _mm256_stream_pd(out + j, x0);
    _mm256_stream_pd(out + j + 4, x1);
    _mm256_stream_pd(out + j + 8, x2);
    _mm256_stream_pd(out + j + 12, x3);
  }
}

template <Prefetch P>
__attribute__((target("avx512f"))) void copy_avx512(const double* in, double* out, long n) {
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(in + j);
    __m512d x0 = _mm512_load_pd(in + j), x1 = _mm512_load_pd(in + j + 8);
    _mm512_stream_pd(out + j, x0);
    _mm512_stream_pd(out + j + 8, x1);
  }
}

template <Prefetch P>
void add_sse2(const double* x, const double* y, double* out, long n) {
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(x + j);
    prefetch_ahead<P>(y + j);
    for (int k = 0; k < 16; k += 2)
      _mm_stream_pd(out + j + k, _mm_add_pd(_mm_load_pd(x + j + k), _mm_load_pd(y + j + k)));
  }
}

template <Prefetch P>
__attribute__((target("avx"))) void add_avx(const double* x, const double* y, double* out,
                                            long n) {
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(x + j);
    prefetch_ahead<P>(y + j);
    for (int k = 0; k < 16; k += 4)
      _mm256_stream_pd(out + j + k,
                       _mm256_add_pd(_mm256_load_pd(x + j + k), _mm256_load_pd(y + j + k)));
  }
}

template <Prefetch P>
__attribute__((target("avx512f"))) void add_avx512(const double* x, const double* y,
                                                   double* out, long n) {
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(x + j);
    prefetch_ahead<P>(y + j);
    _mm512_stream_pd(out + j, _mm512_add_pd(_mm512_load_pd(x + j), _mm512_load_pd(y + j)));
    _mm512_stream_pd(out + j + 8,
                     _mm512_add_pd(_mm512_load_pd(x + j + 8), _mm512_load_pd(y + j + 8)));
  }
}

using CopyLoop = void (*)(const double*, double*, long);
using AddLoop = void (*)(const double*, const double*, double*, long);

enum class Isa { kSse2, kAvx, kAvx512 };

struct Variant {
  const char* name;
  Isa isa;
  CopyLoop copy;
  AddLoop add;
};

const Variant kVariants[] = {
    {"sse2-128/none", Isa::kSse2, copy_sse2<Prefetch::kNone>, add_sse2<Prefetch::kNone>},
    {"sse2-128/nta512", Isa::kSse2, copy_sse2<Prefetch::kNta>, add_sse2<Prefetch::kNta>},
    {"avx-256/none", Isa::kAvx, copy_avx<Prefetch::kNone>, add_avx<Prefetch::kNone>},
    {"avx-256/nta512", Isa::kAvx, copy_avx<Prefetch::kNta>, add_avx<Prefetch::kNta>},
    {"avx512-512/none", Isa::kAvx512, copy_avx512<Prefetch::kNone>, add_avx512<Prefetch::kNone>},
    {"avx512-512/nta512", Isa::kAvx512, copy_avx512<Prefetch::kNta>, add_avx512<Prefetch::kNta>},
};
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
// Blocks: the benchmark's division rule, so each thread streams the same index range.

struct Block {
  long first;
  long count;
};

Block team_block(long n, int team_size, int t) {
  long q = n / team_size;
  long chunk = q - q % 4;
  Block block{t * chunk, (t == team_size - 1) ? n - (team_size - 1) * chunk : chunk};
  if (block.count < 0) block.count = 0;
  return block;
}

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

void run_copy(const Variant& v, const double* a, double* c, Block block) {
  const Split s = split_block(c, block);
  for (long j = block.first; j < s.head_end; j++) c[j] = a[j];
  v.copy(a + s.head_end, c + s.head_end, s.body_end - s.head_end);
  _mm_sfence();
  for (long j = s.body_end; j < s.end; j++) c[j] = a[j];
}

void run_add(const Variant& v, const double* a, const double* b, double* c, Block block) {
  const Split s = split_block(c, block);
  for (long j = block.first; j < s.head_end; j++) c[j] = a[j] + b[j];
  v.add(a + s.head_end, b + s.head_end, c + s.head_end, s.body_end - s.head_end);
  _mm_sfence();
  for (long j = s.body_end; j < s.end; j++) c[j] = a[j] + b[j];
}

// ---------------------------------------------------------------------------------------
// Team set-up from the environment.

struct Team {
  int size = 1;
  bool bind = false;
  int cpus[kMaxThreads] = {};
};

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

Team team_from_environment() {
  Team team;
  long value = 1;
  const char* threads = getenv("OMP_NUM_THREADS");
  if (threads != nullptr) {
    if (!parse_long(threads, &value) || value < 1 || value > kMaxThreads)
      fail("OMP_NUM_THREADS must be a number from 1 to 64");
    team.size = static_cast<int>(value);
  }
  const char* bind = getenv("MP_BIND");
  if (bind != nullptr) {
    if (strchr("yYlLsS", bind[0]) != nullptr && bind[0] != '\0') team.bind = true;
    else if (bind[0] != 'n' && bind[0] != 'N') fail("MP_BIND must start with y, l, s or n");
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const char* list = getenv("MP_BLIST");
  if (list == nullptr) {
    for (int j = 0; j < kMaxThreads; j++) team.cpus[j] = static_cast<int>(online - 1 - j % online);
  } else {
    std::string text(list);
    size_t pos = 0;
    for (int j = 0; j < kMaxThreads && pos <= text.size(); j++) {
      size_t comma = text.find(',', pos);
      std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos
                                                                        : comma - pos);
      if (item.empty() && comma == std::string::npos) break;
      if (!parse_long(item.c_str(), &value) || value < 0 || value >= CPU_SETSIZE)
        fail("MP_BLIST must be processor numbers separated by commas");
      team.cpus[j] = static_cast<int>(value);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  return team;
}

bool bind_current_thread(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1.0e-9 * static_cast<double>(ts.tv_nsec);
}

// Processor that each thread found itself on at the end of the last region.
int seen_cpu[kMaxThreads];
long placement_misses = 0;
long placement_checks = 0;

// Runs body(t) on every team thread as one region and returns its wall time.
template <typename Body>
double timed_region(const Team& team, Body body) {
  const double start = now_seconds();
#pragma omp parallel num_threads(team.size)
  {
    const int t = omp_get_thread_num();
    body(t);
    seen_cpu[t] = sched_getcpu();
  }
  const double seconds = now_seconds() - start;
  if (team.bind) {
    for (int t = 0; t < team.size; t++) {
      placement_checks++;
      if (seen_cpu[t] != team.cpus[t]) placement_misses++;
    }
  }
  return seconds;
}

void usage() {
  fprintf(stderr,
          "usage: korvex_reference [--elements N] [--trials N] [--select-trials N] "
          "[--variant NAME]\n"
          "  threads from OMP_NUM_THREADS, MP_BIND and MP_BLIST; variants:");
  for (const Variant& v : kVariants) fprintf(stderr, " %s", v.name);
  fprintf(stderr, "\n");
  exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  long elements = 40000000, trials = 40, select_trials = 5;
  const char* forced = nullptr;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    long* target = arg == "--elements" ? &elements
                   : arg == "--trials" ? &trials
                   : arg == "--select-trials" ? &select_trials
                   : nullptr;
    if (arg == "--variant") {
      forced = value;
    } else if (target == nullptr || !parse_long(value, target)) {
      usage();
    }
  }
  if (elements < 16 || elements > (1L << 32)) fail("--elements must be from 16 to 2^32");
  if (trials < 2 || select_trials < 1) fail("--trials must be 2 or more, --select-trials 1 or more");

  const Team team = team_from_environment();
  omp_set_dynamic(0);

  // The benchmark's layout: one 64-byte aligned object holding c, b and a in that order.
  const size_t bytes = 3 * sizeof(double) * static_cast<size_t>(elements);
  void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) fail("cannot map the arrays");
  double* c = static_cast<double*>(mem);
  double* b = c + elements;
  double* a = b + elements;

  // Bind every thread once, then touch each block first from the thread that owns it, as
  // the benchmark's initialisation does.
  int bind_failures = 0;
#pragma omp parallel num_threads(team.size) reduction(+ : bind_failures)
  {
    const int t = omp_get_thread_num();
    if (team.bind && !bind_current_thread(team.cpus[t])) bind_failures++;
    const Block block = team_block(elements, team.size, t);
    for (long j = block.first; j < block.first + block.count; j++) {
      a[j] = 1.0;
      b[j] = 2.0;
      c[j] = 0.0;
    }
  }

  printf("korvex_reference: elements=%ld threads=%d bind=%s cpus=", elements, team.size,
         team.bind ? "yes" : "no");
  for (int t = 0; t < team.size; t++) printf(t ? ",%d" : "%d", team.cpus[t]);
  printf("\n");
  printf("isa: sse2=%d avx=%d avx2=%d avx512f=%d\n", __builtin_cpu_supports("sse2") ? 1 : 0,
         __builtin_cpu_supports("avx") ? 1 : 0, __builtin_cpu_supports("avx2") ? 1 : 0,
         __builtin_cpu_supports("avx512f") ? 1 : 0);
  if (bind_failures > 0) printf("binding: %d threads could not be bound\n", bind_failures);

  const double copy_mb = 2.0 * sizeof(double) * static_cast<double>(elements) * 1.0e-6;
  const double add_mb = 3.0 * sizeof(double) * static_cast<double>(elements) * 1.0e-6;

  // Selection: a few trials of every variant the processor runs; fastest per pattern wins.
  int best_copy = -1, best_add = -1;
  double best_copy_s = 1e30, best_add_s = 1e30;
  for (int v = 0; v < kVariantCount; v++) {
    const Variant& var = kVariants[v];
    if (!isa_supported(var.isa)) continue;
    if (forced != nullptr && strcmp(forced, var.name) != 0) continue;
    double copy_s = 1e30, add_s = 1e30;
    for (long k = 0; k < select_trials; k++) {
      double s = timed_region(team, [&](int t) {
        run_copy(var, a, c, team_block(elements, team.size, t));
      });
      if (s < copy_s) copy_s = s;
      s = timed_region(team, [&](int t) {
        run_add(var, a, b, c, team_block(elements, team.size, t));
      });
      if (s < add_s) add_s = s;
    }
    printf("select: variant=%s copy=%.1f read2write1=%.1f\n", var.name, copy_mb / copy_s,
           add_mb / add_s);
    if (copy_s < best_copy_s) best_copy_s = copy_s, best_copy = v;
    if (add_s < best_add_s) best_add_s = add_s, best_add = v;
  }
  if (best_copy < 0) fail("no loop variant runs on this processor (see --variant)");

  // Measurement: the two chosen loops alternate, one region each per trial; trial 0 is left
  // out of the statistics, as in the benchmark.
  std::vector<double> copy_s(trials), add_s(trials);
  for (long k = 0; k < trials; k++) {
    copy_s[k] = timed_region(team, [&](int t) {
      run_copy(kVariants[best_copy], a, c, team_block(elements, team.size, t));
    });
    add_s[k] = timed_region(team, [&](int t) {
      run_add(kVariants[best_add], a, b, c, team_block(elements, team.size, t));
    });
  }
  struct Row {
    const char* name;
    const std::vector<double>& seconds;
    int variant;
    double mb;
  } rows[] = {{"copy", copy_s, best_copy, copy_mb}, {"read2write1", add_s, best_add, add_mb}};
  for (const Row& row : rows) {
    double min = 1e30, max = 0.0, sum = 0.0;
    for (long k = 1; k < trials; k++) {
      const double s = row.seconds[k];
      sum += s;
      if (s < min) min = s;
      if (s > max) max = s;
    }
    printf("%s: variant=%s rate=%.4f avg=%.6f min=%.6f max=%.6f\n", row.name,
           kVariants[row.variant].name, row.mb / min, sum / static_cast<double>(trials - 1), min,
           max);
  }

  // Values check: after the last add, c = a + b = 3 everywhere.
  long wrong = 0;
  for (long j = 0; j < elements; j++) wrong += (c[j] != 3.0 || a[j] != 1.0 || b[j] != 2.0);
  if (team.bind) {
    printf("placement: %ld of %ld thread-region checks off their processor\n", placement_misses,
           placement_checks);
  }
  printf("values: %s\n", wrong == 0 ? "ok" : "WRONG");
  munmap(mem, bytes);
  return wrong == 0 ? 0 : 1;
}
