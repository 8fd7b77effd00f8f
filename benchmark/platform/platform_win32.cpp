// SPDX-License-Identifier: MIT
// Platform layer for Windows.
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

bool platform_counter_frequency(int64_t* ticks_per_second) {
  LARGE_INTEGER f;
  if (!QueryPerformanceFrequency(&f)) return false;
  *ticks_per_second = f.QuadPart;
  return true;
}

int64_t platform_counter_ticks() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

void platform_os_version(OSVERSIONINFOA* info) {
  // Deprecated for its lies about versions above 6.2, but it is what the report is about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExA(info);
#pragma GCC diagnostic pop
}

void platform_process_affinity(uintptr_t* process_mask, uintptr_t* system_mask) {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    *process_mask = process;
    *system_mask = system;
  }
}

bool platform_set_process_affinity(uintptr_t mask) {
  return SetProcessAffinityMask(GetCurrentProcess(), mask) != 0;
}

bool platform_bind_current_thread(int processor) {
  // The mask at full width: a processor from 32 on needs more than 32 bits.
  if (processor < 0 || processor >= static_cast<int>(8 * sizeof(DWORD_PTR))) return false;
  return SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << processor) != 0;
}

int platform_default_processor_count() { return 1; }

bool platform_advise_huge_pages(void*, size_t) { return false; }

void platform_last_error_text(char* text, size_t size) {
  const DWORD system_error = GetLastError();
  const int error_number = errno;
  if (system_error == 0) {
    snprintf(text, size, "%s", strerror(error_number != 0 ? error_number : EIO));
    return;
  }
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, system_error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                 text, static_cast<DWORD>(size), nullptr);
  if (n == 0) {
    snprintf(text, size, "system error %lu", static_cast<unsigned long>(system_error));
    return;
  }
  // The system's texts end with a full stop and a line end; the message adds its own.
  size_t end = n;
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == '.' ||
                     text[end - 1] == ' '))
    end--;
  text[end] = '\0';
}

void platform_os_text(char* text, size_t size) {
  OSVERSIONINFOA info;
  memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  platform_os_version(&info);
  const int length = static_cast<int>(strnlen(info.szCSDVersion, sizeof info.szCSDVersion));
  snprintf(text, size, "%lu.%lu.%lu%s%.*s", static_cast<unsigned long>(info.dwMajorVersion),
           static_cast<unsigned long>(info.dwMinorVersion),
           static_cast<unsigned long>(info.dwBuildNumber), length > 0 ? " " : "", length,
           info.szCSDVersion);
}

void platform_host_name(char* text, size_t size) {
  DWORD n = static_cast<DWORD>(size);
  if (!GetComputerNameA(text, &n)) text[0] = '\0';
}

namespace {

// UTF-8 text as wide text; false (with the system's error) for bytes that are not UTF-8.
bool wide_of(const char* text, std::wstring* wide) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return false;
  wide->assign(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &(*wide)[0], n) != n)
    return false;
  wide->resize(static_cast<size_t>(n - 1));  // without the terminating zero
  return true;
}

// Whether the file's last byte is something other than a line feed (an earlier writer's
// line without its end); false for an empty file, and when the byte cannot be read.
bool lacks_line_end(HANDLE h, LARGE_INTEGER size) {
  if (size.QuadPart <= 0) return false;
  LARGE_INTEGER last = size;
  last.QuadPart -= 1;
  char byte = '\n';
  DWORD got = 0;
  return SetFilePointerEx(h, last, nullptr, FILE_BEGIN) && ReadFile(h, &byte, 1, &got, nullptr) &&
         got == 1 && byte != '\n';
}

// Writes the n bytes at the file pointer; returns how many arrived, and on a shortfall leaves
// the system's error with the reason. A write cut short by a full disk succeeds with fewer
// bytes and leaves the error of an earlier call behind, so the rest is written once more:
// that write fails and says why.
size_t write_here(HANDLE h, const char* text, size_t n) {
  size_t done = 0;
  while (done < n) {
    DWORD written = 0;
    SetLastError(0);
    if (!WriteFile(h, text + done, static_cast<DWORD>(n - done), &written, nullptr)) break;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      break;
    }
    done += written;
  }
  return done;
}

// The whole file's lock, asked for without blocking, again and again, so that the wait has an
// end (a writer stopped under a debugger holds it for ever) and give_up is heard; the pause
// grows from 1 ms to 50 ms. false with the reason when it was not taken.
bool lock_whole_file(HANDLE h, OVERLAPPED* whole_file, bool (*give_up)(), char* reason,
                     size_t reason_size) {
  const ULONGLONG start = GetTickCount64();
  DWORD pause_ms = 1;
  for (;;) {
    *whole_file = OVERLAPPED{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   whole_file))
      return true;
    if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) {
      platform_last_error_text(reason, reason_size);
      return false;
    }
    if (give_up != nullptr && give_up()) {
      snprintf(reason, reason_size, "%s", kAppendGivenUp);
      return false;
    }
    if (GetTickCount64() - start >= 1000ULL * kAppendLockWaitSeconds) {
      snprintf(reason, reason_size, "another process holds its lock (waited %d s)",
               kAppendLockWaitSeconds);
      return false;
    }
    Sleep(pause_ms);
    pause_ms = pause_ms * 2 > 50 ? 50 : pause_ms * 2;
  }
}

}  // namespace

bool platform_append_to_file(const char* path, const char* data, size_t n, char* reason,
                             size_t reason_size, bool (*give_up)()) {
  // An append handle alone does not keep two processes' lines apart under Wine, which finds
  // the end and writes there in two steps. So the writer locks the whole file, the lock that
  // every writer of this program waits for, then writes at the end and, when the write falls
  // short, cuts its part off again before it lets go. Wine turns the lock into a POSIX record
  // lock on the whole file, which the native builds take too, and waits (polling) while a
  // native writer holds it. The path is wide text: a name outside the ANSI code page stays
  // whole. Read access is for the last byte; a file that may be written but not read is
  // still appended to, without that look.
  std::wstring wide_path;
  if (!wide_of(path, &wide_path)) {
    platform_last_error_text(reason, reason_size);
    return false;
  }
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = CreateFileW(wide_path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileW(wide_path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    platform_last_error_text(reason, reason_size);
    return false;
  }
  OVERLAPPED whole_file = {};
  if (!lock_whole_file(h, &whole_file, give_up, reason, reason_size)) {
    CloseHandle(h);
    return false;
  }
  LARGE_INTEGER start = {};
  bool complete = GetFileSizeEx(h, &start);
  size_t written = 0;
  if (complete) {
    std::string text;
    if (lacks_line_end(h, start)) text = "\n";
    text.append(data, n);
    complete = SetFilePointerEx(h, start, nullptr, FILE_BEGIN);
    if (complete) {
      written = write_here(h, text.data(), text.size());
      complete = written == text.size();
    }
  }
  if (!complete) {
    platform_last_error_text(reason, reason_size);
    if (written > 0 && SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) SetEndOfFile(h);
  }
  UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole_file);
  if (!CloseHandle(h) && complete) {
    platform_last_error_text(reason, reason_size);
    complete = false;
  }
  return complete;
}

std::string platform_env_text(const char* name) {
  std::wstring wide_name;
  if (!wide_of(name, &wide_name)) return "";
  // The size with the terminating zero (0: absent or empty), then the value.
  const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), &value[0], n);
  if (got == 0 || got >= n) return "";
  value.resize(got);
  const int size = WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "";
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, &text[0], size, nullptr, nullptr);
  text.resize(static_cast<size_t>(size - 1));
  return text;
}

void platform_report_write_failures() {}

int64_t platform_utc_seconds() {
  // FILETIME counts 100 ns since 1601-01-01; 11,644,473,600 s lie between that and 1970.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000) - INT64_C(11644473600);
}

void platform_unset_env(const char* name) {
  // "NAME=" removes the variable from the C run time's copy, which is what getenv and the
  // OpenMP run time read, and from the process environment block.
  size_t n = strlen(name);
  char* entry = static_cast<char*>(malloc(n + 2));
  if (entry) {
    memcpy(entry, name, n);
    entry[n] = '=';
    entry[n + 1] = '\0';
    _putenv(entry);  // copies its argument
    free(entry);
  }
  SetEnvironmentVariableA(name, nullptr);
}

const char* platform_env_entry(int index) {
  char** entries = _environ;
  if (entries == nullptr) return nullptr;
  for (int i = 0; i < index; i++)
    if (entries[i] == nullptr) return nullptr;
  return entries[index];
}
