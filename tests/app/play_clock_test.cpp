// The play clock: ticks, loop, pause, seek, step, motion change, and an
// outside time source that it follows and keeps informed.
#include "app/play_clock.h"

#include "app/bake_status.h"
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(PlayClock, AdvancesThirtyFramesPerSecondAndWraps) {
  PLAY_CLOCK c;
  RestartPlayClock(c, 1000.0f, 5000);
  AdvancePlayClock(c, 6000);
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 30.0f);
  EXPECT_EQ(c.last_tick, 6000u);
  AdvancePlayClock(c, 6033);
  EXPECT_NEAR(PlayClockFrame(c), 30.99f, 1e-4);

  // Reaching the length exactly wraps in the same frame.
  PLAY_CLOCK w;
  RestartPlayClock(w, 100.0f, 0);
  SeekPlayClock(w, 70.0, 0);
  AdvancePlayClock(w, 1000);
  EXPECT_EQ(PlayClockFrame(w), 0.0f);
  EXPECT_EQ(w.loops, 1);
}

TEST(PlayClock, NoMotionKeepsTimeAtZero) {
  for (float length : {0.0f, -1.0f}) {
    PLAY_CLOCK c;
    RestartPlayClock(c, length, 0);
    for (uint32_t t = 0; t < 5000; t += 16) AdvancePlayClock(c, t);
    SeekPlayClockBy(c, 30.0, 5000);
    StepPlayClock(c, 1, 5000);
    EXPECT_EQ(PlayClockFrame(c), 0.0f) << length;
    EXPECT_EQ(c.loops, 0) << length;
  }
}

TEST(PlayClock, TickWrapAroundCountsRealElapsedTime) {
  PLAY_CLOCK c;
  RestartPlayClock(c, 1000.0f, 0xFFFFFF00u);  // 256 ms before the wrap
  AdvancePlayClock(c, 0x00000100u);           // 256 ms after it
  EXPECT_NEAR(PlayClockFrame(c), 512.0 / 1000.0 * 30.0, 1e-4);
}

TEST(PlayClock, PauseHoldsTheTimeAndResumeDoesNotCountThePause) {
  PLAY_CLOCK c;
  RestartPlayClock(c, 1000.0f, 0);
  AdvancePlayClock(c, 1000);
  SetPlayClockPaused(c, true, 1000);
  for (uint32_t t = 1000; t <= 9000; t += 500) AdvancePlayClock(c, t);
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 30.0f);
  TogglePlayClockPause(c, 9000);
  EXPECT_FALSE(c.paused);
  AdvancePlayClock(c, 10000);
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 60.0f);
}

// Seeks and steps from a time, as the keys do them.
TEST(PlayClock, SeeksAndStepsClampToTheMotion) {
  struct Case {
    const char* what;
    double from;
    int step;  // 0: a seek by `by` frames instead
    double by;
    float expected;
  } cases[] = {
      {"one second on", 100.0, 0, 30.0, 130.0f},
      {"one second back", 100.0, 0, -30.0, 70.0f},
      {"five seconds back past the start", 100.0, 0, -150.0, 0.0f},
      {"five seconds on past the end", 250.0, 0, 150.0, 300.0f},
      {"a frame on from a whole frame", 10.0, 1, 0.0, 11.0f},
      {"a frame on from between frames", 10.4, 1, 0.0, 11.0f},
      {"a frame back from between frames", 10.4, -1, 0.0, 10.0f},
      {"a frame back from a whole frame", 10.0, -1, 0.0, 9.0f},
      {"a frame back at the start", 0.0, -1, 0.0, 0.0f},
      {"a frame on at the end", 300.0, 1, 0.0, 300.0f},
  };
  for (const Case& k : cases) {
    PLAY_CLOCK c;
    RestartPlayClock(c, 300.0f, 0);
    SetPlayClockPaused(c, true, 0);
    SeekPlayClock(c, k.from, 0);
    if (k.step != 0) {
      StepPlayClock(c, k.step, 0);
    } else {
      SeekPlayClockBy(c, k.by, 0);
    }
    EXPECT_FLOAT_EQ(PlayClockFrame(c), k.expected) << k.what;
  }
}

TEST(PlayClock, MotionChangeRestartsAtZeroAndKeepsThePause) {
  PLAY_CLOCK c;
  RestartPlayClock(c, 300.0f, 0);
  AdvancePlayClock(c, 2000);
  SetPlayClockPaused(c, true, 2000);
  RestartPlayClock(c, 50.0f, 2500);
  EXPECT_EQ(PlayClockFrame(c), 0.0f);
  EXPECT_EQ(c.length, 50.0f);
  EXPECT_TRUE(c.paused);
}

// A source that records what it is told and reports a set position.
class FakeSource : public PlayTimeSource {
 public:
  void PlayFrom(double frames) override {
    calls.push_back("play " + std::to_string(static_cast<int>(frames)));
    playing = true;
  }
  void Pause() override {
    calls.push_back("pause");
    playing = false;
  }
  double PlayedFrames() override { return position; }
  std::vector<std::string> calls;
  double position = -1.0;
  bool playing = false;
};

TEST(PlayClock, FollowsTheSourceAndTellsItEveryJump) {
  FakeSource song;
  PLAY_CLOCK c;
  SetPlayClockSource(c, &song, 0);
  RestartPlayClock(c, 300.0f, 0);
  // The song's position wins over the ticks.
  song.position = 42.5;
  AdvancePlayClock(c, 5000);
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 42.5f);
  SetPlayClockPaused(c, true, 5000);
  song.position = 99.0;  // a paused clock asks nothing
  AdvancePlayClock(c, 6000);
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 42.5f);
  SeekPlayClock(c, 120.0, 6000);  // paused: the song hears of it on resume
  SetPlayClockPaused(c, false, 6000);
  SeekPlayClockBy(c, -30.0, 6000);
  // The song passes the motion's end: the loop starts it again.
  song.position = 301.0;
  AdvancePlayClock(c, 7000);
  EXPECT_EQ(PlayClockFrame(c), 0.0f);
  RestartPlayClock(c, 200.0f, 7000);
  EXPECT_EQ(song.calls, (std::vector<std::string>{"play 0", "pause", "play 120", "play 90",
                                                  "play 0", "play 0"}));
}

// A motion longer than its song: once the song cannot tell any more, the
// ticks carry the time on from where the song left it.
TEST(PlayClock, TicksTakeOverWhenTheSourceEnds) {
  FakeSource song;
  PLAY_CLOCK c;
  RestartPlayClock(c, 3000.0f, 0);
  SetPlayClockSource(c, &song, 0);
  song.position = 600.0;
  AdvancePlayClock(c, 1000);
  song.position = -1.0;
  AdvancePlayClock(c, 2000);
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 630.0f);
  SetPlayClockSource(c, nullptr, 2000);
  AdvancePlayClock(c, 3000);
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 660.0f);
  EXPECT_EQ(song.calls.back(), "pause");
}

TEST(PlayClock, RebaseSkipsTimeSpentElsewhere) {
  PLAY_CLOCK c;
  RestartPlayClock(c, 3000.0f, 0);
  AdvancePlayClock(c, 1000);
  RebasePlayClock(c, 60000);
  AdvancePlayClock(c, 61000);
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 60.0f);
}

// A motion still being baked: the time stops at the last baked frame, the
// song with it, and both go on from there only once the bake is a margin
// ahead; a seek past it stops and holds there, and a lifted bound lets the
// loop come.
TEST(PlayClock, HoldsAtTheLastBakedFrameUntilTheBakeIsAMarginAhead) {
  FakeSource song;
  PLAY_CLOCK c;
  RestartPlayClock(c, 300.0f, 0);
  SetPlayClockSource(c, &song, 0);
  SetPlayClockReady(c, 20.0, 0);
  AdvancePlayClock(c, 500);  // 15 frames: within what is baked
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 15.0f);
  EXPECT_FALSE(c.held);
  AdvancePlayClock(c, 1000);  // 30 frames: past it
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 20.0f);
  EXPECT_TRUE(c.held);
  song.position = 45.0;  // the song would run on: the clock does not
  AdvancePlayClock(c, 2000);
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 20.0f);
  SetPlayClockReady(c, 20.0, 2000);  // no further yet
  EXPECT_TRUE(c.held);
  // A little further is not enough: playing on would stand again at once.
  SetPlayClockReady(c, 20.0 + kPlayBakeMarginFrames - 1.0, 2500);
  EXPECT_TRUE(c.held);
  SetPlayClockReady(c, 20.0 + kPlayBakeMarginFrames, 3000);
  EXPECT_FALSE(c.held);
  song.position = -1.0;
  AdvancePlayClock(c, 4000);  // the ticks since the bake got ahead
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 50.0f);
  SeekPlayClock(c, 200.0, 4000);
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 110.0f);
  EXPECT_TRUE(c.held);
  SetPlayClockReady(c, -1.0, 4000);
  EXPECT_FALSE(c.held);
  SeekPlayClock(c, 299.0, 4000);
  AdvancePlayClock(c, 5000);
  EXPECT_EQ(c.loops, 1);
  EXPECT_EQ(song.calls, (std::vector<std::string>{"play 0", "pause", "play 20", "pause", "play 110",
                                                  "play 299", "play 0"}));
}

// While the clock holds, the song stands whatever the keys do: a pause and
// its end, steps and seeks near the bound, a pause kept over the bake's
// catching up, another song put in.
TEST(PlayClock, AHeldClockKeepsItsSourcePausedWhateverItIsTold) {
  FakeSource song, other;
  PLAY_CLOCK c;
  RestartPlayClock(c, 300.0f, 0);
  SetPlayClockSource(c, &song, 0);
  SetPlayClockReady(c, 20.0, 0);
  AdvancePlayClock(c, 1000);
  ASSERT_TRUE(c.held);
  EXPECT_FALSE(song.playing);
  // Space twice.
  TogglePlayClockPause(c, 1100);
  TogglePlayClockPause(c, 1200);
  EXPECT_FALSE(c.paused);
  EXPECT_TRUE(c.held);
  EXPECT_FALSE(song.playing);
  // A frame back, a second on: still at the bake's edge.
  StepPlayClock(c, -1, 1300);
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 19.0f);
  SeekPlayClockBy(c, 30.0, 1300);
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 20.0f);
  AdvancePlayClock(c, 2000);
  EXPECT_FLOAT_EQ(PlayClockFrame(c), 20.0f);
  EXPECT_TRUE(c.held);
  EXPECT_FALSE(song.playing);
  // Paused while held, the bake gets ahead: the pause still holds the song;
  // its end plays it from where the dance stands.
  SetPlayClockPaused(c, true, 2100);
  SetPlayClockReady(c, 200.0, 2200);
  EXPECT_FALSE(c.held);
  EXPECT_FALSE(song.playing);
  SetPlayClockPaused(c, false, 2300);
  EXPECT_TRUE(song.playing);
  EXPECT_EQ(song.calls.back(), "play 20");
  // Held again, then another song: it is told to stand too.
  AdvancePlayClock(c, 9000);
  ASSERT_TRUE(c.held);
  SetPlayClockSource(c, &other, 9100);
  EXPECT_FALSE(song.playing);
  EXPECT_FALSE(other.playing);
  TogglePlayClockPause(c, 9200);
  TogglePlayClockPause(c, 9300);
  EXPECT_FALSE(other.playing);
  SetPlayClockReady(c, -1.0, 9400);
  EXPECT_TRUE(other.playing);
  EXPECT_EQ(other.calls, (std::vector<std::string>{"pause", "pause", "play 200"}));
}

// A bake at half the play's speed: a few waits of some seconds each, every
// one told to the song once, and between them at least the margin played,
// never a stop every frame or two.
TEST(PlayClock, ASlowBakeGivesAFewLongerWaits) {
  FakeSource song;
  PLAY_CLOCK c;
  RestartPlayClock(c, 3000.0f, 0);
  SetPlayClockSource(c, &song, 0);
  constexpr uint32_t kFrameMs = 16;
  double baked = 0.0;
  int waits = 0;
  bool was_held = false;
  double resumed_at = 0.0;
  double shortest_play = 1e9;
  for (uint32_t t = kFrameMs; t <= 60000; t += kFrameMs) {
    baked += kFrameMs / 1000.0 * kPlayFramesPerSecond * 0.5;
    SetPlayClockReady(c, std::floor(baked), t);
    if (!c.held && was_held) resumed_at = c.time;
    AdvancePlayClock(c, t);
    if (c.held && !was_held) {
      ++waits;
      if (waits > 1) shortest_play = std::min(shortest_play, c.time - resumed_at);
    }
    was_held = c.held;
  }
  // 30 s of motion baked in the minute, in stretches of 3 s or more.
  EXPECT_GE(waits, 3);
  EXPECT_LE(waits, 11);
  EXPECT_GE(shortest_play, kPlayBakeMarginFrames - 1.0);
  const auto pauses = std::count(song.calls.begin(), song.calls.end(), "pause");
  EXPECT_EQ(pauses, waits);
}

// Each wait for the bake is shown on screen, in place of the bake's note.
TEST(PlayClock, TheWaitForTheBakeIsShownOnScreen) {
  plat::SetLanguage(plat::kEnglish);
  VIEWER_STATE v;
  EXPECT_EQ(BakeNoteText(v), "");
  v.bake_progress = 0.25f;
  RestartPlayClock(v.clock, 300.0f, 0);
  SetPlayClockReady(v.clock, 20.0, 0);
  EXPECT_EQ(BakeNoteText(v), "Baking the motions: 25%");
  AdvancePlayClock(v.clock, 1000);
  ASSERT_TRUE(v.clock.held);
  EXPECT_EQ(BakeNoteText(v), "Waiting for the motion to bake: 25%");
  SetPlayClockReady(v.clock, -1.0, 2000);
  EXPECT_EQ(BakeNoteText(v), "Baking the motions: 25%");
}

}  // namespace
