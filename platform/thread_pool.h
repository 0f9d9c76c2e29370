#pragma once
// A small pool of helper threads for CPU work that can run beside the
// calling thread, such as decoding a model's textures. Tasks must not call
// GL, write the log or touch state that the calling thread uses meanwhile;
// the caller hands each task its own data and collects it after Wait.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

class ThreadPool {
 public:
  // threads <= 0: one per hardware thread. When no thread can be started,
  // Submit runs each task at once on the calling thread.
  explicit ThreadPool(int threads);
  // Runs the tasks still queued, then joins the threads.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a task; the result is its ticket for Wait (tickets count from 0).
  size_t Submit(std::function<void()> task);
  // Returns once the task of the ticket has run.
  void Wait(size_t ticket);
  int ThreadCount() const { return static_cast<int>(threads_.size()); }

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<std::pair<size_t, std::function<void()>>> queue_;
  std::vector<bool> done_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace plat
