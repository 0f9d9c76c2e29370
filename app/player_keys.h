#pragma once
// The player's keys: Space pauses and resumes; Left and Right seek one
// second (five with Shift); ',' and '.' step one frame while paused; Home
// goes to the start; PageUp and PageDown choose the previous and the next
// motion; F11 switches full screen; F1 or '?' shows the key list. A key acts
// when it goes down; the seek and step keys repeat while held. The clock's
// keys move the clock here; the others come back as requests for the frame.
#include <cstdint>

#include "app/play_clock.h"

// DirectInput scan codes of the player's keys.
constexpr int kScanSpace = 0x39;
constexpr int kScanLeft = 0xCB;
constexpr int kScanRight = 0xCD;
constexpr int kScanComma = 0x33;
constexpr int kScanPeriod = 0x34;
constexpr int kScanSlash = 0x35;  // '?' with Shift
constexpr int kScanHome = 0xC7;
constexpr int kScanPageUp = 0xC9;
constexpr int kScanPageDown = 0xD1;
constexpr int kScanF1 = 0x3B;
constexpr int kScanF11 = 0x57;
constexpr int kScanLeftShift = 0x2A;
constexpr int kScanRightShift = 0x36;

constexpr double kSeekSeconds = 1.0;
constexpr double kLongSeekSeconds = 5.0;
constexpr uint32_t kKeyRepeatDelayMs = 400;     // a held seek or step key repeats after this
constexpr uint32_t kKeyRepeatIntervalMs = 100;  // and then this often

// The keys' memory from one frame to the next.
struct PLAYER_KEYS {
  char held[256] = {};
  uint32_t next_repeat[256] = {};  // tick of a held repeating key's next act
};

// What the frame does beyond the clock.
struct PLAYER_KEY_REQUESTS {
  int motion_step = 0;  // -1 the previous motion, +1 the next
  bool full_screen = false;
  bool help = false;  // show or hide the key list
};

// Acts on this frame's key states (DirectInput scan codes, non-zero held).
PLAYER_KEY_REQUESTS RunPlayerKeys(PLAYER_KEYS& memory, const char keys[256], PLAY_CLOCK& clock,
                                  uint32_t now);
