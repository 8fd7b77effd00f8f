// SPDX-License-Identifier: MIT
// korvex-fleet's checks before the measurement: the ranks' builds, the processors their teams
// share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet_checks.h"

namespace {

// Pins the text that the checks on the ranks' builds and on their teams' processors return. The
// functions take plain values, so a fleet of several nodes can be described here without starting
// a rank. An entry's position in the input is the rank number the messages use, so the order of
// the entries decides the expected text. An empty string or an empty list of lines means there is
// nothing to report.
TEST(FleetChecks, SameBuildsPassDifferentOnesAreNamed) {
  const std::vector<std::string> nodes = {"n1", "n2", "n3", "n4"};
  const BuildFacts test{2000000, 0, 40}, deliverable{40000000, 0, 40};
  EXPECT_EQ(different_builds_line({test, test, test, test}, nodes), "");
  EXPECT_EQ(different_builds_line({test}, {"n1"}), "");
  // Ranks 2 and 3 both differ from rank 0, but only the first of them is spelled out; rank 3
  // appears only in the count, 2 of 4.
  EXPECT_EQ(different_builds_line({test, test, deliverable, deliverable}, nodes),
            "Error: the ranks run different builds: n1 (rank 0) has arrays of 2000000 elements "
            "(offset 0) and 40 trials, n3 (rank 2) arrays of 40000000 elements (offset 0) and 40 "
            "trials (2 of 4 ranks differ from rank 0); start the same korvex-fleet on every rank");
  // The offset and the trial count tell builds apart as well.
  EXPECT_NE(different_builds_line({test, BuildFacts{2000000, 8, 40}}, nodes), "");
  EXPECT_NE(different_builds_line({test, BuildFacts{2000000, 0, 10}}, nodes), "");
}

TEST(FleetChecks, ProcessorRanges) {
  EXPECT_EQ(processor_ranges({}), "");
  EXPECT_EQ(processor_ranges({7}), "7");
  EXPECT_EQ(processor_ranges({0, 1}), "0-1");
  EXPECT_EQ(processor_ranges({0, 1, 2, 3, 8}), "0-3,8");
  // 1 and 3 stay single because 2 is absent, while 5, 6 and 7 follow each other and collapse to
  // 5-7.
  EXPECT_EQ(processor_ranges({1, 3, 5, 6, 7, 1023}), "1,3,5-7,1023");
}

TEST(FleetChecks, SharedProcessorsNamedPerNodeAndGroup) {
  // A std::string, so that the literals in the table can be joined to it with +; its leading space
  // follows the "and" they end with.
  const std::string tail = " the together phase's figures are not the memory's";
  struct Case {
    const char* label;
    std::vector<TeamPlace> places;
    std::vector<std::string> lines;
  } cases[] = {
      {"disjoint teams of one node", {{"n1", {0, 1}}, {"n1", {2, 3}}, {"n1", {4}}}, {}},
      {"the same processors on other nodes", {{"n1", {0, 1}}, {"n2", {0, 1}}}, {}},
      {"two of three share one processor",
       {{"n1", {0}}, {"n1", {1}}, {"n1", {0}}},
       {"Warning: ranks 0 and 2 on n1 share processor 0: together their threads take turns on "
        "it, and" +
        tail}},
      {"every rank on every processor (--bind-to none)",
       {{"n1", {0, 1, 2, 3}}, {"n1", {0, 1, 2, 3}}, {"n1", {0, 1, 2, 3}}},
       {"Warning: ranks 0, 1 and 2 on n1 share processors 0-3: together their threads take "
        "turns on them, and" +
        tail}},
      {"a chain of overlaps, the node's groups by their first processor",
       {{"n1", {0, 1, 2}}, {"n2", {5}}, {"n1", {2, 3, 4}}, {"n1", {4, 5}}, {"n2", {5, 6}}},
       {"Warning: ranks 0 and 2 on n1 share processor 2: together their threads take turns on "
        "it, and" +
            tail,
        "Warning: ranks 2 and 3 on n1 share processor 4: together their threads take turns on "
        "it, and" +
            tail,
        "Warning: ranks 1 and 4 on n2 share processor 5: together their threads take turns on "
        "it, and" +
            tail}},
      {"a team with no processor known", {{"n1", {}}, {"n1", {0}}}, {}},
  };
  // In the chain case rank 2 overlaps both rank 0 and rank 3 on n1, yet the three are not merged:
  // processor 2 belongs to ranks 0 and 2, processor 4 to ranks 2 and 3, so each gets its own line.
  // Processor 5 is also held by rank 3 on n1, but sharing counts within one node, so only ranks 1
  // and 4 on n2 are named for it.
  for (const Case& c : cases) EXPECT_EQ(shared_processor_lines(c.places), c.lines) << c.label;
}

}  // namespace
