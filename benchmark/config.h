// SPDX-License-Identifier: MIT
// Build-time settings of one benchmark build. Each build passes its own values with -D;
// the defaults are those of the 32-bit team build.
#pragma once

// 1: the array size is a value of the run, read at start-up from KORVEX_ARRAY_SIZE
// (sized_arrays.cpp), and the arrays are made then; ARRAY_SIZE and kArraySize read it.
// 0: ARRAY_SIZE is fixed when the program is built and the arrays are static.
#ifndef KORVEX_SIZED_ARRAYS
#define KORVEX_SIZED_ARRAYS 0
#endif
#if KORVEX_SIZED_ARRAYS
extern int sized_array_size;
#define ARRAY_SIZE sized_array_size
#endif

#ifndef ARRAY_SIZE
#define ARRAY_SIZE 10000000
#endif
#ifndef ARRAY_OFFSET
#define ARRAY_OFFSET 0
#endif
#ifndef TRIAL_COUNT
#define TRIAL_COUNT 40
#endif
// The program's file name without extension, for the results record.
#ifndef KORVEX_PROGRAM_NAME
#define KORVEX_PROGRAM_NAME "korvex5.8_omp-32"
#endif
// 1: the loops run on the thread team; 0: on the main thread alone, no OpenMP run time.
#ifndef KORVEX_TEAM
#define KORVEX_TEAM 1
#endif
// 1: the report starts with the OS version lines.
#ifndef KORVEX_HOST_REPORT
#define KORVEX_HOST_REPORT 1
#endif
// 1: the process pins itself to processor 0 and reports the affinity masks.
#ifndef KORVEX_PIN_PROCESS
#define KORVEX_PIN_PROCESS 0
#endif
// 1: a negative best time gets two warning lines before its table row.
#ifndef KORVEX_NEGATIVE_TIME_WARNING
#define KORVEX_NEGATIVE_TIME_WARNING 1
#endif
// 1: Copy moves each thread's block with the C run time's block copy.
#ifndef KORVEX_COPY_WITH_MEMCPY
#define KORVEX_COPY_WITH_MEMCPY 0
#endif
// 1: the loops can also run with wider stores, a width chosen at start-up (KORVEX_VECTOR).
#ifndef KORVEX_VECTOR_WIDTHS
#define KORVEX_VECTOR_WIDTHS 0
#endif

#if KORVEX_SIZED_ARRAYS
// The size's bounds and its even count are checked when it is read (array_size.h).
static_assert(ARRAY_OFFSET == 0 && TRIAL_COUNT >= 2, "bad build settings");
inline const int& kArraySize = sized_array_size;
#else
static_assert(ARRAY_SIZE > 0 && ARRAY_OFFSET >= 0 && TRIAL_COUNT >= 2, "bad build settings");
// Consecutive arrays start (ARRAY_SIZE + ARRAY_OFFSET) * 8 bytes apart; an even element
// count keeps every array on a 16-byte boundary, as the vector loops need.
static_assert((ARRAY_SIZE + ARRAY_OFFSET) % 2 == 0, "arrays must stay 16-byte aligned");
static_assert(ARRAY_SIZE + ARRAY_OFFSET <= 2147483647 / 3, "array size must fit an int");

constexpr int kArraySize = ARRAY_SIZE;
#endif
constexpr int kArrayOffset = ARRAY_OFFSET;
constexpr int kTrialCount = TRIAL_COUNT;
constexpr double SCALAR = 3.0;
