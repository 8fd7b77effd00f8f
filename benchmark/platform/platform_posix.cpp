// SPDX-License-Identifier: MIT
// Platform layer for Linux: a monotonic clock in nanoseconds, sched affinity, uname, the
// environment, the time of day and appending to a file.

// 64-bit file offsets and times in the 32-bit builds too: a results file may pass 2 GiB, and
// the time of day 2038. (Nothing of this file's interface carries an off_t or a time_t.)
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64

#include "platform.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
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

// The whole file's write lock, held by the open file (an "open file description" lock), not
// by the process: two appends of one process do not share it, and closing the file lets it
// go. Wine takes the same kind of lock, a POSIX record lock on the whole file, for a Windows
// program's LockFileEx, so a native and a Windows writer wait for each other. The lock is
// asked for without blocking, again and again, so that the wait has an end and give_up is
// heard; the pause grows from 1 ms to 50 ms, short beside a writer's turn. A file system
// without locks gives an error: the append then goes on unlocked, as one write.
enum class Lock { taken, unsupported, held, given_up };

Lock lock_whole_file(int fd, bool (*give_up)()) {
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end, however far the file grows
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  long pause_ns = 1000000;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &whole) == 0) return Lock::taken;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return Lock::unsupported;
    if (give_up != nullptr && give_up()) return Lock::given_up;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double waited = static_cast<double>(now.tv_sec - start.tv_sec) +
                          static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
    if (waited >= kAppendLockWaitSeconds) return Lock::held;
    const timespec pause = {0, pause_ns};
    nanosleep(&pause, nullptr);
    pause_ns = pause_ns * 2 > 50000000 ? 50000000 : pause_ns * 2;
  }
}

// Whether the file's last byte is something other than a line feed (an earlier writer's
// line without its end); false for an empty file, and when the byte cannot be read.
bool lacks_line_end(int fd, off_t size) {
  char last = '\n';
  return size > 0 && pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

// Writes the n bytes at the end; returns how many arrived, and on a shortfall leaves errno
// with the reason. The first write is the whole text, the one piece that a writer that
// takes no lock cannot split; only a full disk or a file size limit cuts it short, and the
// rest is then written once more to learn why.
size_t write_at_end(int fd, const char* text, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t written = write(fd, text + done, n - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      break;
    }
    done += static_cast<size_t>(written);
  }
  return done;
}

// Cuts the file back to `start` when its end is still the `written` bytes of this append (a
// writer that takes no lock may have appended since), so that a line cut short does not
// stay in the file.
void take_back(int fd, off_t start, size_t written) {
  struct stat now;
  if (written == 0 || fstat(fd, &now) != 0 || now.st_size != start + static_cast<off_t>(written))
    return;
  if (ftruncate(fd, start) != 0) return;  // the part stays; the write's error is reported
}

}  // namespace

bool platform_append_to_file(const char* path, const char* data, size_t n, char* reason,
                             size_t reason_size, bool (*give_up)()) {
  // Read access for the last byte; a file that may be written but not read is still appended
  // to, without that look. O_NONBLOCK keeps the open of a FIFO without a reader from waiting;
  // a FIFO is refused right after.
  const int flags = O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK;
  int fd = open(path, O_RDWR | flags, 0666);
  if (fd < 0 && errno == EACCES) fd = open(path, O_WRONLY | flags, 0666);
  if (fd < 0) {
    platform_last_error_text(reason, reason_size);
    return false;
  }
  struct stat kind;
  if (fstat(fd, &kind) == 0 && (S_ISFIFO(kind.st_mode) || S_ISSOCK(kind.st_mode))) {
    snprintf(reason, reason_size, "it is a %s, not a regular file",
             S_ISFIFO(kind.st_mode) ? "FIFO" : "socket");
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // a device waits as it would
  const Lock lock = lock_whole_file(fd, give_up);
  if (lock == Lock::held || lock == Lock::given_up) {
    if (lock == Lock::held)
      snprintf(reason, reason_size, "another process holds its lock (waited %d s)",
               kAppendLockWaitSeconds);
    else snprintf(reason, reason_size, "%s", kAppendGivenUp);
    close(fd);
    return false;
  }
  struct stat before;
  const off_t start = fstat(fd, &before) == 0 ? before.st_size : 0;
  std::string text;
  if (lacks_line_end(fd, start)) text = "\n";
  text.append(data, n);

  // A write past the file size limit would end the process (SIGXFSZ) with the line cut;
  // ignored, it fails with EFBIG, and the part that went in is taken out again.
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  const size_t written = write_at_end(fd, text.data(), text.size());
  const bool complete = written == text.size();
  if (!complete) {
    platform_last_error_text(reason, reason_size);
    take_back(fd, start, written);
  }
  sigaction(SIGXFSZ, &previous, nullptr);
  if (close(fd) != 0 && complete) {  // the close also lets the lock go
    platform_last_error_text(reason, reason_size);
    return false;
  }
  return complete;
}

std::string platform_env_text(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

void platform_report_write_failures() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

int64_t platform_utc_seconds() {
  timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec);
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
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  constexpr long kMaskBits = 8 * sizeof(uintptr_t);
  uintptr_t all = 0;
  for (long p = 0; p < configured && p < kMaskBits; p++) all |= uintptr_t{1} << p;
  *system_mask = all;
}

bool platform_set_process_affinity(uintptr_t mask) {
  // Linux affinity is per thread; before any other thread exists, the calling thread is
  // the whole process, and threads created later inherit its set.
  cpu_set_t set = set_of(mask);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

bool platform_bind_current_thread(int processor) {
  // Windows refuses a thread mask that names a processor outside the process's set. Linux
  // would let the thread leave the set the process was started with (taskset), so the
  // processor must lie within the thread's own set; a team thread binds once, from the set
  // it was started with.
  if (processor < 0 || processor >= CPU_SETSIZE) return false;
  cpu_set_t current;
  if (sched_getaffinity(0, sizeof current, &current) != 0) return false;
  if (!CPU_ISSET(processor, &current)) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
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

namespace {

// The voice's state: its prefix, and the start of the line being written while it may still
// turn out to be "Error: ", "Warning: " or the prefix itself. Plain arrays, constant
// initialised: the voice may be taken before any constructor of the program has run.
struct Voice {
  char prefix[64];
  char pending[64];
  size_t pending_length;
  bool mid_line;
};
Voice voice;

bool write_all_to_stderr(const std::string& text) {
  const char* data = text.data();
  size_t size = text.size();
  while (size > 0) {
    const ssize_t n = write(STDERR_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Whether the first `length` characters of text are those of start (text may be shorter).
bool starts_as(const char* start, const char* text, size_t length) {
  return strlen(start) >= length && strncmp(start, text, length) == 0;
}

// Called under the stream's lock. A line's start is held back only until it shows what kind
// of line it is, so that what was written before a crash is out.
ssize_t write_voiced(void*, const char* data, size_t size) {
  static const char kError[] = "Error: ", kWarning[] = "Warning: ";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (voice.mid_line) {
      out += c;
      voice.mid_line = c != '\n';
      continue;
    }
    char* p = voice.pending;
    p[voice.pending_length++] = c;
    p[voice.pending_length] = '\0';
    const size_t n = voice.pending_length;
    if (strcmp(p, kError) == 0 || strcmp(p, kWarning) == 0) {
      out += voice.prefix;
      if (p[0] == 'W') out += "warning: ";
    } else if (c != '\n' && n + 1 < sizeof voice.pending &&
               (starts_as(kError, p, n) || starts_as(kWarning, p, n) ||
                starts_as(voice.prefix, p, n))) {
      continue;  // not yet known
    } else {
      if (strncmp(p, voice.prefix, strlen(voice.prefix)) != 0) out += voice.prefix;
      out += p;
    }
    voice.mid_line = c != '\n';
    voice.pending_length = 0;
  }
  return write_all_to_stderr(out) ? static_cast<ssize_t>(size) : -1;
}

// Before every other start-up code that may write a message (the sized build's arrays, the
// team's variables).
__attribute__((constructor(101))) void take_callers_voice() {
  const char* asked = getenv("KORVEX_VOICE");
  if (asked != nullptr && strcmp(asked, "korvex") == 0) platform_speak_as("korvex");
}

}  // namespace

void platform_speak_as(const char* name) {
  snprintf(voice.prefix, sizeof voice.prefix, "%s: ", name);
  voice.pending_length = 0;
  voice.mid_line = false;
  cookie_io_functions_t functions = {nullptr, write_voiced, nullptr, nullptr};
  FILE* stream = fopencookie(&voice, "w", functions);
  if (stream == nullptr) return;  // the plain stderr stays: another voice, nothing lost
  setvbuf(stream, nullptr, _IONBF, 0);
  fflush(stderr);
  stderr = stream;  // glibc's stderr is an ordinary variable that a program may set
}
