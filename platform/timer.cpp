// The millisecond clock: a monotonic count truncated to 32 bits, so it wraps
// at 2^32 like the tick count the viewer's time keeping was written for.
#include "platform/timer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace plat {

namespace {

uint32_t (*g_tick_source)() = nullptr;

uint32_t MonotonicMilliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

uint32_t GetTickCount() { return g_tick_source ? g_tick_source() : MonotonicMilliseconds(); }

void SetTickSource(uint32_t (*source)()) { g_tick_source = source; }

int WaitMilliseconds(int ms) {
  // Always the real clock: a test's tick source may stand still.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  for (;;) {
    if (ProcessMessages() != 0) return -1;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return 0;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(5)));
  }
}

}  // namespace plat
