#include "platform/thread_pool.h"

#include <system_error>
#include <utility>

namespace plat {

ThreadPool::ThreadPool(int threads) {
  if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
  try {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer threads (perhaps none) than asked: the tasks still run.
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

size_t ThreadPool::Submit(std::function<void()> task) {
  size_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket = done_.size();
    done_.push_back(false);
    if (!threads_.empty()) {
      queue_.emplace_back(ticket, std::move(task));
      queued_.notify_one();
      return ticket;
    }
  }
  // No helper threads: the task runs here and now.
  task();
  std::lock_guard<std::mutex> lock(mutex_);
  done_[ticket] = true;
  return ticket;
}

void ThreadPool::Wait(size_t ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return ticket >= done_.size() || done_[ticket]; });
}

void ThreadPool::Work() {
  for (;;) {
    std::pair<size_t, std::function<void()>> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job.second();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_[job.first] = true;
    }
    finished_.notify_all();
  }
}

}  // namespace plat
