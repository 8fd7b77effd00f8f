// SPDX-License-Identifier: MIT
// korvex --check-size: the two sizes it runs, the comparison of their rounds' rates, and
// what it concludes.
#include "size_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CommandLine line_of(Build build, int array_size, int threads = 0) {
  CommandLine line;
  line.build = build;
  line.array_size = array_size;
  line.threads = threads;
  line.check_size = true;
  return line;
}

// Rounds whose four kernels ran at the rates given per round (the same for all four but
// Triad, which is given apart).
std::vector<BuildRecord> rounds_of(const std::vector<double>& rates,
                                   const std::vector<double>& triad) {
  std::vector<BuildRecord> rounds;
  for (size_t k = 0; k < rates.size(); ++k) {
    BuildRecord r;
    for (int j = 0; j < kKernelCount; ++j) r.rates_mb_s[j] = j == 3 ? triad[k] : rates[k];
    r.validated = true;
    rounds.push_back(r);
  }
  return rounds;
}

}  // namespace

// The size checked is the one given, else the build's static arrays'; the single-thread
// build is checked with one thread of the sized build; four times the size must be one the
// sized build takes.
TEST(SizeCheck, LinesAtTheBuildsSizeAndFourTimesIt) {
  const struct {
    CommandLine line;
    int size;
    int threads;
    bool refused;
  } cases[] = {
      {line_of(Build::omp64, 0), 40000000, 0, false},
      {line_of(Build::omp32, 0, 3), 10000000, 3, false},
      {line_of(Build::single, 0), 10000000, 1, false},
      {line_of(Build::omp64, 2000, 2), 2000, 2, false},
      {line_of(Build::omp64, 250000000), 250000000, 0, false},
      {line_of(Build::omp64, 250000002), 250000002, 0, true},
  };
  for (const auto& c : cases) {
    const SizeCheckLines lines = size_check_lines(c.line);
    EXPECT_EQ(lines.size, c.size);
    EXPECT_EQ(!lines.refusal.empty(), c.refused) << lines.refusal;
    if (c.refused) {
      EXPECT_EQ(lines.refusal,
                "--check-size compares arrays of 250000002 elements with four times as "
                "many, and arrays of more than 1000000000 elements cannot be made");
      continue;
    }
    for (const CommandLine* side : {&lines.smaller, &lines.larger}) {
      EXPECT_EQ(side->build, Build::omp64);
      EXPECT_EQ(side->threads, c.threads);
      EXPECT_FALSE(side->check_size);  // each side is an ordinary run of the sized build
    }
    EXPECT_EQ(lines.smaller.array_size, c.size);
    EXPECT_EQ(lines.larger.array_size, 4 * c.size);
  }
}

// Slower (or faster) only when the two sizes' rounds do not overlap at all; one round of
// the larger arrays as fast as the slowest of the smaller ones is within the spread.
TEST(SizeCheck, SlowerOnlyWhenTheRoundsDoNotOverlap) {
  const struct {
    std::vector<double> smaller, larger;
    bool slower, faster;
    double change;
  } cases[] = {
      {{200, 210, 190, 205}, {150, 160, 155, 158}, true, false, 156.5 / 202.5 - 1},
      {{200, 210, 190, 205}, {150, 160, 190, 158}, false, false, 159.0 / 202.5 - 1},
      {{200, 210, 190, 205}, {195, 202, 208, 199}, false, false, 200.5 / 202.5 - 1},
      {{100, 101, 102, 103}, {110, 111, 112, 113}, false, true, 111.5 / 101.5 - 1},
  };
  for (const auto& c : cases) {
    const SizeComparison s = compare_sizes(c.smaller, c.larger);
    EXPECT_EQ(s.slower, c.slower) << c.larger[2];
    EXPECT_EQ(s.faster, c.faster) << c.larger[2];
    EXPECT_DOUBLE_EQ(s.change, c.change);
  }
}

// A kernel slower beyond the spread makes the arrays not beyond the caches, with the size
// to run instead; without one nothing shows them in the caches.
TEST(SizeCheck, ConcludesFromTheKernelsThatRanSlower) {
  const auto smaller = rounds_of({300, 310, 290, 305}, {200, 210, 190, 205});
  const std::string rows =
      "Best rates in MB/s, median (min to max) of 4 and 4 rounds:\n"
      "Copy: 10000000 elements 302.5 (290.0 to 310.0), 40000000 elements 150.0 (140.0 to "
      "160.0): -50.4 %, slower beyond the spread\n"
      "Scale: 10000000 elements 302.5 (290.0 to 310.0), 40000000 elements 150.0 (140.0 to "
      "160.0): -50.4 %, slower beyond the spread\n"
      "Add: 10000000 elements 302.5 (290.0 to 310.0), 40000000 elements 150.0 (140.0 to "
      "160.0): -50.4 %, slower beyond the spread\n";
  EXPECT_EQ(size_check_text("korvex5.8_omp-32", 10000000, smaller,
                            rounds_of({140, 160, 145, 155}, {195, 200, 205, 210})),
            rows +
                "Triad: 10000000 elements 202.5 (190.0 to 210.0), 40000000 elements 202.5 "
                "(195.0 to 210.0): +0.0 %, within the spread\n"
                "Size check: the arrays of korvex5.8_omp-32, 10000000 elements (228.9 MiB), are "
                "not beyond the caches: with four times as many elements Copy, Scale, Add ran "
                "slower beyond the spread (by up to 50.4 %); run --array-size 40000000 or "
                "more\n");
  const std::string beyond = size_check_text("korvex5.8_omp-64", 40000000,
                                             rounds_of({150, 152, 149, 151}, {160, 161, 159, 162}),
                                             rounds_of({148, 153, 150, 151}, {158, 160, 163, 161}));
  EXPECT_EQ(beyond.substr(beyond.rfind("Size check")),
            "Size check: four times as many elements ran no slower beyond the spread: nothing "
            "shows that the arrays of korvex5.8_omp-64, 40000000 elements (915.5 MiB), are "
            "partly in the caches\n");

  // Where four times the size is still within four times the last-level caches (128 MiB of
  // arrays for 32 MiB), the check cannot tell; a remedy names a size beyond them.
  const auto same = rounds_of({150, 152, 149, 151}, {160, 161, 159, 162});
  const std::string small =
      size_check_text("korvex5.8_omp-64-sized", 1000000, same, same, uint64_t{128} << 20);
  EXPECT_EQ(small.substr(small.rfind("Size check")),
            "Size check: cannot tell: four times as many elements, 4000000 elements (91.6 MiB), "
            "are still less than four times the last-level caches (128.0 MiB of arrays), so "
            "both sizes are partly in the caches; check again at --array-size 5592406\n");
  const std::string slower =
      size_check_text("korvex5.8_omp-64-sized", 1000000, smaller,
                      rounds_of({140, 160, 145, 155}, {195, 200, 205, 210}), uint64_t{128} << 20);
  EXPECT_EQ(slower.substr(slower.rfind("; run")), "; run --array-size 5592406 or more\n");
}
