// SPDX-License-Identifier: MIT
// The store widths' names and the rules that say from cpuid and XCR0 which of them can run.
#include "vector_width.h"

#include <cstring>
#include <string>

// Turns a requested width name and a set of processor facts into a width to run or a reason for
// refusal. choose_vector_width drives the rest: it parses the text into a request, resolves
// "widest" by trying the widths in turn, then puts the result through vector_width_missing
// whichever way it was picked. The facts and the text come in as arguments, so the results depend
// on nothing but the arguments.
const char kVectorRequestNames[] = "classic, avx2, avx512 or widest";

namespace {

// Ordered from narrowest to widest: widest_vector_width keeps the last entry that can run, so a
// new width has to be inserted in that order.
const VectorWidth kWidths[] = {VectorWidth::classic, VectorWidth::avx2, VectorWidth::avx512};
constexpr const char* kWidest = "widest";

// The 256-bit registers: the processor's AVX and AVX2, and a system that saves their state.
const char* avx2_missing(const VectorFacts& facts) {
  if (!facts.avx || !facts.avx2) return "this processor has no AVX2";
  // Tested before the mask: without OSXSAVE xcr0 is 0, and the mask test would then blame the XCR0
  // bits instead of the cause.
  if (!facts.osxsave)
    return "the operating system has not enabled XSAVE (OSXSAVE), so it does not save the "
           "256-bit registers";
  // Both bits must be set, hence the comparison with the mask and not with zero: an xcr0 of 0x3
  // leaves 0x2 after the mask and is refused.
  if ((facts.xcr0 & kXcr0Avx) != kXcr0Avx)
    return "the operating system does not save the 256-bit registers (XCR0 bits 1 and 2)";
  return nullptr;
}

}  // namespace

bool parse_vector_request(const char* name, VectorRequest* request) {
  if (strcmp(name, kWidest) == 0) {
    *request = VectorRequest{true, VectorWidth::classic};
    return true;
  }
  for (VectorWidth width : kWidths) {
    if (strcmp(name, vector_width_name(width)) == 0) {
      *request = VectorRequest{false, width};
      return true;
    }
  }
  return false;
}

const char* vector_request_name(const VectorRequest& request) {
  return request.widest ? kWidest : vector_width_name(request.width);
}

const char* vector_width_name(VectorWidth width) {
  switch (width) {
    case VectorWidth::classic: return "classic";
    case VectorWidth::avx2: return "avx2";
    case VectorWidth::avx512: return "avx512";
  }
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
      if (const char* missing = avx2_missing(facts)) return missing;
      // The 256-bit state has already passed here, so only the three upper bits remain: 0xe7
      // passes both masks, 0x7 only the first.
      if ((facts.xcr0 & kXcr0Avx512) != kXcr0Avx512)
        return "the operating system does not save the 512-bit registers (XCR0 bits 5 to 7)";
      return nullptr;
  }
  return "no such width";
}

VectorWidth widest_vector_width(const VectorFacts& facts) {
  VectorWidth widest = VectorWidth::classic;
  // classic is never refused, so the result can run even when every fact is false.
  for (VectorWidth width : kWidths)
    if (vector_width_missing(width, facts) == nullptr) widest = width;
  return widest;
}

bool choose_vector_width(const std::string& asked, const VectorFacts& facts, VectorWidth* width,
                         std::string* line) {
  *width = VectorWidth::classic;
  line->clear();
  if (asked.empty()) return true;
  VectorRequest request;
  if (!parse_vector_request(asked.c_str(), &request)) {
    // The value itself is not shown: it could hold anything, control characters too.
    *line = std::string("Error: KORVEX_VECTOR must be ") + kVectorRequestNames;
    return false;
  }
  // A width asked for by name is not lowered: avx512 on a machine with only AVX2 is refused below,
  // while widest gives avx2 there.
  const VectorWidth chosen = request.widest ? widest_vector_width(facts) : request.width;
  if (const char* missing = vector_width_missing(chosen, facts)) {
    *line = "Error: KORVEX_VECTOR is " + asked + ", but " + missing;
    return false;
  }
  *width = chosen;
  *line = std::string("Vector width: ") + vector_width_name(chosen) + " (" +
          std::to_string(vector_width_bits(chosen)) + "-bit stores" +
          (chosen == VectorWidth::classic ? ", the build's own loops" : "") + ")" +
          (request.widest ? ", the widest this processor and its operating system support" : "");
  return true;
}
