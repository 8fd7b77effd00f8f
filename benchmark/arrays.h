// The three benchmark arrays: static, zero at start, contiguous in the order c, b, a.
#pragma once

#include "config.h"

constexpr int kArrayStride = ARRAY_SIZE + ARRAY_OFFSET;  // elements from one array to the next

struct BenchmarkArrays {
  double c[kArrayStride];
  double b[kArrayStride];
  double a[kArrayStride];
};

// One object, so the order and spacing of the arrays are fixed by the language, not the linker.
// Cache-line alignment keeps every thread's block (a multiple of 4 elements) 16-byte aligned
// and lets the first line of each block start clean.
alignas(64) extern BenchmarkArrays arrays;

inline double* const a = arrays.a;
inline double* const b = arrays.b;
inline double* const c = arrays.c;
