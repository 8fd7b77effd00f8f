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

namespace {

// Cuts the last `written` bytes off the file when they are still its end (nobody appended
// after them), so that a line cut short by a full disk does not stay in the file. The append
// handle cannot set the end of the file; a second handle can.
void take_back(const char* path, DWORD written) {
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size;
  if (GetFileSizeEx(h, &size) && size.QuadPart >= written) {
    LARGE_INTEGER start;
    start.QuadPart = size.QuadPart - written;
    if (SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) SetEndOfFile(h);
  }
  CloseHandle(h);
}

}  // namespace

bool platform_append_to_file(const char* path, const char* data, size_t n, char* reason,
                             size_t reason_size) {
  // Append access alone: every write goes to the end of the file as one piece, whatever
  // the other writers do.
  HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    platform_last_error_text(reason, reason_size);
    return false;
  }
  DWORD written = 0;
  const bool complete = WriteFile(h, data, static_cast<DWORD>(n), &written, nullptr) &&
                        written == static_cast<DWORD>(n);
  if (!complete) platform_last_error_text(reason, reason_size);
  CloseHandle(h);
  if (!complete && written > 0) take_back(path, written);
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
