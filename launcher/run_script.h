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

// The single-threaded run's command line: 65 characters, the last a blank.
extern const char SINGLE_THREADED_COMMAND_LINE[];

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
