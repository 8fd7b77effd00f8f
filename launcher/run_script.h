// SPDX-License-Identifier: MIT
// The multi-threaded run's script: its file name and its text. Window-free, so it builds and
// is tested on every platform.
#pragma once

#include <cstdint>
#include <string>

// Capacity of the script-name field and of OpenScriptFile's copy of it.
constexpr int kScriptNameSize = 1024;
// Lines of the run script.
constexpr int kScriptLineCount = 4;

// Formats "tmp_runkorvexmulti_tmp<process id>.bat" into name (capacity bytes, cut to fit).
void format_script_name(int process_id, char* name, int capacity);

// True when file_name is exactly a run script's name, "tmp_runkorvexmulti_tmp<id>.bat" with
// <id> a signed decimal number as the multi-threaded run formats it; *process_id is then that
// id as Windows numbers processes (the unsigned 32-bit value of the formatted int).
bool script_process_id(const char* file_name, uint32_t* process_id);

// The file-name pattern that finds every run script: "tmp_runkorvexmulti_tmp*.bat".
extern const char kRunScriptPattern[];

// Formats script line `index` (0 to kScriptLineCount - 1) into line (capacity bytes, cut to
// fit), ended by a line feed: the team size, the binding switch, the binding list and the
// benchmark's name. Returns the text's length in bytes, without the terminating zero; an
// index outside the script gives the empty text.
int format_script_line(int index, int thread_count, const char* binding_list, char* line,
                       int capacity);

// The whole script for these settings, byte for byte as the run writes it: the four lines,
// each formatted into a line buffer of kRunLineSize bytes, the third with the binding list
// that BuildBindingList makes for them, each ended by a line feed and no carriage return.
std::string run_script_text(int thread_count, int thread_stride, int processor_count);
