// SPDX-License-Identifier: MIT
// The store widths of the native builds' loops: their names, what the processor and the
// operating system must offer for each (as cpuid and xgetbv report it), the widest, and the
// choice of each kernel's width from a calibration's figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel_table.h"  // kKernelCount, the kernels' names

// classic: the builds' own loops, two doubles (128 bits) per store; avx2: four (256 bits);
// avx512: eight (512 bits).
enum class VectorWidth { classic, avx2, avx512 };

// Every width, narrowest first; a width's index here is static_cast<int>(width).
inline constexpr VectorWidth kVectorWidths[] = {VectorWidth::classic, VectorWidth::avx2,
                                                VectorWidth::avx512};
constexpr int kVectorWidthCount = static_cast<int>(sizeof kVectorWidths / sizeof kVectorWidths[0]);

// What decides which widths can run. The processor's side comes from cpuid, the operating
// system's from XCR0: the register state that it saves and restores for every thread.
struct VectorFacts {
  bool osxsave = false;  // CPUID.1:ECX bit 27: the system has enabled XSAVE; XCR0 is readable
  bool avx = false;      // CPUID.1:ECX bit 28
  bool avx2 = false;     // CPUID.(7,0):EBX bit 5
  bool avx512f = false;  // CPUID.(7,0):EBX bit 16
  uint64_t xcr0 = 0;     // xgetbv(0); 0 without osxsave
};

// XCR0 bits: 1 SSE and 2 AVX state (the 256-bit registers); 5 opmask, 6 upper halves of
// zmm0-15, 7 zmm16-31 (the 512-bit registers).
constexpr uint64_t kXcr0Avx = 0x6;
constexpr uint64_t kXcr0Avx512 = 0xe0;

// A width asked for by name: one of the widths, the widest this machine runs, or for each
// kernel the width that a calibration at start-up finds fastest.
struct VectorRequest {
  bool widest = false;
  bool fastest = false;
  VectorWidth width = VectorWidth::classic;  // when neither
};

// The names that parse_vector_request takes, for messages.
extern const char kVectorRequestNames[];  // "classic, avx2, avx512, widest or fastest"

// classic, avx2, avx512, widest or fastest, exactly; false for any other text.
bool parse_vector_request(const char* name, VectorRequest* request);
// The name parse_vector_request reads back into the same request.
const char* vector_request_name(const VectorRequest& request);

const char* vector_width_name(VectorWidth width);
int vector_width_bits(VectorWidth width);  // the bits of one store: 128, 256 or 512

// Why this processor or its operating system cannot run the width, as a phrase for a
// message ("this processor has no AVX2"); nullptr when it can. classic runs everywhere.
const char* vector_width_missing(VectorWidth width, const VectorFacts& facts);

// The widest width that vector_width_missing lets run.
VectorWidth widest_vector_width(const VectorFacts& facts);

// What the program that reads KORVEX_VECTOR can do besides running one width.
struct VectorProgram {
  // Its classic Copy is the C library's block copy (the 64-bit builds), not a loop: the
  // lines that name the classic width say so.
  bool copy_is_block_copy = false;
  // It can time the widths against each other before its trials (the builds' main): fastest
  // runs, and widest is checked against classic. korvex-fleet's ranks run one width as asked.
  bool calibrates = true;
};

// What start-up makes of KORVEX_VECTOR.
struct VectorChoice {
  VectorRequest request;                     // as asked; classic for an empty value
  VectorWidth width = VectorWidth::classic;  // every loop's width; fastest: the untimed passes'
  // The widths a calibration times against each other, before the trials: under fastest
  // every width that runs here, under widest classic and the widest when that is wider
  // (and the program calibrates); none otherwise.
  bool calibrated[kVectorWidthCount] = {};
};

// What a build does with KORVEX_VECTOR's value (asked) on a machine of these facts. True: the
// choice, and the line for standard error that says which width runs (empty for an empty
// value: the build's own loops, nothing said; and for fastest, whose line comes after its
// calibration). False: the value names no width, or one this machine or this program cannot
// run; line says why, and the program must end before anything runs.
bool choose_vector_width(const std::string& asked, const VectorFacts& facts,
                         const VectorProgram& program, VectorChoice* choice, std::string* line);

// The line that names one width for every loop: "Vector width: avx2 (256-bit stores)", the
// classic width as the build's own loops (and its Copy as the block copy where it is one),
// widest said as such.
std::string vector_width_line(VectorWidth width, bool widest, const VectorProgram& program);

// A calibration's figures: the best rate of each kernel at each width it timed, over passes
// that alternate the widths, each pass one timed team region as a trial is.
struct WidthCalibration {
  int passes = 0;                      // passes of each kernel at each width
  int threads = 0;                     // the team's size
  double seconds = 0.0;                // the calibration's own time, every pass included
  bool timed[kVectorWidthCount] = {};  // the widths compared
  double best_mb_s[kKernelCount][kVectorWidthCount] = {};  // timed widths only
};

// Each kernel's fastest width among those the calibration timed: the highest best rate, the
// narrower width on a tie (classic, the build's own loops, unless a wider one is faster).
void fastest_widths(const WidthCalibration& calibration, VectorWidth (&widths)[kKernelCount]);

// The calibration's figures for standard error, one line per kernel:
// "Vector calibration: Copy: classic 15912.3, avx2 31234.5, avx512 30111.1 MB/s".
std::vector<std::string> calibration_lines(const WidthCalibration& calibration);

// The line that names each kernel's width under fastest, with how they were found.
std::string fastest_width_line(const WidthCalibration& calibration,
                               const VectorWidth (&widths)[kKernelCount],
                               const VectorProgram& program);

// Under widest: the line that says for which kernels the classic loops were faster than the
// widest width in the calibration (classic against widest), or empty when they were faster
// for none.
std::string classic_ahead_line(const WidthCalibration& calibration, VectorWidth widest);
