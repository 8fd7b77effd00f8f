// SPDX-License-Identifier: MIT
// The loops with 256-bit (AVX2) and 512-bit (AVX-512F) stores, each width compiled for its
// own instruction set by a target region, so that the program itself stays plain x86 and
// runs a width only after start-up has found it on the processor; and the run's width.
#include "vector_kernels.h"

#include <immintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "config.h"
#include "platform/platform.h"

// A width's vector type and operations, which vector_loops.inc uses, from the intrinsics of
// its prefix (_mm256, _mm512): the widths differ in these names alone.
#define KX_VECTOR_OPERATIONS(prefix, vector_type)                          \
  using Vec = vector_type;                                                 \
  constexpr int kDoubles = sizeof(Vec) / sizeof(double);                   \
  inline Vec load(const double* p) { return prefix##_loadu_pd(p); }        \
  inline Vec splat(double x) { return prefix##_set1_pd(x); }               \
  inline Vec mul(Vec x, Vec y) { return prefix##_mul_pd(x, y); }           \
  inline Vec add(Vec x, Vec y) { return prefix##_add_pd(x, y); }           \
  inline void stream_store(double* p, Vec v) { prefix##_stream_pd(p, v); } \
  inline void plain_store(double* p, Vec v) { prefix##_storeu_pd(p, v); }

#pragma GCC push_options
#pragma GCC target("avx2")
namespace width_avx2 {
KX_VECTOR_OPERATIONS(_mm256, __m256d)
#include "vector_loops.inc"
}  // namespace width_avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f")
namespace width_avx512 {
KX_VECTOR_OPERATIONS(_mm512, __m512d)
#include "vector_loops.inc"
}  // namespace width_avx512
#pragma GCC pop_options

#undef KX_VECTOR_OPERATIONS

namespace {

const VectorKernels kClassicLoops = {init_kernel,  double_kernel, copy_kernel,
                                     scale_kernel, add_kernel,    triad_kernel};

// Set at start-up (and each kernel's by the calibration), read-only during the trials.
VectorWidth run_width = VectorWidth::classic;
VectorWidth kernel_widths[kKernelCount] = {};  // all classic
VectorChoice run_choice;
WidthCalibration calibration;
bool calibration_kept = false;

const VectorKernels* wide_or_null(VectorWidth width) {
  return width == VectorWidth::classic ? nullptr : &vector_kernels(width);
}

}  // namespace

const VectorKernels& vector_kernels(VectorWidth width) {
  switch (width) {
    case VectorWidth::classic: break;
    case VectorWidth::avx2: return width_avx2::kLoops;
    case VectorWidth::avx512: return width_avx512::kLoops;
  }
  return kClassicLoops;
}

void use_vector_width(VectorWidth width) {
  run_width = width;
  for (VectorWidth& w : kernel_widths) w = width;
}

VectorWidth run_vector_width() { return run_width; }

void use_kernel_vector_width(int kernel, VectorWidth width) { kernel_widths[kernel] = width; }

VectorWidth kernel_vector_width(int kernel) { return kernel_widths[kernel]; }

const VectorRequest& run_vector_request() { return run_choice.request; }

const VectorChoice& run_vector_choice() { return run_choice; }

void keep_width_calibration(const WidthCalibration& figures) {
  calibration = figures;
  calibration_kept = true;
}

const WidthCalibration* run_width_calibration() {
  return calibration_kept ? &calibration : nullptr;
}

const VectorKernels* wide_vector_kernels() { return wide_or_null(run_width); }

const VectorKernels* wide_kernel_vector_kernels(int kernel) {
  return wide_or_null(kernel_widths[kernel]);
}

void start_vector_width(const VectorProgram& program) {
  VectorFacts facts;
  platform_vector_facts(&facts);
  std::string line;
  const bool runs =
      choose_vector_width(platform_env_text("KORVEX_VECTOR"), facts, program, &run_choice, &line);
  if (!line.empty()) fprintf(stderr, "%s\n", line.c_str());
  if (!runs) exit(kVectorRefusedStatus);
  use_vector_width(run_choice.width);
}
