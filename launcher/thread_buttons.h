// SPDX-License-Identifier: MIT
// The thread buttons and their counts. Window-free, so it is tested on every platform.
#pragma once

#include "resource.h"

// The id of the thread button for a thread count: 1, 2, 4, 8, 16 and 32 have buttons of
// their own; every other count (the processor count of a host with 3, 6, 12 or 15
// processors) shows "1 Thread".
constexpr int thread_button_for(int count) {
  switch (count) {
    case 2: return IDC_TWO_THREADS;
    case 4: return IDC_FOUR_THREADS;
    case 8: return IDC_EIGHT_THREADS;
    case 16: return IDC_SIXTEEN_THREADS;
    case 32: return IDC_THIRTY_TWO_THREADS;
    default: return IDC_ONE_THREAD;
  }
}
