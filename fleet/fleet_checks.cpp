// SPDX-License-Identifier: MIT
// The fleet's checks of the ranks' builds and of the processors their teams share.
#include "fleet_checks.h"

#include <map>

#include "config.h"

namespace {

// A field added to BuildFacts has to be compared here and printed by build_text, or a difference
// goes unseen or unexplained.
bool same_build(const BuildFacts& x, const BuildFacts& y) {
  return x.array_size == y.array_size && x.array_offset == y.array_offset &&
         x.trial_count == y.trial_count;
}

std::string build_text(const BuildFacts& build) {
  return "arrays of " + std::to_string(build.array_size) + " elements (offset " +
         std::to_string(build.array_offset) + ") and " + std::to_string(build.trial_count) +
         " trials";
}

// nodes is indexed without a check, so it needs an entry for each rank named.
std::string rank_text(const std::vector<std::string>& nodes, int rank) {
  return nodes[rank] + " (rank " + std::to_string(rank) + ")";
}

// "ranks 0 and 2", "ranks 0, 1 and 2".
std::string rank_list(const std::vector<int>& ranks) {
  std::string text = "ranks ";
  for (size_t i = 0; i < ranks.size(); i++) {
    if (i > 0) text += i + 1 == ranks.size() ? " and " : ", ";
    text += std::to_string(ranks[i]);
  }
  return text;
}

}  // namespace

// The initializers follow the order of BuildFacts' fields; all three are ints, so a swap would
// compile.
BuildFacts this_build() { return BuildFacts{ARRAY_SIZE, ARRAY_OFFSET, TRIAL_COUNT}; }

std::string different_builds_line(const std::vector<BuildFacts>& builds,
                                  const std::vector<std::string>& nodes) {
  int first = -1, differing = 0;
  // Rank 0 is the reference, so the loop starts at 1; with no builds or just one it does not run
  // and the result is "".
  for (int r = 1; r < static_cast<int>(builds.size()); r++) {
    if (same_build(builds[r], builds[0])) continue;
    // Only the first differing rank is named, but the loop goes on to count them all for the
    // message.
    if (first < 0) first = r;
    differing++;
  }
  if (first < 0) return "";
  return "Error: the ranks run different builds: " + rank_text(nodes, 0) + " has " +
         build_text(builds[0]) + ", " + rank_text(nodes, first) + " " + build_text(builds[first]) +
         " (" + std::to_string(differing) + " of " + std::to_string(builds.size()) +
         " ranks differ from rank 0); start the same korvex-fleet on every rank";
}

std::vector<std::string> shared_processor_lines(const std::vector<TeamPlace>& places) {
  std::vector<std::string> lines;
  std::vector<bool> done(places.size(), false);
  for (size_t first = 0; first < places.size(); first++) {
    // An earlier pass already handled this rank together with the others of its node.
    if (done[first]) continue;
    // Per processor of this node, the ranks whose teams may run there.
    std::map<int, std::vector<int>> users;
    for (size_t r = first; r < places.size(); r++) {
      if (places[r].node != places[first].node) continue;
      done[r] = true;
      // Ranks are added in ascending order, so equal sets of ranks make equal vectors, which the
      // grouping below compares. A processor listed twice by one rank would count as shared.
      for (int p : places[r].processors) users[p].push_back(static_cast<int>(r));
    }
    // The shared processors grouped by the ranks that share them.
    std::vector<std::pair<std::vector<int>, std::vector<int>>> groups;
    // The map yields processors in ascending order, as processor_ranges needs them and as the
    // groups are ordered. Teams {0,1,2}, {1,2,3} and {3} on one node give two groups: ranks 0 and
    // 1 with 1-2, ranks 1 and 2 with 3.
    for (const auto& entry : users) {
      if (entry.second.size() < 2) continue;
      bool placed = false;
      for (auto& group : groups)
        if (group.first == entry.second) {
          group.second.push_back(entry.first);
          placed = true;
        }
      if (!placed) groups.push_back({entry.second, {entry.first}});
    }
    for (const auto& group : groups) {
      const bool one = group.second.size() == 1;
      lines.push_back("Warning: " + rank_list(group.first) + " on " + places[first].node +
                      " share processor" + (one ? " " : "s ") + processor_ranges(group.second) +
                      ": together their threads take turns on " + (one ? "it" : "them") +
                      ", and the together phase's figures are not the memory's");
    }
  }
  return lines;
}

std::string processor_ranges(const std::vector<int>& processors) {
  std::string text;
  // The step is at the end of the body: i jumps past the run that j closed. A run of two is also
  // written as a range, "4-5".
  for (size_t i = 0; i < processors.size();) {
    size_t j = i;
    while (j + 1 < processors.size() && processors[j + 1] == processors[j] + 1) j++;
    if (!text.empty()) text += ",";
    text += std::to_string(processors[i]);
    if (j > i) text += "-" + std::to_string(processors[j]);
    i = j + 1;
  }
  return text;
}
