// SPDX-License-Identifier: MIT
// The command interpreter as the runs use it: the two command lines, the benchmark builds
// they name, and the longest current directory from which the interpreter still finds them.
// Window-free, so it builds and is tested on every platform.
#pragma once

// Capacity of the line buffer and of the command-line buffer.
constexpr int kRunLineSize = 2048;

// The benchmark builds that the runs start, by file name in the current directory.
extern const char kMultiThreadedProgram[];
extern const char kSingleThreadedProgram[];

// The single-threaded run's command line: 65 characters, the last a blank.
extern const char kSingleThreadedCommandLine[];

// Formats the multi-threaded run's command line, the interpreter on script_name, into line
// (capacity bytes, cut to fit). Returns the length snprintf reports (that of the whole
// line, even when it was cut), or a negative value on an encoding error.
int format_multi_threaded_command_line(const char* script_name, char* line, int capacity);

// Capacity, terminating zero included, of the buffer in which the command interpreter joins
// its current directory, a backslash and a program's name to find the program (MAX_PATH).
constexpr int kInterpreterPathSize = 260;

// The longest current directory, in characters, from which the interpreter still finds
// program there: longer ones leave no room for the backslash and the name.
int longest_run_directory(const char* program);

// The messages of a current directory that the runs refuse: too long (its length and the
// longest usable one, in characters), or the Windows directory.
#define DIRECTORY_TOO_LONG_MESSAGE \
  "Current directory too long for the command interpreter (%d characters, at most %d).\n"
#define WINDOWS_DIRECTORY_MESSAGE                                                      \
  "Current directory is the Windows directory; run Pelorun from the directory of the " \
  "benchmark programs.\n"
