/*
 * Sums, per load phase, the wall-clock and process CPU nanoseconds spent inside LoadPhaseScope
 * objects on the thread that switched counting on, and writes those sums to the file named by
 * TANDORIA_LOAD_PHASES. Scopes form a stack on each thread through t_current. Opening a nested
 * scope charges the outer one up to that moment, and closing it restarts the outer one's clocks,
 * so each interval goes to one phase only. A scope opened before counting is switched on stays
 * inactive for its whole life.
 */
#include "platform/load_phases.h"

#include <time.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace plat {
namespace {

std::atomic<bool> g_enabled{false};
std::atomic<std::thread::id> g_wall_thread{};
// Indexed by LoadPhase. They are atomics so that GetLoadPhases may read them while the counting
// thread adds.
std::atomic<int64_t> g_wall_ns[kPhaseCount];
std::atomic<int64_t> g_cpu_ns[kPhaseCount];
// The innermost active scope of this thread. It is null when none is active, which makes the next
// scope a top-level one.
thread_local LoadPhaseScope* t_current = nullptr;
int64_t g_file_start_ns = 0;

int64_t Now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  // Both clocks in one nanosecond count, for example 2 s and 5 ns gives 2000000005.
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

}  // namespace

void EnableLoadPhases(bool on) {
  for (int i = 0; i < kPhaseCount; ++i) {
    g_wall_ns[i] = 0;
    g_cpu_ns[i] = 0;
  }
  g_wall_thread = std::this_thread::get_id();
  g_enabled = on;
}

LOAD_PHASE_TIMES GetLoadPhases() {
  LOAD_PHASE_TIMES t;
  for (int i = 0; i < kPhaseCount; ++i) {
    t.wall_ms[i] = double(g_wall_ns[i].load()) / 1e6;
    t.cpu_ms[i] = double(g_cpu_ns[i].load()) / 1e6;
  }
  return t;
}

const char* LoadPhaseName(int phase) {
  static const char* const kNames[kPhaseCount] = {
      "platform start", "file read",  "parse",   "motion",      "texture lookup", "decode",
      "upload",         "conversion", "buffers", "first frame", "start wait"};
  return phase >= 0 && phase < kPhaseCount ? kNames[phase] : "?";
}

LoadPhaseScope::LoadPhaseScope(LoadPhase phase) : phase_(phase) {
  if (!g_enabled.load(std::memory_order_relaxed)) return;
  // A scope on any other thread leaves active_ false, so its destructor returns at once and
  // charges nothing.
  if (g_wall_thread.load() != std::this_thread::get_id()) return;
  active_ = true;
  outer_ = t_current;
  if (outer_) outer_->Charge();  // the outer scope pauses while this one runs
  t_current = this;
  wall_start_ = Now(CLOCK_MONOTONIC);
  cpu_start_ = Now(CLOCK_PROCESS_CPUTIME_ID);
}

LoadPhaseScope::~LoadPhaseScope() {
  if (!active_) return;
  Charge();
  t_current = outer_;
  if (outer_) {
    // Restarting the outer clocks here leaves the inner span out of the outer sum. For example,
    // outer 0–10 ms, inner 10–30 ms and outer again 30–35 ms charge 15 ms to the outer phase and
    // 20 ms to the inner.
    outer_->wall_start_ = Now(CLOCK_MONOTONIC);
    outer_->cpu_start_ = Now(CLOCK_PROCESS_CPUTIME_ID);
  }
}

void LoadPhaseScope::Charge() {
  const int64_t wall = Now(CLOCK_MONOTONIC);
  const int64_t cpu = Now(CLOCK_PROCESS_CPUTIME_ID);
  g_wall_ns[phase_] += wall - wall_start_;
  g_cpu_ns[phase_] += cpu - cpu_start_;
  // Moving the start up to now lets Charge run again later without counting the same span twice.
  wall_start_ = wall;
  cpu_start_ = cpu;
}

namespace {

const char* LoadPhaseFilePath() {
  const char* path = std::getenv("TANDORIA_LOAD_PHASES");
  return path && *path ? path : nullptr;
}

void AppendNumber(std::string& line, double v) {
  char buf[32];
  // Three decimals, fixed, so 12.3456 ms is written as "12.346".
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  line.append(buf, r.ptr);
}

void AppendInteger(std::string& line, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  line.append(buf, r.ptr);
}

}  // namespace

void StartLoadPhaseFile() {
  if (!LoadPhaseFilePath()) return;
  EnableLoadPhases(true);
  g_file_start_ns = Now(CLOCK_MONOTONIC);
}

bool LoadPhasesEnabled() { return g_enabled.load(std::memory_order_relaxed); }

void WriteLoadPhaseFile() {
  const char* path = LoadPhaseFilePath();
  // Without counting on, the sums mean nothing and no file is written. A file that cannot be
  // opened is skipped without a word.
  if (!path || !g_enabled) return;
  const LOAD_PHASE_TIMES t = GetLoadPhases();
  std::string text;
  for (int i = 0; i < kPhaseCount; ++i) {
    std::string name = LoadPhaseName(i);
    // "platform start" becomes "platform_start", so that each line splits into exactly three
    // fields on spaces.
    for (char& c : name) c = c == ' ' ? '_' : c;
    text += name + " ";
    AppendNumber(text, t.wall_ms[i]);
    text += " ";
    AppendNumber(text, t.cpu_ms[i]);
    text += "\n";
  }
  text += "main_entry_ns ";
  AppendInteger(text, g_file_start_ns);
  text += "\nend_ns ";
  AppendInteger(text, Now(CLOCK_MONOTONIC));
  text += "\n";
  if (FILE* f = std::fopen(path, "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

}  // namespace plat
