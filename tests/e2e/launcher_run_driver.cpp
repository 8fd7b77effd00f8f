// SPDX-License-Identifier: MIT
// Test driver of Pelorun's run operations: a windowed program without a console, like the
// launcher, that calls the multi- or single-threaded run directly.
//
//   launcher_run_driver host                        processor count, the 64-bit test, the
//                                                   processors this process may use and
//                                                   the current directory
//   launcher_run_driver multi <threads|host> <stride> [runs]
//   launcher_run_driver single
//   launcher_run_driver startup                     the launcher's start-up clean-up
//   launcher_run_driver idle                        a live launcher that runs nothing: waits
//                                                   for a line on standard input
//
// Standard output carries only what the run operations print; the driver's own progress
// lines go to standard error: "pid <id>" first, then "run <n> ended script_name=<name>"
// after each run. Between two multi-threaded runs it waits for a line on standard input,
// so that a test can look at the directory in between.
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run_ops.h"
#include "run_script.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: launcher_run_driver host\n"
          "       launcher_run_driver multi <threads|host> <stride> [runs]\n"
          "       launcher_run_driver single\n"
          "       launcher_run_driver startup\n"
          "       launcher_run_driver idle\n");
  return 2;
}

bool parse_int(const char* text, int* value) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

void print_pid() {
  fprintf(stderr, "pid %d\n", static_cast<int>(GetCurrentProcessId()));
  fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  SYSTEM_INFO host_info;
  int processor_count = 0;
  int thread_count = 0;
  init_host_settings(&host_info, &processor_count, &thread_count);

  if (strcmp(argv[1], "host") == 0 && argc == 2) {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask);
    char directory[4096];
    DWORD directory_length = GetCurrentDirectoryA(sizeof directory, directory);
    if (directory_length >= sizeof directory) directory_length = 0;
    printf("processors %d\n64bit %d\naffinity 0x%llx\ndirectory %s\n", processor_count,
           is_64bit_windows(), static_cast<unsigned long long>(process_mask),
           directory_length > 0 ? directory : "?");
    return 0;
  }
  if (strcmp(argv[1], "startup") == 0 && argc == 2) {
    print_pid();
    remove_stale_scripts();
    return 0;
  }
  if (strcmp(argv[1], "idle") == 0 && argc == 2) {
    print_pid();
    char line[64];
    fgets(line, sizeof line, stdin);
    return 0;
  }
  if (strcmp(argv[1], "single") == 0 && argc == 2) {
    print_pid();
    run_single_threaded();
    fprintf(stderr, "run 1 ended\n");
    return 0;
  }
  if (strcmp(argv[1], "multi") != 0 || argc < 4 || argc > 5) return usage();
  int thread_stride = 0;
  int runs = 1;
  if ((strcmp(argv[2], "host") != 0 && !parse_int(argv[2], &thread_count)) ||
      !parse_int(argv[3], &thread_stride) || (argc == 5 && !parse_int(argv[4], &runs)))
    return usage();

  print_pid();
  char script_name[kScriptNameSize] = "";
  for (int run = 1; run <= runs; ++run) {
    if (run > 1) {
      char line[64];
      if (fgets(line, sizeof line, stdin) == nullptr) break;
    }
    run_multi_threaded(thread_count, thread_stride, processor_count, script_name);
    fprintf(stderr, "run %d ended script_name=%s\n", run, script_name);
    fflush(stderr);
  }
  return 0;
}
