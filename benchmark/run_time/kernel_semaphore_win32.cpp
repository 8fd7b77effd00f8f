// SPDX-License-Identifier: MIT
// The kernel semaphore under each of the Windows waits' semaphores (see the header).
#include "kernel_semaphore_win32.h"

#include <limits.h>

HANDLE kernel_semaphore_make() { return CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr); }

bool kernel_semaphore_release(HANDLE semaphore, long count) {
  return ReleaseSemaphore(semaphore, count, nullptr) != 0;
}

bool kernel_semaphore_wait(HANDLE semaphore) {
  // An infinite wait on a semaphore returns WAIT_OBJECT_0 or fails; nothing else (a mutex's
  // WAIT_ABANDONED, a time-out) can come.
  return WaitForSingleObject(semaphore, INFINITE) == WAIT_OBJECT_0;
}

void kernel_semaphore_close(HANDLE semaphore) { CloseHandle(semaphore); }
