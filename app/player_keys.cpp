/*
 * Turns raw key states into player actions through a fixed table of scan code, shift rule, action
 * and whether holding repeats. RunPlayerKeys asks KeyActs once per scan code per frame, then
 * applies every binding whose shift rule matches. Clock actions go straight to the given clock;
 * motion step, full screen and help come back as requests for the caller. The PLAYER_KEYS memory
 * holds last frame's held keys and each key's next repeat time, updated at the end of each call.
 */
#include "app/player_keys.h"

#include <cstddef>

namespace {

enum KeyAction {
  kPauseToggle,
  kSeekBack,
  kSeekOn,
  kLongSeekBack,
  kLongSeekOn,
  kStepBack,
  kStepOn,
  kToStart,
  kPreviousMotion,
  kNextMotion,
  kFullScreen,
  kHelp,
};

enum ShiftRule { kAnyShift, kWithoutShift, kWithShift };

struct KEY_BINDING {
  int scan_code;
  ShiftRule shift;
  KeyAction action;
  bool repeats;  // acts again while held
};

// Left and Right appear twice: the shift state picks a short or long seek; the slash opens help
// only with shift, F1 with or without.
constexpr KEY_BINDING kBindings[] = {
    {kScanSpace, kAnyShift, kPauseToggle, false},
    {kScanLeft, kWithoutShift, kSeekBack, true},
    {kScanRight, kWithoutShift, kSeekOn, true},
    {kScanLeft, kWithShift, kLongSeekBack, true},
    {kScanRight, kWithShift, kLongSeekOn, true},
    {kScanComma, kAnyShift, kStepBack, true},
    {kScanPeriod, kAnyShift, kStepOn, true},
    {kScanHome, kAnyShift, kToStart, false},
    {kScanPageUp, kAnyShift, kPreviousMotion, false},
    {kScanPageDown, kAnyShift, kNextMotion, false},
    {kScanF11, kAnyShift, kFullScreen, false},
    {kScanF1, kAnyShift, kHelp, false},
    {kScanSlash, kWithShift, kHelp, false},
};

bool ShiftHeld(const char keys[256]) { return keys[kScanLeftShift] || keys[kScanRightShift]; }

bool ShiftMatches(ShiftRule rule, bool shift) {
  return rule == kAnyShift || (rule == kWithShift) == shift;
}

// True in the frame a key goes down and, for a repeating key held on, at
// every repeat tick.
bool KeyActs(PLAYER_KEYS& memory, const char keys[256], int scan_code, bool repeats, uint32_t now) {
  const auto i = static_cast<size_t>(scan_code);
  if (!keys[i]) return false;
  if (!memory.held[i]) {
    memory.next_repeat[i] = now + kKeyRepeatDelayMs;
    return true;
  }
  // The signed difference survives tick wrap: now 5 and next_repeat 0xFFFFFFF0 give 21, so the key
  // acts. A first press waits kKeyRepeatDelayMs, later repeats kKeyRepeatIntervalMs.
  if (!repeats || static_cast<int32_t>(now - memory.next_repeat[i]) < 0) return false;
  memory.next_repeat[i] = now + kKeyRepeatIntervalMs;
  return true;
}

// Step keys do nothing while the clock plays; seek lengths in seconds become frames at 30 a
// second.
void Act(KeyAction action, PLAY_CLOCK& clock, uint32_t now, PLAYER_KEY_REQUESTS& requests) {
  switch (action) {
    case kPauseToggle: TogglePlayClockPause(clock, now); break;
    case kSeekBack: SeekPlayClockBy(clock, -kSeekSeconds * kPlayFramesPerSecond, now); break;
    case kSeekOn: SeekPlayClockBy(clock, kSeekSeconds * kPlayFramesPerSecond, now); break;
    case kLongSeekBack:
      SeekPlayClockBy(clock, -kLongSeekSeconds * kPlayFramesPerSecond, now);
      break;
    case kLongSeekOn: SeekPlayClockBy(clock, kLongSeekSeconds * kPlayFramesPerSecond, now); break;
    case kStepBack:
      if (clock.paused) StepPlayClock(clock, -1, now);
      break;
    case kStepOn:
      if (clock.paused) StepPlayClock(clock, 1, now);
      break;
    case kToStart: SeekPlayClock(clock, 0.0, now); break;
    case kPreviousMotion: requests.motion_step = -1; break;
    case kNextMotion: requests.motion_step = 1; break;
    case kFullScreen: requests.full_screen = true; break;
    case kHelp: requests.help = true; break;
  }
}

}  // namespace

PLAYER_KEY_REQUESTS RunPlayerKeys(PLAYER_KEYS& memory, const char keys[256], PLAY_CLOCK& clock,
                                  uint32_t now) {
  PLAYER_KEY_REQUESTS requests;
  const bool shift = ShiftHeld(keys);
  // Each key is asked once a frame: its repeat tick moves when it acts.
  bool asked[256] = {};
  bool acts[256] = {};
  // Shift plus Right: KeyActs runs at the kSeekOn binding, which shift rejects; kLongSeekOn then
  // reuses acts[i] without moving the repeat time again.
  for (const KEY_BINDING& b : kBindings) {
    const auto i = static_cast<size_t>(b.scan_code);
    if (!asked[i]) {
      acts[i] = KeyActs(memory, keys, b.scan_code, b.repeats, now);
      asked[i] = true;
    }
    if (acts[i] && ShiftMatches(b.shift, shift)) Act(b.action, clock, now, requests);
  }
  // Held states are stored only after every binding was checked, so all of this frame's checks saw
  // last frame's state.
  for (size_t i = 0; i < 256; ++i) memory.held[i] = keys[i] ? 1 : 0;
  return requests;
}
