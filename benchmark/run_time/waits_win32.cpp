// SPDX-License-Identifier: MIT
// How the OpenMP run time's threads wait, in the Windows team builds.
//
// libgomp's Windows build waits for the next team region, and at each region's end for the
// other threads, on semaphores and mutexes, which come from winpthreads. Its semaphores cost
// system calls, and under Wine every system call is a round trip through the wine server:
//  - a wait sleeps in the kernel at once, so every wake-up is a call on each side;
//  - sem_init creates a kernel semaphore and sem_destroy closes it, and the run time makes
//    and destroys one semaphore (the team's master release) at every region, so two calls
//    land in every timed kernel pass even when nobody sleeps;
//  - a try takes the semaphore's internal mutex, so threads that poll by trying hold up the
//    thread that posts.
// An empty region of 15 threads cost about a millisecond under Wine that way; polling by
// tries brought the end of a region to 250 to 300 microseconds, against 1 to 3 on Linux.
//
// So the run time's semaphores are this module's own: a count in user space, which waits
// poll by reading it, taken by compare-and-swap, and a kernel semaphore made only when a
// thread must really sleep (kernel_semaphore_win32.h). korvex_link_run_time links with
// -Wl,--wrap for each semaphore function, so every call in the program (the run time's,
// winpthreads' own, the tests') arrives here and no semaphore of winpthreads is ever made;
// the functions that are wrapped but not defined here (timed waits, named semaphores) fail
// the link if anything calls them. Below 0 the count is minus the number of sleepers, as
// sem_getvalue reports it (POSIX allows either that or 0; winpthreads reported it too).
//
// The run time's barrier also takes winpthreads' mutexes, whose lock sleeps in the kernel
// when the mutex is taken; pthread_mutex_lock is wrapped too and first tries to take the
// mutex without blocking. Taking it by a successful try is the same as taking it by a wait.
// The linker renames every lock of the program, not only the run time's (the C++ run time's
// locks, the tests'), which is why these wrappers are compiled into every program that links
// the run time, and why that is harmless.
//
// Polling is off until the team's start-up turns it on (a poller on the processor of the
// thread it waits for would keep that thread from running). A wait then polls for up to
// kPollMicroseconds, longer than the threads of a pass end apart on a loaded memory system,
// so that a timed pass has no sleeper to wake; longer waits (between the benchmark's phases)
// sleep. Only the first kSpinMicroseconds of it spin; after that the poller yields its
// processor (SwitchToThread) after every few readings, and it goes to sleep at once when two
// readings come more than kTakenMicroseconds apart (they are a few microseconds apart when
// the poller runs): then other work had its processor in between. The start-up sees only the
// team's own processors, not other programs that share them. Beside 15 busy processes, empty
// team regions took 2.7 times as long and kernel passes 1.8 to 2.1 times as long when the
// waits spun for the whole poll; polling on with yields took 1.2 to 1.4 times as long as
// this (bench/README.md, "The Windows waits on a busy machine"). With nothing else to run, a
// yield returns at once and makes no call through the wine server: beside other developers'
// work alone the empty region took the same 24 us as with the spin.
//
// A kernel semaphore that cannot be released or waited on would lose a wake-up or return
// without a post: the program ends with a message and the team's fatal status instead.
#include <windows.h>
#include <emmintrin.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <new>

#include "kernel_semaphore_win32.h"
#include "run_time.h"

namespace {

constexpr long long kSpinMicroseconds = 50;
constexpr long long kTakenMicroseconds = 200;
constexpr long long kPollMicroseconds = 20000;
constexpr int kPausesBetweenReadings = 64;
constexpr int kMutexSpinTries = 100;
constexpr int kMutexPollTries = 1000;
constexpr int kPausesBetweenMutexTries = 50;

// Set at start-up before the workers exist, read only afterwards.
long long spin_ticks = 0;
long long taken_ticks = 0;
long long poll_ticks = 0;  // 0: a wait that cannot take at once sleeps at once
int mutex_poll_tries = 0;

// Waits that polled in vain and went on to sleep (unless a post came just then), for the
// bench's probes.
std::atomic<long> sleeps_after_polling{0};

struct Semaphore {
  std::atomic<long> count;   // below 0: that many threads sleep, or are about to
  std::atomic<HANDLE> wake;  // the wake-ups owed to sleepers; made by the first sleeper
};

Semaphore* semaphore_of(sem_t* sem) { return static_cast<Semaphore*>(*sem); }

bool try_take(Semaphore* s) {
  long count = s->count.load(std::memory_order_relaxed);
  while (count > 0) {
    if (s->count.compare_exchange_weak(count, count - 1, std::memory_order_acquire,
                                       std::memory_order_relaxed))
      return true;
  }
  return false;
}

long long ticks_now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

bool poll_to_take(Semaphore* s) {
  if (poll_ticks == 0) return false;
  const long long start = ticks_now();
  long long last = start;
  for (;;) {
    for (int k = 0; k < kPausesBetweenReadings; k++) {
      if (s->count.load(std::memory_order_relaxed) > 0 && try_take(s)) return true;
      _mm_pause();
    }
    const long long now = ticks_now();
    if (now - start >= poll_ticks || now - last >= taken_ticks) break;
    last = now;
    if (now - start >= spin_ticks) SwitchToThread();
  }
  sleeps_after_polling.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// A kernel semaphore that failed leaves the semaphore's count and its sleepers apart, so
// nothing the run time could do next would be right.
[[noreturn]] void kernel_semaphore_failed(const char* function, const char* call) {
  const unsigned long error = GetLastError();
  fprintf(stderr, "Error: %s: %s failed (%lu)\n", function, call, error);
  // _Exit: the team's other threads hold the run time's locks, and exit() would run
  // destructors that wait for them.
  _Exit(kTeamFatalStatus);
}

// The kernel semaphore, made on first need. Two threads may make one at once; one keeps it.
HANDLE wake_of(Semaphore* s) {
  HANDLE wake = s->wake.load(std::memory_order_acquire);
  if (wake != nullptr) return wake;
  HANDLE made = kernel_semaphore_make();
  if (made == nullptr) return nullptr;
  if (s->wake.compare_exchange_strong(wake, made, std::memory_order_acq_rel)) return made;
  kernel_semaphore_close(made);
  return wake;
}

}  // namespace

void run_time_poll_before_sleeping(bool on) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  spin_ticks = on ? frequency.QuadPart * kSpinMicroseconds / 1000000 : 0;
  taken_ticks = frequency.QuadPart * kTakenMicroseconds / 1000000;
  poll_ticks = on ? frequency.QuadPart * kPollMicroseconds / 1000000 : 0;
  mutex_poll_tries = on ? kMutexPollTries : 0;
}

long run_time_sleeps_after_polling() {
  return sleeps_after_polling.load(std::memory_order_relaxed);
}

extern "C" int __wrap_sem_init(sem_t* sem, int pshared, unsigned value) {
  if (sem == nullptr || value > SEM_VALUE_MAX) {
    errno = EINVAL;
    return -1;
  }
  if (pshared != 0) {  // only threads of this process share the run time's semaphores
    errno = EPERM;
    return -1;
  }
  auto* s = new (std::nothrow) Semaphore;
  if (s == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  s->count.store(static_cast<long>(value), std::memory_order_relaxed);
  s->wake.store(nullptr, std::memory_order_relaxed);
  *sem = s;
  return 0;
}

extern "C" int __wrap_sem_destroy(sem_t* sem) {
  if (sem == nullptr || *sem == nullptr) {
    errno = EINVAL;
    return -1;
  }
  Semaphore* s = semaphore_of(sem);
  if (s->count.load(std::memory_order_acquire) < 0) {  // a thread sleeps on it
    errno = EBUSY;
    return -1;
  }
  if (HANDLE wake = s->wake.load(std::memory_order_acquire)) kernel_semaphore_close(wake);
  delete s;
  *sem = nullptr;
  return 0;
}

extern "C" int __wrap_sem_trywait(sem_t* sem) {
  if (try_take(semaphore_of(sem))) return 0;
  errno = EAGAIN;
  return -1;
}

extern "C" int __wrap_sem_wait(sem_t* sem) {
  Semaphore* s = semaphore_of(sem);
  if (try_take(s) || poll_to_take(s)) return 0;
  // The kernel semaphore exists before this thread counts itself a sleeper, so a poster
  // that sees the sleeper finds it.
  HANDLE wake = wake_of(s);
  if (wake == nullptr) {  // no kernel object to be had: wait by yielding instead
    while (!try_take(s)) SwitchToThread();
    return 0;
  }
  if (s->count.fetch_sub(1, std::memory_order_acq_rel) > 0) return 0;
  if (!kernel_semaphore_wait(wake)) kernel_semaphore_failed("sem_wait", "WaitForSingleObject");
  return 0;
}

extern "C" int __wrap_sem_post_multiple(sem_t* sem, int count) {
  if (count <= 0) {
    errno = EINVAL;
    return -1;
  }
  Semaphore* s = semaphore_of(sem);
  long before = s->count.load(std::memory_order_relaxed);
  do {
    if (before > SEM_VALUE_MAX - count) {
      errno = EOVERFLOW;
      return -1;
    }
  } while (!s->count.compare_exchange_weak(before, before + count, std::memory_order_acq_rel,
                                           std::memory_order_relaxed));
  if (before < 0) {  // wake as many sleepers as the post covers, no more
    const long sleepers = -before;
    if (!kernel_semaphore_release(s->wake.load(std::memory_order_acquire),
                                  sleepers < count ? sleepers : count))
      kernel_semaphore_failed("sem_post", "ReleaseSemaphore");
  }
  return 0;
}

extern "C" int __wrap_sem_post(sem_t* sem) { return __wrap_sem_post_multiple(sem, 1); }

extern "C" int __wrap_sem_getvalue(sem_t* sem, int* value) {
  *value = static_cast<int>(semaphore_of(sem)->count.load(std::memory_order_relaxed));
  return 0;
}

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex);

// Tries first, as the semaphores poll: the first kMutexSpinTries with pauses between them,
// the rest with a yield.
extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  for (int i = 0; i < mutex_poll_tries; i++) {
    if (pthread_mutex_trylock(mutex) == 0) return 0;
    if (i < kMutexSpinTries) {
      for (int k = 0; k < kPausesBetweenMutexTries; k++) _mm_pause();
    } else {
      SwitchToThread();
    }
  }
  return __real_pthread_mutex_lock(mutex);
}
