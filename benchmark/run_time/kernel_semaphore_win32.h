// SPDX-License-Identifier: MIT
// The kernel semaphore under each of the Windows waits' semaphores (waits_win32.cpp): the
// only calls of the waits into the kernel's semaphores.
//
// They live in an object of their own so that a test program can put failures in between
// with its link (-Wl,--wrap=kernel_semaphore_make and the others, renaming the calls of
// waits_win32.cpp, which come from another object); the builds call them directly, and none
// is on the path of a wait that polls or a post that finds no sleeper.
#pragma once

#include <windows.h>

extern "C" {

// A new semaphore of count 0; nullptr, with the reason in GetLastError, when none can be made.
HANDLE kernel_semaphore_make();

// Adds count to the semaphore, waking that many of its sleepers; false on failure
// (GetLastError).
bool kernel_semaphore_release(HANDLE semaphore, long count);

// Sleeps until the semaphore's count can be taken, and takes one; false on failure
// (GetLastError).
bool kernel_semaphore_wait(HANDLE semaphore);

void kernel_semaphore_close(HANDLE semaphore);
}
