// SPDX-License-Identifier: MIT
// How much of the calling process lies on transparent huge pages, for the bench's programs.
#pragma once

#include <cstdio>

// Kilobytes of this process on transparent huge pages, or -1 when the system does not say.
inline long anon_huge_kb() {
  FILE* f = fopen("/proc/self/smaps_rollup", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f) != nullptr)
    if (sscanf(line, "AnonHugePages: %ld kB", &kb) == 1) break;
  fclose(f);
  return kb;
}
