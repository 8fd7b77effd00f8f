// SPDX-License-Identifier: MIT
// The store widths timed against each other over the run's arrays, before the trials.
#include "vector_calibration.h"

#include <cstdio>
#include <string>

#include "regions.h"
#include "report.h"
#include "timer.h"
#include "vector_kernels.h"
#include "vector_width.h"

namespace {

int team_size_now() {
  int threads = 1;
  team_region([&threads](int t, int n) {
    if (t == 0) threads = n;
  });
  return threads;
}

}  // namespace

void calibrate_vector_widths() {
  const VectorChoice& choice = run_vector_choice();
  VectorWidth widths[kVectorWidthCount];
  int count = 0;
  for (VectorWidth width : kVectorWidths)
    if (choice.calibrated[static_cast<int>(width)]) widths[count++] = width;
  if (count == 0) return;

  WidthCalibration figures;
  figures.threads = team_size_now();
  double best_seconds[kKernelCount][kVectorWidthCount] = {};
  for (int w = 0; w < count; w++) figures.timed[static_cast<int>(widths[w])] = true;
  const double started = mysecond();
  int pass = 0;
  for (;; pass++) {
    // Whole groups of passes, until the calibration has had its time or its most passes.
    if (pass > 0 && pass % kCalibrationPasses == 0 &&
        (pass >= kMostCalibrationPasses || mysecond() - started >= kCalibrationSeconds))
      break;
    for (int i = 0; i < count; i++) {
      const VectorWidth width = widths[(i + pass) % count];
      const int w = static_cast<int>(width);
      // A trial's kernels in a trial's order at one width: each kernel's pass follows the
      // passes a trial's follows, so it finds the arrays' lines where a trial finds them (a
      // kernel timed again right after itself finds part of its arrays still in the caches,
      // and with a large team and a host's large caches that decides the choice).
      for (int j = 0; j < kKernelCount; j++) {
        void (*const loop)(Block) = kKernelLoopsOfRun[j];
        use_kernel_vector_width(j, width);
        // The trials' own region: the kernel's loop of the run over each thread's block.
        double seconds;
        timed_region(seconds, [loop](int t, int n) { loop(my_block(t, n)); });
        if (pass == 0 || seconds < best_seconds[j][w]) best_seconds[j][w] = seconds;
      }
    }
  }
  figures.passes = pass;
  figures.seconds = mysecond() - started;
  for (int j = 0; j < kKernelCount; j++)
    for (int i = 0; i < count; i++) {
      const int w = static_cast<int>(widths[i]);
      figures.best_mb_s[j][w] = rate_mb_per_s(kernel_bytes[j], best_seconds[j][w]);
    }
  keep_width_calibration(figures);

  if (choice.request.fastest) {
    VectorWidth fastest[kKernelCount];
    fastest_widths(figures, fastest);
    for (int j = 0; j < kKernelCount; j++) use_kernel_vector_width(j, fastest[j]);
    VectorProgram program;
    program.copy_is_block_copy = KORVEX_COPY_WITH_MEMCPY;
    for (const std::string& line : calibration_lines(figures))
      fprintf(stderr, "%s\n", line.c_str());
    fprintf(stderr, "%s\n", fastest_width_line(figures, fastest, program).c_str());
  } else {
    use_vector_width(choice.width);
    const std::string ahead = classic_ahead_line(figures, choice.width);
    if (!ahead.empty()) fprintf(stderr, "%s\n", ahead.c_str());
  }

  // The kernels changed the arrays; the run goes on from the initialisation's values.
  team_region([](int t, int n) { init_of_run(my_block(t, n)); });
}
