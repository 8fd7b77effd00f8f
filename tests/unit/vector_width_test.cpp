// SPDX-License-Identifier: MIT
// Which store widths a processor and its operating system can run, from the facts of cpuid
// and XCR0, and the names a width is asked for by.
#include "vector_width.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Facts of machines: the processor's flags and the system's XCR0.
VectorFacts facts(bool avx2, bool avx512f, bool osxsave, uint64_t xcr0) {
  VectorFacts f;
  f.osxsave = osxsave;
  f.avx = avx2 || avx512f;
  f.avx2 = avx2;
  f.avx512f = avx512f;
  f.xcr0 = osxsave ? xcr0 : 0;
  return f;
}

struct MachineCase {
  const char* name;
  VectorFacts facts;
  VectorWidth widest;
  const char* avx2_missing;    // nullptr: avx2 runs
  const char* avx512_missing;  // nullptr: avx512 runs
};

constexpr uint64_t kAllState = 0x7 | kXcr0Avx512;  // x87, SSE, AVX, opmask and both zmm parts
const char kNoAvx2[] = "this processor has no AVX2";
const char kNoAvx512[] = "this processor has no AVX-512 (AVX512F)";
const char kNoXsave[] =
    "the operating system has not enabled XSAVE (OSXSAVE), so it does not save the 256-bit "
    "registers";
const char kNo256[] =
    "the operating system does not save the 256-bit registers (XCR0 bits 1 and 2)";
const char kNo512[] = "the operating system does not save the 512-bit registers (XCR0 bits 5 to 7)";

const MachineCase kMachines[] = {
    {"sse2_only", facts(false, false, false, 0), VectorWidth::classic, kNoAvx2, kNoAvx512},
    {"avx_without_avx2",
     [] {
       VectorFacts f = facts(false, false, true, 0x7);
       f.avx = true;
       return f;
     }(),
     VectorWidth::classic, kNoAvx2, kNoAvx512},
    {"avx2", facts(true, false, true, 0x7), VectorWidth::avx2, nullptr, kNoAvx512},
    {"avx512", facts(true, true, true, kAllState), VectorWidth::avx512, nullptr, nullptr},
    // The processor has AVX-512, the system saves only the 256-bit registers.
    {"avx512_system_saves_256_bits", facts(true, true, true, 0x7), VectorWidth::avx2, nullptr,
     kNo512},
    {"avx512_system_saves_no_zmm16_31", facts(true, true, true, 0x67), VectorWidth::avx2, nullptr,
     kNo512},
    {"avx512_system_saves_no_opmask", facts(true, true, true, 0xc7), VectorWidth::avx2, nullptr,
     kNo512},
    // A system without XSAVE saves no wide register, whatever the processor has.
    {"avx512_no_xsave", facts(true, true, false, 0), VectorWidth::classic, kNoXsave, kNoXsave},
    {"avx2_system_saves_sse_only", facts(true, false, true, 0x3), VectorWidth::classic, kNo256,
     kNoAvx512},
    // The 512-bit loops are built for AVX-512F with AVX2 beneath it.
    {"avx512f_without_avx2", facts(false, true, true, kAllState), VectorWidth::classic, kNoAvx2,
     kNoAvx2},
};

std::string text(const char* phrase) { return phrase ? phrase : "(runs)"; }

TEST(VectorWidth, WidthsThatRunFollowFromTheProcessorAndTheSystem) {
  for (const MachineCase& m : kMachines) {
    EXPECT_EQ(widest_vector_width(m.facts), m.widest) << m.name;
    EXPECT_EQ(vector_width_missing(VectorWidth::classic, m.facts), nullptr) << m.name;
    EXPECT_EQ(text(vector_width_missing(VectorWidth::avx2, m.facts)), text(m.avx2_missing))
        << m.name;
    EXPECT_EQ(text(vector_width_missing(VectorWidth::avx512, m.facts)), text(m.avx512_missing))
        << m.name;
  }
}

// What a build does with KORVEX_VECTOR: the width, the widths its calibration times and the
// line saying it, or the line that ends the run before anything runs, on a machine with
// AVX-512 whose system saves only the 256-bit registers, on one whose processor has AVX2 and
// no AVX-512, and in a program that does not calibrate (korvex-fleet's ranks) or whose
// classic Copy is the block copy (the 64-bit builds).
TEST(VectorWidth, TheBuildRunsWhatItCanAndRefusesTheRestWithOneLine) {
  const VectorFacts none = facts(false, false, false, 0);
  const VectorFacts saves_256 = facts(true, true, true, 0x7);
  const VectorFacts no_avx512 = facts(true, false, true, kAllState);
  const VectorFacts every = facts(true, true, true, kAllState);
  const VectorProgram plain;
  VectorProgram block_copy;
  block_copy.copy_is_block_copy = true;
  VectorProgram one_width;
  one_width.calibrates = false;
  const char kWidestSaid[] = ", the widest this processor and its operating system support";
  const std::string kClassicSaid = "Vector width: classic (128-bit stores, the build's own loops";
  const char kBlockCopySaid[] = "; Copy is the C library's block copy";
  const char* const kNames = "classic, avx2, avx512, widest or fastest";
  // calibrated: the widths timed before the trials, classic/avx2/avx512 as "c", "2", "5".
  const struct {
    const char* asked;
    VectorFacts facts;
    VectorProgram program;
    bool runs;
    VectorWidth width;
    const char* calibrated;
    std::string line;
  } cases[] = {
      {"", none, plain, true, VectorWidth::classic, "", ""},
      {"classic", none, plain, true, VectorWidth::classic, "", kClassicSaid + ")"},
      {"classic", every, block_copy, true, VectorWidth::classic, "",
       kClassicSaid + kBlockCopySaid + ")"},
      {"avx512", every, plain, true, VectorWidth::avx512, "",
       "Vector width: avx512 (512-bit stores)"},
      {"avx2", every, block_copy, true, VectorWidth::avx2, "",
       "Vector width: avx2 (256-bit stores)"},
      // widest: checked against classic where it is wider and the program calibrates.
      {"widest", every, plain, true, VectorWidth::avx512, "c5",
       std::string("Vector width: avx512 (512-bit stores)") + kWidestSaid},
      {"widest", saves_256, plain, true, VectorWidth::avx2, "c2",
       std::string("Vector width: avx2 (256-bit stores)") + kWidestSaid},
      {"widest", every, one_width, true, VectorWidth::avx512, "",
       std::string("Vector width: avx512 (512-bit stores)") + kWidestSaid},
      {"widest", none, plain, true, VectorWidth::classic, "", kClassicSaid + ")" + kWidestSaid},
      {"widest", none, block_copy, true, VectorWidth::classic, "",
       kClassicSaid + kBlockCopySaid + ")" + kWidestSaid},
      // fastest: every width that runs here is timed; its line comes after the calibration.
      {"fastest", every, plain, true, VectorWidth::classic, "c25", ""},
      {"fastest", saves_256, block_copy, true, VectorWidth::classic, "c2", ""},
      {"fastest", no_avx512, plain, true, VectorWidth::classic, "c2", ""},
      {"fastest", none, plain, true, VectorWidth::classic, "c", ""},
      {"fastest", every, one_width, false, VectorWidth::classic, "",
       "Error: KORVEX_VECTOR is fastest, but this program runs one width, as asked: classic, "
       "avx2, avx512 or widest"},
      {"avx2", saves_256, plain, true, VectorWidth::avx2, "",
       "Vector width: avx2 (256-bit stores)"},
      {"avx512", saves_256, plain, false, VectorWidth::classic, "",
       std::string("Error: KORVEX_VECTOR is avx512, but ") + kNo512},
      {"avx512", no_avx512, plain, false, VectorWidth::classic, "",
       std::string("Error: KORVEX_VECTOR is avx512, but ") + kNoAvx512},
      {"avx2", facts(true, true, false, 0), plain, false, VectorWidth::classic, "",
       std::string("Error: KORVEX_VECTOR is avx2, but ") + kNoXsave},
      {"AVX512", every, plain, false, VectorWidth::classic, "",
       std::string("Error: KORVEX_VECTOR must be ") + kNames},
      {"Fastest", every, plain, false, VectorWidth::classic, "",
       std::string("Error: KORVEX_VECTOR must be ") + kNames},
  };
  for (const auto& c : cases) {
    VectorChoice choice;
    choice.width = VectorWidth::avx512;
    std::string line = "left over";
    EXPECT_EQ(choose_vector_width(c.asked, c.facts, c.program, &choice, &line), c.runs) << c.asked;
    EXPECT_EQ(line, c.line) << c.asked;
    if (c.runs) {
      EXPECT_EQ(choice.width, c.width) << c.asked;
      EXPECT_EQ(choice.request.fastest, std::string(c.asked) == "fastest") << c.asked;
      std::string calibrated;
      const char marks[] = {'c', '2', '5'};
      for (int w = 0; w < kVectorWidthCount; w++)
        if (choice.calibrated[w]) calibrated += marks[w];
      EXPECT_EQ(calibrated, c.calibrated) << c.asked << ", " << c.line;
    }
  }
}

// A calibration's figures: rates in MB/s per kernel at classic, avx2, avx512; a width the
// calibration did not time has a figure that must not count (here the highest of all).
WidthCalibration figures(bool avx2, bool avx512,
                         const double (&rates)[kKernelCount][kVectorWidthCount]) {
  WidthCalibration c;
  c.passes = 6;
  c.threads = 4;
  c.seconds = 0.5149;
  c.timed[0] = true;
  c.timed[1] = avx2;
  c.timed[2] = avx512;
  for (int j = 0; j < kKernelCount; j++)
    for (int w = 0; w < kVectorWidthCount; w++) c.best_mb_s[j][w] = rates[j][w];
  return c;
}

TEST(VectorWidth, EachKernelRunsAtTheWidthThatWasFastestForIt) {
  using W = VectorWidth;
  const struct {
    const char* name;
    WidthCalibration calibration;
    VectorWidth widths[kKernelCount];  // Copy, Scale, Add, Triad
  } cases[] = {
      {"every kernel its own width",
       figures(true, true, {{300, 200, 100}, {100, 300, 200}, {100, 200, 300}, {300, 100, 200}}),
       {W::classic, W::avx2, W::avx512, W::classic}},
      // A tie goes to the narrower width: classic over a wider one, avx2 over avx512.
      {"ties",
       figures(true, true, {{200, 200, 200}, {100, 200, 200}, {150, 150, 100}, {100, 100, 100}}),
       {W::classic, W::avx2, W::classic, W::classic}},
      // avx512 is not timed here (an AVX2 processor): its figure never counts.
      {"one width missing",
       figures(true, false, {{100, 200, 900}, {200, 100, 900}, {100, 101, 900}, {99, 98, 900}}),
       {W::avx2, W::classic, W::avx2, W::classic}},
      {"classic alone",
       figures(false, false, {{100, 900, 900}, {100, 900, 900}, {100, 900, 900}, {1, 900, 900}}),
       {W::classic, W::classic, W::classic, W::classic}},
      {"one width faster everywhere",
       figures(true, true, {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}),
       {W::avx512, W::avx512, W::avx512, W::avx512}},
  };
  for (const auto& c : cases) {
    VectorWidth widths[kKernelCount];
    for (VectorWidth& w : widths) w = W::avx2;  // overwritten for every kernel
    fastest_widths(c.calibration, widths);
    for (int j = 0; j < kKernelCount; j++)
      EXPECT_EQ(vector_width_name(widths[j]), std::string(vector_width_name(c.widths[j])))
          << c.name << ": " << kKernelRows[j].name;
  }
}

TEST(VectorWidth, TheCalibrationSaysItsFiguresAndEachKernelsWidth) {
  using W = VectorWidth;
  const WidthCalibration c =
      figures(true, false, {{15912.34, 31234.56, 1}, {31000, 30999.9, 1}, {2, 1, 1}, {1, 2, 1}});
  const std::vector<std::string> expected = {
      "Vector calibration: Copy: classic 15912.3, avx2 31234.6 MB/s",
      "Vector calibration: Scale: classic 31000.0, avx2 30999.9 MB/s",
      "Vector calibration: Add: classic 2.0, avx2 1.0 MB/s",
      "Vector calibration: Triad: classic 1.0, avx2 2.0 MB/s",
  };
  EXPECT_EQ(calibration_lines(c), expected);
  const VectorWidth widths[kKernelCount] = {W::classic, W::avx2, W::avx512, W::classic};
  const std::string said =
      "Vector width: fastest in 6 alternated passes of each width on 4 "
      "threads (0.515 s): Copy classic";
  const std::string rest = ", Scale avx2, Add avx512, Triad classic";
  VectorProgram block_copy;
  block_copy.copy_is_block_copy = true;
  EXPECT_EQ(fastest_width_line(c, widths, VectorProgram{}), said + rest);
  EXPECT_EQ(fastest_width_line(c, widths, block_copy),
            said + " (the C library's block copy)" + rest);
  // Only the classic Copy is the block copy; one thread is said so.
  WidthCalibration alone = c;
  alone.threads = 1;
  const VectorWidth wide_copy[kKernelCount] = {W::avx2, W::classic, W::classic, W::classic};
  EXPECT_EQ(fastest_width_line(alone, wide_copy, block_copy),
            "Vector width: fastest in 6 alternated passes of each width on 1 thread (0.515 s): "
            "Copy avx2, Scale classic, Add classic, Triad classic");
}

// widest's check: one line when the classic loops were faster for a kernel, else nothing.
TEST(VectorWidth, WidestSaysWhereTheClassicLoopsWereFaster) {
  using W = VectorWidth;
  const std::string tail =
      " on 4 threads in a quick alternation (best of 6 passes each); "
      "fastest runs each kernel at its fastest width";
  const struct {
    const char* name;
    WidthCalibration calibration;
    VectorWidth widest;
    std::string line;
  } cases[] = {
      {"classic ahead for Add and Triad",
       figures(false, true, {{100, 0, 110}, {100, 0, 100}, {105.2, 0, 100}, {103.1, 0, 100}}),
       W::avx512,
       "Vector width: widest is avx512, but the classic loops were faster for Add (+5.2 %) and "
       "Triad (+3.1 %)" +
           tail},
      {"three kernels",
       figures(true, false, {{120, 100, 0}, {110, 100, 0}, {90, 100, 0}, {200, 100, 0}}), W::avx2,
       "Vector width: widest is avx2, but the classic loops were faster for Copy (+20.0 %), "
       "Scale (+10.0 %) and Triad (+100.0 %)" +
           tail},
      {"a tie is not ahead",
       figures(true, false, {{100, 100, 0}, {99, 100, 0}, {100, 100, 0}, {100, 100, 0}}), W::avx2,
       ""},
      // The figure that decides is the widest's: classic behind avx512 but ahead of avx2.
      {"against the widest only",
       figures(true, true, {{100, 90, 110}, {100, 90, 110}, {100, 90, 110}, {100, 90, 110}}),
       W::avx512, ""},
      {"widest is classic", figures(false, false, {{2, 1, 1}, {2, 1, 1}, {2, 1, 1}, {2, 1, 1}}),
       W::classic, ""},
      // A calibration that did not time the widest says nothing of it.
      {"widest not timed",
       figures(true, false, {{200, 100, 1}, {200, 100, 1}, {200, 100, 1}, {200, 100, 1}}),
       W::avx512, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classic_ahead_line(c.calibration, c.widest), c.line) << c.name;
}

TEST(VectorWidth, NamesAreReadExactly) {
  const struct {
    const char* name;
    bool widest;
    bool fastest;
    VectorWidth width;
  } good[] = {{"classic", false, false, VectorWidth::classic},
              {"avx2", false, false, VectorWidth::avx2},
              {"avx512", false, false, VectorWidth::avx512},
              {"widest", true, false, VectorWidth::classic},
              {"fastest", false, true, VectorWidth::classic}};
  for (const auto& g : good) {
    VectorRequest request;
    request.widest = !g.widest;
    request.fastest = !g.fastest;
    ASSERT_TRUE(parse_vector_request(g.name, &request)) << g.name;
    EXPECT_EQ(request.widest, g.widest) << g.name;
    EXPECT_EQ(request.fastest, g.fastest) << g.name;
    if (!g.widest && !g.fastest) {
      EXPECT_EQ(request.width, g.width) << g.name;
    }
    EXPECT_STREQ(vector_request_name(request), g.name);
  }
  for (const char* bad : {"", "AVX2", "avx", "avx-512", "avx512f", "sse2", " widest", "widest ",
                          "classic\n", "128", "avx2,avx512", "fast", "fastest "}) {
    VectorRequest request;
    request.width = VectorWidth::avx512;
    EXPECT_FALSE(parse_vector_request(bad, &request)) << "'" << bad << "'";
    EXPECT_EQ(request.width, VectorWidth::avx512) << "'" << bad << "': request changed";
  }
  EXPECT_EQ(vector_width_bits(VectorWidth::classic), 128);
  EXPECT_EQ(vector_width_bits(VectorWidth::avx2), 256);
  EXPECT_EQ(vector_width_bits(VectorWidth::avx512), 512);
}

}  // namespace
