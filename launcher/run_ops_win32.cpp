// SPDX-License-Identifier: MIT
// Pelorun's Windows operations: host settings, run script, interpreter start and wait.
#include "run_ops.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>

#include <string>

#include "bounded_copy.h"
#include "command_line.h"
#include "run_script.h"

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

// Whether the interpreter can find `program` in the current directory, which it inherits; if
// not, prints why and the run must start nothing. The interpreter joins its directory, a
// backslash and the name in a buffer of MAX_PATH characters: measured under Wine 8 with
// korvex5.8_omp-32.exe (20 characters), a directory of 238 characters works and one of 239
// gives "Can't recognize ..." although the program is there; its batch file is still found.
// From 259 characters (the directory with its backslash no longer fits MAX_PATH) Wine cannot
// use the directory at all and starts the program in the Windows directory instead, where
// the script would land and no benchmark is; so that directory is refused as well.
bool working_directory_usable(const char* program) {
  WCHAR directory[kInterpreterPathSize * 2];
  DWORD length = GetCurrentDirectoryW(kInterpreterPathSize * 2, directory);
  // A directory longer than the buffer reports the size it needs, terminating zero included.
  if (length >= kInterpreterPathSize * 2) length -= 1;
  // A directory that cannot be read (length 0) is refused as well.
  const int longest = longest_run_directory(program);
  if (length == 0 || static_cast<int>(length) > longest) {
    printf(DIRECTORY_TOO_LONG_MESSAGE, static_cast<int>(length), longest);
    fflush(stdout);
    return false;
  }
  WCHAR windows_directory[kInterpreterPathSize * 2];
  DWORD windows_length = GetWindowsDirectoryW(windows_directory, kInterpreterPathSize * 2);
  if (windows_length > 0 && windows_length < kInterpreterPathSize * 2 &&
      lstrcmpiW(directory, windows_directory) == 0) {
    print_message(WINDOWS_DIRECTORY_MESSAGE);
    return false;
  }
  return true;
}

// Whether a process with that id runs. An id that cannot be opened for another reason than
// its absence (access denied) counts as running.
bool process_runs(DWORD id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == NULL) return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// Whether a running process names `parent` as its parent: the interpreter of a launcher
// that was ended while its console was still open. True when the processes cannot be listed.
bool has_running_child(DWORD parent) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return true;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL ok = Process32First(snapshot, &entry); ok && !found;
       ok = Process32Next(snapshot, &entry)) {
    found = entry.th32ParentProcessID == parent && entry.th32ProcessID != parent;
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace

void init_host_settings(SYSTEM_INFO* host_info, int* processor_count, int* thread_count) {
  GetSystemInfo(host_info);
  *processor_count = static_cast<int>(host_info->dwNumberOfProcessors);
  *thread_count = *processor_count;
}

int is_64bit_windows() {
  // Only a 64-bit Windows keeps a system directory for 32-bit programs; the text itself is
  // not needed.
  char directory[1024];
  return GetSystemWow64DirectoryA(directory, sizeof directory) != 0 ? 1 : 0;
}

HANDLE OpenScriptFile(const char* name) {
  char copy[kScriptNameSize];
  if (CopyBounded(name, kScriptNameSize, copy) < 0) {
    print_message("String copy failed\n");
    return NULL;
  }
  HANDLE file = CreateFileA(copy, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) print_message("Open of temp BAT file failed.\n");
  return file;
}

void run_multi_threaded(int thread_count, int thread_stride, int processor_count,
                        char* script_name) {
  char line[kRunLineSize];
  char command_line[kRunLineSize];

  format_script_name(static_cast<int>(GetCurrentProcessId()), script_name, kScriptNameSize);
  if (!working_directory_usable(kMultiThreadedProgram)) return;
  HANDLE script = OpenScriptFile(script_name);
  if (script == NULL || script == INVALID_HANDLE_VALUE) return;

  const std::string text = run_script_text(thread_count, thread_stride, processor_count);
  // A failed write goes unnoticed: the interpreter then runs whatever the script holds.
  DWORD written = 0;
  WriteFile(script, text.data(), static_cast<DWORD>(text.size()), &written, NULL);
  // Closed before the interpreter starts, so that it does not inherit the handle.
  CloseHandle(script);

  format_multi_threaded_command_line(script_name, line, kRunLineSize);
  if (CopyBounded(line, kRunLineSize, command_line) < 0) {
    print_message("String copy failed\n");
    return;
  }
  // CreateProcessA may write into its command line, so it gets the copy.
  if (!start_interpreter_and_wait(command_line)) return;
  DeleteFileA(script_name);
}

void run_single_threaded() {
  char command_line[kRunLineSize];
  if (!working_directory_usable(kSingleThreadedProgram)) return;
  if (CopyBounded(kSingleThreadedCommandLine, kRunLineSize, command_line) < 0) {
    print_message("String copy failed\n");
    return;
  }
  start_interpreter_and_wait(command_line);
}

void remove_stale_scripts() {
  const DWORD own_id = GetCurrentProcessId();
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(kRunScriptPattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    uint32_t id = 0;
    // The pattern also matches short names and longer names: only the run's own names count.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !script_process_id(found.cFileName, &id)) {
      continue;
    }
    // A script with this launcher's own id was left by an earlier process of that id. One
    // whose launcher still runs is that launcher's; one whose interpreter still runs may still
    // be read by it (the interpreter reads a batch file line by line).
    if (id != own_id && process_runs(id)) continue;
    if (has_running_child(id)) continue;
    DeleteFileA(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}
