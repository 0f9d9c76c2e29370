// The song through SDL's dummy sound driver (real time, no hardware): the
// clock the dance follows moves with the device, and pause, seek and the
// loop move the song; without a device or a song, nothing stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "audio/audio_device.h"
#include "audio/song_clock.h"
#include "audio/song_player.h"
#include "tools/fixtures/song_writer.h"

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls until the player tells what became of its song (at most 5 s).
SongEvent PollUntilTold(SongPlayer& player, double dance_seconds) {
  for (int i = 0; i < 500; ++i) {
    const SongEvent e = player.Poll(dance_seconds);
    if (e != SongEvent::kNone) return e;
    Sleep(10);
  }
  return SongEvent::kNone;
}

// The dummy driver takes frames at the real rate or, on a loaded machine,
// a little slower (it sleeps a chunk's time per chunk): the song moves by
// the wall clock's time at most (give or take two chunks) and by a good
// part of it at least.
void ExpectMovedAbout(double moved, double wall, const char* what) {
  EXPECT_LE(moved, wall + 0.045) << what;
  EXPECT_GE(moved, 0.6 * wall - 0.05) << what;
}

double WallSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class DummyDevice : public ::testing::Test {
 protected:
  void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }
};

TEST_F(DummyDevice, TheClockFollowsTheDevicePauseAndSeek) {
  SongPlayer player;
  player.LoadImage(fixtures::WavImage(fixtures::ClickTrack(20.0, 0.5)), 0.0);
  ASSERT_EQ(PollUntilTold(player, 2.0), SongEvent::kStarted);
  ASSERT_TRUE(player.HasClock());
  // It starts where the dance stands, and holds there until the first
  // chunk is heard.
  EXPECT_NEAR(player.DanceSeconds(), 2.0, 0.05);
  Sleep(200);
  auto start = std::chrono::steady_clock::now();
  const double at_start = player.DanceSeconds();
  Sleep(500);
  ExpectMovedAbout(player.DanceSeconds() - at_start, WallSince(start), "playing");

  player.SetPaused(true);
  const double paused_at = player.DanceSeconds();
  Sleep(200);
  EXPECT_DOUBLE_EQ(player.DanceSeconds(), paused_at);
  // A seek while paused moves the song and holds it there.
  player.Seek(10.0);
  EXPECT_DOUBLE_EQ(player.DanceSeconds(), 10.0);
  Sleep(50);
  EXPECT_DOUBLE_EQ(player.DanceSeconds(), 10.0);
  start = std::chrono::steady_clock::now();
  player.SetPaused(false);
  Sleep(300);
  ExpectMovedAbout(player.DanceSeconds() - 10.0, WallSince(start), "resumed");
  // The loop: the dance goes back to 0 and the song restarts with it.
  start = std::chrono::steady_clock::now();
  player.Seek(0.0);
  EXPECT_NEAR(player.DanceSeconds(), 0.0, 0.001);
  Sleep(200);
  ExpectMovedAbout(player.DanceSeconds(), WallSince(start), "looped");
}

TEST_F(DummyDevice, ADanceLongerThanItsSongGoesOnInSilence) {
  SongPlayer player;
  player.LoadImage(fixtures::WavImage(fixtures::ClickTrack(0.2, 0.1)), 0.0);
  ASSERT_EQ(PollUntilTold(player, 0.0), SongEvent::kStarted);
  const auto start = std::chrono::steady_clock::now();
  Sleep(600);
  // Past the song's 0.2 s the clock still runs.
  ExpectMovedAbout(player.DanceSeconds(), WallSince(start), "past the end");
  EXPECT_GT(player.DanceSeconds(), 0.25);
}

TEST_F(DummyDevice, TheOffsetShiftsTheSongAgainstTheDance) {
  SongPlayer player;
  // The song starts a second after the dance.
  player.LoadImage(fixtures::WavImage(fixtures::ClickTrack(5.0, 0.5)), 1.0);
  ASSERT_EQ(PollUntilTold(player, 0.0), SongEvent::kStarted);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NEAR(player.DanceSeconds(), 0.0, 0.03);
  Sleep(200);
  ExpectMovedAbout(player.DanceSeconds(), WallSince(start), "before the song");
  player.Seek(3.0);
  EXPECT_NEAR(player.DanceSeconds(), 3.0, 0.001);
}

// What the device gets at each volume: the song's samples scaled, never
// louder than the song (a volume past 1 would wrap the 16-bit samples),
// silence below 0 or for a volume that is no number.
TEST_F(DummyDevice, TheDeviceGetsTheSongAtTheVolume) {
  fixtures::SongPcm pcm;
  pcm.rate = 48000;
  pcm.channels = 2;
  for (int i = 0; i < 4800; ++i) pcm.samples.insert(pcm.samples.end(), {20000, -20000});
  SongPlayer player;
  player.SetPaused(true);  // the device's thread takes nothing meanwhile
  player.LoadImage(fixtures::WavImage(pcm), 0.0);
  ASSERT_EQ(PollUntilTold(player, 0.0), SongEvent::kStarted);
  for (int i = 0; i < 500 && player.ready_frames() < 4800; ++i) Sleep(10);
  ASSERT_EQ(player.ready_frames(), 4800);
  struct Case {
    float volume;
    int left;  // the right side is its negative
  } cases[] = {{1.0f, 20000}, {0.25f, 5000}, {0.5f, 10000},     {0.0f, 0},
               {3.0f, 20000}, {-1.0f, 0},    {std::nanf(""), 0}};
  for (const Case& k : cases) {
    player.SetVolume(k.volume);
    player.Seek(0.01);  // frame 480
    short out[2 * 64] = {};
    player.FillFrames(out, 64);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(out[2 * i], k.left) << "volume " << k.volume << ", frame " << i;
      ASSERT_EQ(out[2 * i + 1], -k.left) << "volume " << k.volume << ", frame " << i;
    }
  }
  // Past the song's end: silence at any volume.
  player.SetVolume(1.0f);
  player.Seek(0.2);
  short out[2 * 16];
  std::fill(std::begin(out), std::end(out), short{1});
  player.FillFrames(out, 16);
  EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](short v) { return v == 0; }));
}

// On a machine without a sound card, ALSA's own lines ("cannot find card
// '0'") stay off standard error: the caller says it in one line.
TEST(SongPlayerTest, NoSoundCardLeavesStandardErrorToUs) {
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  testing::internal::CaptureStderr();
  AudioDevice device;
  std::string why;
  const int opened = device.Open(
      48000, [](void*, short* out, int frames) { std::fill(out, out + 2 * frames, 0); }, nullptr,
      &why);
  device.Close();
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("SDL_AUDIODRIVER");
  if (opened == 0) GTEST_SKIP() << "this machine has a sound card";
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(err, "");
}

TEST(SongPlayerTest, AHeadlessRunOpensNoDevice) {
  SongPlayer player;
  player.SetDeviceAllowed(false);
  player.LoadImage(fixtures::WavImage(fixtures::ClickTrack(1.0, 0.5)), 0.0);
  EXPECT_EQ(PollUntilTold(player, 0.0), SongEvent::kNoDevice);
  EXPECT_FALSE(player.HasClock());
}

TEST(SongPlayerTest, AMissingOrBrokenSongIsToldAndStaysSilent) {
  // A device could open: the player must not open it.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SongPlayer player;
  player.Load("/nonexistent/song.ogg", 0.0);
  EXPECT_EQ(PollUntilTold(player, 0.0), SongEvent::kUnreadable);
  EXPECT_FALSE(player.HasClock());
  player.LoadImage(std::vector<uint8_t>(100, 7), 0.0);
  EXPECT_EQ(PollUntilTold(player, 0.0), SongEvent::kUndecodable);
  EXPECT_FALSE(player.HasClock());
  // Seeking and pausing a player without a song are harmless: no device
  // opens, nothing more is told, and the device would get silence.
  player.Seek(3.0);
  player.SetPaused(true);
  EXPECT_TRUE(player.paused());
  player.SetPaused(false);
  EXPECT_FALSE(player.paused());
  EXPECT_FALSE(player.HasClock());
  EXPECT_EQ(player.device_buffer_frames(), 0);
  EXPECT_EQ(player.ready_frames(), 0);
  EXPECT_EQ(player.Poll(3.0), SongEvent::kNone);
  short out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  player.FillFrames(out, 4);
  EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](short v) { return v == 0; }));
  unsetenv("SDL_AUDIODRIVER");
}

// The clock on its own, with times given: a seek holds, a chunk taken moves
// it on with the wall clock but never past what was handed over.
TEST(SongClockTest, HeardPositionBetweenChunks) {
  SONG_CLOCK clock;
  clock.rate = 1000;
  clock.latency_frames = 100;
  SongClockSeek(clock, 500);
  EXPECT_DOUBLE_EQ(SongClockPlayed(clock, 0), 500.0);
  EXPECT_DOUBLE_EQ(SongClockPlayed(clock, 5'000'000'000), 500.0);  // nothing taken yet
  // The device takes [500, 600) at t = 1 s: what is heard then is 500.
  SongClockHanded(clock, 600, 100, 1'000'000'000);
  EXPECT_DOUBLE_EQ(SongClockPlayed(clock, 1'000'000'000), 500.0);
  EXPECT_DOUBLE_EQ(SongClockPlayed(clock, 1'050'000'000), 550.0);
  // Not past the chunk while the device is late asking for the next.
  EXPECT_DOUBLE_EQ(SongClockPlayed(clock, 1'300'000'000), 600.0);
  SongClockHanded(clock, 700, 100, 1'310'000'000);
  EXPECT_DOUBLE_EQ(SongClockPlayed(clock, 1'310'000'000), 600.0);
  // A device with more latency than a chunk: the first chunk after a seek
  // holds the seek position.
  clock.latency_frames = 300;
  SongClockSeek(clock, 0);
  SongClockHanded(clock, 100, 100, 2'000'000'000);
  EXPECT_DOUBLE_EQ(SongClockPlayed(clock, 2'050'000'000), 0.0);
  // A clock read before the chunk's time (another thread's clock) does not
  // go back.
  SongClockHanded(clock, 500, 100, 3'000'000'000);
  EXPECT_DOUBLE_EQ(SongClockPlayed(clock, 2'999'000'000), 200.0);
}

}  // namespace
