// The Windows team builds' own semaphores (benchmark/run_time/waits_win32.cpp): the program's
// sem_* calls arrive there through the link, these tests' calls included. What the OpenMP run
// time and winpthreads rely on: the counts, the errors, and no wake-up lost or given twice
// between threads, with the waits polling and with every wait sleeping at once.
#include <errno.h>
#include <semaphore.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_time/run_time.h"

namespace {

int value_of(sem_t* sem) {
  int value = -1;
  EXPECT_EQ(sem_getvalue(sem, &value), 0);
  return value;
}

// sem_* return -1 and set errno on failure.
int error_of(int result) { return result == 0 ? 0 : errno; }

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
// that cannot take at once sleeps in the kernel).
class Waits : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { run_time_poll_before_sleeping(GetParam()); }
  void TearDown() override { run_time_poll_before_sleeping(false); }
};

INSTANTIATE_TEST_SUITE_P(Polling, Waits, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "on" : "off";
                         });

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

}  // namespace
