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
// console's text to outfile, one console row a line, trailing blanks removed. wait polls the
// text until it contains <text>, writes it to outfile (also on a time-out, to show what was
// there) and fails on a time-out. close posts WM_CLOSE to the console window and waits for
// the interpreter to end. Exit status 0 on success, 1 on failure (message on stderr), 2 on
// bad arguments.
#include <windows.h>
#include <tlhelp32.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr DWORD POLL_MS = 100;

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

// The id of the cmd.exe that is a child of parent_id, or 0.
DWORD find_interpreter(DWORD parent_id) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  DWORD id = 0;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent_id && _stricmp(entry.szExeFile, "cmd.exe") == 0) {
      id = entry.th32ProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return id;
}

// Waits until the launcher has an interpreter child; its id, or 0 after timeout_ms.
DWORD wait_for_interpreter(const char* launcher, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    DWORD parent = find_launcher(launcher);
    DWORD id = parent != 0 ? find_interpreter(parent) : 0;
    if (id != 0) return id;
    if (GetTickCount() - start >= timeout_ms) {
      fprintf(stderr, "console_helper: no cmd.exe child of %s\n", launcher);
      return 0;
    }
    Sleep(POLL_MS);
  }
}

// Reads the text of the interpreter's console, rows 0 to the cursor's row. While attached,
// this process shares that console; it detaches before it returns.
bool read_console(DWORD interpreter_id, std::string* text) {
  FreeConsole();
  if (!AttachConsole(interpreter_id)) return false;
  bool ok = false;
  HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
    ok = true;
    text->clear();
    std::string row(static_cast<size_t>(info.dwSize.X), ' ');
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
      DWORD got = 0;
      COORD at = {0, y};
      if (!ReadConsoleOutputCharacterA(out, &row[0], info.dwSize.X, at, &got)) {
        ok = false;
        break;
      }
      size_t length = got;
      while (length > 0 && (row[length - 1] == ' ' || row[length - 1] == '\0')) --length;
      text->append(row, 0, length);
      text->push_back('\n');
    }
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  FreeConsole();
  return ok;
}

bool write_file(const char* path, const std::string& text) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
  return fclose(file) == 0 && ok;
}

// The console window of the interpreter.
HWND console_window(DWORD interpreter_id) {
  FreeConsole();
  if (!AttachConsole(interpreter_id)) return NULL;
  HWND window = GetConsoleWindow();
  // Detach before the window is closed, or its end would end this process as well.
  FreeConsole();
  return window;
}

int close_console(DWORD interpreter_id, DWORD timeout_ms) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, interpreter_id);
  HWND window = console_window(interpreter_id);
  if (process == NULL || window == NULL) {
    fprintf(stderr, "console_helper: no console window for cmd.exe %lu\n",
            static_cast<unsigned long>(interpreter_id));
    if (process != NULL) CloseHandle(process);
    return 1;
  }
  PostMessageA(window, WM_CLOSE, 0, 0);
  DWORD waited = WaitForSingleObject(process, timeout_ms);
  CloseHandle(process);
  if (waited != WAIT_OBJECT_0) {
    fprintf(stderr, "console_helper: cmd.exe %lu did not end\n",
            static_cast<unsigned long>(interpreter_id));
    return 1;
  }
  return 0;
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
  DWORD interpreter_id = wait_for_interpreter(launcher, timeout_ms);
  if (interpreter_id == 0) return 1;
  if (is_pid) {
    printf("%lu\n", static_cast<unsigned long>(interpreter_id));
    return 0;
  }
  if (is_close) return close_console(interpreter_id, timeout_ms);

  std::string text;
  for (;;) {
    bool read = read_console(interpreter_id, &text);
    if (is_read) {
      if (!read) {
        fprintf(stderr, "console_helper: cannot read the console of cmd.exe\n");
        return 1;
      }
      break;
    }
    if (read && text.find(argv[5]) != std::string::npos) break;
    if (GetTickCount() - start >= timeout_ms) {
      write_file(argv[4], text);
      fprintf(stderr, "console_helper: \"%s\" did not appear in the console\n", argv[5]);
      return 1;
    }
    Sleep(POLL_MS);
  }
  if (!write_file(argv[4], text)) {
    fprintf(stderr, "console_helper: cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}
