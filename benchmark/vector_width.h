// SPDX-License-Identifier: MIT
// The store widths of the native builds' loops: their names, what the processor and the
// operating system must offer for each (as cpuid and xgetbv report it), and the widest.
#pragma once

#include <cstdint>
#include <string>

// classic: the builds' own loops, two doubles (128 bits) per store; avx2: four (256 bits);
// avx512: eight (512 bits).
enum class VectorWidth { classic, avx2, avx512 };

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

// A width asked for by name: one of the widths, or the widest this machine runs.
struct VectorRequest {
  bool widest = false;
  VectorWidth width = VectorWidth::classic;  // when not widest
};

// The names that parse_vector_request takes, for messages.
extern const char kVectorRequestNames[];  // "classic, avx2, avx512 or widest"

// classic, avx2, avx512 or widest, exactly; false for any other text.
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

// What a build does with KORVEX_VECTOR's value (asked) on a machine of these facts. True: the
// width to run, and the line for standard error that says which (empty for an empty value:
// the build's own loops, nothing said). False: the value names no width, or one this
// machine cannot run; line says why, and the build must end before anything runs.
bool choose_vector_width(const std::string& asked, const VectorFacts& facts, VectorWidth* width,
                         std::string* line);
