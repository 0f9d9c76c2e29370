// The error log: each call formats one line, keeps it in memory and writes it
// to stderr and, when asked, to a file. Lines are UTF-8 text.
#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace plat {
namespace {

struct LogState {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::string file_path;
  bool echo = true;
};

// The queue of this thread's lines, when a LogQueueScope is alive on it.
thread_local LogQueue* t_queue = nullptr;

LogState& State() {
  static LogState state;
  return state;
}

// Appends the line to the sink, ending it with exactly one line feed.
void WriteLine(std::FILE* fp, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), fp);
  if (line.empty() || line.back() != '\n') std::fputc('\n', fp);
  std::fflush(fp);
}

}  // namespace

void LogAdd(const char* fmt, ...) {
  if (fmt == nullptr) return;
  std::string line;
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  char small[512];
  const int needed = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (needed >= 0) {
    if (static_cast<size_t>(needed) < sizeof small) {
      line.assign(small, static_cast<size_t>(needed));
    } else {
      line.resize(static_cast<size_t>(needed) + 1);
      std::vsnprintf(line.data(), line.size(), fmt, copy);
      line.resize(static_cast<size_t>(needed));
    }
  }
  va_end(copy);

  if (t_queue) {
    t_queue->Push(std::move(line));
    return;
  }
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.echo) WriteLine(stderr, line);
  if (!state.file_path.empty()) {
    if (std::FILE* fp = std::fopen(state.file_path.c_str(), "ab")) {
      WriteLine(fp, line);
      std::fclose(fp);
    }
  }
  state.lines.push_back(std::move(line));
}

const std::vector<std::string>& LogLines() { return State().lines; }

void LogClear() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.lines.clear();
}

void LogSetFile(const std::string& path) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.file_path = path;
}

void LogSetEcho(bool on) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.echo = on;
}

void LogQueue::Push(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> LogQueue::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  lines.swap(lines_);
  return lines;
}

size_t LogQueue::Drain() {
  const std::vector<std::string> lines = Take();
  for (const std::string& line : lines) LogAdd("%s", line.c_str());
  return lines.size();
}

LogQueueScope::LogQueueScope(LogQueue& queue) : previous_(t_queue) { t_queue = &queue; }

LogQueueScope::~LogQueueScope() { t_queue = previous_; }

}  // namespace plat
