// SPDX-License-Identifier: MIT
// Test library of the native builds, preloaded (LD_PRELOAD): moves the time of day that the
// program reads by KX_CLOCK_OFFSET_SECONDS, so that a run can take place after 2038. It
// answers the C library's time of day in the forms the builds may call: time and
// clock_gettime with the word size's time_t, and __clock_gettime64, the one with 64-bit
// seconds that a 32-bit program compiled for 64-bit times calls (the C library's own name,
// hence the underscores). A 32-bit time_t cannot hold the moved time: those forms give the
// value cut to 32 bits. Only the time of day moves; the monotonic clock is left alone.
#include <dlfcn.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace {

int64_t offset_seconds() {
  static const int64_t offset = [] {
    const char* text = getenv("KX_CLOCK_OFFSET_SECONDS");
    return text != nullptr ? strtoll(text, nullptr, 10) : 0;
  }();
  return offset;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The C library's layout of a time with 64-bit seconds on a 32-bit system.
struct Timespec64 {
  int64_t tv_sec;
  int32_t tv_nsec;
  int32_t padding;
};

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, struct timespec* now) noexcept {
  static const auto real = next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
  const int result = real(clock, now);
  if (result == 0 && clock == CLOCK_REALTIME)
    now->tv_sec = static_cast<time_t>(static_cast<int64_t>(now->tv_sec) + offset_seconds());
  return result;
}

time_t time(time_t* out) noexcept {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (out != nullptr) *out = now.tv_sec;
  return now.tv_sec;
}

#if UINTPTR_MAX == 0xffffffffu
int __clock_gettime64(clockid_t clock, Timespec64* now) {
  static const auto real = next<int (*)(clockid_t, Timespec64*)>("__clock_gettime64");
  if (real == nullptr) return -1;
  const int result = real(clock, now);
  if (result == 0 && clock == CLOCK_REALTIME) now->tv_sec += offset_seconds();
  return result;
}
#endif
}
