// SPDX-License-Identifier: MIT
// The binding list: the processor number of every team thread, for MP_BLIST.
#include "binding_list.h"

#include <cstdio>
#include <cstring>

namespace {

// Appends text to list, bounded by the list's capacity including its terminating zero.
// Returns false when the text did not fit whole (the list is then full).
bool append_bounded(char* list, const char* text) {
  size_t used = strnlen(list, kBindingListSize);
  if (used >= static_cast<size_t>(kBindingListSize)) return false;  // no terminator: leave it
  size_t room = kBindingListSize - 1 - used;
  size_t length = strlen(text);
  size_t copied = length < room ? length : room;
  memcpy(list + used, text, copied);
  list[used + copied] = '\0';
  return copied == length;
}

}  // namespace

void BuildBindingList(int thread_count, int thread_stride, char* list, int processor_count) {
  // The remainder below divides by the processor count; a host reports at least one.
  long long modulus = processor_count < 1 ? 1 : processor_count;
  int p = 0;
  for (int i = 0; i < thread_count; ++i) {
    char entry[kBindingEntrySize];
    snprintf(entry, sizeof entry, i == thread_count - 1 ? "%d" : "%d,", p);
    // Once the list is full no later entry can be added: stop rather than walk on through
    // a thread count of up to INT_MAX.
    if (!append_bounded(list, entry)) return;
    // In 64 bits, so that p + stride cannot overflow; the remainder has |p| < modulus and
    // so fits an int again. C++ remainders keep the sign of the dividend.
    p = static_cast<int>((static_cast<long long>(p) + thread_stride) % modulus);
  }
}
