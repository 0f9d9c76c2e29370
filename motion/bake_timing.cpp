#include "motion/bake_timing.h"

namespace {
BAKE_TIMING* g_timing = nullptr;  // the bake runs on the loading thread only
}  // namespace

void SetBakeTiming(BAKE_TIMING* timing) { g_timing = timing; }
BAKE_TIMING* BakeTiming() { return g_timing; }
