// SPDX-License-Identifier: MIT
// The chase's cycle, its loop of dependent loads, and the timing of its passes.
#include "chase.h"

#include "platform/platform.h"  // platform_counter_ticks: nanoseconds

namespace {

// splitmix64: a small generator whose every seed gives a well-mixed sequence.
uint64_t next_random(uint64_t* state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

// A number from 0 to bound - 1, from the high half of a 128-bit product: no division, and a
// bias below bound / 2^64, far below anything a latency shows.
uint64_t below(uint64_t* state, uint64_t bound) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(next_random(state)) * bound) >> 64);
}

double seconds_since(int64_t start) {
  return static_cast<double>(platform_counter_ticks() - start) * 1e-9;
}

// The first timed pass's length, in loads: short enough for the smallest buffer's pass.
constexpr uint64_t kFirstPassLoads = 1024;

}  // namespace

std::vector<uint32_t> chase_cycle(size_t lines, uint64_t seed) {
  std::vector<uint32_t> next(lines);
  for (size_t i = 0; i < lines; ++i) next[i] = static_cast<uint32_t>(i);
  uint64_t state = seed;
  // Sattolo: line i swaps with one strictly before it, so no line keeps itself and the
  // permutation is one cycle.
  for (size_t i = lines - 1; i > 0; --i) {
    const size_t j = below(&state, i);
    const uint32_t t = next[i];
    next[i] = next[j];
    next[j] = t;
  }
  return next;
}

void link_chase_lines(void* buffer, const std::vector<uint32_t>& next) {
  char* base = static_cast<char*>(buffer);
  for (size_t i = 0; i < next.size(); ++i)
    *reinterpret_cast<void**>(base + i * kChaseLineBytes) = base + next[i] * kChaseLineBytes;
}

// Not inlined, so that the loop is the same wherever it is timed; sixteen loads a step,
// each the address of the next, so that the step's count and branch run beside the chain.
__attribute__((noinline)) const void* chase(const void* start, uint64_t loads) {
  const void* p = start;
  for (uint64_t n = loads / 16; n != 0; --n) {
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
  }
  for (uint64_t n = loads % 16; n != 0; --n) p = *static_cast<const void* const*>(p);
  return p;
}

ChaseTiming time_chase(const void** cursor, const ChasePasses& passes,
                       const std::atomic<bool>& stop, const std::function<double()>& pass_hook) {
  ChaseTiming timing;
  const void* p = *cursor;
  uint64_t loads = kFirstPassLoads;
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) {
      timing.stopped = true;
      *cursor = p;
      return timing;
    }
    const int64_t start = platform_counter_ticks();
    p = chase(p, loads);
    if (seconds_since(start) >= passes.pass_seconds) break;
    loads *= 2;
  }
  timing.loads = loads;
  for (int k = 0; k < passes.passes; ++k) {
    if (stop.load(std::memory_order_relaxed)) {
      timing.stopped = true;
      break;
    }
    const double before = pass_hook ? pass_hook() : 0;
    const int64_t start = platform_counter_ticks();
    p = chase(p, loads);
    const double seconds = seconds_since(start);
    const double after = pass_hook ? pass_hook() : 0;
    const double ns = seconds * 1e9 / static_cast<double>(loads);
    timing.total_seconds += seconds;
    timing.total_loads += loads;
    timing.total_hook_value += after - before;
    if (k == 0 || ns < timing.ns) {
      timing.ns = ns;
      timing.pass_seconds = seconds;
      timing.hook_value = after - before;
    }
  }
  *cursor = p;
  return timing;
}
