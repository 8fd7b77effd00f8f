// SPDX-License-Identifier: MIT
// The interpreter's command lines and the directory length it can work from.
#include "command_line.h"

#include <cstdio>
#include <cstring>

#include "korvex_builds.h"  // the builds' file names

// Both runs' command lines start with it: cmd.exe at its fixed path, quoted; /t:1f gives a
// blue console with bright white text and /k keeps the interpreter and its window after the
// command, so the report stays readable.
#define INTERPRETER "\"c:\\windows\\system32\\cmd.exe\" /t:1f /k "

#define MULTI_THREADED_EXE KORVEX_OMP32_PROGRAM ".exe"
#define SINGLE_THREADED_EXE KORVEX_SINGLE32_PROGRAM ".exe"

const char kMultiThreadedProgram[] = MULTI_THREADED_EXE;
const char kSingleThreadedProgram[] = SINGLE_THREADED_EXE;

// start /b starts the benchmark in the interpreter's own console instead of a new window.
const char kSingleThreadedCommandLine[] = INTERPRETER "start /b " SINGLE_THREADED_EXE " ";

int format_multi_threaded_command_line(const char* script_name, char* line, int capacity) {
  if (capacity < 1) return -1;
  return snprintf(line, static_cast<size_t>(capacity), INTERPRETER "%s", script_name);
}

int longest_run_directory(const char* program) {
  // The directory, a backslash, the name and the terminating zero share the buffer.
  return kInterpreterPathSize - 2 - static_cast<int>(strlen(program));
}
