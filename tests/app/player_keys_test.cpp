// The player's key table driving the play clock.
#include "app/player_keys.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// A clock on a 600-frame motion, paused or playing, and frames of key
// states 16 ms apart.
class PlayerKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { RestartPlayClock(clock_, 600.0f, now_); }
  // One frame with these keys held.
  PLAYER_KEY_REQUESTS Frame(std::initializer_list<int> held) {
    char keys[256] = {};
    for (int k : held) keys[k] = 1;
    now_ += 16;
    return RunPlayerKeys(memory_, keys, clock_, now_);
  }
  // Press and release.
  PLAYER_KEY_REQUESTS Tap(std::initializer_list<int> held) {
    const PLAYER_KEY_REQUESTS r = Frame(held);
    Frame({});
    return r;
  }
  PLAY_CLOCK clock_;
  PLAYER_KEYS memory_;
  uint32_t now_ = 1000;
};

TEST_F(PlayerKeysTest, KeysMoveThePlayTimeAsStated) {
  const int shift = kScanLeftShift;
  struct Case {
    const char* what;
    bool paused;
    double from;
    std::vector<int> keys;  // held in one frame
    float expected;
  } cases[] = {
      {"Right: one second on", true, 100.0, {kScanRight}, 130.0f},
      {"Left: one second back", true, 100.0, {kScanLeft}, 70.0f},
      {"Shift+Right: five seconds on", true, 100.0, {shift, kScanRight}, 250.0f},
      {"Shift+Left: five seconds back", true, 200.0, {kScanRightShift, kScanLeft}, 50.0f},
      {"Left at the start stays at 0", true, 10.0, {kScanLeft}, 0.0f},
      {"Right at the end stays at the end", true, 590.0, {kScanRight}, 600.0f},
      {"'.' while paused: one frame on", true, 100.0, {kScanPeriod}, 101.0f},
      {"',' while paused: one frame back", true, 100.0, {kScanComma}, 99.0f},
      {"'.' while playing does nothing", false, 100.0, {kScanPeriod}, 100.0f},
      {"Home: the start", true, 321.0, {kScanHome}, 0.0f},
      {"Home while playing", false, 321.0, {kScanHome}, 0.0f},
  };
  for (const Case& c : cases) {
    SetPlayClockPaused(clock_, c.paused, now_);
    SeekPlayClock(clock_, c.from, now_);
    char keys[256] = {};
    for (int k : c.keys) keys[k] = 1;
    now_ += 16;
    RunPlayerKeys(memory_, keys, clock_, now_);
    EXPECT_FLOAT_EQ(PlayClockFrame(clock_), c.expected) << c.what;
    Frame({});
  }
}

TEST_F(PlayerKeysTest, SpacePausesAndResumesOncePerPress) {
  Tap({kScanSpace});
  EXPECT_TRUE(clock_.paused);
  // Held over several frames it acts once.
  for (int i = 0; i < 10; ++i) Frame({kScanSpace});
  EXPECT_FALSE(clock_.paused);
  Frame({});
  Tap({kScanSpace});
  EXPECT_TRUE(clock_.paused);
  const float held = PlayClockFrame(clock_);
  for (int i = 0; i < 60; ++i) {
    Frame({});
    AdvancePlayClock(clock_, now_);
  }
  EXPECT_EQ(PlayClockFrame(clock_), held);
}

TEST_F(PlayerKeysTest, HeldSeekAndStepKeysRepeatAfterADelay) {
  SetPlayClockPaused(clock_, true, now_);
  SeekPlayClock(clock_, 300.0, now_);
  // 16 ms frames for one second: the press, then repeats from 400 ms on,
  // every 100 ms: 1 + 6 acts.
  for (int i = 0; i < 62; ++i) Frame({kScanPeriod});
  EXPECT_FLOAT_EQ(PlayClockFrame(clock_), 307.0f);
  Frame({});
  for (int i = 0; i < 20; ++i) Frame({kScanLeft});  // 320 ms: the press alone
  EXPECT_FLOAT_EQ(PlayClockFrame(clock_), 277.0f);
}

TEST_F(PlayerKeysTest, OtherKeysComeBackAsRequests) {
  EXPECT_EQ(Tap({kScanPageDown}).motion_step, 1);
  EXPECT_EQ(Tap({kScanPageUp}).motion_step, -1);
  EXPECT_TRUE(Tap({kScanF11}).full_screen);
  EXPECT_TRUE(Tap({kScanF1}).help);
  EXPECT_TRUE(Tap({kScanLeftShift, kScanSlash}).help) << "'?'";
  EXPECT_FALSE(Tap({kScanSlash}).help) << "'/' alone";
  const PLAYER_KEY_REQUESTS none = Tap({0x1E, 0x11, 0x10});  // A, W, Q: the camera's
  EXPECT_EQ(none.motion_step, 0);
  EXPECT_FALSE(none.full_screen || none.help);
  // Held, a request comes once.
  EXPECT_EQ(Frame({kScanPageDown}).motion_step, 1);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Frame({kScanPageDown}).motion_step, 0);
}

}  // namespace
