// Platform layer for Windows.
#include "platform.h"

#include <cstdlib>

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

void platform_unset_env(const char* name) {
  // "NAME=" removes the variable from the C run time's copy, which is what getenv and the
  // OpenMP run time read, and from the process environment block.
  char entry[64];
  int n = 0;
  for (; name[n] != '\0' && n < 62; n++) entry[n] = name[n];
  entry[n] = '=';
  entry[n + 1] = '\0';
  _putenv(entry);
  SetEnvironmentVariableA(name, nullptr);
}
