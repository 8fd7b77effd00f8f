// SPDX-License-Identifier: MIT
// The bounded copy that the runs use for the script's name and the command lines.
#include "bounded_copy.h"

int32_t CopyBounded(const char* source, int capacity, char* destination) {
  if (capacity < 1) return kCopyInsufficientBuffer;
  for (int i = 0; i < capacity; ++i) {
    destination[i] = source[i];
    if (source[i] == '\0') return 0;
  }
  destination[capacity - 1] = '\0';
  return kCopyInsufficientBuffer;
}
