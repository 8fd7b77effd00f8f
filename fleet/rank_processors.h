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

// Makes the team's processor numbers count the rank's processors: from this call on, the
// team's binding of a thread to processor n binds it to rank_processor(processors, n), and
// the processor count the team uses when NUMBER_OF_PROCESSORS is absent is the rank's.
// Call once, before start_team.
void number_team_processors_within(const std::vector<int>& processors);
