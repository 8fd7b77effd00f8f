// The team's processor numbers within the processors of one rank.
//
// Launchers give each rank a set of processors (mpirun --bind-to core with PE=<n>, one
// socket with --map-by ppr:1:socket, a Slurm cpuset). One command line then starts every
// rank with the same MP_BLIST, so its numbers have to mean "the rank's first, second, ...
// processor" rather than the machine's. The fleet program is linked with
//   -Wl,--wrap=<platform_bind_current_thread>,--wrap=<platform_default_processor_count>
// (their mangled names), so the team's start-up calls the two functions below in place of
// the platform layer's, and the benchmark's team code stays as it is.
#include "rank_processors.h"

#include <sched.h>

#include "platform/platform.h"
#include "team.h"

namespace {

std::vector<int> team_processors;  // set once before the team starts, read-only afterwards

}  // namespace

std::vector<int> processors_of_this_rank() {
  std::vector<int> processors;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return processors;
  for (int p = 0; p < CPU_SETSIZE; p++)
    if (CPU_ISSET(p, &set)) processors.push_back(p);
  return processors;
}

int rank_processor(const std::vector<int>& rank_processors, int n) {
  if (n < 0 || n >= static_cast<int>(rank_processors.size())) return -1;
  return rank_processors[n];
}

std::vector<int> team_processors_in_use() {
  std::vector<std::vector<int>> each(MAX_TEAM_SIZE);
  team_region([&each](int t, int) { each[t] = processors_of_this_rank(); });
  std::vector<int> all;
  for (const std::vector<int>& processors : each)
    all.insert(all.end(), processors.begin(), processors.end());
  return processors_of_bits(processor_bits(all));  // sorted, each once
}

ProcessorBits processor_bits(const std::vector<int>& processors) {
  ProcessorBits bits = {};
  for (int p : processors)
    if (p >= 0 && p < 64 * kProcessorBitWords) bits.words[p / 64] |= uint64_t{1} << (p % 64);
  return bits;
}

std::vector<int> processors_of_bits(const ProcessorBits& bits) {
  std::vector<int> processors;
  for (int p = 0; p < 64 * kProcessorBitWords; p++)
    if (bits.words[p / 64] & (uint64_t{1} << (p % 64))) processors.push_back(p);
  return processors;
}

void number_team_processors_within(const std::vector<int>& processors) {
  team_processors = processors;
}

// The team passes the mask of one processor number n (bit n); a number the rank does not
// have fails, as binding outside the process's processors fails on Windows, and the team
// then prints its binding message for that thread.
extern "C" bool __wrap__Z28platform_bind_current_threadj(uint32_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int n = 0; n < 32; n++) {
    if (!(mask & (uint32_t{1} << n))) continue;
    int p = rank_processor(team_processors, n);
    if (p < 0) return false;
    CPU_SET(p, &set);
  }
  if (CPU_COUNT(&set) == 0) return false;
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

extern "C" int __wrap__Z32platform_default_processor_countv() {
  return team_processors.empty() ? 1 : static_cast<int>(team_processors.size());
}
