// SPDX-License-Identifier: MIT
// Stands in for a benchmark build beside the korvex command: prints the name it was started
// by, its arguments, its working directory and the variables korvex sets, one "NAME=value"
// line each ("NAME unset" when absent), and exits with the status given in KX_PROBE_STATUS
// (0 without it).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

int main(int argc, char**) {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  self[length < 0 ? 0 : length] = '\0';
  const char* name = strrchr(self, '/');
  printf("program=%s\n", name != nullptr ? name + 1 : self);
  printf("arguments=%d\n", argc - 1);
  char directory[4096];
  printf("cwd=%s\n", getcwd(directory, sizeof directory) != nullptr ? directory : "(unknown)");
  for (const char* variable :
       {"OMP_NUM_THREADS", "MP_BIND", "MP_BLIST", "NUMBER_OF_PROCESSORS", "KORVEX_VECTOR",
        "KORVEX_RESULTS"}) {
    const char* value = getenv(variable);
    if (value != nullptr)
      printf("%s=%s\n", variable, value);
    else
      printf("%s unset\n", variable);
  }
  const char* status = getenv("KX_PROBE_STATUS");
  return status != nullptr ? atoi(status) : 0;
}
