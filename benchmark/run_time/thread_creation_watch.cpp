// SPDX-License-Identifier: MIT
// The watch on thread creation, for the team builds. Both platforms' OpenMP run times create
// their threads with pthread_create (glibc, or winpthreads, which starts each thread with
// CreateThread), and korvex_link_run_time links with -Wl,--wrap=pthread_create, so every such
// call arrives here and __real_pthread_create is the thread library's own function.
#include <pthread.h>

#include <cstring>

#include "run_time.h"

namespace {
void (*thread_failure_handler)(const char*) = nullptr;
}

void run_time_watch_thread_creation(void (*on_failure)(const char* description)) {
  thread_failure_handler = on_failure;
}

extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*start)(void*), void* arg);

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*start)(void*), void* arg) {
  int err = __real_pthread_create(thread, attr, start, arg);
  if (err != 0 && thread_failure_handler) thread_failure_handler(strerror(err));
  return err;
}
