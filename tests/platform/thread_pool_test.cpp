#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
