// Platform layer for Windows.
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool platform_bind_current_thread(uint32_t mask) {
  return SetThreadAffinityMask(GetCurrentThread(), mask) != 0;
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

bool platform_append_to_file(const char* path, const char* data, size_t n, char* reason,
                             size_t reason_size) {
  // An append handle alone does not keep two processes' lines apart under Wine, which finds
  // the end and writes there in two steps. So the writer locks the whole file, the lock that
  // every writer of this program waits for, then writes at the end and, when the write falls
  // short, cuts its part off again before it lets go.
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    platform_last_error_text(reason, reason_size);
    return false;
  }
  OVERLAPPED whole_file = {};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file)) {
    platform_last_error_text(reason, reason_size);
    CloseHandle(h);
    return false;
  }
  LARGE_INTEGER start = {}, zero = {};
  DWORD written = 0;
  bool complete = SetFilePointerEx(h, zero, &start, FILE_END) &&
                  WriteFile(h, data, static_cast<DWORD>(n), &written, nullptr) &&
                  written == static_cast<DWORD>(n);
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
