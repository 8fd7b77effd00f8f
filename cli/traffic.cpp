// SPDX-License-Identifier: MIT
// The streaming threads' loops, written with SSE2 as the benchmark's are: two doubles per
// operation, a non-temporal prefetch 512 bytes ahead in every array read, streaming stores;
// and their pause.
#include "traffic.h"

#include <emmintrin.h>

#include "platform/platform.h"  // platform_counter_ticks: nanoseconds

namespace {

// Moves memory through one thread's block, line by line, until told to stop. stream_traffic picks
// the pattern's functor and hands it to stream_lines, which calls it once per cache line, pauses,
// and calls its end_pass after each pass and before returning. Other threads steer and watch the
// loop through three atomics: pause and stop are read, lines is written, each once per step.
// fill_traffic_block should run on the same thread beforehand, and pause_rate converts pause
// cycles into time.
constexpr int kPrefetchElements = 512 / sizeof(double);
constexpr double kScalar = 3.0;  // the benchmark's SCALAR, Triad's multiplier

inline void prefetch(const double* p) {
  // Near the end of a block the address lies beyond it; a prefetch is only a hint and does not
  // fault there.
  _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchElements), _MM_HINT_NTA);
}

// cycles steps of a loop whose every step waits for the one before (a decrement and a branch
// on it): a processor cycle each, as the decrement's result is the next one's input.
inline void pause_cycles(uint32_t cycles) {
  // cycles must not be 0: the decrement comes before the test, so 0 would wrap and run 2^32 steps.
  // volatile keeps the loop although its result is unused.
  __asm__ volatile("1:\n\tdec %0\n\tjnz 1b" : "+r"(cycles) : : "cc");
}

// The sum of the read traffic leaves through here, so that its loads are kept.
volatile double g_read_sink = 0;

// Four separate sums let the additions of one line proceed without waiting for each other. They
// have no initial value here, so stream_traffic zeroes them, and they keep growing from pass to
// pass.
struct ReadLine {
  __m128d sum[4];
  void operator()(const TrafficBlock& block, size_t j) {
    prefetch(block.a + j);
    sum[0] = _mm_add_pd(sum[0], _mm_load_pd(block.a + j));
    sum[1] = _mm_add_pd(sum[1], _mm_load_pd(block.a + j + 2));
    sum[2] = _mm_add_pd(sum[2], _mm_load_pd(block.a + j + 4));
    sum[3] = _mm_add_pd(sum[3], _mm_load_pd(block.a + j + 6));
  }
  void end_pass() {
    const __m128d total = _mm_add_pd(_mm_add_pd(sum[0], sum[1]), _mm_add_pd(sum[2], sum[3]));
    double parts[2];
    _mm_storeu_pd(parts, total);
    g_read_sink = parts[0] + parts[1];
  }
};

struct CopyLine {
  void operator()(const TrafficBlock& block, size_t j) {
    prefetch(block.a + j);
    const __m128d x0 = _mm_load_pd(block.a + j), x1 = _mm_load_pd(block.a + j + 2);
    const __m128d x2 = _mm_load_pd(block.a + j + 4), x3 = _mm_load_pd(block.a + j + 6);
    _mm_stream_pd(block.c + j, x0);
    _mm_stream_pd(block.c + j + 2, x1);
    _mm_stream_pd(block.c + j + 4, x2);
    _mm_stream_pd(block.c + j + 6, x3);
  }
  // Streaming stores are weakly ordered; the fence makes those of this pass visible before any
  // store that follows.
  void end_pass() { _mm_sfence(); }
};

struct TriadLine {
  void operator()(const TrafficBlock& block, size_t j) {
    const __m128d s = _mm_set1_pd(kScalar);
    prefetch(block.b + j);
    prefetch(block.c + j);
    for (size_t k = 0; k < kTrafficLineElements; k += 2)
      _mm_stream_pd(block.a + j + k, _mm_add_pd(_mm_load_pd(block.b + j + k),
                                                _mm_mul_pd(s, _mm_load_pd(block.c + j + k))));
  }
  void end_pass() { _mm_sfence(); }
};

template <typename Line>
void stream_lines(Line line, const TrafficBlock& block, const std::atomic<uint32_t>& pause,
                  const std::atomic<bool>& stop, std::atomic<uint64_t>* lines) {
  // Counting continues from the value already in lines. The plain load and store, without an
  // atomic addition, need this thread to be the counter's only writer.
  uint64_t done = lines->load(std::memory_order_relaxed);
  for (;;) {
    // elements must be a multiple of the step, or the last step runs past the arrays, and not 0,
    // as stop is looked at only inside this loop.
    for (size_t j = 0; j < block.elements; j += kTrafficStepElements) {
      const uint32_t cycles = pause.load(std::memory_order_relaxed);
      for (size_t k = 0; k < kTrafficStepElements; k += kTrafficLineElements) {
        line(block, j + k);
        if (cycles != 0) pause_cycles(cycles);
      }
      done += kTrafficStepElements / kTrafficLineElements;
      lines->store(done, std::memory_order_relaxed);
      // A step in progress is finished first, so stop takes effect after at most eight lines and
      // their pauses, and the count covers whole steps.
      if (stop.load(std::memory_order_relaxed)) {
        line.end_pass();
        return;
      }
    }
    line.end_pass();
  }
}

}  // namespace

const char* traffic_name(Traffic traffic) {
  switch (traffic) {
    case Traffic::read: return "read";
    case Traffic::copy: return "copy";
    case Traffic::triad: return "triad";
  }
  return "";
}

int traffic_arrays(Traffic traffic) {
  switch (traffic) {
    case Traffic::read: return 1;
    case Traffic::copy: return 2;
    case Traffic::triad: return 3;
  }
  return 0;
}

int traffic_bytes_per_element(Traffic traffic) {
  return traffic_arrays(traffic) * static_cast<int>(sizeof(double));
}

void fill_traffic_block(const TrafficBlock& block) {
  for (size_t j = 0; j < block.elements; ++j) {
    block.a[j] = 1.0;
    // Arrays the pattern does not use may be null and are skipped; a is always written.
    if (block.b != nullptr) block.b[j] = 2.0;
    if (block.c != nullptr) block.c[j] = 0.0;
  }
}

void stream_traffic(Traffic traffic, const TrafficBlock& block, const std::atomic<uint32_t>& pause,
                    const std::atomic<bool>& stop, std::atomic<uint64_t>* lines) {
  switch (traffic) {
    case Traffic::read: {
      ReadLine line;
      for (__m128d& s : line.sum) s = _mm_setzero_pd();
      stream_lines(line, block, pause, stop, lines);
      break;
    }
    case Traffic::copy: stream_lines(CopyLine{}, block, pause, stop, lines); break;
    case Traffic::triad: stream_lines(TriadLine{}, block, pause, stop, lines); break;
  }
}

double pause_rate(double seconds) {
  constexpr uint32_t kStep = 1000000;
  const int64_t start = platform_counter_ticks();
  double elapsed = 0;
  uint64_t cycles = 0;
  // At least one step runs, even for seconds of 0. The last step may overshoot, which does no harm
  // as the division uses the time measured, not the time asked for: at 3 GHz, 0.01 s takes about
  // 30 steps.
  do {
    pause_cycles(kStep);
    cycles += kStep;
    elapsed = static_cast<double>(platform_counter_ticks() - start) * 1e-9;
  } while (elapsed < seconds);
  return static_cast<double>(cycles) / elapsed;
}
