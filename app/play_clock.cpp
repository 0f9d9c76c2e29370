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

// The bake has come far enough past the time for the play to go on without
// standing again at once: a margin ahead, or to the motion's end.
bool BakeIsAhead(const PLAY_CLOCK& clock) {
  return clock.ready < 0.0 || clock.ready >= static_cast<double>(clock.length) ||
         clock.ready >= clock.time + kPlayBakeMarginFrames;
}

// The time stands at what is baked: so does the source, whatever it was
// told before.
void HoldForBake(PLAY_CLOCK& clock) {
  if (clock.held) return;
  clock.held = true;
  if (clock.source && !clock.paused) clock.source->Pause();
}

// The time has reached what is baked: it stands there.
bool ReachedReady(const PLAY_CLOCK& clock) {
  return HasMotion(clock) && clock.ready >= 0.0 && clock.time >= clock.ready;
}

// The source follows a jump while the clock plays; a paused or held clock
// tells it when the pause or the hold ends.
void TellSourceFrom(PLAY_CLOCK& clock) {
  if (clock.source && !clock.paused && !clock.held && HasMotion(clock)) {
    clock.source->PlayFrom(clock.time);
  }
}

// After the time or the bound moved: the hold starts at the bound and ends
// only once the bake is a margin ahead, so that a bake slower than the play
// gives a few longer waits instead of a stop every frame or two.
void UpdateHold(PLAY_CLOCK& clock, uint32_t now) {
  if (ReachedReady(clock)) {
    clock.time = clock.ready;
    HoldForBake(clock);
    return;
  }
  if (clock.held && !BakeIsAhead(clock)) return;
  const bool was_held = clock.held;
  clock.held = false;
  if (was_held) {
    clock.last_tick = now;
    TellSourceFrom(clock);
  }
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
  if (clock.held) return;
  const double played = clock.source && HasMotion(clock) ? clock.source->PlayedFrames() : -1.0;
  // The sum is rounded to float as the model takes it, so that a time that
  // reaches the length as a float also wraps.
  const double next = played >= 0.0 ? played : clock.time + ticked;
  clock.time = static_cast<float>(next);
  if (ReachedReady(clock)) {
    clock.time = clock.ready;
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
  clock.last_tick = now;
  if (clock.held || ReachedReady(clock)) {
    // The hold goes on unless the bake is a margin past the new time.
    UpdateHold(clock, now);
    return;
  }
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
  // A new source learns whether to play or to stand, as the clock does.
  if (source && HasMotion(clock) && (clock.paused || clock.held)) {
    source->Pause();
    return;
  }
  TellSourceFrom(clock);
}

void SetPlayClockReady(PLAY_CLOCK& clock, double ready, uint32_t now) {
  clock.ready = ready;
  UpdateHold(clock, now);
}

void RebasePlayClock(PLAY_CLOCK& clock, uint32_t now) { clock.last_tick = now; }
