// The song in the running viewer (headless, SDL's dummy sound driver): the
// song beside the motion is found and played, the play time follows it,
// the dance's loop restarts it; a missing song or no sound device leaves the
// dance playing by the clock with one line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "app/dance_song.h"
#include "app/play_clock.h"
#include "app/viewer.h"
#include "app/viewer_actions.h"
#include "app/video_export.h"
#include "audio/song_buffer.h"
#include "app/file_drop.h"
#include "app/motion_choice.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/timer.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/song_writer.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

namespace fs = std::filesystem;

// A motion of 300 frames (ten seconds) for bones the model may not have.
std::vector<uint8_t> TenSecondMotion() {
  fixtures::VmdMotionDesc d;
  fixtures::VmdBoneKeyDesc a, b;
  a.name = b.name = "center";
  b.frame = 300;
  d.bone_keys = {a, b};
  return fixtures::WriteVmd(d);
}

class DanceSongViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
    plat::SetLanguage(plat::kEnglish);
    options_.headless = true;
    options_.model_path = FindDemoModel();
    ASSERT_FALSE(options_.model_path.empty());
    options_.motion_files = {folder_.Write("dance.vmd", TenSecondMotion())};
  }
  void TearDown() override {
    StopDanceSong();
    plat::PlatformShutdown();
    unsetenv("SDL_AUDIODRIVER");
    plat::LogSetEcho(true);
  }
  // The clock's part of frames, 10 ms apart (drawing the model each time
  // would make the frames as slow as the machine draws).
  void Frames(int count) {
    for (int i = 0; i < count; ++i) {
      UpdateDanceSong(options_, Viewer());
      AdvancePlayClock(Viewer().clock, plat::GetTickCount());
      TakeClockTime(Viewer());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // One whole frame: the loop does the same.
  void WholeFrame() {
    ASSERT_TRUE(ViewerFrameMayRun(Viewer(), false));
    ViewerRunFrame(options_, Viewer(), Rig());
  }
  // Runs frames until the song has said what became of it (at most 5 s).
  void FramesUntilTheSongIsSettled() {
    for (int i = 0; i < 250 && !DanceSong().player.HasClock() && plat::LogLines().empty(); ++i) {
      Frames(1);
    }
  }
  bool Logged(const std::string& part) const {
    for (const std::string& line : plat::LogLines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  TempFolder folder_;
  VIEWER_OPTIONS options_;
};

TEST_F(DanceSongViewer, TheSongBesideTheMotionPlaysAndTheDanceFollowsIt) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  folder_.Write("dance.wav", fixtures::WavImage(fixtures::ClickTrack(20.0, 0.5)));
  ASSERT_EQ(ViewerStartUp(options_), 0);
  ASSERT_EQ(Viewer().total_time, 300.0f);
  FramesUntilTheSongIsSettled();
  ASSERT_TRUE(DanceSong().player.HasClock())
      << (plat::LogLines().empty() ? "" : plat::LogLines()[0]);
  EXPECT_EQ(DanceSong().song_path, folder_.path() + "/dance.wav");
  EXPECT_TRUE(plat::LogLines().empty());
  Frames(30);
  // The play time is the song's position, not the tick count's.
  const double song_frames = DanceSong().player.DanceSeconds() * 30.0;
  EXPECT_GT(Viewer().play_time, 0.0f);
  EXPECT_NEAR(Viewer().play_time, song_frames, 1.0);
  // A whole frame moves it the same way (its drawing takes a while here:
  // the song has moved on by the time the frame ends).
  const float before = Viewer().play_time;
  WholeFrame();
  EXPECT_GT(Viewer().play_time, before);
  EXPECT_LE(Viewer().play_time, DanceSong().player.DanceSeconds() * 30.0 + 0.01);
  // A seek moves the song with the dance.
  SeekPlayClock(Viewer().clock, 150.0, plat::GetTickCount());
  Frames(1);
  EXPECT_NEAR(DanceSong().player.DanceSeconds(), 5.0, 0.1);
  EXPECT_NEAR(Viewer().play_time, 150.0f, 3.0f);
  // Near the end of the motion: the dance's loop restarts the song, which
  // is longer than the motion.
  SeekPlayClock(Viewer().clock, 297.0, plat::GetTickCount());
  Frames(40);
  EXPECT_EQ(Viewer().clock.loops, 1);
  EXPECT_LT(Viewer().play_time, 30.0f);
  EXPECT_LT(DanceSong().player.DanceSeconds(), 1.0);
  // A pause holds the song and the dance; the end of the pause plays both
  // on from there.
  SetPlayClockPaused(Viewer().clock, true, plat::GetTickCount());
  Frames(1);
  const float paused_at = Viewer().play_time;
  const double song_paused_at = DanceSong().player.DanceSeconds();
  Frames(20);
  EXPECT_EQ(Viewer().play_time, paused_at);
  EXPECT_EQ(DanceSong().player.DanceSeconds(), song_paused_at);
  EXPECT_NEAR(song_paused_at * 30.0, paused_at, 1.0);
  SetPlayClockPaused(Viewer().clock, false, plat::GetTickCount());
  Frames(30);
  EXPECT_GT(Viewer().play_time, paused_at + 3.0f);
  EXPECT_NEAR(Viewer().play_time, DanceSong().player.DanceSeconds() * 30.0, 1.0);
}

// The dance waits for the bake: the song on the device stands with it,
// Space pressed twice or not, and plays on once the bake is ahead.
TEST_F(DanceSongViewer, TheSongStandsWhileTheDanceWaitsForTheBake) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  folder_.Write("dance.wav", fixtures::WavImage(fixtures::ClickTrack(20.0, 0.5)));
  ASSERT_EQ(ViewerStartUp(options_), 0);
  FramesUntilTheSongIsSettled();
  ASSERT_TRUE(DanceSong().player.HasClock());
  Frames(10);
  PLAY_CLOCK& clock = Viewer().clock;
  SetPlayClockReady(clock, clock.time, plat::GetTickCount());
  ASSERT_TRUE(clock.held);
  EXPECT_TRUE(DanceSong().player.paused());
  TogglePlayClockPause(clock, plat::GetTickCount());
  TogglePlayClockPause(clock, plat::GetTickCount());
  EXPECT_TRUE(DanceSong().player.paused());
  const double song_at = DanceSong().player.DanceSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(DanceSong().player.DanceSeconds(), song_at);
  SetPlayClockReady(clock, -1.0, plat::GetTickCount());
  EXPECT_FALSE(DanceSong().player.paused());
  Frames(30);
  EXPECT_GT(DanceSong().player.DanceSeconds(), song_at);
}

TEST_F(DanceSongViewer, AMissingSongSaysSoAndTheDancePlaysOn) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  options_.audio_files = {folder_.path() + "/missing.ogg"};
  ASSERT_EQ(ViewerStartUp(options_), 0);
  FramesUntilTheSongIsSettled();
  EXPECT_FALSE(DanceSong().player.HasClock());
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_TRUE(Logged("Cannot read the song"));
  const float before = Viewer().play_time;
  Frames(20);
  EXPECT_GT(Viewer().play_time, before);
  EXPECT_EQ(plat::LogLines().size(), 1u);  // said once
}

TEST_F(DanceSongViewer, NoSoundDeviceSaysSoAndTheDancePlaysOn) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  folder_.Write("dance.ogg", std::vector<uint8_t>(10, 1));  // not even a song
  options_.audio_files = {
      folder_.Write("song.wav", fixtures::WavImage(fixtures::ClickTrack(1.0, 0.5)))};
  ASSERT_EQ(ViewerStartUp(options_), 0);
  FramesUntilTheSongIsSettled();
  EXPECT_FALSE(DanceSong().player.HasClock());
  EXPECT_TRUE(Logged("No sound device"));
  const float before = Viewer().play_time;
  Frames(20);
  EXPECT_GT(Viewer().play_time, before);
}

// A song too large to hold (a 30 GB file, sparse), or a decoder that
// throws: one line naming the song, and the dance plays on.
TEST_F(DanceSongViewer, ASongTooLargeOrAFailingDecoderIsOneLine) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string song =
      folder_.Write("dance.wav", fixtures::WavImage(fixtures::ClickTrack(0.5, 0.25)));
  struct Case {
    const char* what;
    bool huge;
    int fault;
    const char* line;
  } cases[] = {{"30 GB", true, 0, "is too large to hold"},
               {"out of memory", false, 1, "is too large to hold"},
               {"another error", false, 2, "stopped on an error"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(truncate(song.c_str(), k.huge ? int64_t{30} << 30 : 1000), 0);
    plat::LogClear();
    SetSongDecodeFaultForTests(k.fault);
    ASSERT_EQ(ViewerStartUp(options_), 0);
    FramesUntilTheSongIsSettled();
    EXPECT_FALSE(DanceSong().player.HasClock());
    ASSERT_EQ(plat::LogLines().size(), 1u);
    EXPECT_TRUE(Logged("The song " + song + " " + k.line));
    const float before = Viewer().play_time;
    Frames(20);
    EXPECT_GT(Viewer().play_time, before);
    EXPECT_EQ(plat::LogLines().size(), 1u);
    StopDanceSong();
    plat::PlatformShutdown();
  }
}

// Without a sound card, our one line is all that is said.
TEST_F(DanceSongViewer, NoSoundCardIsOneLineOfOurOwn) {
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  folder_.Write("dance.wav", fixtures::WavImage(fixtures::ClickTrack(1.0, 0.5)));
  plat::LogSetEcho(true);
  testing::internal::CaptureStderr();
  ASSERT_EQ(ViewerStartUp(options_), 0);
  FramesUntilTheSongIsSettled();
  Frames(5);
  const std::string err = testing::internal::GetCapturedStderr();
  plat::LogSetEcho(false);
  if (DanceSong().player.HasClock()) GTEST_SKIP() << "this machine has a sound card";
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_TRUE(Logged("No sound device"));
  EXPECT_EQ(err, plat::LogLines()[0]);
}

// A batch run opens no device unless the environment names a driver.
TEST_F(DanceSongViewer, AHeadlessRunStaysSilent) {
  unsetenv("SDL_AUDIODRIVER");
  folder_.Write("dance.flac", fixtures::WavImage(fixtures::ClickTrack(1.0, 0.5)));
  ASSERT_EQ(ViewerStartUp(options_), 0);
  FramesUntilTheSongIsSettled();
  EXPECT_FALSE(DanceSong().player.HasClock());
  EXPECT_TRUE(Logged("No sound device (headless run)"));
}

TEST(DanceSongFiles, TheNumberedMotionsSongs) {
  TempFolder folder;
  folder.Write("dancer.pmx", {1});
  folder.Write("dancer000.vmd", {1});
  folder.Write("dancer001L.vmd", {1});
  VIEWER_STATE v;
  v.path = folder.path() + "/dancer.pmx";
  EXPECT_EQ(PlayedMotionPath(v, 0), folder.path() + "/dancer000.vmd");
  EXPECT_EQ(PlayedMotionPath(v, 1), folder.path() + "/dancer001L.vmd");
  EXPECT_EQ(PlayedMotionPath(v, 2), "");
  EXPECT_EQ(PlayedMotionPath(v, -1), "");
  v.motion_files = {"/a/x.vmd", "/b/y.vmd"};
  EXPECT_EQ(PlayedMotionPath(v, 1), "/b/y.vmd");
  EXPECT_EQ(PlayedMotionPath(v, 2), "");
  v.added_dances[2] = "/c/z.vmd";
  EXPECT_EQ(PlayedMotionPath(v, 2), "/c/z.vmd");
}

// A model dropped with a dance plays the song beside that dance, in the
// viewer and in the video, whether the previous model came with --motion or
// with its own numbered dance; the export takes the song of the motion that
// plays.
TEST_F(DanceSongViewer, TheSongFollowsTheMotionWhereverItCameFrom) {
  const std::string demo = FindDemoModel();
  const fs::path own = fs::path(folder_.path()) / "own";
  fs::create_directories(own);
  for (const auto& e : fs::directory_iterator(fs::path(demo).parent_path())) {
    fs::copy(e.path(), own / e.path().filename());
  }
  const std::string own_song = (own / "demo000L.wav").string();
  const std::vector<uint8_t> wav = fixtures::WavImage(fixtures::ClickTrack(1.0, 0.5));
  ASSERT_EQ(plat::WriteWholeFile(own_song, wav.data(), wav.size()), 0);
  const std::string listed_song = folder_.Write("dance.wav", wav);
  const std::string second = folder_.Write("second.vmd", TenSecondMotion());
  const std::string second_song = folder_.Write("second.wav", wav);
  const std::string dropped = folder_.Write("dropped.vmd", TenSecondMotion());
  const std::string dropped_song = folder_.Write("dropped.wav", wav);
  struct Case {
    const char* what;
    bool listed;  // started with --motion, else with the model's numbered dance
  } cases[] = {{"after --motion", true}, {"after the numbered dance", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VIEWER_OPTIONS options = options_;
    options.model_path = (own / "demo.pmx").string();
    if (!k.listed) options.motion_files.clear();
    ASSERT_EQ(ViewerStartUp(options), 0);
    UpdateDanceSong(options, Viewer());
    EXPECT_EQ(DanceSong().song_path, k.listed ? listed_song : own_song);
    EXPECT_EQ(FindExportSong(Viewer()).path, k.listed ? listed_song : own_song);
    TakeDroppedSet(Viewer(), {(own / "demo.pmx").string(), dropped});
    UpdateDanceSong(options, Viewer());
    EXPECT_EQ(DanceSong().song_path, dropped_song);
    EXPECT_EQ(FindExportSong(Viewer()).path, dropped_song);
    EXPECT_FALSE(FindExportSong(Viewer()).named);
    StopDanceSong();
    plat::PlatformShutdown();
  }
  // Two listed motions: the export of the second takes its song, even
  // before a frame has played it.
  options_.motion_files.push_back(second);
  ASSERT_EQ(ViewerStartUp(options_), 0);
  UpdateDanceSong(options_, Viewer());
  EXPECT_EQ(DanceSong().song_path, listed_song);
  ChooseMotion(Viewer(), 1);
  EXPECT_EQ(FindExportSong(Viewer()).path, second_song);
  UpdateDanceSong(options_, Viewer());
  EXPECT_EQ(DanceSong().song_path, second_song);
}

}  // namespace
