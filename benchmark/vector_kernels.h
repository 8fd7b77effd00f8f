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

// Makes the width the run's, for every loop: the loops of regions.h and main use it from now
// on. Before any call, and in the Windows builds always, the run has the classic loops.
void use_vector_width(VectorWidth width);
VectorWidth run_vector_width();  // the width of the untimed passes (initialisation, estimate)

// One kernel's width (its index in the kernel table), which its trials run at: the run's
// width, or under fastest the one its calibration found fastest.
void use_kernel_vector_width(int kernel, VectorWidth width);
VectorWidth kernel_vector_width(int kernel);

// KORVEX_VECTOR as start-up read it: the record names fastest as asked, not as a width.
const VectorRequest& run_vector_request();

// The widths that start-up left for the calibration to time (none: no calibration), and the
// figures of the calibration that ran (nullptr before, and where none runs).
const VectorChoice& run_vector_choice();
void keep_width_calibration(const WidthCalibration& calibration);
const WidthCalibration* run_width_calibration();

// Exit status of a run whose KORVEX_VECTOR names no width, or one that cannot run here.
constexpr int kVectorRefusedStatus = 2;

// The width that KORVEX_VECTOR asks for (classic, avx2, avx512, widest or fastest) becomes
// the run's, and a line on standard error says which width runs (under fastest the
// calibration says it, vector_calibration.h). A value that names no width, a width that this
// processor or its operating system cannot run, or fastest in a program that does not
// calibrate, ends the process with one line on standard error and kVectorRefusedStatus.
// Without the variable, or with an empty value, nothing changes and nothing is said. The
// native builds call it first in main.
void start_vector_width(const VectorProgram& program);

// The loops of the run's width when it is not classic, else nullptr: then the build's own
// loops run, as kernels.h and the build's settings give them.
const VectorKernels* wide_vector_kernels();
// The same for one kernel's width.
const VectorKernels* wide_kernel_vector_kernels(int kernel);
