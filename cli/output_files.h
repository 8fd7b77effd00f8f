// SPDX-License-Identifier: MIT
// The files korvex writes after a long wait (a sweep's picture, the records of rounds, pairs
// and sweeps): whether they can be written is found before anything runs, so that minutes of
// measurement are not lost to a typing error in a path.
#pragma once

#include <cstdio>
#include <string>

// Why no file could be written at path (its directory missing or not writable, a file that
// may not be written, a directory); empty when one can. Nothing is made.
std::string unwritable_reason(const std::string& path);

// Why records could not be appended to path: as unwritable_reason, and a FIFO or a socket,
// which takes no records ("it is a FIFO, not a regular file"); empty when they can.
std::string records_problem(const std::string& path);

// Whether a and b name one file, also before either exists (their directories resolved).
bool same_file(const std::string& a, const std::string& b);

// Writes text on standard output and flushes it. A failed write is kept, not said: the
// command says once, at its end, that its results were cut (standard_output_error).
void show(const std::string& text);
// The error of the first write of show that failed, else 0.
int standard_output_error();

// Writes one whole line to out and flushes it; false with errno set when it fails.
bool write_line(FILE* out, const std::string& line);
