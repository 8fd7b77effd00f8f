// Platform layer for Linux: a monotonic clock in nanoseconds, sched affinity, uname, the
// environment and appending to a file.
#include "platform.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

bool platform_counter_frequency(int64_t* ticks_per_second) {
  timespec res;
  if (clock_getres(CLOCK_MONOTONIC, &res) != 0) return false;
  *ticks_per_second = 1000000000;
  return true;
}

int64_t platform_counter_ticks() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool platform_advise_huge_pages(void* start, size_t bytes) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) / page * page;
  if (end <= first) return false;
  return madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE) == 0;
}

void platform_os_version(OSVERSIONINFOA* info) {
  // No Windows version number fits a Linux kernel: leave major and minor at 0, which the
  // report prints as not recognised, and give the kernel's name and release as the text.
  utsname u;
  if (uname(&u) != 0) return;
  snprintf(info->szCSDVersion, sizeof info->szCSDVersion, "%.63s %.63s", u.sysname, u.release);
}

void platform_os_text(char* text, size_t size) {
  utsname u;
  if (uname(&u) != 0) {
    text[0] = '\0';
    return;
  }
  snprintf(text, size, "%s %s", u.sysname, u.release);
}

void platform_host_name(char* text, size_t size) {
  if (gethostname(text, size) != 0) text[0] = '\0';
  text[size - 1] = '\0';  // a name that does not fit may come back unterminated
}

namespace {

// Cuts the last `written` bytes off the file when they are still its end (nobody appended
// after them), so that a line cut short by a full disk does not stay in the file.
void take_back(int fd, ssize_t written) {
  const off_t end = lseek(fd, 0, SEEK_CUR);
  struct stat st;
  if (end < written || fstat(fd, &st) != 0 || st.st_size != end) return;
  if (ftruncate(fd, end - written) != 0) return;  // the line stays; the error is reported
}

}  // namespace

bool platform_append_to_file(const char* path, const char* data, size_t n, char* reason,
                             size_t reason_size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    platform_last_error_text(reason, reason_size);
    return false;
  }
  // One write appends the whole line at the end of the file at once. Only a full disk or a
  // file size limit cuts it short; the rest is then written once more, to learn why, and a
  // line that still lacks its end is taken out again, unless another program has appended
  // after it meanwhile.
  ssize_t written = write(fd, data, n);
  if (written >= 0 && static_cast<size_t>(written) < n) {
    const ssize_t rest = write(fd, data + written, n - written);
    if (rest >= 0) written += rest;
  }
  const bool complete = written >= 0 && static_cast<size_t>(written) == n;
  if (!complete) {
    platform_last_error_text(reason, reason_size);
    if (written > 0) take_back(fd, written);
  }
  if (close(fd) != 0 && complete) {
    platform_last_error_text(reason, reason_size);
    return false;
  }
  return complete;
}

namespace {

uintptr_t mask_of(const cpu_set_t& set) {
  uintptr_t mask = 0;
  for (unsigned p = 0; p < 8 * sizeof mask; p++)
    if (CPU_ISSET(p, &set)) mask |= uintptr_t{1} << p;
  return mask;
}

cpu_set_t set_of(uintptr_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned p = 0; p < 8 * sizeof mask; p++)
    if (mask & (uintptr_t{1} << p)) CPU_SET(p, &set);
  return set;
}

}  // namespace

void platform_process_affinity(uintptr_t* process_mask, uintptr_t* system_mask) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  *process_mask = mask_of(set);
  // The system mask: every configured processor that fits the mask's width.
  long configured = sysconf(_SC_NPROCESSORS_CONF);
  uintptr_t all = 0;
  for (long p = 0; p < configured && p < static_cast<long>(8 * sizeof all); p++)
    all |= uintptr_t{1} << p;
  *system_mask = all;
}

bool platform_set_process_affinity(uintptr_t mask) {
  // Linux affinity is per thread; before any other thread exists, the calling thread is
  // the whole process, and threads created later inherit its set.
  cpu_set_t set = set_of(mask);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

bool platform_bind_current_thread(uint32_t mask) {
  // Windows refuses a thread mask that names a processor outside the process's set. Linux
  // would let the thread leave the set the process was started with (taskset), so the mask
  // must lie within the thread's own set; a team thread binds once, from the set it was
  // started with.
  cpu_set_t current;
  if (sched_getaffinity(0, sizeof current, &current) != 0) return false;
  for (unsigned p = 0; p < 32; p++)
    if ((mask & (uint32_t{1} << p)) && !CPU_ISSET(p, &current)) return false;
  cpu_set_t set = set_of(mask);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

int platform_default_processor_count() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<int>(n);
}

void platform_last_error_text(char* text, size_t size) {
  snprintf(text, size, "%s", strerror(errno != 0 ? errno : EIO));
}

void platform_unset_env(const char* name) { unsetenv(name); }

const char* platform_env_entry(int index) {
  for (int i = 0; i < index; i++)
    if (environ[i] == nullptr) return nullptr;
  return environ[index];
}
