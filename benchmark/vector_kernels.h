// SPDX-License-Identifier: MIT
// The six loops of kernels.h with wider stores (native builds): the same operations, block
// division, thresholds, prefetch and non-temporal rule, four or eight doubles per store, and
// the width that the run chose at start-up.
#pragma once

#include "kernels.h"
#include "vector_width.h"

// One width's loops, with the arguments of the loops of kernels.h.
struct VectorKernels {
  void (*init)(double* a, double* b, double* c, Block block);
  void (*doubling)(double* a, Block block);
  void (*copy)(const double* a, double* c, Block block);
  void (*scale)(const double* c, double* b, Block block);
  void (*add)(const double* a, const double* b, double* c, Block block);
  void (*triad)(const double* b, const double* c, double* a, Block block);
};

// The loops of a width: for classic those of kernels.h (Copy by its vector loop). A width
// that vector_width_missing refuses must not run: its instructions would fault.
const VectorKernels& vector_kernels(VectorWidth width);

// Makes the width the run's: the loops of regions.h and main use it from now on. Before any
// call, and in the Windows builds always, the run has the classic loops.
void use_vector_width(VectorWidth width);
VectorWidth run_vector_width();

// Exit status of a run whose KORVEX_VECTOR names no width, or one that cannot run here.
constexpr int kVectorRefusedStatus = 2;

// The width that KORVEX_VECTOR asks for (classic, avx2, avx512 or widest) becomes the run's,
// and a line on standard error says which width runs. A value that names no width, or a
// width that this processor or its operating system cannot run, ends the process with one
// line on standard error and kVectorRefusedStatus. Without the variable, or with an empty
// value, nothing changes and nothing is said. The native builds call it first in main.
void start_vector_width();

// The loops of the run's width when it is not classic, else nullptr: then the build's own
// loops run, as kernels.h and the build's settings give them.
const VectorKernels* wide_vector_kernels();
