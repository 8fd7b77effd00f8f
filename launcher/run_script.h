// SPDX-License-Identifier: MIT
// Text of Pelorun's runs: the script's name and lines, the interpreter's command lines and
// the bounded copy. Window-free, so it builds and is tested on every platform.
#pragma once

#include <cstdint>

// Capacity of the script-name field and of OpenScriptFile's copy of it.
constexpr int SCRIPT_NAME_SIZE = 1024;
// Capacity of the line buffer and of the command-line buffer.
constexpr int RUN_LINE_SIZE = 2048;
// Lines of the run script.
constexpr int SCRIPT_LINE_COUNT = 4;

// The Windows status that CopyBounded returns when the destination is too small
// (STRSAFE_E_INSUFFICIENT_BUFFER): negative as a 32-bit value.
constexpr int32_t COPY_INSUFFICIENT_BUFFER = static_cast<int32_t>(0x8007007Au);

// The benchmark builds that the runs start, by file name in the current directory.
extern const char MULTI_THREADED_PROGRAM[];
extern const char SINGLE_THREADED_PROGRAM[];

// The single-threaded run's command line: 65 characters, the last a blank.
extern const char SINGLE_THREADED_COMMAND_LINE[];

// Capacity, terminating zero included, of the buffer in which the command interpreter joins
// its current directory, a backslash and a program's name to find the program (MAX_PATH).
constexpr int INTERPRETER_PATH_SIZE = 260;

// The longest current directory, in characters, from which the interpreter still finds
// program there: longer ones leave no room for the backslash and the name.
int longest_run_directory(const char* program);

// The messages of a current directory that the runs refuse: too long (its length and the
// longest usable one, in characters), or the Windows directory.
#define DIRECTORY_TOO_LONG_MESSAGE \
  "Current directory too long for the command interpreter (%d characters, at most %d).\n"
#define WINDOWS_DIRECTORY_MESSAGE \
  "Current directory is the Windows directory; run Pelorun from the directory of the " \
  "benchmark programs.\n"

// True when file_name is exactly a run script's name, "tmp_runkorvexmulti_tmp<id>.bat" with
// <id> a signed decimal number as the multi-threaded run formats it; *process_id is then that
// id as Windows numbers processes (the unsigned 32-bit value of the formatted int).
bool script_process_id(const char* file_name, uint32_t* process_id);

// Copies the zero-terminated source into destination, a buffer of capacity bytes. Returns 0
// once the terminating zero has been copied. When the capacity runs out first, the copy is
// cut, the destination's last byte becomes the terminating zero and the result is
// COPY_INSUFFICIENT_BUFFER; a capacity below 1 writes nothing and gives the same result.
int32_t CopyBounded(const char* source, int capacity, char* destination);

// Formats "tmp_runkorvexmulti_tmp<process id>.bat" into name (capacity bytes, cut to fit).
void FormatScriptName(int process_id, char* name, int capacity);

// Formats script line `index` (0 to SCRIPT_LINE_COUNT - 1) into line (capacity bytes, cut to
// fit), ended by a line feed: the team size, the binding switch, the binding list and the
// benchmark's name. Returns the text's length in bytes, without the terminating zero; an
// index outside the script gives the empty text.
int FormatScriptLine(int index, int thread_count, const char* binding_list, char* line,
                     int capacity);

// Formats the multi-threaded run's command line, the interpreter on script_name, into line
// (capacity bytes, cut to fit). Returns the length snprintf reports (that of the whole
// line, even when it was cut), or a negative value on an encoding error.
int FormatMultiThreadedCommandLine(const char* script_name, char* line, int capacity);
