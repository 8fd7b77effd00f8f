// SPDX-License-Identifier: MIT
// Test helper for the command interpreter's console that Pelorun opens: finds the
// interpreter (cmd.exe, a child of the launcher), reads the text of its console and closes
// its window, as a user would, so that the launcher's wait ends.
//
//   console_helper pid   <launcher> <timeout_ms>
//   console_helper read  <launcher> <timeout_ms> <outfile>
//   console_helper wait  <launcher> <timeout_ms> <outfile> <text>
//   console_helper close <launcher> <timeout_ms>
//
// <launcher> is a Windows process id or an exe file name (for example Pelorun.exe); the
// interpreter is the cmd.exe whose parent it is. Every command waits up to timeout_ms for
// that interpreter to appear. pid prints the interpreter's process id. read writes the
// console's text to outfile, one line of output a line (rows the console wrapped joined),
// trailing blanks removed. wait polls the text until it contains <text>, writes it to outfile
// (also on a time-out, to show what was there) and fails on a time-out. close posts WM_CLOSE
// to the console window and waits for the interpreter to end. Exit status 0 on success, 1 on
// failure (message on stderr), 2 on bad arguments.
#include "run_console.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kPollMs = 100;

int usage() {
  fprintf(stderr,
          "usage: console_helper pid   <launcher> <timeout_ms>\n"
          "       console_helper read  <launcher> <timeout_ms> <outfile>\n"
          "       console_helper wait  <launcher> <timeout_ms> <outfile> <text>\n"
          "       console_helper close <launcher> <timeout_ms>\n");
  return 2;
}

bool parse_number(const char* text, DWORD* value) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = strtoul(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || text[0] == '-') return false;
  *value = static_cast<DWORD>(v);
  return true;
}

// The id of the process named by `launcher` (an id or an exe name), or 0.
DWORD find_launcher(const char* launcher) {
  DWORD id = 0;
  if (parse_number(launcher, &id)) return id;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry)) {
    if (_stricmp(entry.szExeFile, launcher) == 0) {
      id = entry.th32ProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return id;
}

// Waits up to timeout_ms for the launcher to have a run console and attaches to it; the
// interpreter's id, or 0 with a message. The launcher is looked up again on every try: by
// name it may not have started yet.
DWORD attach_when_there(const char* launcher, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    DWORD parent = find_launcher(launcher);
    DWORD id = parent != 0 ? attach_run_console(parent, 0) : 0;
    if (id != 0) return id;
    if (GetTickCount() - start >= timeout_ms) {
      fprintf(stderr, "console_helper: no console of a cmd.exe child of %s\n", launcher);
      return 0;
    }
    Sleep(kPollMs);
  }
}

bool write_file(const char* path, const std::string& text) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
  return fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const char* command = argv[1];
  const char* launcher = argv[2];
  DWORD timeout_ms = 0;
  if (!parse_number(argv[3], &timeout_ms)) return usage();
  bool is_pid = strcmp(command, "pid") == 0 && argc == 4;
  bool is_read = strcmp(command, "read") == 0 && argc == 5;
  bool is_wait = strcmp(command, "wait") == 0 && argc == 6;
  bool is_close = strcmp(command, "close") == 0 && argc == 4;
  if (!is_pid && !is_read && !is_wait && !is_close) return usage();

  DWORD start = GetTickCount();
  DWORD interpreter_id = attach_when_there(launcher, timeout_ms);
  detach_console();
  if (interpreter_id == 0) return 1;
  if (is_pid) {
    printf("%lu\n", static_cast<unsigned long>(interpreter_id));
    return 0;
  }
  DWORD parent = find_launcher(launcher);
  if (is_close) return close_run_console(parent, timeout_ms, "console_helper") ? 0 : 1;

  ConsoleText console;
  for (;;) {
    DWORD elapsed = GetTickCount() - start;
    bool read = attach_run_console(parent, elapsed < timeout_ms ? timeout_ms - elapsed : 0) != 0 &&
                read_attached_console(&console);
    detach_console();
    if (is_read) {
      if (!read) {
        fprintf(stderr, "console_helper: cannot read the console of cmd.exe\n");
        return 1;
      }
      break;
    }
    if (read && console.text.find(argv[5]) != std::string::npos) break;
    if (GetTickCount() - start >= timeout_ms) {
      write_file(argv[4], console.text);
      fprintf(stderr, "console_helper: \"%s\" did not appear in the console\n", argv[5]);
      return 1;
    }
    Sleep(kPollMs);
  }
  if (!write_file(argv[4], console.text)) {
    fprintf(stderr, "console_helper: cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}
