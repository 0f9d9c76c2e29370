/*
 * Runs submitted tasks on helper threads that take jobs in order from one mutex-guarded queue, and
 * tracks each task by a ticket number. Submit hands out a ticket, marks it pending and either
 * queues the job or, with no threads, runs it at once; Work, RunJob and Finish then run the job,
 * clear its pending mark and record any failure. Wait blocks on finished_ until its ticket leaves
 * pending_. RequestStop moves queued tickets straight to the failed set without running them. The
 * destructor sets stopping_, so the workers empty the queue and then exit before the join.
 */
#include "platform/thread_pool.h"

#include <exception>
#include <system_error>
#include <utility>

namespace plat {

ThreadPool::ThreadPool(int threads) {
  // hardware_concurrency may report 0; then no thread is started and every Submit runs its task
  // inline.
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
  for (std::jthread& t : threads_) t.join();
}

size_t ThreadPool::Submit(std::function<void()> task) {
  return Submit([task = std::move(task)](std::stop_token) { task(); });
}

size_t ThreadPool::Submit(std::function<void(std::stop_token)> task) {
  Job job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job.ticket = next_ticket_++;
    // After RequestStop the ticket goes straight to failed_ and never enters pending_, so its Wait
    // returns false at once.
    if (stop_.stop_requested()) {
      failed_.insert(job.ticket);
      return job.ticket;
    }
    pending_.insert(job.ticket);
    job.task = std::move(task);
    if (!threads_.empty()) {
      const size_t ticket = job.ticket;
      queue_.push_back(std::move(job));
      queued_.notify_one();
      return ticket;
    }
  }
  // No helper threads: the task runs here and now.
  Finish(job.ticket, RunJob(job));
  return job.ticket;
}

bool ThreadPool::Wait(size_t ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return pending_.count(ticket) == 0; });
  // Erasing the failure mark means a second Wait on a failed ticket returns true. A ticket never
  // issued is not pending either, so the last test makes Wait return false for it right away.
  return failed_.erase(ticket) == 0 && ticket < next_ticket_;
}

void ThreadPool::RequestStop() {
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.request_stop();
    // The queue is emptied under the lock, so no worker can start a dropped job.
    dropped.swap(queue_);
    for (const Job& job : dropped) {
      pending_.erase(job.ticket);
      failed_.insert(job.ticket);
    }
  }
  finished_.notify_all();
}

size_t ThreadPool::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

bool ThreadPool::RunJob(Job& job) {
  try {
    job.task(stop_.get_token());
    return true;
  } catch (...) {
    // A failing task fails alone: its Wait says so.
    return false;
  }
}

void ThreadPool::Finish(size_t ticket, bool ok) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(ticket);
    if (!ok) failed_.insert(ticket);
  }
  finished_.notify_all();
}

void ThreadPool::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // The predicate lets workers keep taking jobs after stopping_ is set, so the destructor
      // waits for the whole queue to run; a worker returns only once the queue is empty.
      if (queue_.empty()) return;  // stopping, nothing left
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    Finish(job.ticket, RunJob(job));
  }
}

}  // namespace plat
