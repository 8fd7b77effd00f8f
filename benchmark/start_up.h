// SPDX-License-Identifier: MIT
// What every program built on the benchmark does first (the builds' main and korvex-fleet's
// ranks), so that each takes the same variables and refuses the same way.
#pragma once

// Whether the program times the store widths against each other before its trials
// (calibrate_vector_widths, vector_calibration.h), as KORVEX_VECTOR=fastest needs and widest
// is checked by: the builds' main does; korvex-fleet's ranks run one width, as asked.
enum class Calibration { runs, none };

// A write that fails (a closed pipe, a file size limit) becomes an error to report rather
// than the process's end; then the store width that KORVEX_VECTOR asks for (native builds:
// a line on standard error says which runs; fastest is refused without calibration); then
// the thread team from its variables (team builds: binding every thread). Each of these ends
// the process on its own start-up error, with its message on standard error and its
// status: KORVEX_VECTOR refused 2, the team 127. Returns when the team is ready.
void start_benchmark(Calibration calibration);

// Sets up the clock's counter frequency; where the platform has no counter, says so on
// standard output, as the report's next line, and ends the process with status -1.
void start_clock();
