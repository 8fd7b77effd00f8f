// SPDX-License-Identifier: MIT
// Pelorun's Windows operations: host settings, run script, interpreter start and wait.
#include "run_ops.h"

#include <cstdio>
#include <cstring>

#include "run_script.h"
#include "settings.h"

#ifndef _WIN64
static_assert(sizeof(STARTUPINFOA) == 68, "the 32-bit start-up record is 68 bytes");
#endif

namespace {

// The launcher is a windowed program: its standard output is a file or a pipe when it is
// seen at all, and so fully buffered. Flush each message at once, since a run may then wait
// without end for its console.
void print_message(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

// Starts the command interpreter on command_line in a console of its own and waits until
// it has ended. False when it could not be started (the reason is printed).
bool start_interpreter_and_wait(char* command_line) {
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;  // every other member zero: the console's defaults
  PROCESS_INFORMATION process;
  // No application name: the interpreter's path is the command line's first word. No
  // environment block and no directory, so the interpreter inherits both from the launcher:
  // the script lies in the current directory.
  if (!CreateProcessA(NULL, command_line, NULL, NULL, TRUE, HIGH_PRIORITY_CLASS, NULL, NULL,
                      &startup, &process)) {
    printf("CreateProcess failed (%d)\n", static_cast<int>(GetLastError()));
    fflush(stdout);
    return false;
  }
  // The interpreter runs under /k and so lasts until its console window is closed.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

void InitHostSettings(SYSTEM_INFO* host_info, int* processor_count, int* thread_count) {
  GetSystemInfo(host_info);
  *processor_count = static_cast<int>(host_info->dwNumberOfProcessors);
  *thread_count = *processor_count;
}

int Is64BitWindows() {
  // Only a 64-bit Windows keeps a system directory for 32-bit programs; the text itself is
  // not needed.
  char directory[1024];
  return GetSystemWow64DirectoryA(directory, sizeof directory) != 0 ? 1 : 0;
}

HANDLE OpenScriptFile(const char* name) {
  char copy[SCRIPT_NAME_SIZE];
  if (CopyBounded(name, SCRIPT_NAME_SIZE, copy) < 0) {
    print_message("String copy failed\n");
    return NULL;
  }
  HANDLE file = CreateFileA(copy, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) print_message("Open of temp BAT file failed.\n");
  return file;
}

void RunMultiThreaded(int thread_count, int thread_stride, int processor_count, char* script_name) {
  char line[RUN_LINE_SIZE];
  char list[BINDING_LIST_SIZE];
  char command_line[RUN_LINE_SIZE];

  FormatScriptName(static_cast<int>(GetCurrentProcessId()), script_name, SCRIPT_NAME_SIZE);
  HANDLE script = OpenScriptFile(script_name);
  if (script == NULL || script == INVALID_HANDLE_VALUE) return;

  for (int i = 0; i < SCRIPT_LINE_COUNT; ++i) {
    if (i == 2) {
      list[0] = '\0';
      BuildBindingList(thread_count, thread_stride, list, processor_count);
    }
    int length = FormatScriptLine(i, thread_count, list, line, RUN_LINE_SIZE);
    // A failed write goes unnoticed: the interpreter then runs whatever the script holds.
    DWORD written = 0;
    WriteFile(script, line, static_cast<DWORD>(length), &written, NULL);
  }
  // Closed before the interpreter starts, so that it does not inherit the handle.
  CloseHandle(script);

  FormatMultiThreadedCommandLine(script_name, line, RUN_LINE_SIZE);
  if (CopyBounded(line, RUN_LINE_SIZE, command_line) < 0) {
    print_message("String copy failed\n");
    return;
  }
  // CreateProcessA may write into its command line, so it gets the copy.
  if (!start_interpreter_and_wait(command_line)) return;
  DeleteFileA(script_name);
}

void RunSingleThreaded() {
  char command_line[RUN_LINE_SIZE];
  if (CopyBounded(SINGLE_THREADED_COMMAND_LINE, RUN_LINE_SIZE, command_line) < 0) {
    print_message("String copy failed\n");
    return;
  }
  start_interpreter_and_wait(command_line);
}
