// SPDX-License-Identifier: MIT
// Text of Pelorun's runs: script name, script lines, command lines, bounded copy.
#include "run_script.h"

#include <cstdio>
#include <cstring>

// Both runs' command lines start with it: cmd.exe at its fixed path, quoted; /t:1f gives a
// blue console with bright white text and /k keeps the interpreter and its window after the
// command, so the report stays readable.
#define INTERPRETER "\"c:\\windows\\system32\\cmd.exe\" /t:1f /k "

// start /b starts the benchmark in the interpreter's own console instead of a new window.
const char SINGLE_THREADED_COMMAND_LINE[] = INTERPRETER "start /b korvex5.8-32.exe ";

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
  snprintf(name, static_cast<size_t>(capacity), "tmp_runkorvexmulti_tmp%d.bat", process_id);
}

int FormatScriptLine(int index, int thread_count, const char* binding_list, char* line,
                     int capacity) {
  if (capacity < 1) return 0;
  size_t size = static_cast<size_t>(capacity);
  switch (index) {
    case 0: snprintf(line, size, "set OMP_NUM_THREADS=%d\n", thread_count); break;
    case 1: snprintf(line, size, "set MP_BIND=yes\n"); break;
    case 2: snprintf(line, size, "set MP_BLIST=%s\n", binding_list); break;
    case 3: snprintf(line, size, "korvex5.8_omp-32.exe\n"); break;
    default: line[0] = '\0'; break;
  }
  return static_cast<int>(strlen(line));
}

int FormatMultiThreadedCommandLine(const char* script_name, char* line, int capacity) {
  if (capacity < 1) return -1;
  return snprintf(line, static_cast<size_t>(capacity), INTERPRETER "%s", script_name);
}
