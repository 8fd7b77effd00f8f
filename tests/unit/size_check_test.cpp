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

// Slower (or faster) when the larger arrays' best rate is below (above) the smaller ones' by
// more than the margin; the other rounds do not count, as interference only lowers rates.
TEST(SizeCheck, TheBestRatesComparedWithAMargin) {
  const struct {
    std::vector<double> smaller, larger;
    bool slower, faster;
    double change;
  } cases[] = {
      {{200, 210, 190, 205}, {150, 160, 155, 158}, true, false, 160.0 / 210 - 1},
      // One disturbed round of the smaller arrays hid the gap from the ranges' overlap.
      {{100, 210, 205, 208}, {150, 160, 155, 158}, true, false, 160.0 / 210 - 1},
      {{200, 210, 190, 205}, {195, 202, 208, 199}, false, false, 208.0 / 210 - 1},
      {{200, 210, 190, 205}, {100, 110, 200, 90}, false, false, 200.0 / 210 - 1},  // -4.8 %
      {{200, 210, 190, 205}, {100, 110, 199, 90}, true, false, 199.0 / 210 - 1},   // -5.2 %
      {{100, 101, 102, 103}, {110, 111, 112, 113}, false, true, 113.0 / 103 - 1},
  };
  for (const auto& c : cases) {
    const SizeComparison s = compare_sizes(c.smaller, c.larger);
    EXPECT_EQ(s.slower, c.slower) << c.larger[2];
    EXPECT_EQ(s.faster, c.faster) << c.larger[2];
    EXPECT_DOUBLE_EQ(s.change, c.change);
  }
}

// A kernel slower beyond the margin makes the arrays not beyond the caches, with the size
// to check instead; one faster beyond it makes the check inconclusive; else nothing shows
// them in the caches.
TEST(SizeCheck, ConcludesFromTheKernelsThatRanSlowerOrFaster) {
  const auto smaller = rounds_of({300, 310, 290, 305}, {200, 210, 190, 205});
  const std::string rows =
      "Best rates in MB/s of 4 and 4 rounds (their median):\n"
      "Copy: 10000000 elements 310.0 (302.5), 40000000 elements 160.0 (150.0): -48.4 %, slower "
      "beyond the 5 % margin\n"
      "Scale: 10000000 elements 310.0 (302.5), 40000000 elements 160.0 (150.0): -48.4 %, slower "
      "beyond the 5 % margin\n"
      "Add: 10000000 elements 310.0 (302.5), 40000000 elements 160.0 (150.0): -48.4 %, slower "
      "beyond the 5 % margin\n";
  EXPECT_EQ(size_check_text("korvex5.8_omp-32", 10000000, smaller,
                            rounds_of({140, 160, 145, 155}, {195, 200, 205, 210})),
            rows +
                "Triad: 10000000 elements 210.0 (202.5), 40000000 elements 210.0 (202.5): "
                "+0.0 %, within the 5 % margin\n"
                "Size check: the arrays of korvex5.8_omp-32, 10000000 elements (228.9 MiB), are "
                "not beyond the caches: with four times as many elements Copy, Scale, Add ran "
                "slower (best rates down by up to 48.4 %, beyond the 5 % margin); check again "
                "at --array-size 40000000\n");
  const std::string beyond = size_check_text("korvex5.8_omp-64", 40000000,
                                             rounds_of({150, 152, 149, 151}, {160, 161, 159, 162}),
                                             rounds_of({148, 153, 150, 151}, {158, 160, 163, 161}));
  EXPECT_EQ(beyond.substr(beyond.rfind("Size check")),
            "Size check: four times as many elements ran at the same best rates, within the 5 % "
            "margin: nothing shows that the arrays of korvex5.8_omp-64, 40000000 elements "
            "(915.5 MiB), are partly in the caches\n");
  // Copy, Scale and Add up to 114 % faster with the larger arrays and Triad slower: not
  // measured alike, whatever Triad says.
  const std::string unlike =
      size_check_text("korvex5.8_omp-32", 10000000, rounds_of({100, 90, 95, 98}, {200, 1, 1, 1}),
                      rounds_of({214, 150, 160, 170}, {120, 100, 110, 115}));
  EXPECT_EQ(unlike.substr(unlike.rfind("Size check")),
            "Size check: inconclusive: the two sizes were not measured alike: with four times "
            "as many elements Copy, Scale, Add ran faster (by up to 114.0 %), which larger "
            "arrays do not do on a steady machine; check again once korvex --rounds auto says "
            "the machine is steady\n");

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
  EXPECT_EQ(slower.substr(slower.rfind("; check")), "; check again at --array-size 5592406\n");
  // A rise where both sizes are within the caches is the caches' doing, not interference.
  const std::string risen =
      size_check_text("korvex5.8_omp-64-sized", 1000000, same,
                      rounds_of({170, 160, 165, 171}, {160, 161, 159, 162}), uint64_t{128} << 20);
  EXPECT_EQ(risen.substr(risen.rfind("Size check"), 23), "Size check: cannot tell");
}
