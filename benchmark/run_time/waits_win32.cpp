// How the OpenMP run time's threads wait, in the Windows team builds.
//
// libgomp's Windows build waits for the next team region, and at each region's end for the
// other threads, on the semaphores and mutexes of winpthreads, and these sleep in the kernel
// at once: every sleep and every wake-up is a system call, and under Wine a round trip
// through the wine server. An empty region of 15 threads costs about a millisecond under
// Wine that way, against 3 to 4 microseconds on Linux, where libgomp polls before it sleeps,
// and that cost lands in every timed kernel pass.
//
// korvex_link_run_time links with -Wl,--wrap=sem_wait,--wrap=pthread_mutex_lock, so every
// such wait of the run time (and of winpthreads itself) arrives here; __real_sem_wait and
// __real_pthread_mutex_lock are the library's own functions. Both are wrapped because the run
// time's barrier (the join at a region's end, and the workers' wait for the next region) is
// built from winpthreads' mutexes and semaphores. While polling is on, a wait first tries to
// take the semaphore or mutex without blocking, some hundred microseconds to a few
// milliseconds long depending on the processor, and sleeps only if it is still taken. Taking
// it by a successful try is the same as taking it by a wait, so the run time's behaviour does
// not change, only how long a wake-up takes.
//
// The linker renames every call in the program, not only the run time's: the C++ run time's
// locks (static initialisation, streams) and those of the test programs come here as well.
// That is why these wrappers are compiled into every program that links the run time, and why
// that is harmless: polling is off until the team's start-up turns it on, and then a lock
// taken by a try is taken as by a wait.
#include <emmintrin.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>

#include "run_time.h"

namespace {

constexpr int kPollTries = 1000;
constexpr int kPausesBetweenTries = 50;

// Tries before sleeping; 0 sleeps at once. Set at start-up before the workers exist, read
// only afterwards.
int poll_tries = 0;

// Waits that polled in vain and went on to the blocking call (which sleeps unless the
// semaphore or mutex came free just then), for the bench's probes.
std::atomic<long> sleeps_after_polling{0};

void pause_between_tries() {
  for (int k = 0; k < kPausesBetweenTries; k++) _mm_pause();
}

void count_sleep() {
  if (poll_tries > 0) sleeps_after_polling.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void run_time_poll_before_sleeping(bool on) { poll_tries = on ? kPollTries : 0; }

long run_time_sleeps_after_polling() { return sleeps_after_polling.load(std::memory_order_relaxed); }

extern "C" int __real_sem_wait(sem_t* sem);
extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex);

extern "C" int __wrap_sem_wait(sem_t* sem) {
  for (int i = 0; i < poll_tries; i++) {
    if (sem_trywait(sem) == 0) return 0;
    pause_between_tries();
  }
  count_sleep();
  return __real_sem_wait(sem);
}

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  for (int i = 0; i < poll_tries; i++) {
    if (pthread_mutex_trylock(mutex) == 0) return 0;
    pause_between_tries();
  }
  count_sleep();
  return __real_pthread_mutex_lock(mutex);
}
