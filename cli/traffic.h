// SPDX-License-Identifier: MIT
// The streaming threads of korvex loaded-latency: each runs one of the benchmark's traffic
// patterns over a block of its own, again and again, pausing a number of processor cycles
// after each cache line, and counts the lines it has moved.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// read: one array read (a sum); copy: c = a, one read and one write stream; triad: a = b +
// 3 c, two reads and one write, as the benchmark's Copy and Triad.
enum class Traffic { read, copy, triad };

// "read", "copy", "triad".
const char* traffic_name(Traffic traffic);
// The arrays the traffic reads or writes, and the bytes it counts per element: 8 for each of
// them, as the benchmark counts its kernels' bytes (a write is counted once, its line's read
// for ownership not at all).
int traffic_arrays(Traffic traffic);
int traffic_bytes_per_element(Traffic traffic);

// The elements of a block go in steps of this many (eight lines of doubles), between which
// the thread looks at the pause and the stop flag and publishes its count.
constexpr size_t kTrafficStepElements = 64;
constexpr size_t kTrafficLineElements = 8;

// One thread's arrays: a, and b and c where the traffic needs them; elements a multiple of
// kTrafficStepElements, each array 16-byte aligned.
struct TrafficBlock {
  double* a = nullptr;
  double* b = nullptr;
  double* c = nullptr;
  size_t elements = 0;
};

// Writes the block's first values (a = 1, b = 2, c = 0), so that its pages are the calling
// thread's and the loops meet numbers.
void fill_traffic_block(const TrafficBlock& block);

// Runs the traffic over the block until stop is raised: after each line (eight doubles of
// every array it touches) it pauses for pause cycles (none at 0: full load), steps of a loop
// of which each waits for the one before, a processor cycle each; lines counts the lines
// done, published every step. The stores
// stream past the caches (non-temporal, with a fence after each pass), and the reads are
// prefetched 512 bytes ahead, as the benchmark's loops do for blocks of this size.
void stream_traffic(Traffic traffic, const TrafficBlock& block, const std::atomic<uint32_t>& pause,
                    const std::atomic<bool>& stop, std::atomic<uint64_t>* lines);

// The pause's cycles per second (the processor's clock, as far as the pause runs at one step
// a cycle), measured against the system's clock over about seconds on the calling thread.
double pause_rate(double seconds);
