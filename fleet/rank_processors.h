// The processors one rank of the job was given, and the team's processor numbers within them.
#pragma once

#include <cstdint>
#include <vector>

// The processors of the calling thread's affinity set, in ascending order. Called on the
// main thread before the team starts, this is the set the launcher gave the rank.
std::vector<int> processors_of_this_rank();

// The processor that team processor number n names: the n-th (from 0) of the rank's
// processors, or -1 when the rank has fewer than n + 1.
int rank_processor(const std::vector<int>& rank_processors, int n);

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

// Makes the team's processor numbers count the rank's processors: from this call on, the
// team's binding of a thread to processor n binds it to rank_processor(processors, n), and
// the processor count the team uses when NUMBER_OF_PROCESSORS is absent is the rank's.
// Call once, before start_team.
void number_team_processors_within(const std::vector<int>& processors);
