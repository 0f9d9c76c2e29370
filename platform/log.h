#pragma once
#include <mutex>
#include <string>
#include <vector>

namespace plat {

// The error log. One call appends one line of UTF-8 text (a message that ends
// in "\n" keeps it). Lines go to stderr, optionally to a file, and stay in
// memory so that tests can assert the exact texts.
void LogAdd(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const std::vector<std::string>& LogLines();
void LogClear();
// Write lines to this file too (appending); empty path stops it.
void LogSetFile(const std::string& path);
// Tests switch the stderr echo off to keep their output readable.
void LogSetEcho(bool on);

// Lines that a helper thread writes are kept back for the thread that owns
// the work, so that the log (and whoever counts its lines) sees them where
// that thread is, in order: while a LogQueueScope is alive on a thread,
// every LogAdd of that thread goes into its queue instead of the log.
class LogQueue {
 public:
  // Writes the queued lines into the log, oldest first; the number written.
  size_t Drain();
  // The queued lines, taken out of the queue (nothing written).
  std::vector<std::string> Take();
  void Push(std::string line);

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class LogQueueScope {
 public:
  explicit LogQueueScope(LogQueue& queue);
  ~LogQueueScope();
  LogQueueScope(const LogQueueScope&) = delete;
  LogQueueScope& operator=(const LogQueueScope&) = delete;

 private:
  LogQueue* previous_;
};

}  // namespace plat
