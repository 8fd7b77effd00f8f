/* SPDX-License-Identifier: MIT */
/* wine_probe: what Wine itself costs a console program, measured by the bench harness beside
 * the Windows benchmark builds. "wine_probe N HOLD_MS" starts N threads that wait on one event,
 * holds them HOLD_MS milliseconds, then lets them end. With N = 0 and HOLD_MS = 0 it measures
 * Wine's process start and end; with the team's N - 1 workers, the resident memory that Wine
 * spends on them (about 1 MB per thread). Built by the harness with MinGW-w64. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

static HANDLE release;

static DWORD WINAPI wait_for_release(LPVOID unused) {
  (void)unused;
  WaitForSingleObject(release, INFINITE);
  return 0;
}

int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 0;
  int hold_ms = argc > 2 ? atoi(argv[2]) : 0;
  HANDLE threads[64];
  int started = 0;
  if (n < 0 || n > 64 || hold_ms < 0) {
    fprintf(stderr, "usage: wine_probe THREADS(0-64) HOLD_MS\n");
    return 2;
  }
  release = CreateEventA(NULL, TRUE, FALSE, NULL);
  for (int i = 0; i < n; i++) {
    threads[started] = CreateThread(NULL, 0, wait_for_release, NULL, 0, NULL);
    if (threads[started] != NULL) started++;
  }
  Sleep(hold_ms);
  SetEvent(release);
  for (int i = 0; i < started; i++) WaitForSingleObject(threads[i], INFINITE);
  printf("wine_probe: %d threads\n", started);
  return started == n ? 0 : 1;
}
