// SPDX-License-Identifier: MIT
// The benchmark's only door to the operating system: counter, OS version, affinity,
// processor count, host and processor names, environment, the results file, the time of day
// and error texts. One implementation file per platform; CMake
// picks the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
// The Windows OS version record, 148 bytes, so that the host report is the same code on
// every platform.
struct OSVERSIONINFOA {
  uint32_t dwOSVersionInfoSize;
  uint32_t dwMajorVersion;
  uint32_t dwMinorVersion;
  uint32_t dwBuildNumber;
  uint32_t dwPlatformId;
  char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148, "OS version record layout");
#endif

// Performance counter: ticks per second (false when the platform has no counter) and the
// current tick count. The counter's origin is arbitrary; only differences mean anything.
bool platform_counter_frequency(int64_t* ticks_per_second);
int64_t platform_counter_ticks();

// Fills the record the caller has zeroed and sized. Windows: GetVersionExA. Elsewhere:
// version numbers that name no Windows release, and the kernel's name and release as text.
void platform_os_version(OSVERSIONINFOA* info);

// Affinity masks of the process and of the system, one bit per processor (bit 0 = processor 0).
// Leaves the masks untouched when the query fails.
void platform_process_affinity(uintptr_t* process_mask, uintptr_t* system_mask);
// Restricts every thread of the process to the processors of the mask.
bool platform_set_process_affinity(uintptr_t mask);
// Restricts the calling thread to the processor (0 = the first); false on failure, also for
// a processor outside the thread's current set (as Windows refuses one outside the process's
// set) and for one that the system's affinity mask cannot name.
bool platform_bind_current_thread(int processor);

// NUMBER_OF_PROCESSORS when the environment lacks it: Windows always sets the variable, so
// there the answer is 1; elsewhere the number of online processors.
int platform_default_processor_count();

// The error of the last failed call of the C run time or the system, as text for a message;
// read it right after the failure. Windows: the system's last error first (its C run time
// leaves errno unset when a write fails), then errno. Elsewhere: errno. A general
// input/output error when neither is set.
void platform_last_error_text(char* text, size_t size);

// The OS the program runs on as one line of text, for the results record. Windows: the
// version numbers and the service-pack text (e.g. "6.1.7601 Service Pack 1"). Elsewhere: the
// kernel's name and release (e.g. "Linux 6.1.0-18-amd64"). Empty when the query fails.
void platform_os_text(char* text, size_t size);

// The computer's name; empty when the query fails.
void platform_host_name(char* text, size_t size);

// The processor's brand string as cpuid gives it, without its leading blanks; empty when the
// processor has none.
void platform_processor_brand(char* text, size_t size);

// What the processor (cpuid) and the operating system (XCR0, through xgetbv) offer for the
// wide vector loops of the native builds.
struct VectorFacts;
void platform_vector_facts(VectorFacts* facts);

// Appends the n bytes of data to the file at path (UTF-8 text; created when absent) as one
// whole piece, also when other programs append to the same file at once: the native and the
// Windows builds alike take a write lock on the whole file for the append (Linux: an open
// file's fcntl lock, which waits for the POSIX record lock that Wine takes for a Windows
// program's LockFileEx, and Wine for it; Windows: LockFileEx), and under that lock a file
// whose last byte is not a line feed gets one before the data. A file size limit or a full
// disk fails the append with its error rather than ending the process. A writer holds the
// lock for one write, so a lock still held after kAppendLockWaitSeconds belongs to a writer
// that is stopped or hung (or to another program): the append gives up with that reason.
// While it waits, give_up (when given) is asked every few milliseconds; true ends the wait
// at once, as a failure with the reason kAppendGivenUp. Only a regular file (or a device such
// as /dev/null) takes records: a FIFO or a socket is refused, as a writer that opened one
// would swallow the line itself or block without end. On failure returns false with the
// reason in reason[0 .. reason_size - 1], and leaves the file as it was.
constexpr int kAppendLockWaitSeconds = 30;
constexpr char kAppendGivenUp[] = "given up while waiting for another process's lock";
bool platform_append_to_file(const char* path, const char* data, size_t n, char* reason,
                             size_t reason_size, bool (*give_up)() = nullptr);

// The value of the environment variable as UTF-8 text; empty when it is absent. Windows: read
// as wide text, so that a file name outside the ANSI code page comes through whole.
std::string platform_env_text(const char* name);

// Makes a write that the system would answer by ending the process (to a pipe whose reader
// has gone, or past the file size limit) fail with its error instead, so that the program
// can say what went wrong. Linux: SIGPIPE and SIGXFSZ ignored. Windows: nothing to do.
void platform_report_write_failures();

// The time now as seconds since 1970-01-01T00:00:00Z, 64-bit in every build (also after 2038
// in the 32-bit builds).
int64_t platform_utc_seconds();

// Makes the program's messages on standard error speak as `name` (POSIX builds; glibc's
// cookie streams): each line becomes "name: ...", with "Error: X" as "name: X" and "Warning: X"
// as "name: warning: X"; a line that already begins "name: " stays as it is. korvex runs a
// build with KORVEX_VOICE=korvex, so that its user reads one command's voice; run alone, a
// build's messages stay its own. Standard output (the report) is never touched.
void platform_speak_as(const char* name);

// Removes a variable from the process environment.
void platform_unset_env(const char* name);

// The index-th entry "NAME=value" of the process environment (the C run time's copy, which
// getenv reads), or nullptr past the last one.
const char* platform_env_entry(int index);

// Asks the system to back the memory of start .. start + bytes - 1 with huge pages once it is
// first written; returns whether the system took the advice. Only whole pages inside the range
// are advised. Linux: transparent huge pages (madvise, MADV_HUGEPAGE); where they are off, or
// refused, the memory keeps ordinary pages. Windows: always false, nothing changes (large pages
// need the "Lock pages in memory" privilege, which most users do not hold).
bool platform_advise_huge_pages(void* start, size_t bytes);
