#pragma once
// The play time of the shown motion, in motion frames (30 a second). It runs
// by the millisecond tick count, or follows an outside time source (a song
// on the sound device) while that source can tell where the play has got
// to; it pauses, seeks, steps, loops at the motion's length and restarts for
// another motion. It knows nothing of windows, devices or models: the viewer
// feeds it ticks and reads its time.
#include <cstdint>

constexpr double kPlayFramesPerSecond = 30.0;
// A clock that stands waiting for the bake plays on once this much more is
// baked (or the rest of the motion).
constexpr double kPlayBakeMarginFrames = 3.0 * kPlayFramesPerSecond;

// Something that plays along with the motion and knows better than the tick
// count where the play stands, such as a song: the clock tells it every jump
// and pause and, while playing, takes its position as the time. A source
// that cannot tell (its song has ended, it has no device) answers a
// negative position, and the tick count runs the clock from where it stands.
class PlayTimeSource {
 public:
  virtual ~PlayTimeSource() = default;
  // Play on from this motion time (frames): at the start, after a seek or a
  // step, at the loop, on a motion change and when the pause ends.
  virtual void PlayFrom(double frames) = 0;
  // Hold where it is: the clock was paused.
  virtual void Pause() = 0;
  // Where the play stands, in motion frames; negative when it cannot tell.
  virtual double PlayedFrames() = 0;
};

struct PLAY_CLOCK {
  double time = 0.0;     // frames, 0 .. length
  float length = -1.0f;  // the motion's total time in frames; 0 or less: no motion
  uint32_t last_tick = 0;
  bool paused = false;
  int loops = 0;                     // how often the time wrapped to 0
  PlayTimeSource* source = nullptr;  // not owned; null: the tick count alone
  // The latest time the motion's keys are baked for while its bake runs
  // (see SetPlayClockReady); negative: every frame is.
  double ready = -1.0;
  bool held = false;  // the time stands, waiting for the bake to get a margin ahead
};

// Starts a motion of this length at frame 0 (start-up, another model,
// another motion); the pause stays as it was. The source plays from 0
// unless the clock is paused.
void RestartPlayClock(PLAY_CLOCK& clock, float length, uint32_t now);

// One frame's advance: nothing while paused; else the source's position
// when it has one, or the ticks since the last advance (unsigned 32-bit
// difference, so a wrapping tick count still counts the real time) at 30
// frames a second. A time that is not less than the length wraps to 0 (the
// loop), and the source plays from 0 again. Without a motion the time stays
// 0.
void AdvancePlayClock(PLAY_CLOCK& clock, uint32_t now);

void SetPlayClockPaused(PLAY_CLOCK& clock, bool paused, uint32_t now);
void TogglePlayClockPause(PLAY_CLOCK& clock, uint32_t now);

// Moves to a time, clamped to 0 .. length; the play goes on from there.
void SeekPlayClock(PLAY_CLOCK& clock, double frames, uint32_t now);
// Moves by a number of frames (seconds x 30 for the seek keys).
void SeekPlayClockBy(PLAY_CLOCK& clock, double frames, uint32_t now);
// One whole frame forward or back (direction +1 or -1) to the next whole
// frame number, clamped to 0 .. length.
void StepPlayClock(PLAY_CLOCK& clock, int direction, uint32_t now);

// Installs or removes (null) the outside time source; a source put in
// while playing plays from the current time, one put in while the clock is
// paused or holds is paused.
void SetPlayClockSource(PLAY_CLOCK& clock, PlayTimeSource* source, uint32_t now);

// How far the motion is baked: the time never passes ready (a negative
// ready lifts the bound). Reaching ready, the clock holds there with its
// source paused, whatever else it is told (a pause and its end, seeks and
// steps that stay near ready, another source): it plays on (the source from
// there) only once the bake is kPlayBakeMarginFrames past the time, or has
// reached the motion's end. A seek past ready stops at ready and holds.
void SetPlayClockReady(PLAY_CLOCK& clock, double ready, uint32_t now);

// Starts counting ticks afresh from now, so that time spent elsewhere (an
// export, a load) does not jump the play.
void RebasePlayClock(PLAY_CLOCK& clock, uint32_t now);

// The time as the model takes it.
inline float PlayClockFrame(const PLAY_CLOCK& clock) { return static_cast<float>(clock.time); }
