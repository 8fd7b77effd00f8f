// SPDX-License-Identifier: MIT
// The fleet's results records: for every rank one line per phase, the benchmark's own record
// of that phase with "node", "rank" and "phase" added.
#pragma once

#include <string>
#include <vector>

#include "rank_result.h"

// What a rank's records say besides its figures.
struct RankFacts {
  std::string time_utc;         // when the rank's run started
  std::vector<int> processors;  // the processors the launcher gave the rank
};

// The two lines ("alone", then "together"), each ended by a line feed. "binding" names the
// machine's processors (the team's numbers count the rank's); null for a thread whose
// binding failed, such as one given a processor the rank does not have.
std::string rank_record_lines(const RankResult& result, const RankFacts& facts);
