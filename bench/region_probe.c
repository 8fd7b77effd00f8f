/* SPDX-License-Identifier: MIT */
/* region_probe: the cost of one empty OpenMP team region (start and join) on this machine's
 * thread run time, natively and under Wine. Every kernel pass of the team builds is one such
 * region, so this cost adds to every measured time. "region_probe COUNT" runs COUNT regions on
 * the team that OMP_NUM_THREADS asks for and prints the median time. Built by the bench harness,
 * natively with -fopenmp, and with MinGW-w64 for Wine as C++ with the team builds' waits
 * (benchmark/run_time/waits_win32.cpp, polling on: the team of the harness has a
 * processor per thread). */
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
void run_time_poll_before_sleeping(bool on);
static double now_seconds(void) {
  LARGE_INTEGER frequency, ticks;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&ticks);
  return (double)ticks.QuadPart / (double)frequency.QuadPart;
}
#else
#include <time.h>
static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}
#endif

static int by_value(const void* x, const void* y) {
  double a = *(const double*)x, b = *(const double*)y;
  return (a > b) - (a < b);
}

int main(int argc, char** argv) {
  int count = argc > 1 ? atoi(argv[1]) : 2000;
  int warmup = 20, threads = 0;
  if (count < 1 || count > 1000000) {
    fprintf(stderr, "usage: region_probe COUNT(1-1000000)\n");
    return 2;
  }
  double* seconds = (double*)malloc(sizeof(double) * (size_t)count);
  if (seconds == NULL) return 1;
#ifdef _WIN32
  run_time_poll_before_sleeping(true);
#endif
  for (int k = -warmup; k < count; k++) {
    double start = now_seconds();
#pragma omp parallel
    {
      if (omp_get_thread_num() == 0) threads = omp_get_num_threads();
    }
    double t = now_seconds() - start;
    if (k >= 0) seconds[k] = t;
  }
  qsort(seconds, (size_t)count, sizeof(double), by_value);
  printf("region_probe: threads=%d median_us=%.2f best_us=%.2f\n", threads,
         1e6 * seconds[count / 2], 1e6 * seconds[0]);
  free(seconds);
  return 0;
}
