// SPDX-License-Identifier: MIT
// What rank 0 checks before the ranks measure: that every rank runs the same build, and
// whether teams of one node share processors. Pure functions over what the ranks sent.
#pragma once

#include <string>
#include <vector>

// The exit status of a job whose ranks run different builds.
constexpr int kDifferentBuildsStatus = 5;

// What makes two ranks' figures comparable: the same arrays and the same trials.
struct BuildFacts {
  int array_size;
  int array_offset;
  int trial_count;
};

BuildFacts this_build();

// The line that refuses the job ("Error: the ranks run different builds: ..."), naming rank
// 0's build and the first rank whose build differs, or "" when every rank runs rank 0's.
// nodes[r] is rank r's node.
std::string different_builds_line(const std::vector<BuildFacts>& builds,
                                  const std::vector<std::string>& nodes);

// Where one rank's team runs: its node, and every processor one of its threads may run on.
struct TeamPlace {
  std::string node;
  std::vector<int> processors;  // ascending
};

// One warning line per group of ranks of one node that share processors, naming the ranks
// and the processors they share, in the order of the node's first rank and the group's first
// processor; none when no two teams of a node have a processor in common.
std::vector<std::string> shared_processor_lines(const std::vector<TeamPlace>& places);

// Processor numbers as ranges: {0, 1, 2, 3, 8} gives "0-3,8".
std::string processor_ranges(const std::vector<int>& processors);
