#pragma once
// A small pool of helper threads for CPU work that can run beside the
// calling thread, such as decoding a model's textures. Tasks must not call
// GL, write the log or touch state that the calling thread uses meanwhile;
// the caller hands each task its own data and collects it after Wait.
// A task may take a stop token: RequestStop sets it, and drops the tasks
// that have not started yet. A task that throws ends as failed; the pool and
// the program go on.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_set>
#include <vector>

namespace plat {

class ThreadPool {
 public:
  // threads <= 0: one per hardware thread. When no thread can be started,
  // Submit runs each task at once on the calling thread.
  explicit ThreadPool(int threads);
  // Runs the tasks still queued (unless stopped), then joins the threads.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a task; the result is its ticket for Wait (tickets count from 0).
  // After RequestStop a task is not run (Wait then reports it failed).
  size_t Submit(std::function<void()> task);
  size_t Submit(std::function<void(std::stop_token)> task);
  // Returns once the task of the ticket has ended or was dropped: true when
  // it ran to its end, false when it threw or never ran.
  bool Wait(size_t ticket);
  // Sets the stop token the running tasks see and drops the queued ones.
  void RequestStop();
  int ThreadCount() const { return static_cast<int>(threads_.size()); }
  // Tasks queued or running (what the pool keeps track of).
  size_t Pending();

 private:
  struct Job {
    size_t ticket = 0;
    std::function<void(std::stop_token)> task;
  };
  void Work();
  bool RunJob(Job& job);
  void Finish(size_t ticket, bool ok);

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<Job> queue_;
  size_t next_ticket_ = 0;
  std::unordered_set<size_t> pending_;  // tickets queued or running
  std::unordered_set<size_t> failed_;   // ended tickets that threw or never ran, until waited for
  bool stopping_ = false;
  std::stop_source stop_;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace plat
