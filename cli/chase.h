// SPDX-License-Identifier: MIT
// The pointer chase of korvex latency: a buffer whose 64-byte lines are linked in one random
// cycle, so that each load depends on the one before and no prefetcher can guess the next,
// and its timing, the best of several passes after a warm-up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// A cache line of the processors korvex runs on: the chase loads one pointer per line.
constexpr size_t kChaseLineBytes = 64;
// The fewest lines a cycle can have: with one line, each load would find its own address.
constexpr size_t kMinChaseLines = 2;
// The most: a line's successor is held in 32 bits while the cycle is made.
constexpr uint64_t kMaxChaseLines = uint64_t{1} << 32;

// A random cycle through lines 0 .. lines - 1 (kMinChaseLines to kMaxChaseLines): next[i] is
// the line after line i, and following next from any line visits every line once before it
// returns. Sattolo's shuffle, whose permutations are exactly the cycles through all the
// lines, each as likely, from a fixed seed: the same count always gives the same cycle.
std::vector<uint32_t> chase_cycle(size_t lines, uint64_t seed);

// Writes the cycle into the buffer (lines * kChaseLineBytes bytes, line-aligned): the first
// bytes of line i hold the address of line next[i]. The writes go in address order, so that
// a large buffer is written at the memory's pace, not at its latency.
void link_chase_lines(void* buffer, const std::vector<uint32_t>& next);

// Follows the pointers `loads` times from start and returns where it ended.
const void* chase(const void* start, uint64_t loads);

// How the passes are timed.
struct ChasePasses {
  // The warm-up's last pass lasts at least this long, and each timed pass has as many loads.
  double pass_seconds = 0.1;
  int passes = 5;  // timed passes after the warm-up
};

// One timing of the chase: the best pass's nanoseconds per load, and what the hook
// measured around that pass (the streaming threads' bytes, for korvex loaded-latency).
struct ChaseTiming {
  bool stopped = false;     // the stop flag was raised: no figure
  double ns = 0;            // per load, in the best pass
  double pass_seconds = 0;  // the best pass's length
  uint64_t loads = 0;       // loads per timed pass
  double hook_value = 0;    // pass_hook's difference over the best pass
  // All the timed passes together: their seconds, loads and pass_hook's difference.
  double total_seconds = 0;
  uint64_t total_loads = 0;
  double total_hook_value = 0;
};

// Times the chase from *cursor (left where the chase ended, for the next timing): a warm-up of
// passes that double in length from 1024 loads until one lasts passes.pass_seconds, which
// fixes the timed passes' length, then passes.passes timed passes. pass_hook (when given) is
// read before and after each timed pass, and its difference over the best pass returned, and
// over all of them.
// stop is read between passes: when raised, the timing ends with stopped set.
ChaseTiming time_chase(const void** cursor, const ChasePasses& passes,
                       const std::atomic<bool>& stop,
                       const std::function<double()>& pass_hook = nullptr);
