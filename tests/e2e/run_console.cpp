// SPDX-License-Identifier: MIT
// The console of a run: finding its interpreter, attaching, reading and closing it.
#include "run_console.h"

#include <tlhelp32.h>

#include <cstdio>
#include <vector>

namespace {

// Finds the cmd.exe started by a given process, joins its console, and from there copies the
// screen text or closes the window. Reading works on whichever console is attached at the time, so
// attach_run_console must succeed first and detach_console follows. Closing does its own attaching
// and detaching, and leaves this process with no console.
constexpr DWORD kPollMs = 50;

}  // namespace

DWORD find_child_process(DWORD parent_id, const char* exe_name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    // Only direct children count, the name is compared without regard to case, and the first match
    // in the snapshot wins.
    if (entry.th32ParentProcessID == parent_id && _stricmp(entry.szExeFile, exe_name) == 0) {
      found = entry.th32ProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return found;
}

DWORD attach_run_console(DWORD parent_id, DWORD wait_ms) {
  DWORD start = GetTickCount();
  // A process can have just one console, and AttachConsole fails while it still holds another.
  FreeConsole();
  for (;;) {
    DWORD interpreter = find_child_process(parent_id, "cmd.exe");
    if (interpreter != 0 && AttachConsole(interpreter)) return interpreter;
    // Unsigned subtraction stays right when the tick count wraps to 0. The test follows the
    // attempt, so a wait_ms of 0 still tries once.
    if (GetTickCount() - start >= wait_ms) return 0;
    Sleep(kPollMs);
  }
}

void detach_console() { FreeConsole(); }

bool read_attached_console(ConsoleText* out) {
  HANDLE screen =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return false;
  CONSOLE_SCREEN_BUFFER_INFO info;
  bool ok = GetConsoleScreenBufferInfo(screen, &info) && info.dwSize.X > 0;
  if (ok) {
    out->text.clear();
    DWORD got = 0;
    out->first_attribute = 0;
    ReadConsoleOutputAttribute(screen, &out->first_attribute, 1, {0, 0}, &got);
    std::vector<char> row(static_cast<size_t>(info.dwSize.X));
    for (SHORT y = 0; ok && y <= info.dwCursorPosition.Y; ++y) {
      got = 0;
      ok = ReadConsoleOutputCharacterA(screen, row.data(), info.dwSize.X, {0, y}, &got) != 0;
      // Judged before the blanks are trimmed: at width 80, a 100-character line gives a full row
      // and then 20 characters, joined without a newline. A failed read leaves got at 0, which
      // short-circuits before row[got - 1].
      bool wrapped =
          got == static_cast<DWORD>(info.dwSize.X) && row[got - 1] != ' ' && row[got - 1] != '\0';
      while (got > 0 && (row[got - 1] == ' ' || row[got - 1] == '\0')) --got;
      out->text.append(row.data(), got);
      if (!wrapped) out->text.push_back('\n');
    }
  }
  CloseHandle(screen);
  return ok;
}

bool close_run_console(DWORD parent_id, DWORD wait_ms, const char* who) {
  DWORD interpreter = attach_run_console(parent_id, wait_ms);
  if (interpreter == 0) {
    fprintf(stderr, "%s: no console of a run of process %lu\n", who,
            static_cast<unsigned long>(parent_id));
    return false;
  }
  // GetConsoleWindow answers for the attached console, so it must precede FreeConsole.
  HWND window = GetConsoleWindow();
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, interpreter);
  // Detached before the window closes, or its end would end this process as well.
  FreeConsole();
  if (window == nullptr || process == nullptr) {
    fprintf(stderr, "%s: the run's console has no window\n", who);
    if (process != nullptr) CloseHandle(process);
    return false;
  }
  PostMessageA(window, WM_CLOSE, 0, 0);
  // A second full wait_ms, so the call can take about twice that.
  DWORD waited = WaitForSingleObject(process, wait_ms);
  CloseHandle(process);
  if (waited != WAIT_OBJECT_0) {
    fprintf(stderr, "%s: cmd.exe %lu did not end\n", who, static_cast<unsigned long>(interpreter));
    return false;
  }
  return true;
}
