// SPDX-License-Identifier: MIT
// Which store widths a processor and its operating system can run, from the facts of cpuid
// and XCR0, and the names a width is asked for by.
#include "vector_width.h"

#include <gtest/gtest.h>

#include <string>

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

// What a build does with KORVEX_VECTOR: the width and the line saying it, or the line that
// ends the run before anything runs, on a machine with AVX-512 whose system saves only the
// 256-bit registers, and on one whose processor has AVX2 and no AVX-512.
TEST(VectorWidth, TheBuildRunsWhatItCanAndRefusesTheRestWithOneLine) {
  const VectorFacts saves_256 = facts(true, true, true, 0x7);
  const VectorFacts no_avx512 = facts(true, false, true, kAllState);
  const VectorFacts every = facts(true, true, true, kAllState);
  const char kWidestSaid[] = ", the widest this processor and its operating system support";
  const struct {
    const char* asked;
    VectorFacts facts;
    bool runs;
    VectorWidth width;
    std::string line;
  } cases[] = {
      {"", facts(false, false, false, 0), true, VectorWidth::classic, ""},
      {"classic", facts(false, false, false, 0), true, VectorWidth::classic,
       "Vector width: classic (128-bit stores, the build's own loops)"},
      {"avx512", every, true, VectorWidth::avx512, "Vector width: avx512 (512-bit stores)"},
      {"widest", every, true, VectorWidth::avx512,
       std::string("Vector width: avx512 (512-bit stores)") + kWidestSaid},
      {"widest", saves_256, true, VectorWidth::avx2,
       std::string("Vector width: avx2 (256-bit stores)") + kWidestSaid},
      {"widest", facts(false, false, false, 0), true, VectorWidth::classic,
       std::string("Vector width: classic (128-bit stores, the build's own loops)") + kWidestSaid},
      {"avx2", saves_256, true, VectorWidth::avx2, "Vector width: avx2 (256-bit stores)"},
      {"avx512", saves_256, false, VectorWidth::classic,
       std::string("Error: KORVEX_VECTOR is avx512, but ") + kNo512},
      {"avx512", no_avx512, false, VectorWidth::classic,
       std::string("Error: KORVEX_VECTOR is avx512, but ") + kNoAvx512},
      {"avx2", facts(true, true, false, 0), false, VectorWidth::classic,
       std::string("Error: KORVEX_VECTOR is avx2, but ") + kNoXsave},
      {"AVX512", every, false, VectorWidth::classic,
       "Error: KORVEX_VECTOR must be classic, avx2, avx512 or widest"},
  };
  for (const auto& c : cases) {
    VectorWidth width = VectorWidth::avx512;
    std::string line = "left over";
    EXPECT_EQ(choose_vector_width(c.asked, c.facts, &width, &line), c.runs) << c.asked;
    EXPECT_EQ(line, c.line) << c.asked;
    if (c.runs) {
      EXPECT_EQ(width, c.width) << c.asked;
    }
  }
}

TEST(VectorWidth, NamesAreReadExactly) {
  const struct {
    const char* name;
    bool widest;
    VectorWidth width;
  } good[] = {{"classic", false, VectorWidth::classic},
              {"avx2", false, VectorWidth::avx2},
              {"avx512", false, VectorWidth::avx512},
              {"widest", true, VectorWidth::classic}};
  for (const auto& g : good) {
    VectorRequest request;
    ASSERT_TRUE(parse_vector_request(g.name, &request)) << g.name;
    EXPECT_EQ(request.widest, g.widest) << g.name;
    if (!g.widest) {
      EXPECT_EQ(request.width, g.width) << g.name;
    }
    EXPECT_STREQ(vector_request_name(request), g.name);
  }
  for (const char* bad : {"", "AVX2", "avx", "avx-512", "avx512f", "sse2", " widest", "widest ",
                          "classic\n", "128", "avx2,avx512"}) {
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
