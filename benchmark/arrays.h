// SPDX-License-Identifier: MIT
// The three benchmark arrays: static, zero at start, contiguous in the order c, b, a; in
// the sized build one block of the same order, made at start-up.
#pragma once

#include <cstddef>

#include "config.h"

// Where the object starts. Any multiple of the cache line keeps every thread's block (a
// multiple of 4 elements) 16-byte aligned and lets the first line of each block start clean.
// Linux: 2 MiB, the size of a huge page, so that the kernel can back the object with huge
// pages from its first byte on (arrays.cpp asks for them). Windows: the cache line; large
// pages there need a privilege that most users do not hold, so the arrays keep ordinary pages.
#ifdef _WIN32
constexpr size_t kArrayAlignment = 64;
#else
constexpr size_t kArrayAlignment = 2097152;
#endif

#if KORVEX_SIZED_ARRAYS
// Set by sized_arrays.cpp before main: c at the start of a block on kArrayAlignment, b and a
// ARRAY_SIZE elements after each other (the size is even, so each is on 16 bytes).
extern double* a;
extern double* b;
extern double* c;
#else
constexpr int kArrayStride = ARRAY_SIZE + ARRAY_OFFSET;  // elements from one array to the next

struct BenchmarkArrays {
  double c[kArrayStride];
  double b[kArrayStride];
  double a[kArrayStride];
};

// One object, so the order and spacing of the arrays are fixed by the language, not the linker.
alignas(kArrayAlignment) extern BenchmarkArrays arrays;

inline double* const a = arrays.a;
inline double* const b = arrays.b;
inline double* const c = arrays.c;
#endif
