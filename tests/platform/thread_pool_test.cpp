#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace {

TEST(ThreadPool, EveryTaskRunsOnceAndWaitSeesItsResult) {
  for (int threads : {0, 1, 3}) {
    plat::ThreadPool pool(threads);
    std::vector<int> results(50, 0);
    std::vector<size_t> tickets;
    for (size_t i = 0; i < results.size(); ++i) {
      tickets.push_back(pool.Submit([&results, i] { results[i] += static_cast<int>(i) * 2; }));
    }
    for (size_t i = 0; i < results.size(); ++i) {
      pool.Wait(tickets[i]);
      EXPECT_EQ(results[i], static_cast<int>(i) * 2) << "threads " << threads << ", task " << i;
    }
  }
}

TEST(ThreadPool, TicketsCountFromZeroAndTheEndRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    plat::ThreadPool pool(1);
    EXPECT_EQ(pool.ThreadCount(), 1);
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(pool.Submit([&ran] { ++ran; }), i);
  }
  EXPECT_EQ(ran.load(), 20);
}

// A task that throws fails alone: its Wait says so, the tasks after it run
// and the program goes on.
TEST(ThreadPool, ThrowingTaskFailsAloneAndTheOthersRun) {
  for (int threads : {0, 1, 2}) {
    plat::ThreadPool pool(threads);
    std::atomic<int> ran{0};
    const size_t before = pool.Submit([&ran] { ++ran; });
    const size_t bad = pool.Submit([] { throw std::runtime_error("bad"); });
    const size_t after = pool.Submit([&ran] { ++ran; });
    EXPECT_TRUE(pool.Wait(before)) << threads;
    EXPECT_FALSE(pool.Wait(bad)) << threads;
    EXPECT_TRUE(pool.Wait(after)) << threads;
    EXPECT_EQ(ran.load(), 2) << threads;
  }
}

// RequestStop drops what has not started and sets the stop token of what
// runs; later tasks are not run either.
TEST(ThreadPool, StopDropsQueuedTasksAndTellsTheRunningOne) {
  plat::ThreadPool pool(1);
  std::latch started(1), release(1);
  std::atomic<bool> saw_stop{false};
  std::atomic<int> ran{0};
  const size_t running = pool.Submit([&](std::stop_token stop) {
    started.count_down();
    release.wait();
    saw_stop = stop.stop_requested();
  });
  std::vector<size_t> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(pool.Submit([&ran] { ++ran; }));
  started.wait();
  pool.RequestStop();
  for (size_t t : queued) EXPECT_FALSE(pool.Wait(t));
  release.count_down();
  EXPECT_TRUE(pool.Wait(running));
  EXPECT_TRUE(saw_stop.load());
  EXPECT_FALSE(pool.Wait(pool.Submit([&ran] { ++ran; })));
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(pool.Pending(), 0u);
}

// What the pool keeps does not grow with the tasks it has run.
TEST(ThreadPool, BookkeepingStaysSmallOverManyTasks) {
  plat::ThreadPool pool(2);
  std::atomic<int> ran{0};
  for (int i = 0; i < 20000; ++i) EXPECT_TRUE(pool.Wait(pool.Submit([&ran] { ++ran; })));
  EXPECT_EQ(ran.load(), 20000);
  EXPECT_EQ(pool.Pending(), 0u);
}

}  // namespace
