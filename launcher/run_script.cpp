// SPDX-License-Identifier: MIT
// The run script's name, its lines and its whole text.
#include "run_script.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "binding_list.h"
#include "command_line.h"

#define SCRIPT_PREFIX "tmp_runkorvexmulti_tmp"
#define SCRIPT_SUFFIX ".bat"

const char kRunScriptPattern[] = SCRIPT_PREFIX "*" SCRIPT_SUFFIX;

void format_script_name(int process_id, char* name, int capacity) {
  if (capacity < 1) return;
  snprintf(name, static_cast<size_t>(capacity), SCRIPT_PREFIX "%d" SCRIPT_SUFFIX, process_id);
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
  char formatted[kScriptNameSize];
  format_script_name(static_cast<int>(value), formatted, sizeof formatted);
  if (strcmp(file_name, formatted) != 0) return false;
  // The run formats the id as a signed int; Windows ids are the same 32 bits unsigned.
  *process_id = static_cast<uint32_t>(static_cast<int32_t>(value));
  return true;
}

int format_script_line(int index, int thread_count, const char* binding_list, char* line,
                       int capacity) {
  if (capacity < 1) return 0;
  size_t size = static_cast<size_t>(capacity);
  switch (index) {
    case 0: snprintf(line, size, "set OMP_NUM_THREADS=%d\n", thread_count); break;
    case 1: snprintf(line, size, "set MP_BIND=yes\n"); break;
    case 2: snprintf(line, size, "set MP_BLIST=%s\n", binding_list); break;
    case 3: snprintf(line, size, "%s\n", kMultiThreadedProgram); break;
    default: line[0] = '\0'; break;
  }
  return static_cast<int>(strlen(line));
}

std::string run_script_text(int thread_count, int thread_stride, int processor_count) {
  char list[kBindingListSize];
  list[0] = '\0';
  BuildBindingList(thread_count, thread_stride, list, processor_count);
  std::string text;
  for (int i = 0; i < kScriptLineCount; ++i) {
    char line[kRunLineSize];
    int length = format_script_line(i, thread_count, list, line, kRunLineSize);
    text.append(line, static_cast<size_t>(length));
  }
  return text;
}
