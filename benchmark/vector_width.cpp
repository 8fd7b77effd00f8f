// SPDX-License-Identifier: MIT
// The store widths' names, the rules that say from cpuid and XCR0 which of them can run, and
// each kernel's width from a calibration's figures, with the lines that say them.
#include "vector_width.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Turns a requested width name and the machine's facts into a choice, and later turns a
// calibration's figures into a width per kernel. Nothing here reads the environment, queries the
// processor or prints: facts come in as arguments, and messages go back as text for the caller to
// show. At start-up choose_vector_width parses the name, tests it with vector_width_missing and
// fills the choice. After a calibration, fastest_widths picks from the measured rates and the line
// builders describe them. Both halves index their arrays by the enumerator's value and rely on
// kVectorWidths running from narrow to wide.
const char kVectorRequestNames[] = "classic, avx2, avx512, widest or fastest";

namespace {

constexpr const char* kWidest = "widest";
constexpr const char* kFastest = "fastest";
constexpr const char kBlockCopy[] = "Copy is the C library's block copy";

// The enumerator's value is the column in calibrated, timed and best_mb_s, so reordering the enum
// moves every one of those columns.
int index_of(VectorWidth width) { return static_cast<int>(width); }

// The format must take exactly one double; text beyond 63 characters is cut, not overrun.
std::string figure_text(const char* format, double value) {
  char text[64];
  snprintf(text, sizeof text, format, value);
  return text;
}

// The 256-bit registers: the processor's AVX and AVX2, and a system that saves their state.
const char* avx2_missing(const VectorFacts& facts) {
  if (!facts.avx || !facts.avx2) return "this processor has no AVX2";
  // Tested before XCR0, which stays 0 without OSXSAVE: in the other order this case would be
  // reported as missing register bits.
  if (!facts.osxsave)
    return "the operating system has not enabled XSAVE (OSXSAVE), so it does not save the "
           "256-bit registers";
  // Both bits are needed, so the masked value is compared with the mask and not with zero: an xcr0
  // of 0x2 gives 0x2, not 0x6, and is refused.
  if ((facts.xcr0 & kXcr0Avx) != kXcr0Avx)
    return "the operating system does not save the 256-bit registers (XCR0 bits 1 and 2)";
  return nullptr;
}

}  // namespace

// The match is exact and case-sensitive, so "AVX2" is refused. The request is written only on a
// match; on false it keeps what it held.
bool parse_vector_request(const char* name, VectorRequest* request) {
  if (strcmp(name, kWidest) == 0) {
    *request = VectorRequest{true, false, VectorWidth::classic};
    return true;
  }
  if (strcmp(name, kFastest) == 0) {
    *request = VectorRequest{false, true, VectorWidth::classic};
    return true;
  }
  for (VectorWidth width : kVectorWidths) {
    if (strcmp(name, vector_width_name(width)) == 0) {
      *request = VectorRequest{false, false, width};
      return true;
    }
  }
  return false;
}

const char* vector_request_name(const VectorRequest& request) {
  // The two flags come before the width, which is classic in both of those requests and would
  // otherwise name them wrongly.
  if (request.widest) return kWidest;
  if (request.fastest) return kFastest;
  return vector_width_name(request.width);
}

const char* vector_width_name(VectorWidth width) {
  switch (width) {
    case VectorWidth::classic: return "classic";
    case VectorWidth::avx2: return "avx2";
    case VectorWidth::avx512: return "avx512";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, a compiler can
  // warn when a new width lacks its case.
  return "";
}

int vector_width_bits(VectorWidth width) {
  switch (width) {
    case VectorWidth::classic: return 128;
    case VectorWidth::avx2: return 256;
    case VectorWidth::avx512: return 512;
  }
  return 0;
}

const char* vector_width_missing(VectorWidth width, const VectorFacts& facts) {
  switch (width) {
    case VectorWidth::classic: return nullptr;
    case VectorWidth::avx2: return avx2_missing(facts);
    case VectorWidth::avx512:
      // The 512-bit loops are compiled for AVX-512F, which includes AVX2.
      if (!facts.avx512f) return "this processor has no AVX-512 (AVX512F)";
      // The 256-bit conditions apply here too, so with the next test XCR0 must hold 0xe6 in all,
      // and a lack shared with AVX2 is reported in AVX2's words.
      if (const char* missing = avx2_missing(facts)) return missing;
      if ((facts.xcr0 & kXcr0Avx512) != kXcr0Avx512)
        return "the operating system does not save the 512-bit registers (XCR0 bits 5 to 7)";
      return nullptr;
  }
  return "no such width";
}

VectorWidth widest_vector_width(const VectorFacts& facts) {
  // Classic is never missing, so there is always an answer; after it the last width that can run
  // wins.
  VectorWidth widest = VectorWidth::classic;
  for (VectorWidth width : kVectorWidths)
    if (vector_width_missing(width, facts) == nullptr) widest = width;
  return widest;
}

bool choose_vector_width(const std::string& asked, const VectorFacts& facts,
                         const VectorProgram& program, VectorChoice* choice, std::string* line) {
  *choice = VectorChoice{};
  line->clear();
  // The choice has just been reset, so an empty value leaves classic everywhere and no width to
  // calibrate. A refusal below leaves the same defaults.
  if (asked.empty()) return true;
  VectorRequest request;
  if (!parse_vector_request(asked.c_str(), &request)) {
    // The value itself is not shown: it could hold anything, control characters too.
    *line = std::string("Error: KORVEX_VECTOR must be ") + kVectorRequestNames;
    return false;
  }
  if (request.fastest) {
    if (!program.calibrates) {
      *line =
          "Error: KORVEX_VECTOR is fastest, but this program runs one width, as asked: "
          "classic, avx2, avx512 or widest";
      return false;
    }
    // The width stays classic and the line empty, since the fastest widths are not known yet. With
    // AVX2 but no AVX-512, calibrated becomes true, true, false.
    choice->request = request;
    for (VectorWidth width : kVectorWidths)
      choice->calibrated[index_of(width)] = vector_width_missing(width, facts) == nullptr;
    return true;
  }
  // Widest has already passed the test that follows, so only a width asked for by name can be
  // refused there. By then the value is one of the known names, which is why that message can
  // quote it.
  const VectorWidth chosen = request.widest ? widest_vector_width(facts) : request.width;
  if (const char* missing = vector_width_missing(chosen, facts)) {
    *line = "Error: KORVEX_VECTOR is " + asked + ", but " + missing;
    return false;
  }
  choice->request = request;
  choice->width = chosen;
  // Only the two ends are compared: with avx512 as the widest, avx2 is left out. When the widest
  // is classic there is nothing to compare, and no calibration is requested.
  if (request.widest && program.calibrates && chosen != VectorWidth::classic) {
    choice->calibrated[index_of(VectorWidth::classic)] = true;
    choice->calibrated[index_of(chosen)] = true;
  }
  *line = vector_width_line(chosen, request.widest, program);
  return true;
}

std::string vector_width_line(VectorWidth width, bool widest, const VectorProgram& program) {
  const bool classic = width == VectorWidth::classic;
  return std::string("Vector width: ") + vector_width_name(width) + " (" +
         std::to_string(vector_width_bits(width)) + "-bit stores" +
         (classic ? ", the build's own loops" : "") +
         (classic && program.copy_is_block_copy ? std::string("; ") + kBlockCopy : "") + ")" +
         (widest ? ", the widest this processor and its operating system support" : "");
}

void fastest_widths(const WidthCalibration& calibration, VectorWidth (&widths)[kKernelCount]) {
  for (int j = 0; j < kKernelCount; j++) {
    widths[j] = VectorWidth::classic;
    // The flag lets the first timed width in whatever its rate, even 0. Rates of 100, 120 and 120
    // choose avx2; with no width timed the kernel stays classic.
    bool found = false;
    double best = 0.0;
    // Narrowest first, and only a strictly higher rate moves on: a tie stays narrower.
    for (VectorWidth width : kVectorWidths) {
      const int w = index_of(width);
      if (!calibration.timed[w]) continue;
      if (!found || calibration.best_mb_s[j][w] > best) {
        found = true;
        best = calibration.best_mb_s[j][w];
        widths[j] = width;
      }
    }
  }
}

std::vector<std::string> calibration_lines(const WidthCalibration& calibration) {
  std::vector<std::string> lines;
  for (int j = 0; j < kKernelCount; j++) {
    std::string line = std::string("Vector calibration: ") + kKernelRows[j].name + ":";
    bool first = true;
    for (VectorWidth width : kVectorWidths) {
      const int w = index_of(width);
      // An untimed width still holds the rate 0.0 it started with, which would read as a
      // measurement if it were printed.
      if (!calibration.timed[w]) continue;
      line += std::string(first ? " " : ", ") + vector_width_name(width) + " " +
              figure_text("%.1f", calibration.best_mb_s[j][w]);
      first = false;
    }
    lines.push_back(line + " MB/s");
  }
  return lines;
}

std::string fastest_width_line(const WidthCalibration& calibration,
                               const VectorWidth (&widths)[kKernelCount],
                               const VectorProgram& program) {
  std::string line = "Vector width: fastest in " + std::to_string(calibration.passes) +
                     " alternated passes of each width on " + std::to_string(calibration.threads) +
                     (calibration.threads == 1 ? " thread (" : " threads (") +
                     figure_text("%.3f", calibration.seconds) + " s):";
  for (int j = 0; j < kKernelCount; j++) {
    line +=
        std::string(j == 0 ? " " : ", ") + kKernelRows[j].name + " " + vector_width_name(widths[j]);
    // The note belongs to the first row alone, and only when that kernel ended at classic: a wider
    // width runs a loop instead of the block copy.
    if (j == 0 && widths[j] == VectorWidth::classic && program.copy_is_block_copy)
      line += " (the C library's block copy)";
  }
  return line;
}

std::string classic_ahead_line(const WidthCalibration& calibration, VectorWidth widest) {
  const int classic = index_of(VectorWidth::classic);
  const int wide = index_of(widest);
  // Both columns must have been timed, or a rate of zero would enter the comparison.
  if (widest == VectorWidth::classic || !calibration.timed[classic] || !calibration.timed[wide])
    return "";
  std::vector<std::string> ahead;
  for (int j = 0; j < kKernelCount; j++) {
    const double classic_rate = calibration.best_mb_s[j][classic];
    const double wide_rate = calibration.best_mb_s[j][wide];
    // The second condition keeps the division below from a zero rate. Classic at 11000 against
    // 10000 gives "+10.0 %".
    if (classic_rate > wide_rate && wide_rate > 0.0)
      ahead.push_back(std::string(kKernelRows[j].name) + " (" +
                      figure_text("%+.1f", 100.0 * (classic_rate / wide_rate - 1.0)) + " %)");
  }
  if (ahead.empty()) return "";
  std::string kernels;
  // Nothing goes before the first name, " and " before the last and a comma before the others:
  // three names read "x, y and z", two read "x and y".
  for (size_t i = 0; i < ahead.size(); i++)
    kernels += (i == 0 ? "" : i + 1 == ahead.size() ? " and " : ", ") + ahead[i];
  return std::string("Vector width: widest is ") + vector_width_name(widest) +
         ", but the classic loops were faster for " + kernels + " on " +
         std::to_string(calibration.threads) + (calibration.threads == 1 ? " thread" : " threads") +
         " in a quick alternation (best of " + std::to_string(calibration.passes) +
         " passes each); fastest runs each kernel at its fastest width";
}
