// SPDX-License-Identifier: MIT
// Text of Pelorun's runs: script name, script lines, command lines, bounded copy.
#include "run_script.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Both runs' command lines start with it: cmd.exe at its fixed path, quoted; /t:1f gives a
// blue console with bright white text and /k keeps the interpreter and its window after the
// command, so the report stays readable.
#define INTERPRETER "\"c:\\windows\\system32\\cmd.exe\" /t:1f /k "

#define MULTI_THREADED_EXE "korvex5.8_omp-32.exe"
#define SINGLE_THREADED_EXE "korvex5.8-32.exe"
#define SCRIPT_PREFIX "tmp_runkorvexmulti_tmp"
#define SCRIPT_SUFFIX ".bat"

const char MULTI_THREADED_PROGRAM[] = MULTI_THREADED_EXE;
const char SINGLE_THREADED_PROGRAM[] = SINGLE_THREADED_EXE;

// start /b starts the benchmark in the interpreter's own console instead of a new window.
const char SINGLE_THREADED_COMMAND_LINE[] = INTERPRETER "start /b " SINGLE_THREADED_EXE " ";

int32_t CopyBounded(const char* source, int capacity, char* destination) {
  if (capacity < 1) return COPY_INSUFFICIENT_BUFFER;
  for (int i = 0; i < capacity; ++i) {
    destination[i] = source[i];
    if (source[i] == '\0') return 0;
  }
  destination[capacity - 1] = '\0';
  return COPY_INSUFFICIENT_BUFFER;
}

void FormatScriptName(int process_id, char* name, int capacity) {
  if (capacity < 1) return;
  snprintf(name, static_cast<size_t>(capacity), SCRIPT_PREFIX "%d" SCRIPT_SUFFIX, process_id);
}

int FormatScriptLine(int index, int thread_count, const char* binding_list, char* line,
                     int capacity) {
  if (capacity < 1) return 0;
  size_t size = static_cast<size_t>(capacity);
  switch (index) {
    case 0: snprintf(line, size, "set OMP_NUM_THREADS=%d\n", thread_count); break;
    case 1: snprintf(line, size, "set MP_BIND=yes\n"); break;
    case 2: snprintf(line, size, "set MP_BLIST=%s\n", binding_list); break;
    case 3: snprintf(line, size, MULTI_THREADED_EXE "\n"); break;
    default: line[0] = '\0'; break;
  }
  return static_cast<int>(strlen(line));
}

int FormatMultiThreadedCommandLine(const char* script_name, char* line, int capacity) {
  if (capacity < 1) return -1;
  return snprintf(line, static_cast<size_t>(capacity), INTERPRETER "%s", script_name);
}

int longest_run_directory(const char* program) {
  // The directory, a backslash, the name and the terminating zero share the buffer.
  return INTERPRETER_PATH_SIZE - 2 - static_cast<int>(strlen(program));
}

bool script_process_id(const char* file_name, uint32_t* process_id) {
  const size_t prefix_length = sizeof SCRIPT_PREFIX - 1;
  if (strncmp(file_name, SCRIPT_PREFIX, prefix_length) != 0) return false;
  const char* number = file_name + prefix_length;
  // A sign or a digit must follow: strtoll would also skip blanks and take a plus.
  if (number[0] != '-' && (number[0] < '0' || number[0] > '9')) return false;
  errno = 0;
  long long value = strtoll(number, nullptr, 10);
  if (errno != 0 || value < INT32_MIN || value > INT32_MAX) return false;
  // Only the name the run itself formats for that id: no leading zeros, no "-0", nothing
  // after the suffix.
  char formatted[SCRIPT_NAME_SIZE];
  FormatScriptName(static_cast<int>(value), formatted, sizeof formatted);
  if (strcmp(file_name, formatted) != 0) return false;
  // The run formats the id as a signed int; Windows ids are the same 32 bits unsigned.
  *process_id = static_cast<uint32_t>(static_cast<int32_t>(value));
  return true;
}
