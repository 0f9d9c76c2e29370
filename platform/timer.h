#pragma once
#include <cstdint>

namespace plat {

// Milliseconds; wraps at 2^32.
uint32_t GetTickCount();
// Tests drive the clock: a non-null source replaces the real one.
void SetTickSource(uint32_t (*source)());
// Waits while processing window messages. 0, or -1 when the window closed.
int WaitMilliseconds(int ms);

}  // namespace plat
