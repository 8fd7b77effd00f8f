// SPDX-License-Identifier: MIT
// korvex_reference: the practical bandwidth limit of this machine for the benchmark's two
// traffic patterns, measured with the same threads, processors, blocks and array layout.
//
//   copy         one read stream, one non-temporal write stream
//   read2write1  two read streams, one non-temporal write stream
//
// Each trial moves the data as the benchmark's trial does, so that no pass reads what the pass
// just before it read: c = a and b = c (copy), c = a + b and a = c - b (read2write1); the
// arrays keep their values (a = 1, b = 1, c = 2 after each trial) however many trials run.
//
// Every loop variant that this processor can run (SSE2, AVX and AVX-512 non-temporal stores,
// with and without software prefetch) is timed like the benchmark times its kernels: each
// pass one team region, the clock read before the region starts and after its join, the best
// of trials 1 .. N-1. The fastest variant of each pattern gives the reference.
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

#include <algorithm>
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

// out = x + y, or out = x - y.
template <bool Sub>
inline __m128d combine(__m128d x, __m128d y) {
  return Sub ? _mm_sub_pd(x, y) : _mm_add_pd(x, y);
}
template <bool Sub>
__attribute__((target("avx"))) inline __m256d combine(__m256d x, __m256d y) {
  return Sub ? _mm256_sub_pd(x, y) : _mm256_add_pd(x, y);
}
template <bool Sub>
__attribute__((target("avx512f"))) inline __m512d combine(__m512d x, __m512d y) {
  return Sub ? _mm512_sub_pd(x, y) : _mm512_add_pd(x, y);
}

template <Prefetch P, bool Sub>
void two_sse2(const double* x, const double* y, double* out, long n) {
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(x + j);
    prefetch_ahead<P>(y + j);
    for (int k = 0; k < 16; k += 2)
      _mm_stream_pd(out + j + k, combine<Sub>(_mm_load_pd(x + j + k), _mm_load_pd(y + j + k)));
  }
}

template <Prefetch P, bool Sub>
__attribute__((target("avx"))) void two_avx(const double* x, const double* y, double* out,
                                            long n) {
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(x + j);
    prefetch_ahead<P>(y + j);
    for (int k = 0; k < 16; k += 4)
      _mm256_stream_pd(out + j + k,
                       combine<Sub>(_mm256_load_pd(x + j + k), _mm256_load_pd(y + j + k)));
  }
}

template <Prefetch P, bool Sub>
__attribute__((target("avx512f"))) void two_avx512(const double* x, const double* y,
                                                   double* out, long n) {
  for (long j = 0; j < n; j += 16) {
    prefetch_ahead<P>(x + j);
    prefetch_ahead<P>(y + j);
    _mm512_stream_pd(out + j, combine<Sub>(_mm512_load_pd(x + j), _mm512_load_pd(y + j)));
    _mm512_stream_pd(out + j + 8,
                     combine<Sub>(_mm512_load_pd(x + j + 8), _mm512_load_pd(y + j + 8)));
  }
}

using CopyLoop = void (*)(const double*, double*, long);
using TwoLoop = void (*)(const double*, const double*, double*, long);

enum class Isa { kSse2, kAvx, kAvx512 };

struct Variant {
  const char* name;
  Isa isa;
  CopyLoop copy;
  TwoLoop add;
  TwoLoop sub;
};

#define KX_VARIANT(name, isa, width, p) \
  { name, isa, copy_##width<p>, two_##width<p, false>, two_##width<p, true> }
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

void run_copy(const Variant& v, const double* in, double* out, Block block) {
  const Split s = split_block(out, block);
  for (long j = block.first; j < s.head_end; j++) out[j] = in[j];
  v.copy(in + s.head_end, out + s.head_end, s.body_end - s.head_end);
  _mm_sfence();
  for (long j = s.body_end; j < s.end; j++) out[j] = in[j];
}

void run_two(TwoLoop loop, bool sub, const double* x, const double* y, double* out,
             Block block) {
  const Split s = split_block(out, block);
  for (long j = block.first; j < s.head_end; j++) out[j] = sub ? x[j] - y[j] : x[j] + y[j];
  loop(x + s.head_end, y + s.head_end, out + s.head_end, s.body_end - s.head_end);
  _mm_sfence();
  for (long j = s.body_end; j < s.end; j++) out[j] = sub ? x[j] - y[j] : x[j] + y[j];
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
          "usage: korvex_reference [--elements N] [--trials N] [--copy-variant NAME "
          "--two-variant NAME]\n"
          "  threads from OMP_NUM_THREADS, MP_BIND and MP_BLIST; without the variants every one\n"
          "  that the processor runs is tried; variants:");
  for (const Variant& v : kVariants) fprintf(stderr, " %s", v.name);
  fprintf(stderr, "\n");
  exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  long elements = 40000000, trials = 40;
  const char* copy_name = nullptr;
  const char* two_name = nullptr;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    long* target = arg == "--elements" ? &elements
                   : arg == "--trials" ? &trials
                   : nullptr;
    if (arg == "--copy-variant") {
      copy_name = value;
    } else if (arg == "--two-variant") {
      two_name = value;
    } else if (target == nullptr || !parse_long(value, target)) {
      usage();
    }
  }
  if (elements < 16 || elements > (1L << 32)) fail("--elements must be from 16 to 2^32");
  if (trials < 2) fail("--trials must be 2 or more");
  if ((copy_name == nullptr) != (two_name == nullptr))
    fail("--copy-variant and --two-variant go together");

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

  // The loops to time, as pairs (copy loop, read2write1 loop): the two named ones, or every
  // variant that the processor runs. All pairs take part in every trial, so that all of them
  // meet the same moments of a shared machine.
  struct Pair {
    int copy, two;
  };
  std::vector<Pair> pairs;
  if (copy_name != nullptr) {
    Pair pair{-1, -1};
    for (int v = 0; v < kVariantCount; v++) {
      if (strcmp(copy_name, kVariants[v].name) == 0) pair.copy = v;
      if (strcmp(two_name, kVariants[v].name) == 0) pair.two = v;
    }
    if (pair.copy < 0 || pair.two < 0) usage();
    if (!isa_supported(kVariants[pair.copy].isa) || !isa_supported(kVariants[pair.two].isa))
      fail("this processor cannot run the variant asked for");
    pairs.push_back(pair);
  } else {
    for (int v = 0; v < kVariantCount; v++)
      if (isa_supported(kVariants[v].isa)) pairs.push_back(Pair{v, v});
  }
  // Per pair and trial: the four passes, two of each pattern. A pattern's figure comes from its
  // first pass alone, so that it is the best of as many passes as each benchmark kernel's; the
  // second passes keep the data moving as the benchmark's trial does.
  const size_t nv = pairs.size();
  std::vector<double> copy_s(nv * trials), add_s(nv * trials), second_s(2 * nv, 1e30);
  for (long k = 0; k < trials; k++) {
    for (size_t i = 0; i < nv; i++) {
      const Variant& cv = kVariants[pairs[i].copy];
      const Variant& tv = kVariants[pairs[i].two];
      const double s1 = timed_region(team, [&](int t) {
        run_copy(cv, a, c, team_block(elements, team.size, t));
      });
      const double s2 = timed_region(team, [&](int t) {
        run_copy(cv, c, b, team_block(elements, team.size, t));
      });
      const double s3 = timed_region(team, [&](int t) {
        run_two(tv.add, false, a, b, c, team_block(elements, team.size, t));
      });
      const double s4 = timed_region(team, [&](int t) {
        run_two(tv.sub, true, c, b, a, team_block(elements, team.size, t));
      });
      copy_s[i * trials + k] = s1;
      add_s[i * trials + k] = s3;
      second_s[i] = std::min(second_s[i], s2);
      second_s[nv + i] = std::min(second_s[nv + i], s4);
    }
  }
  struct Stats {
    double min = 1e30, max = 0.0, avg = 0.0;
  };
  auto stats = [&](const std::vector<double>& seconds, size_t i) {
    Stats st;
    for (long k = 1; k < trials; k++) {
      const double s = seconds[i * trials + k];
      st.avg += s;
      if (s < st.min) st.min = s;
      if (s > st.max) st.max = s;
    }
    st.avg /= static_cast<double>(trials - 1);
    return st;
  };
  size_t best_copy = 0, best_add = 0;
  for (size_t i = 0; i < nv; i++) {
    const Stats sc = stats(copy_s, i), sa = stats(add_s, i);
    printf("variant: copy %s %.1f, read2write1 %s %.1f (second passes, all trials: %.1f, %.1f)\n",
           kVariants[pairs[i].copy].name, copy_mb / sc.min, kVariants[pairs[i].two].name,
           add_mb / sa.min, copy_mb / second_s[i], add_mb / second_s[nv + i]);
    if (sc.min < stats(copy_s, best_copy).min) best_copy = i;
    if (sa.min < stats(add_s, best_add).min) best_add = i;
  }
  // The loop to keep for later runs is the one that is fastest most steadily, not the one
  // with the luckiest single pass: per trial each variant's time over the best of that trial,
  // and the lowest median of that over the trials.
  if (nv > 1) {
    auto steadiest = [&](const std::vector<double>& seconds) {
      size_t choice = 0;
      double choice_median = 1e30;
      for (size_t i = 0; i < nv; i++) {
        std::vector<double> relative;
        for (long k = 1; k < trials; k++) {
          double best = 1e30;
          for (size_t j = 0; j < nv; j++) best = std::min(best, seconds[j * trials + k]);
          relative.push_back(seconds[i * trials + k] / best);
        }
        std::nth_element(relative.begin(), relative.begin() + relative.size() / 2, relative.end());
        const double median = relative[relative.size() / 2];
        if (median < choice_median) choice_median = median, choice = i;
      }
      return choice;
    };
    printf("steadiest: copy=%s read2write1=%s\n", kVariants[pairs[steadiest(copy_s)].copy].name,
           kVariants[pairs[steadiest(add_s)].two].name);
  }
  struct Row {
    const char* name;
    const std::vector<double>& seconds;
    size_t index;
    int variant;
    double mb;
  } rows[] = {{"copy", copy_s, best_copy, pairs[best_copy].copy, copy_mb},
              {"read2write1", add_s, best_add, pairs[best_add].two, add_mb}};
  for (const Row& row : rows) {
    const Stats st = stats(row.seconds, row.index);
    printf("%s: variant=%s rate=%.4f avg=%.6f min=%.6f max=%.6f\n", row.name,
           kVariants[row.variant].name, row.mb / st.min, st.avg, st.min, st.max);
  }

  // Values check: every trial leaves a = 1, b = 1, c = 2.
  long wrong = 0;
  for (long j = 0; j < elements; j++) wrong += (a[j] != 1.0 || b[j] != 1.0 || c[j] != 2.0);
  if (team.bind) {
    printf("placement: %ld of %ld thread-region checks off their processor\n", placement_misses,
           placement_checks);
  }
  printf("values: %s\n", wrong == 0 ? "ok" : "WRONG");
  munmap(mem, bytes);
  return wrong == 0 ? 0 : 1;
}
