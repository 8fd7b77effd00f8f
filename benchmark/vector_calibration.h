// SPDX-License-Identifier: MIT
// The native builds' calibration of the store widths: each kernel timed at each width over
// the run's own arrays, team and placement, before the trials, for KORVEX_VECTOR=fastest (and
// widest's check against the classic loops).
#pragma once

// The calibration that start-up left to run (run_vector_choice: fastest, or widest wider than
// classic), over the arrays as the team's initialisation pass left them: kCalibrationPasses
// passes or more (below), in each pass each width in turn running the four kernels in a trial's
// order (the widths' order turned by one from pass to pass, so that none always goes first), each
// kernel's pass one timed team region as in a trial; the best of each. Under fastest each kernel
// then runs at its fastest width, and lines on standard error give the figures and each kernel's
// width; under widest every kernel stays at the widest, and one line says where the classic loops
// were faster. The figures are kept for the record (run_width_calibration). The initialisation pass
// runs again afterwards, so that the doubling pass, the trials and the validation find the arrays
// as they would without it. Nothing happens, and nothing is timed, when no calibration was
// asked for. Call after start_clock, before the clock's estimate.
void calibrate_vector_widths();

// Passes of each kernel at each width: a multiple of two and of three, so that with two
// widths or three each goes first equally often.
#ifndef KORVEX_CALIBRATION_PASSES
#define KORVEX_CALIBRATION_PASSES 6
#endif
constexpr int kCalibrationPasses = KORVEX_CALIBRATION_PASSES;
// Groups of kCalibrationPasses passes follow one another until the calibration has taken
// kCalibrationSeconds, or has run kMostCalibrationPasses: one thread's six passes over the
// 64-bit build's arrays take more than a second, a full team's a fifth of one, and there the
// widths differ by a few per cent, which six passes of a few milliseconds do not show.
constexpr double kCalibrationSeconds = 1.0;
constexpr int kMostCalibrationPasses = 10 * kCalibrationPasses;
