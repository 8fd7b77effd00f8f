// SPDX-License-Identifier: MIT
// The Windows team builds' own semaphores (benchmark/run_time/waits_win32.cpp): the program's
// sem_* calls arrive there through the link, these tests' calls included. What the OpenMP run
// time and winpthreads rely on: the counts, the errors, and no wake-up lost or given twice
// between threads, with the waits polling, with every wait sleeping at once and with no
// kernel semaphore to be had; a post wakes only the sleepers it covers, every kernel handle is
// closed again, and a kernel semaphore that fails ends the program.
//
// This program's link also wraps the waits' kernel calls (tests/team.cmake), so that a case
// can make them fail.
#include <windows.h>
#include <errno.h>
#include <semaphore.h>
#include <wchar.h>
#include <winternl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_time/kernel_semaphore_win32.h"
#include "run_time/run_time.h"
#include "team_env.h"

// Failures put into the waits' kernel calls; off unless a case turns them on.
namespace {
std::atomic<bool> fail_make{false};
std::atomic<bool> fail_release{false};
std::atomic<bool> fail_wait{false};
std::atomic<int> makes{0};  // kernel semaphores asked for
}  // namespace

extern "C" HANDLE __real_kernel_semaphore_make();
extern "C" bool __real_kernel_semaphore_release(HANDLE semaphore, long count);
extern "C" bool __real_kernel_semaphore_wait(HANDLE semaphore);

extern "C" HANDLE __wrap_kernel_semaphore_make() {
  makes++;
  if (!fail_make) return __real_kernel_semaphore_make();
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

extern "C" bool __wrap_kernel_semaphore_release(HANDLE semaphore, long count) {
  if (!fail_release) return __real_kernel_semaphore_release(semaphore, count);
  SetLastError(ERROR_TOO_MANY_POSTS);
  return false;
}

extern "C" bool __wrap_kernel_semaphore_wait(HANDLE semaphore) {
  if (!fail_wait) return __real_kernel_semaphore_wait(semaphore);
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

namespace {

int value_of(sem_t* sem) {
  int value = -1;
  EXPECT_EQ(sem_getvalue(sem, &value), 0);
  return value;
}

// sem_* return -1 and set errno on failure.
int error_of(int result) { return result == 0 ? 0 : errno; }

// Yields until done() holds; false after a minute, which only a hang takes.
template <typename Done>
bool eventually(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// The process's open semaphore handles, found by asking every handle value up to
// kHandleValues for its kind. GetProcessHandleCount would count every kind, and the thread
// library's own events come and go while threads run; Wine 8 answers 0 to it anyway. The
// system's handle table (NtQuerySystemInformation) would be one call, but under Wine 8 its
// query stalls the wine server while other processes start. Handle values are multiples of
// 4, given out from the lowest free one; this test process holds about 25.
long semaphore_handle_count() {
  constexpr ULONG_PTR kHandleValues = 0x1000;
  constexpr wchar_t kSemaphore[] = L"Semaphore";
  alignas(8) char buffer[512];
  long count = 0;
  for (ULONG_PTR value = 4; value < kHandleValues; value += 4) {
    ULONG length = 0;
    if (NtQueryObject(reinterpret_cast<HANDLE>(value), ObjectTypeInformation, buffer, sizeof buffer,
                      &length) != 0)
      continue;  // no handle of that value
    const auto* type = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer);
    const size_t characters = type->TypeName.Length / sizeof(wchar_t);
    if (characters == wcslen(kSemaphore) &&
        wcsncmp(type->TypeName.Buffer, kSemaphore, characters) == 0)
      count++;
  }
  return count;
}

// Threads that each wait for one post of a semaphore, counted as they return. Those still
// waiting at the end (a case that failed) get their posts, so that they can be joined.
class Takers {
 public:
  explicit Takers(sem_t* sem) : sem_(sem) {}
  ~Takers() {
    for (int i = returned(); i < static_cast<int>(threads_.size()); i++) sem_post(sem_);
    join();
  }
  void start(int n) {
    for (int i = 0; i < n; i++) {
      threads_.emplace_back([this] {
        sem_wait(sem_);
        returned_++;
      });
    }
  }
  int returned() const { return returned_.load(); }
  void join() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  sem_t* sem_;
  std::vector<std::thread> threads_;
  std::atomic<int> returned_{0};
};

TEST(Semaphore, CountsAndErrors) {
  sem_t sem;
  ASSERT_EQ(sem_init(&sem, 0, 2), 0);
  EXPECT_EQ(value_of(&sem), 2);
  EXPECT_EQ(sem_trywait(&sem), 0);
  EXPECT_EQ(sem_wait(&sem), 0);  // taken at once: the count is positive
  EXPECT_EQ(error_of(sem_trywait(&sem)), EAGAIN);
  EXPECT_EQ(value_of(&sem), 0);
  EXPECT_EQ(sem_post_multiple(&sem, 3), 0);
  EXPECT_EQ(sem_post(&sem), 0);
  EXPECT_EQ(value_of(&sem), 4);
  EXPECT_EQ(error_of(sem_post_multiple(&sem, 0)), EINVAL);
  EXPECT_EQ(error_of(sem_post_multiple(&sem, -1)), EINVAL);
  EXPECT_EQ(value_of(&sem), 4);
  EXPECT_EQ(sem_destroy(&sem), 0);
  EXPECT_EQ(error_of(sem_destroy(&sem)), EINVAL);

  sem_t other;
  EXPECT_EQ(error_of(sem_init(&other, 0, static_cast<unsigned>(SEM_VALUE_MAX) + 1u)), EINVAL);
  EXPECT_EQ(error_of(sem_init(&other, 1, 0)), EPERM);  // shared between processes
  EXPECT_EQ(error_of(sem_init(nullptr, 0, 0)), EINVAL);

  ASSERT_EQ(sem_init(&other, 0, SEM_VALUE_MAX - 1), 0);
  EXPECT_EQ(error_of(sem_post_multiple(&other, 2)), EOVERFLOW);
  EXPECT_EQ(sem_post(&other), 0);
  EXPECT_EQ(error_of(sem_post(&other)), EOVERFLOW);
  EXPECT_EQ(value_of(&other), SEM_VALUE_MAX);
  EXPECT_EQ(sem_destroy(&other), 0);
}

// Polling on (as in a team whose threads have processors of their own) or off (every wait
// that cannot take at once sleeps in the kernel); and kernel semaphores to be had, or none
// (every one asked for fails to be made, and a wait that would sleep yields instead).
struct Mode {
  bool polling;
  bool no_kernel_semaphore;
};

class Waits : public testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    run_time_poll_before_sleeping(GetParam().polling);
    fail_make = GetParam().no_kernel_semaphore;
  }
  void TearDown() override {
    run_time_poll_before_sleeping(false);
    fail_make = false;
  }
};

std::string polling_name(const testing::TestParamInfo<Mode>& info) {
  return info.param.polling ? "on" : "off";
}

INSTANTIATE_TEST_SUITE_P(Polling, Waits, testing::Values(Mode{false, false}, Mode{true, false}),
                         polling_name);
INSTANTIATE_TEST_SUITE_P(NoKernelSemaphore, Waits,
                         testing::Values(Mode{false, true}, Mode{true, true}), polling_name);

// Two threads hand a token back and forth: each turn waits for the other's post, so every
// turn is a wake-up (a sleeping one when polling is off). A lost wake-up hangs the test; a
// wait that returns without its post lets both threads hold the token, which the turn
// counter shows.
TEST_P(Waits, TokenPassesBetweenTwoThreads) {
  constexpr int kTurns = 2000;
  sem_t to_second, to_first;
  ASSERT_EQ(sem_init(&to_second, 0, 0), 0);
  ASSERT_EQ(sem_init(&to_first, 0, 0), 0);
  std::atomic<int> turn{0};
  std::atomic<int> out_of_turn{0};

  std::thread second([&] {
    for (int i = 0; i < kTurns; i++) {
      sem_wait(&to_second);
      if (turn.fetch_add(1) != 2 * i + 1) out_of_turn++;
      sem_post(&to_first);
    }
  });
  for (int i = 0; i < kTurns; i++) {
    if (turn.fetch_add(1) != 2 * i) out_of_turn++;
    sem_post(&to_second);
    sem_wait(&to_first);
  }
  second.join();

  EXPECT_EQ(turn.load(), 2 * kTurns);
  EXPECT_EQ(out_of_turn.load(), 0);
  EXPECT_EQ(value_of(&to_second), 0);
  EXPECT_EQ(value_of(&to_first), 0);
  EXPECT_EQ(sem_destroy(&to_second), 0);
  EXPECT_EQ(sem_destroy(&to_first), 0);
}

// Producers post one at a time and in groups while consumers take: every post is taken
// exactly once, so all consumers finish and nothing is left over.
TEST_P(Waits, EveryPostIsTakenOnce) {
  constexpr int kSides = 3;
  constexpr int kPerProducer = 20000;  // a multiple of the group of 4 below
  sem_t sem;
  ASSERT_EQ(sem_init(&sem, 0, 0), 0);
  std::atomic<int> taken{0};

  std::vector<std::thread> threads;
  for (int p = 0; p < kSides; p++) {
    threads.emplace_back([&sem, p] {
      for (int i = 0; i < kPerProducer;) {
        if (p == 0) {
          sem_post_multiple(&sem, 4);
          i += 4;
        } else {
          sem_post(&sem);
          i++;
        }
      }
    });
    threads.emplace_back([&sem, &taken] {
      for (int i = 0; i < kPerProducer; i++) {
        sem_wait(&sem);
        taken++;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(taken.load(), kSides * kPerProducer);
  EXPECT_EQ(value_of(&sem), 0);
  EXPECT_EQ(error_of(sem_trywait(&sem)), EAGAIN);
  EXPECT_EQ(sem_destroy(&sem), 0);
}

// Several threads wait on one semaphore and one post of a group wakes them all; the rest of
// the group stays counted.
TEST_P(Waits, GroupPostWakesEveryWaiter) {
  constexpr int kWaiters = 4;
  sem_t sem;
  ASSERT_EQ(sem_init(&sem, 0, 0), 0);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; w++) {
    waiters.emplace_back([&] {
      sem_wait(&sem);
      woken++;
    });
  }
  ASSERT_EQ(sem_post_multiple(&sem, kWaiters + 2), 0);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), kWaiters);
  EXPECT_EQ(value_of(&sem), 2);
  EXPECT_EQ(sem_destroy(&sem), 0);
}

// Sleepers before a group post: the post wakes as many as it covers and no more, the rest of
// the group stays counted, and a waiter that comes afterwards sleeps until a post of its own.
// A post that handed the kernel more wake-ups than it found sleepers would let that late
// wait return without a post.
class Sleepers : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { run_time_poll_before_sleeping(GetParam()); }
  void TearDown() override { run_time_poll_before_sleeping(false); }
};

INSTANTIATE_TEST_SUITE_P(Polling, Sleepers, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "on" : "off";
                         });

TEST_P(Sleepers, GroupPostWakesOnlyTheSleepersItCovers) {
  struct Case {
    int sleepers;
    int group;
  };
  const Case cases[] = {{4, 6}, {1, 3}, {4, 2}, {3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sleepers " << c.sleepers << ", a post of " << c.group);
    sem_t sem;
    ASSERT_EQ(sem_init(&sem, 0, 0), 0);
    {
      Takers takers(&sem);
      takers.start(c.sleepers);
      // Each sleeper counts itself below 0 only once it goes to sleep in the kernel.
      ASSERT_TRUE(eventually([&] { return value_of(&sem) == -c.sleepers; }));
      ASSERT_EQ(sem_post_multiple(&sem, c.group), 0);
      const int woken = c.sleepers < c.group ? c.sleepers : c.group;
      ASSERT_TRUE(eventually([&] { return takers.returned() == woken; }));
      EXPECT_EQ(value_of(&sem), c.group - c.sleepers);
      for (int i = 0; i < c.group - c.sleepers; i++) EXPECT_EQ(sem_trywait(&sem), 0);
      EXPECT_EQ(error_of(sem_trywait(&sem)), EAGAIN);

      takers.start(1);
      const int waiting = c.sleepers - woken + 1;
      ASSERT_TRUE(eventually([&] { return value_of(&sem) == -waiting; }));
      // Time for a wait that would return without its post to do so.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(takers.returned(), woken);
      EXPECT_EQ(error_of(sem_destroy(&sem)), EBUSY);  // threads sleep on it

      ASSERT_EQ(sem_post_multiple(&sem, waiting), 0);
      takers.join();
      EXPECT_EQ(takers.returned(), c.sleepers + 1);
    }
    EXPECT_EQ(value_of(&sem), 0);
    EXPECT_EQ(sem_destroy(&sem), 0);
  }
}

// Every kernel semaphore is closed again: by sem_destroy, and the one of two sleepers that
// made one at the same moment and lost. The threads live from before the first count to after
// the last and go to sleep on each new semaphore at the same moment, so that only the
// semaphores' handles come and go in between, and most rounds have two makers at once.
TEST(Semaphore, KernelHandlesAreClosed) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  sem_t sem;
  std::atomic<int> round{-1};
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; r++) {
        while (round.load() < r) {
          if (stop) return;
          std::this_thread::yield();
        }
        sem_wait(&sem);
        taken++;
      }
    });
  }
  const long before = semaphore_handle_count();
  const int makes_before = makes.load();
  EXPECT_GE(before, 0);
  for (int r = 0; r < kRounds && !HasFailure(); r++) {
    ASSERT_EQ(sem_init(&sem, 0, 0), 0);
    round = r;
    EXPECT_TRUE(eventually([&] { return value_of(&sem) == -kThreads; }));
    if (r == 0) {
      EXPECT_EQ(semaphore_handle_count(), before + 1);  // the count sees it
    }
    // Wakes every thread, also one that was not asleep yet (the count then stays positive).
    ASSERT_EQ(sem_post_multiple(&sem, kThreads), 0);
    ASSERT_TRUE(eventually([&] { return taken.load() == (r + 1) * kThreads; }));
    EXPECT_EQ(sem_destroy(&sem), 0);
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  if (HasFailure()) return;
  EXPECT_EQ(semaphore_handle_count(), before);
  EXPECT_GE(makes.load() - makes_before, kRounds);  // each round made its kernel semaphore
}

// A wait that cannot get a kernel semaphore to sleep on waits by yielding, does not count
// itself a sleeper (no post would wake it through the kernel), and takes the next post.
TEST(Semaphore, WaitWithoutAKernelSemaphoreTakesThePost) {
  sem_t sem;
  ASSERT_EQ(sem_init(&sem, 0, 0), 0);
  fail_make = true;
  const int makes_before = makes.load();
  {
    Takers takers(&sem);
    takers.start(1);
    ASSERT_TRUE(eventually([&] { return makes.load() > makes_before; }));
    EXPECT_EQ(value_of(&sem), 0);
    EXPECT_EQ(takers.returned(), 0);
    ASSERT_EQ(sem_post(&sem), 0);
    takers.join();
    EXPECT_EQ(takers.returned(), 1);
  }
  fail_make = false;
  EXPECT_EQ(value_of(&sem), 0);
  EXPECT_EQ(sem_destroy(&sem), 0);
}

// A kernel semaphore that fails ends the program with a message and the team's fatal status,
// rather than losing a wake-up or returning as if posted.
TEST(SemaphoreDeathTest, FailedKernelWaitEndsTheProgram) {
  EXPECT_EXIT(
      {
        fail_wait = true;
        sem_t sem;
        sem_init(&sem, 0, 0);
        sem_wait(&sem);
      },
      testing::ExitedWithCode(kTeamFatalStatus),
      "^Error: sem_wait: WaitForSingleObject failed \\(6\\)\n$");
}

TEST(SemaphoreDeathTest, FailedKernelReleaseEndsTheProgram) {
  EXPECT_EXIT(
      {
        fail_release = true;
        sem_t sem;
        sem_init(&sem, 0, 0);
        std::thread sleeper([&sem] { sem_wait(&sem); });
        eventually([&] { return value_of(&sem) == -1; });
        sem_post(&sem);
        sleeper.detach();  // not woken: the case fails, and does not hang
      },
      testing::ExitedWithCode(kTeamFatalStatus),
      "^Error: sem_post: ReleaseSemaphore failed \\(298\\)\n$");
}

}  // namespace
