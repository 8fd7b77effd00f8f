// SPDX-License-Identifier: MIT
// korvex-fleet's processor numbering within the rank's processors, asked of the kernel, and
// the node prefix on standard error.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "node_stderr.h"
#include "rank_processors.h"
#include "team.h"

namespace {

// A set travels between ranks whole: every processor the kernel can name, each once; numbers
// outside are left out.
TEST(FleetProcessors, BitsCarryEveryProcessorOnce) {
  EXPECT_EQ(processors_of_bits(processor_bits({})), std::vector<int>{});
  EXPECT_EQ(processors_of_bits(processor_bits({0, 63, 64, 1023})),
            (std::vector<int>{0, 63, 64, 1023}));
  EXPECT_EQ(processors_of_bits(processor_bits({9, 5, 5, 3})), (std::vector<int>{3, 5, 9}));
  EXPECT_EQ(processors_of_bits(processor_bits({-1, 1024, 2})), std::vector<int>{2});
}

std::vector<int> processors_of_a_thread_bound_to(int n, bool* bound) {
  std::vector<int> after;
  std::thread([&] {
    *bound = bind_to_team_processor(n);
    after = processors_of_this_rank();
  }).join();
  return after;
}

// The team's binding of processor n lands on the rank's n-th processor, as the kernel
// reports it; a number past the rank's processors fails and leaves the thread as it was.
TEST(FleetProcessors, TeamBindingWithinTheRanksProcessors) {
  const std::vector<int> mine = processors_of_this_rank();
  ASSERT_FALSE(mine.empty());
  number_team_processors_within(mine);
  EXPECT_EQ(team_default_processor_count(), static_cast<int>(mine.size()));

  const int last = static_cast<int>(mine.size()) - 1;
  for (int n : {0, last}) {
    if (n >= 32) continue;
    bool bound = false;
    EXPECT_EQ(processors_of_a_thread_bound_to(n, &bound), std::vector<int>{mine[n]});
    EXPECT_TRUE(bound);
  }
  if (mine.size() < 32) {
    bool bound = true;
    EXPECT_EQ(processors_of_a_thread_bound_to(static_cast<int>(mine.size()), &bound), mine);
    EXPECT_FALSE(bound);
  }

  // A rank given only the last of these processors: its processor 0 is that one.
  number_team_processors_within({mine[last]});
  EXPECT_EQ(team_default_processor_count(), 1);
  bool bound = false;
  EXPECT_EQ(processors_of_a_thread_bound_to(0, &bound), std::vector<int>{mine[last]});
  EXPECT_TRUE(bound);
  number_team_processors_within(mine);
}

// Every line, also one written in pieces, starts with the node and rank; a line written
// with its end in the next call is prefixed once.
TEST(FleetStderr, EveryLineCarriesTheNode) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  fflush(stderr);
  FILE* saved_stream = stderr;
  const int saved_fd = dup(STDERR_FILENO);
  dup2(pipe_fds[1], STDERR_FILENO);

  prefix_stderr_with_node("node7", 2);
  fprintf(stderr, "Error: %s\n", "MP_BLIST value is invalid");
  fprintf(stderr, "1: SetThreadAffinityMask ");
  fprintf(stderr, "failed (%x)\nsecond line\n", 2u);

  FILE* prefixed = stderr;
  stderr = saved_stream;
  fclose(prefixed);
  dup2(saved_fd, STDERR_FILENO);
  close(saved_fd);
  close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(pipe_fds[0]);
  EXPECT_EQ(text,
            "node7 (rank 2): Error: MP_BLIST value is invalid\n"
            "node7 (rank 2): 1: SetThreadAffinityMask failed (2)\n"
            "node7 (rank 2): second line\n");
}

}  // namespace
