// The player in the running viewer (headless): motion change, the panel's
// timeline in both layouts and languages, the key list, files dropped on
// the window, and replacing the model.
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/control_panel.h"
#include "app/dance_camera.h"
#include "app/dance_song.h"
#include "app/bake_status.h"
#include "app/file_drop.h"
#include "app/key_help.h"
#include "app/motion_choice.h"
#include "app/player_keys.h"
#include "app/timeline.h"
#include "app/viewer.h"
#include "app/viewer_actions.h"
#include "runtime/model_system.h"
#include "runtime/streamed_bake.h"
#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/timer.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/vmd_writer.h"

namespace fs = std::filesystem;

namespace {

// A dance of one bone whose last key is at this frame.
std::vector<uint8_t> Dance(uint32_t last_frame) {
  fixtures::VmdMotionDesc d;
  fixtures::VmdBoneKeyDesc k;
  k.name = "center";
  d.bone_keys.push_back(k);
  k.frame = last_frame;
  k.translation = VECTOR3F{0.0f, 1.0f, 0.0f};
  d.bone_keys.push_back(k);
  return fixtures::WriteVmd(d);
}

std::vector<uint8_t> CameraMotion() {
  fixtures::VmdMotionDesc d;
  fixtures::VmdCameraKeyDesc c;
  d.camera_keys.push_back(c);
  c.frame = 40;
  d.camera_keys.push_back(c);
  return fixtures::WriteVmd(d);
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Holds the helper of one motion at one point of its bake until let go, or
// answers there (kStreamFail: its bake fails). A member of the fixture: the
// helpers it meets live until the platform shuts down.
class BakeGate {
 public:
  BakeGate(int set, StreamBakePoint point, int answer = kStreamGoOn, bool hold = true)
      : set_(set), point_(point), answer_(answer), hold_(hold) {
    SetStreamBakeHook(Hook, this);
  }
  ~BakeGate() { SetStreamBakeHook(nullptr, nullptr); }
  BakeGate(const BakeGate&) = delete;
  BakeGate& operator=(const BakeGate&) = delete;
  void LetGo() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool Reached() const { return reached_; }

 private:
  static int Hook(void* user, int set, StreamBakePoint point) {
    BakeGate& gate = *static_cast<BakeGate*>(user);
    if (set != gate.set_ || point != gate.point_) return kStreamGoOn;
    gate.reached_ = true;
    if (gate.hold_) {
      std::unique_lock<std::mutex> lock(gate.mutex_);
      gate.cv_.wait(lock, [&gate] { return gate.open_; });
    }
    return gate.answer_;
  }
  const int set_;
  const StreamBakePoint point_;
  const int answer_;
  const bool hold_;
  std::atomic<bool> reached_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The tests' tick count stands still: frames drawn by a software renderer
// take their time, and the play time must not move by itself.
uint32_t g_now = 100000;
uint32_t StillTicks() { return g_now; }

// The demo model without its dance, in a folder of its own, with two
// generated motions beside it (demo000.vmd of 60 frames, demo001.vmd of 90).
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::SetLanguage(plat::kEnglish);
    plat::SetTickSource(StillTicks);
    const std::string demo = FindDemoModel();
    ASSERT_FALSE(demo.empty()) << "the demo model was not built";
    for (const auto& e : fs::directory_iterator(fs::path(demo).parent_path())) {
      if (e.path().extension() != ".vmd")
        fs::copy(e.path(), fs::path(folder_.path()) / e.path().filename());
    }
    model_ = folder_.path() + "/demo.pmx";
    folder_.Write("demo000.vmd", Dance(60));
    folder_.Write("demo001.vmd", Dance(90));
  }
  void TearDown() override {
    plat::ClearInjectedInput();
    std::vector<std::string> left;
    while (plat::TakeDroppedFiles(left)) {
    }
    if (gate_) gate_->LetGo();
    if (started_) plat::PlatformShutdown();
    gate_.reset();
    plat::SetLanguage(plat::kEnglish);
    plat::SetTickSource(nullptr);
  }
  void Start(int width = 1600, int height = 900, bool panel = false) {
    options_.headless = true;
    options_.model_path = model_;
    options_.panel = panel;
    options_.screen_width = width;
    options_.screen_height = height;
    ASSERT_EQ(ViewerStartUp(options_), 0);
    started_ = true;
    ASSERT_GE(Viewer().model, 0);
  }
  void Frame(int x = 0, int y = 0, int buttons = 0) {
    plat::InjectMouse(x, y, buttons);
    ASSERT_TRUE(ViewerFrameMayRun(Viewer(), false));
    ViewerRunFrame(options_, Viewer(), Rig());
  }
  void Key(int scan_code) {
    plat::InjectKey(scan_code, 1);
    Frame();
    plat::InjectKey(scan_code, 0);
    Frame();
  }
  void Drop(const std::vector<std::string>& paths) {
    plat::NoteDropBegin();
    for (const std::string& p : paths) plat::NoteDroppedFile(p);
    plat::NoteDropComplete();
    Frame();
  }
  int BrightPixels(int x, int y, int width, int height) {
    std::vector<uint8_t> rgb;
    EXPECT_EQ(plat::ReadDrawScreen(x, y, width, height, rgb), 0);
    int bright = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) bright += rgb[i] + rgb[i + 1] + rgb[i + 2] > 600;
    return bright;
  }
  bool Logged(const std::string& part) {
    for (const std::string& line : plat::LogLines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Frames until the motion asked for has started (its first frames baked).
  void UntilAskedMotionStarts() {
    for (int i = 0; i < 100000 && Viewer().pending_motion >= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Frame();
    }
    ASSERT_LT(Viewer().pending_motion, 0);
  }
  bool OnScreen(const std::string& part) {
    for (const std::string& line : plat::ConsoleLines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  TempFolder folder_;
  std::string model_;
  VIEWER_OPTIONS options_;
  bool started_ = false;
  std::unique_ptr<BakeGate> gate_;
};

TEST_F(PlayerTest, PageKeysChooseTheMotionsRoundTheListFromFrameZero) {
  Start();
  EXPECT_EQ(Viewer().motion_names, (std::vector<std::string>{"demo000.vmd", "demo001.vmd"}));
  EXPECT_EQ(Viewer().motion_index, 0);
  EXPECT_FLOAT_EQ(Viewer().total_time, 60.0f);
  SeekPlayClock(Viewer().clock, 30.0, Viewer().clock.last_tick);
  Key(kScanPageDown);
  UntilAskedMotionStarts();
  EXPECT_EQ(Viewer().motion_index, 1);
  EXPECT_FLOAT_EQ(Viewer().total_time, 90.0f);
  EXPECT_EQ(Viewer().play_time, 0.0f) << "the new motion starts at frame 0";
  Key(kScanPageDown);
  EXPECT_EQ(Viewer().motion_index, 0);
  Key(kScanPageUp);
  UntilAskedMotionStarts();
  EXPECT_EQ(Viewer().motion_index, 1);
  EXPECT_EQ(Viewer().no_motion, 0);
}

// A motion not baked yet takes the bake's helper; until its first frames
// are there the model plays on the motion it plays (never the rest pose),
// and then the motion starts at frame 0.
TEST_F(PlayerTest, APageKeyToAMotionNotYetBakedPlaysOnUntilItsFirstFrames) {
  gate_ = std::make_unique<BakeGate>(1, kStreamAtBake);
  Start();
  SeekPlayClock(Viewer().clock, 30.0, Viewer().clock.last_tick);
  Key(kScanPageDown);
  EXPECT_EQ(Viewer().pending_motion, 1);
  EXPECT_EQ(Viewer().motion_index, 0);
  EXPECT_FLOAT_EQ(Viewer().total_time, 60.0f);
  EXPECT_EQ(Viewer().no_motion, 0);
  EXPECT_FLOAT_EQ(Viewer().play_time, 30.0f) << "the playing motion did not play on";
  gate_->LetGo();
  UntilAskedMotionStarts();
  EXPECT_EQ(Viewer().motion_index, 1);
  EXPECT_FLOAT_EQ(Viewer().total_time, 90.0f);
  EXPECT_EQ(Viewer().play_time, 0.0f);
}

// A motion whose bake fails: one line on screen, marked in the motion
// line, and asking for it leaves the model on what it plays.
TEST_F(PlayerTest, AMotionWhoseBakeFailedIsToldAndMarked) {
  gate_ = std::make_unique<BakeGate>(1, kStreamAtBake, kStreamFail, false);
  Start(1600, 900, true);
  for (int i = 0; i < 100000 && !Viewer().failed_motions.count(1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Frame();
  }
  ASSERT_EQ(Viewer().failed_motions.count(1), 1u);
  EXPECT_TRUE(OnScreen("The motion demo001.vmd could not be baked"));
  EXPECT_EQ(ShownMotionName(Viewer(), 1), "demo001.vmd (failed)");
  EXPECT_EQ(ShownMotionName(Viewer(), 0), "demo000.vmd");
  Key(kScanPageDown);
  Frame();
  EXPECT_EQ(Viewer().motion_index, 0);
  EXPECT_LT(Viewer().pending_motion, 0);
  size_t told = 0;
  for (const std::string& line : plat::ConsoleLines()) {
    if (line.find("could not be baked") != std::string::npos) ++told;
  }
  EXPECT_EQ(told, 1u) << "told once";
}

// The played motion's bake fails: the dance stands at its last baked frame,
// and the corner note does not say it waits for a bake that will not come.
TEST_F(PlayerTest, APlayedMotionWhoseBakeFailedStandsWithoutAWaitingNote) {
  gate_ = std::make_unique<BakeGate>(0, kStreamAtBake, kStreamFail, false);
  Start(1600, 900, true);
  for (int i = 0; i < 100000 && !Viewer().failed_motions.count(0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Frame();
  }
  ASSERT_EQ(Viewer().failed_motions.count(0), 1u);
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_TRUE(Viewer().clock.held);
  EXPECT_EQ(BakeNoteText(Viewer()), "");
}

// --time waits only until its frame is final, not for the whole bake.
TEST_F(PlayerTest, AHeldTimeWaitsOnlyForItsFrame) {
  gate_ = std::make_unique<BakeGate>(0, kStreamAtPrepare);  // the rest of the bake stands still
  options_.hold_time = true;
  options_.time_frames = 20.0f;
  Start();
  EXPECT_EQ(GetMotionBakeState(Viewer().model, 0), kMotionBakeRunning);
  Frame();
  EXPECT_FLOAT_EQ(Viewer().play_time, 20.0f);
  EXPECT_EQ(Viewer().no_motion, 0);
}

// A motion whose bake failed is not exported: exit status 1, nothing
// written, whether it failed before its first frame or after its last.
TEST_F(PlayerTest, AnExportOfAMotionWhoseBakeFailedIsRefused) {
  for (const StreamBakePoint point : {kStreamAtBake, kStreamAtPrepare}) {
    SCOPED_TRACE(point);
    gate_.reset();  // the last run's gate goes first: it takes its hook away
    gate_ = std::make_unique<BakeGate>(0, point, kStreamFail, false);
    options_.headless = true;
    options_.model_path = model_;
    options_.export_once = true;
    options_.export_dir = folder_.path() + "/out" + std::to_string(point);
    EXPECT_EQ(RunViewer(options_), 1);
    EXPECT_FALSE(fs::exists(options_.export_dir));
  }
}

TEST_F(PlayerTest, SpaceStepsAndHomeDriveTheShownTime) {
  Start();
  Key(kScanSpace);
  ASSERT_TRUE(Viewer().clock.paused);
  SeekPlayClock(Viewer().clock, 20.0, Viewer().clock.last_tick);
  Key(kScanPeriod);
  EXPECT_FLOAT_EQ(Viewer().play_time, 21.0f);
  EXPECT_FLOAT_EQ(Viewer().shown_time, 21.0f) << "the step shows in its own frame";
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_FLOAT_EQ(Viewer().play_time, 21.0f);
  Key(kScanComma);
  Key(kScanComma);
  EXPECT_FLOAT_EQ(Viewer().play_time, 19.0f);
  Key(kScanHome);
  EXPECT_EQ(Viewer().play_time, 0.0f);
  Key(kScanSpace);
  EXPECT_FALSE(Viewer().clock.paused);
  g_now += 1000;
  Frame();
  EXPECT_FLOAT_EQ(Viewer().play_time, 30.0f) << "playing again from the start";
}

// --time holds the clock: the play keys leave it where it was put.
TEST_F(PlayerTest, AHeldClockStaysWhereTheCommandLinePutIt) {
  options_.hold_time = true;
  options_.time_frames = 30.0f;
  Start();
  EXPECT_FLOAT_EQ(Viewer().play_time, 30.0f);
  Key(kScanRight);
  Key(kScanSpace);
  Key(kScanHome);
  g_now += 1000;
  Frame();
  EXPECT_FLOAT_EQ(Viewer().play_time, 30.0f);
  EXPECT_FLOAT_EQ(Viewer().shown_time, 30.0f);
}

// The timeline in both layouts and both languages: a click on the track
// seeks there, a drag follows the mouse (also when it leaves the track's
// height), the button pauses and resumes, and the parts stay inside the
// panel's right column.
TEST_F(PlayerTest, TimelineClickAndDragSeekInBothLayoutsAndLanguages) {
  struct Layout {
    int width, height;
  };
  for (const plat::Language language : {plat::kEnglish, plat::kJapanese}) {
    for (const Layout size : {Layout{1600, 900}, Layout{1280, 720}}) {
      SCOPED_TRACE(std::to_string(size.width) + (language == plat::kJapanese ? " ja" : " en"));
      plat::SetLanguage(language);
      Start(size.width, size.height, true);
      Key(kScanPageDown);  // two motions: the motion line is shown
      Frame();
      const TIMELINE_LAYOUT l = TimelineLayout(Viewer(), Panel().origin_x, Panel().origin_y);
      const float length = Viewer().total_time;
      ASSERT_FLOAT_EQ(length, 90.0f);
      // Click at a quarter of the track.
      Frame(l.left + l.width / 4, l.track_y + 5, plat::kMouseLeft);
      EXPECT_NEAR(Viewer().play_time, length / 4, 0.5f);
      // The panel comes after the views: the next frame shows the new time.
      Frame(l.left + l.width / 4, l.track_y + 5, plat::kMouseLeft);
      EXPECT_NEAR(Viewer().shown_time, length / 4, 0.5f) << "the picture follows";
      // Dragged on to three quarters, 40 pixels below the track.
      Frame(l.left + l.width / 2, l.track_y + 5, plat::kMouseLeft);
      EXPECT_NEAR(Viewer().play_time, length / 2, 1.0f);
      Frame(l.left + l.width * 3 / 4, l.track_y + 45, plat::kMouseLeft);
      EXPECT_NEAR(Viewer().play_time, length * 3 / 4, 1.0f);
      EXPECT_FLOAT_EQ(Rig().depth_budget, 2.0f) << "the depth slider is left alone";
      Frame(l.left + l.width * 3 / 4, l.track_y + 45, 0);
      // The play/pause button.
      const int bx = l.left + l.button_width / 2, by = (l.button_top + l.button_bottom) / 2;
      Frame(bx, by, 0);
      Frame(bx, by, plat::kMouseLeft);
      EXPECT_TRUE(Viewer().clock.paused);
      Frame(bx, by, 0);
      Frame(bx, by, plat::kMouseLeft);
      EXPECT_FALSE(Viewer().clock.paused);
      Frame(bx, by, 0);
      // The timeline's texts end inside the column: nothing bright right of it.
      const int right = l.left + l.width;
      EXPECT_GT(BrightPixels(l.left, l.time_y, l.width, 20), 0);
      EXPECT_EQ(BrightPixels(right + 2, l.time_y, 12, l.button_bottom - l.time_y), 0);
      // Below the depth slider's labels and the Escape note.
      EXPECT_GE(l.time_y, Panel().origin_y + (size.width == 1600 ? 150 : 100) + 20);
      plat::PlatformShutdown();
      started_ = false;
    }
  }
}

TEST_F(PlayerTest, TimelineTextsFitTheColumn) {
  for (const plat::Language language : {plat::kEnglish, plat::kJapanese}) {
    plat::SetLanguage(language);
    char text[128];
    std::snprintf(text, sizeof text, plat::Msg(plat::kMsgTimelineTime), "999:59", "999:59", 1799999,
                  1799999);
    EXPECT_LE(plat::TextWidth(text), 400) << text;
    const std::string long_name(200, 'W');
    EXPECT_LE(plat::TextWidth(FitText(long_name, 290)), 290);
    const std::string cut = FitText("ダンスモーション・とても長い名前のファイル.vmd", 120);
    EXPECT_LE(plat::TextWidth(cut), 120);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
  }
  EXPECT_EQ(FormatPlayTime(0.0), "00:00");
  EXPECT_EQ(FormatPlayTime(29.9), "00:00");
  EXPECT_EQ(FormatPlayTime(30.0 * 75), "01:15");
  EXPECT_EQ(FormatPlayTime(30.0 * 6000), "100:00");
}

// Every key has its line in both languages, and the list fits the small
// screen; F1 shows it and hides it again.
TEST_F(PlayerTest, KeyListInBothLanguages) {
  for (const plat::Language language : {plat::kEnglish, plat::kJapanese}) {
    for (plat::MessageId id : KeyHelpLines()) {
      EXPECT_GT(std::string(plat::MessageIn(language, id)).size(), 3u) << id;
      EXPECT_LT(plat::TextWidth(plat::MessageIn(language, id)), 1280 - 64) << id;
    }
  }
  Start();
  const int dark_before = BrightPixels(40, 40, 300, 200);
  Key(kScanF1);
  EXPECT_EQ(Viewer().help_shown, 1);
  EXPECT_GT(BrightPixels(40, 40, 300, 200), dark_before + 200);
  Key(kScanF1);
  EXPECT_EQ(Viewer().help_shown, 0);
}

TEST_F(PlayerTest, DroppedFilesOfEachKind) {
  const std::string dance = folder_.Write("dance.vmd", Dance(45));
  const std::string camera = folder_.Write("camera.vmd", CameraMotion());
  fixtures::VmdMotionDesc empty_desc;
  const std::string empty = folder_.Write("empty.vmd", fixtures::WriteVmd(empty_desc));
  const std::string song =
      folder_.Write("song.wav", Bytes(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)));
  const std::string m4a = folder_.Write("song.m4a", Bytes(std::string("\0\0\0 ftypM4A ", 12)));
  const std::string text = folder_.Write("notes.txt", Bytes("hello"));
  EXPECT_EQ(ClassifyDroppedFile(model_), kDroppedModel);
  EXPECT_EQ(ClassifyDroppedFile(dance), kDroppedDance);
  EXPECT_EQ(ClassifyDroppedFile(camera), kDroppedCamera);
  EXPECT_EQ(ClassifyDroppedFile(empty), kDroppedEmptyMotion);
  EXPECT_EQ(ClassifyDroppedFile(song), kDroppedSong);
  EXPECT_EQ(ClassifyDroppedFile(m4a), kDroppedSong);
  EXPECT_EQ(ClassifyDroppedFile(text), kDroppedUnknown);
  EXPECT_EQ(ClassifyDroppedFile(folder_.path()), kDroppedUnreadable);

  Start();
  // A file that is none of these: one line, nothing else changes.
  int shown = Viewer().model;
  plat::LogClear();
  Drop({text});
  EXPECT_EQ(Viewer().model, shown);
  EXPECT_EQ(plat::LogLines().size(), 1u);
  EXPECT_TRUE(OnScreen("notes.txt is not a model, motion or music file"));
  Drop({empty});
  EXPECT_EQ(Viewer().model, shown);
  EXPECT_TRUE(OnScreen("holds no bone, morph or camera keys"));

  // A dance goes onto the model on screen as a motion of its own: the model
  // plays on what it plays until the dance's first frames are baked.
  const float playing = Viewer().total_time;
  gate_ = std::make_unique<BakeGate>(2, kStreamAtBake);
  Drop({dance});
  EXPECT_EQ(Viewer().model, shown) << "the model was loaded again";
  EXPECT_EQ(Viewer().path, model_);
  EXPECT_EQ(Viewer().motion_names,
            (std::vector<std::string>{"demo000.vmd", "demo001.vmd", "dance.vmd"}));
  EXPECT_EQ(Viewer().pending_motion, 2);
  EXPECT_NE(Viewer().motion_index, 2);
  EXPECT_FLOAT_EQ(Viewer().total_time, playing);
  gate_->LetGo();
  UntilAskedMotionStarts();
  EXPECT_EQ(Viewer().motion_index, 2);
  EXPECT_FLOAT_EQ(Viewer().total_time, 45.0f);

  // A camera motion and a song go to their places: the dance's camera and
  // the song of every motion.
  shown = Viewer().model;
  Drop({camera, song});
  EXPECT_EQ(Viewer().model, shown);
  EXPECT_EQ(DanceCamera().given_path, camera);
  EXPECT_EQ(DanceSong().dropped, song);

  // A model, a dance and a song together: the model with that dance.
  Drop({song, dance, model_});
  ASSERT_NE(Viewer().model, shown);
  EXPECT_EQ(LookupModel(shown), nullptr) << "the previous model was freed";
  EXPECT_EQ(Viewer().motion_names, std::vector<std::string>{"dance.vmd"});
  // A model alone: its own numbered motions.
  Drop({model_});
  EXPECT_EQ(Viewer().motion_names, (std::vector<std::string>{"demo000.vmd", "demo001.vmd"}));
}

TEST_F(PlayerTest, ADanceWithoutAModelIsRefusedWithALine) {
  const std::string dance = folder_.Write("dance.vmd", Dance(45));
  options_.headless = true;
  options_.model_path = folder_.path() + "/missing.pmx";
  ASSERT_EQ(ViewerStartUp(options_), 0);
  started_ = true;
  Drop({dance});
  EXPECT_EQ(Viewer().model, -1);
  EXPECT_TRUE(OnScreen("dance.vmd is a dance: load a model first"));
}

// A model that fails to load leaves the one on screen playing, and the
// screen says what failed and why.
TEST_F(PlayerTest, AFailedLoadKeepsTheModelAndSaysWhy) {
  const std::string broken = folder_.Write("broken.pmd", Bytes("Pmd\x01\x02"));
  Start();
  const int shown = Viewer().model;
  const float length = Viewer().total_time;
  LoadAnotherModel(Viewer(), broken);
  EXPECT_EQ(Viewer().model, shown);
  EXPECT_FLOAT_EQ(Viewer().total_time, length);
  EXPECT_EQ(Viewer().path, model_);
  const std::vector<std::string> lines = plat::ConsoleLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Cannot load the model");
  EXPECT_NE(lines[1].find("PMD Load Error"), std::string::npos) << lines[1];
  Frame();
  EXPECT_EQ(Viewer().no_motion, 0) << "the motion plays on";
  // A motion file given as a model says so on screen too.
  LoadAnotherModel(Viewer(), folder_.path() + "/demo000.vmd");
  EXPECT_EQ(Viewer().model, shown);
  EXPECT_TRUE(OnScreen("is a motion file"));
}

}  // namespace
