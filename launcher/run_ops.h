// SPDX-License-Identifier: MIT
// Pelorun's Windows operations: the host's settings and the two benchmark runs.
#pragma once

#include <windows.h>

// First half of the host initialisation: fills host_info with GetSystemInfo and sets
// processor_count and thread_count to its processor count.
void init_host_settings(SYSTEM_INFO* host_info, int* processor_count, int* thread_count);

// 1 when a 32-bit program runs on a 64-bit Windows (there is a directory for 32-bit system
// files), else 0.
int is_64bit_windows();

// Creates (or empties) the script file of that name for writing. Returns the handle, NULL
// when the name does not fit, or INVALID_HANDLE_VALUE when the file cannot be created;
// prints the reason on standard output.
HANDLE OpenScriptFile(const char* name);

// The multi-threaded run: writes tmp_runkorvexmulti_tmp<process id>.bat into the current
// directory (its name goes to script_name, kScriptNameSize bytes), runs it in a console of
// the command interpreter, waits until the interpreter has ended and deletes the script.
// Failures are printed on standard output; the run then ends. A current directory that the
// interpreter cannot use (too long, or the Windows directory) ends it before anything is
// written.
void run_multi_threaded(int thread_count, int thread_stride, int processor_count,
                        char* script_name);

// Removes the scripts that killed launchers left in the current directory: every
// tmp_runkorvexmulti_tmp<id>.bat whose launcher no longer runs and whose interpreter, a child
// of that launcher, no longer runs either. Run once at start-up, before the dialog.
void remove_stale_scripts();

// The single-threaded run: starts korvex5.8-32.exe in a console of the command interpreter
// and waits until the interpreter has ended; nothing is started from a current directory that
// the interpreter cannot use.
void run_single_threaded();
