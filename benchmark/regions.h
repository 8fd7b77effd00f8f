// SPDX-License-Identifier: MIT
// The run's team regions over the arrays: each thread's block, a region timed by the main
// thread, and the timed trials of the four kernels. Shared by the benchmark's run and the
// fleet's.
#pragma once

#include "arrays.h"
#include "config.h"
#include "kernels.h"
#include "team.h"
#include "timer.h"
#include "vector_kernels.h"

// Every thread works on the same block in every loop, so each keeps its own pages.
inline Block my_block(int t, int team_size) { return team_block(ARRAY_SIZE, team_size, t); }

// The loops of the run's vector width: a wider one when the native build chose one at
// start-up (KORVEX_VECTOR), else the build's own. The Windows builds have only their own.
// The untimed passes (initialisation, the clock's estimate) run at the run's width, each
// kernel at its own, which under fastest its calibration chose.
inline const VectorKernels* wide_loops() {
  if constexpr (KORVEX_VECTOR_WIDTHS) {
    return wide_vector_kernels();
  } else {
    return nullptr;
  }
}

template <int Kernel>
inline const VectorKernels* wide_loops_of() {
  static_assert(Kernel >= 0 && Kernel < kKernelCount, "a kernel of kernel_table.h");
  if constexpr (KORVEX_VECTOR_WIDTHS) {
    return wide_kernel_vector_kernels(Kernel);
  } else {
    return nullptr;
  }
}

inline void init_of_run(Block block) {
  if (const VectorKernels* wide = wide_loops()) wide->init(a, b, c, block);
  else init_kernel(a, b, c, block);
}

inline void doubling_of_run(Block block) {
  if (const VectorKernels* wide = wide_loops()) wide->doubling(a, block);
  else double_kernel(a, block);
}

inline void copy_of_run(Block block) {
  if (const VectorKernels* wide = wide_loops_of<kernel_index("Copy")>()) wide->copy(a, c, block);
  else if (KORVEX_COPY_WITH_MEMCPY) copy_kernel_memcpy(a, c, block);
  else copy_kernel(a, c, block);
}

inline void scale_of_run(Block block) {
  if (const VectorKernels* wide = wide_loops_of<kernel_index("Scale")>()) wide->scale(c, b, block);
  else scale_kernel(c, b, block);
}

inline void add_of_run(Block block) {
  if (const VectorKernels* wide = wide_loops_of<kernel_index("Add")>()) wide->add(a, b, c, block);
  else add_kernel(a, b, c, block);
}

inline void triad_of_run(Block block) {
  if (const VectorKernels* wide = wide_loops_of<kernel_index("Triad")>())
    wide->triad(b, c, a, block);
  else triad_kernel(b, c, a, block);
}

// Each kernel's loop over one block, in the order of the kernel table: a trial runs them in
// turn, each as one timed region.
inline void (*const kKernelLoopsOfRun[])(Block) = {copy_of_run, scale_of_run, add_of_run,
                                                   triad_of_run};
static_assert(sizeof kKernelLoopsOfRun / sizeof kKernelLoopsOfRun[0] == kKernelCount,
              "a loop for every kernel of kernel_table.h, in its order");

// Stores in `seconds` the time from just before the region starts to just after its join.
template <typename Body>
inline void timed_region(double& seconds, Body body) {
  seconds = mysecond();
  team_region(body);
  seconds = mysecond() - seconds;
}

// TRIAL_COUNT trials of the kernels, each timed as one team region into
// seconds[kernel][trial]. `before_kernel()` runs before each kernel's first clock reading:
// nothing in the benchmark, the barrier of the fleet's ranks when they run together.
template <typename BeforeKernel>
inline void run_trials(double (&seconds)[kKernelCount][TRIAL_COUNT], BeforeKernel before_kernel) {
  for (int k = 0; k < TRIAL_COUNT; k++) {
    for (int j = 0; j < kKernelCount; j++) {
      void (*const loop)(Block) = kKernelLoopsOfRun[j];
      before_kernel();
      timed_region(seconds[j][k], [loop](int t, int n) { loop(my_block(t, n)); });
    }
  }
}
