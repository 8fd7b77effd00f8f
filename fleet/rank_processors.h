// SPDX-License-Identifier: MIT
// The processors one rank of the job was given, and those its team runs on.
#pragma once

#include <cstdint>
#include <vector>

// The processors of the calling thread's affinity set, in ascending order. Called on the
// main thread before the team starts, this is the set the launcher gave the rank.
std::vector<int> processors_of_this_rank();

// Every processor that a thread of the team may run on, in ascending order, as each team
// thread finds its own affinity set. Call after start_team.
std::vector<int> team_processors_in_use();

// A processor set of fixed size, to travel between ranks (processors 0 to 1023, as the
// kernel's CPU sets hold).
constexpr int kProcessorBitWords = 16;
struct ProcessorBits {
  uint64_t words[kProcessorBitWords];
};
ProcessorBits processor_bits(const std::vector<int>& processors);
std::vector<int> processors_of_bits(const ProcessorBits& bits);
