// SPDX-License-Identifier: MIT
// The binding list that places the team threads on processors, for MP_BLIST.
// Window-free, so it builds and is tested on every platform.
#pragma once

// Capacity of the list buffer that the multi-threaded run hands to BuildBindingList,
// terminating zero included.
constexpr int kBindingListSize = 2048;
// Capacity of the scratch buffer in which one entry is formatted.
constexpr int kBindingEntrySize = 100;

// Appends the processor numbers of the team threads to list (kBindingListSize bytes, already
// zero-terminated by the caller): entry i is (i * thread_stride) mod processor_count, the
// entries separated by commas, no comma after the last. A thread_count of 0 or less appends
// nothing; a processor_count below 1 counts as 1. The list is cut, zero-terminated, when it
// would not fit its buffer.
void BuildBindingList(int thread_count, int thread_stride, char* list, int processor_count);
