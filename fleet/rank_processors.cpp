// SPDX-License-Identifier: MIT
// The processors one rank of the job was given, and the team's processors in use.
//
// Launchers give each rank a set of processors (mpirun --bind-to core with PE=<n>, one
// socket with --map-by ppr:1:socket, a Slurm cpuset). One command line then starts every
// rank with the same MP_BLIST, so its numbers have to mean "the rank's first, second, ...
// processor" rather than the machine's: main hands this set to the team
// (number_team_processors_within) before the team starts.
#include "rank_processors.h"

#include <sched.h>

#include "team.h"

std::vector<int> processors_of_this_rank() {
  std::vector<int> processors;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return processors;
  for (int p = 0; p < CPU_SETSIZE; p++)
    if (CPU_ISSET(p, &set)) processors.push_back(p);
  return processors;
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
