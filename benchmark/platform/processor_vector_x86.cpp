// SPDX-License-Identifier: MIT
// What the processor and the operating system offer for wide vectors: cpuid and xgetbv.
#include <cpuid.h>

#include "platform.h"
#include "vector_width.h"

namespace {

// XCR0, the register state the system saves; read only when CPUID says OSXSAVE, since
// xgetbv is an invalid instruction otherwise.
uint64_t read_xcr0() {
  uint32_t low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace

void platform_vector_facts(VectorFacts* facts) {
  *facts = VectorFacts{};
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return;
  facts->osxsave = (ecx & bit_OSXSAVE) != 0;
  facts->avx = (ecx & bit_AVX) != 0;
  if (facts->osxsave) facts->xcr0 = read_xcr0();
  if (__get_cpuid_max(0, nullptr) < 7) return;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  facts->avx2 = (ebx & bit_AVX2) != 0;
  facts->avx512f = (ebx & bit_AVX512F) != 0;
}
