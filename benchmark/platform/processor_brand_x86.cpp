// SPDX-License-Identifier: MIT
// The processor's brand string, from the cpuid instruction (x86 and x86-64, any OS).
#include <cpuid.h>

#include <cstdio>
#include <cstring>

#include "platform.h"

void platform_processor_brand(char* text, size_t size) {
  text[0] = '\0';
  unsigned eax, ebx, ecx, edx;
  // Leaves 0x80000002 to 0x80000004 hold the 48 characters, 16 per leaf.
  if (!__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) || eax < 0x80000004u) return;
  unsigned words[12];
  for (size_t leaf = 0; leaf < 3; leaf++)
    __get_cpuid(0x80000002u + static_cast<unsigned>(leaf), &words[4 * leaf], &words[4 * leaf + 1],
                &words[4 * leaf + 2], &words[4 * leaf + 3]);
  char brand[sizeof words + 1];
  memcpy(brand, words, sizeof words);
  brand[sizeof words] = '\0';
  const char* start = brand;
  while (*start == ' ') start++;
  snprintf(text, size, "%s", start);
}
