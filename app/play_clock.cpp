#include "app/play_clock.h"

#include <algorithm>
#include <cmath>

namespace {

bool HasMotion(const PLAY_CLOCK& clock) { return clock.length > 0.0f; }

double ClampToMotion(const PLAY_CLOCK& clock, double frames) {
  if (!HasMotion(clock) || !(frames > 0.0)) return 0.0;
  const double end = clock.ready >= 0.0 ? std::min(clock.ready, static_cast<double>(clock.length))
                                        : static_cast<double>(clock.length);
  return std::min(frames, end);
}

// The time has reached what is baked: it stands there, and so does the
// source.
void HoldForBake(PLAY_CLOCK& clock) {
  clock.time = clock.ready;
  if (clock.held) return;
  clock.held = true;
  if (clock.source && !clock.paused) clock.source->Pause();
}

// The source follows a jump while the clock plays; a paused clock tells it
// when the pause ends.
void TellSourceFrom(PLAY_CLOCK& clock) {
  if (clock.source && !clock.paused && HasMotion(clock)) clock.source->PlayFrom(clock.time);
}

double TickFrames(uint32_t from, uint32_t to) {
  const uint32_t delta = to - from;
  return static_cast<double>(delta) / 1000.0 * kPlayFramesPerSecond;
}

}  // namespace

void RestartPlayClock(PLAY_CLOCK& clock, float length, uint32_t now) {
  clock.length = length;
  clock.time = 0.0;
  clock.held = false;
  clock.last_tick = now;
  TellSourceFrom(clock);
}

void AdvancePlayClock(PLAY_CLOCK& clock, uint32_t now) {
  const double ticked = TickFrames(clock.last_tick, now);
  clock.last_tick = now;
  if (clock.paused) return;
  const double played = clock.source && HasMotion(clock) ? clock.source->PlayedFrames() : -1.0;
  // The sum is rounded to float as the model takes it, so that a time that
  // reaches the length as a float also wraps.
  const double next = clock.held ? clock.time : (played >= 0.0 ? played : clock.time + ticked);
  clock.time = static_cast<float>(next);
  if (clock.ready >= 0.0 && clock.time >= clock.ready) {
    HoldForBake(clock);
    return;
  }
  if (clock.time < static_cast<double>(clock.length)) return;
  clock.time = 0.0;
  if (!HasMotion(clock)) return;
  ++clock.loops;
  TellSourceFrom(clock);
}

void SetPlayClockPaused(PLAY_CLOCK& clock, bool paused, uint32_t now) {
  if (clock.paused == paused) return;
  clock.paused = paused;
  clock.last_tick = now;
  if (paused) {
    if (clock.source) clock.source->Pause();
  } else {
    TellSourceFrom(clock);
  }
}

void TogglePlayClockPause(PLAY_CLOCK& clock, uint32_t now) {
  SetPlayClockPaused(clock, !clock.paused, now);
}

void SeekPlayClock(PLAY_CLOCK& clock, double frames, uint32_t now) {
  clock.time = ClampToMotion(clock, frames);
  clock.held = false;
  clock.last_tick = now;
  TellSourceFrom(clock);
}

void SeekPlayClockBy(PLAY_CLOCK& clock, double frames, uint32_t now) {
  SeekPlayClock(clock, clock.time + frames, now);
}

void StepPlayClock(PLAY_CLOCK& clock, int direction, uint32_t now) {
  // A time a hair off a whole frame counts as that frame.
  constexpr double kWholeFrameSlack = 1e-3;
  const double whole = direction > 0 ? std::floor(clock.time + kWholeFrameSlack) + 1.0
                                     : std::ceil(clock.time - kWholeFrameSlack) - 1.0;
  SeekPlayClock(clock, whole, now);
}

void SetPlayClockSource(PLAY_CLOCK& clock, PlayTimeSource* source, uint32_t now) {
  if (clock.source && clock.source != source) clock.source->Pause();
  clock.source = source;
  clock.last_tick = now;
  TellSourceFrom(clock);
}

void SetPlayClockReady(PLAY_CLOCK& clock, double ready, uint32_t now) {
  clock.ready = ready;
  if (!clock.held || (ready >= 0.0 && clock.time >= ready)) return;
  // The bake has caught up: the play goes on from where it stood.
  clock.held = false;
  clock.last_tick = now;
  TellSourceFrom(clock);
}

void RebasePlayClock(PLAY_CLOCK& clock, uint32_t now) { clock.last_tick = now; }
