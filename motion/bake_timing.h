#pragma once
// Where the time of the motion bakes goes, summed over every motion baked
// while a sink is set (the bake benchmark sets one; loads leave it unset and
// pay nothing for it). The laps are wall-clock seconds (a steady clock is
// cheap enough to read several times per half frame); on a busy machine the
// benchmark scales them to the thread's CPU time of the whole bake.
#include <time.h>

#include <chrono>
#include <cstdint>

struct BAKE_TIMING {
  double pose = 0.0;           // EvaluateBakePose
  double matrices = 0.0;       // UpdateBakeWorldMatrices inside the loop
  double ik = 0.0;             // SolvePmdIk / SolvePmxIk
  double physics = 0.0;        // the physics step
  double physics_steps = 0.0;  // of which Bullet's own world steps
  double recording = 0.0;      // baked poses and matrix keys written back
  double setup = 0.0;          // the loop's set-up and the matrix-key conversion
  int64_t half_frames = 0;     // loop steps over all passes
  int64_t held_steps = 0;      // physics steps a still world was held instead of stepped
};

// The sink the bake adds to; null (the default) switches timing off.
void SetBakeTiming(BAKE_TIMING* timing);
BAKE_TIMING* BakeTiming();

// CPU seconds of the calling thread.
inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Adds the time since the last Lap (or since construction) to one field of
// the sink; does nothing without a sink.
class BakeStopwatch {
 public:
  explicit BakeStopwatch(BAKE_TIMING* timing) : timing_(timing) {
    if (timing_) last_ = std::chrono::steady_clock::now();
  }
  void Lap(double BAKE_TIMING::*field) {
    if (!timing_) return;
    const auto now = std::chrono::steady_clock::now();
    timing_->*field += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  BAKE_TIMING* timing_;
  std::chrono::steady_clock::time_point last_{};
};
