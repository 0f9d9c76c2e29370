// Runs the whole viewer headless and checks what it draws and how it ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/viewer.h"
#include "app/viewer_actions.h"
#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/file_dialog.h"
#include "platform/image.h"
#include "platform/input.h"
#include "platform/image_png.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace fs = std::filesystem;

namespace {

struct Shot {
  plat::IMAGE image;
  bool White(int x, int y) const {
    // True when the pixel's red, green and blue bytes are all above 200; alpha is ignored. Pixels
    // are row-major with four bytes each, so x and y must lie inside the image.
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
  }
  // Counts white pixels in the half-open box from x1 to x2 and y1 to y2; an empty box (x2 <= x1 or
  // y2 <= y1) gives 0.
  int WhiteIn(int x1, int y1, int x2, int y2) const {
    int n = 0;
    for (int y = y1; y < y2; ++y)
      for (int x = x1; x < x2; ++x) n += White(x, y);
    return n;
  }
};

// ctest runs the cases in parallel processes: one scratch name per case.
std::string Scratch(const std::string& suffix) {
  // The name is the build folder, "viewer_run_", the running test's name and the suffix, so
  // Scratch(".PNG") in ScreenshotIsPngWhenItsNameSaysSo ends in
  // "viewer_run_ScreenshotIsPngWhenItsNameSaysSo.PNG".
  return std::string(TANDORIA_BINARY_DIR) + "/viewer_run_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
}

// Two frames through the loop's own pieces; the picture is the drawing
// screen after the second (a headless RunViewer without a model would end
// at once).
Shot DriveTwoFrames(VIEWER_OPTIONS options) {
  // Headless is forced whatever the caller set, and log echo is turned off so the run prints
  // nothing.
  options.headless = true;
  plat::LogSetEcho(false);
  Shot shot;
  // These are EXPECT checks because gtest's ASSERT macros only work in functions returning void,
  // and this one returns a Shot.
  EXPECT_EQ(ViewerStartUp(options), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(ViewerFrameMayRun(Viewer(), false));
    ViewerRunFrame(options, Viewer(), Rig());
  }
  const int w = Viewer().screen_width, h = Viewer().screen_height;
  std::vector<uint8_t> rgb;
  // The draw screen comes back as three bytes per pixel, RGB, row by row.
  EXPECT_EQ(plat::ReadDrawScreen(0, 0, w, h, rgb), 0);
  plat::MakeImage(w, h, false, shot.image);
  // Widens RGB to RGBA with opaque alpha, stopping at whichever ends first, the pixel count or the
  // bytes read. Pixel 2, for example, reads rgb[6..8] and writes pixels[8..10], with pixels[11]
  // set to 255.
  for (size_t i = 0; i < static_cast<size_t>(w) * h && i * 3 + 2 < rgb.size(); ++i) {
    for (int c = 0; c < 3; ++c) shot.image.pixels[i * 4 + c] = rgb[i * 3 + c];
    shot.image.pixels[i * 4 + 3] = 255;
  }
  // Shutdown lets the next case start the viewer again from nothing.
  plat::PlatformShutdown();
  return shot;
}

bool LoggedOnce(const std::string& part) {
  int n = 0;
  // Counts lines containing the text; a message logged twice makes the check fail just as a
  // missing one does.
  for (const std::string& line : plat::LogLines()) n += line.find(part) != std::string::npos;
  return n == 1;
}

TEST(ViewerRun, NoModelShowsFailureTextOnceAndTheMarks) {
  plat::SetLanguage(plat::kJapanese);
  VIEWER_OPTIONS options;
  options.marks = true;
  const Shot shot = DriveTwoFrames(options);
  ASSERT_EQ(shot.image.width, 1600);
  ASSERT_EQ(shot.image.height, 900);
  for (int cx : {400, 1200}) {
    // Around each mark centre the probes want white 19 pixels left and 19 down, but dark at 22
    // left, 22 up and at the diagonal offset (15, 15).
    EXPECT_TRUE(shot.White(cx, 850));
    EXPECT_TRUE(shot.White(cx - 19, 850));
    EXPECT_TRUE(shot.White(cx, 850 + 19));
    EXPECT_FALSE(shot.White(cx - 22, 850));
    EXPECT_FALSE(shot.White(cx, 850 - 22));
    EXPECT_FALSE(shot.White(cx + 15, 850 + 15));
  }
  // "モデルの描画に失敗" in the left half only.
  EXPECT_GT(shot.WhiteIn(45, 435, 260, 465), 50);
  // The whole band across the right half must have no white at all.
  EXPECT_EQ(shot.WhiteIn(800, 400, 1600, 500), 0);
  // Language is global state, so it is set back to English for the cases after this one.
  plat::SetLanguage(plat::kEnglish);
}

TEST(ViewerRun, SmallScreenPutsTheMarksLower) {
  VIEWER_OPTIONS options;
  options.marks = true;
  options.screen_width = 1280;
  options.screen_height = 720;
  const Shot shot = DriveTwoFrames(options);
  ASSERT_EQ(shot.image.width, 1280);
  ASSERT_EQ(shot.image.height, 720);
  // The marks sit at a quarter and three quarters of the width. They are 50 pixels above the
  // bottom, as at full size: 900 - 850 = 50 and 720 - 670 = 50.
  EXPECT_TRUE(shot.White(320, 670));
  EXPECT_TRUE(shot.White(960, 670));
  EXPECT_FALSE(shot.White(320, 670 + 22));
}

// A batch run whose model does not load fails with one line naming the file
// and leaves no picture behind.
TEST(ViewerRun, ModelsThatDoNotLoadEndTheBatchRunWithStatusOne) {
  plat::SetLanguage(plat::kEnglish);
  const std::string folder = Scratch("_inputs");
  fs::remove_all(folder);
  // A directory named like a model, so the loader meets a folder where it expects a file.
  fs::create_directories(folder + "/a_folder.pmx");
  const std::string png_magic = "\x89PNG\r\n\x1a\n0000";
  // The length 26 takes the 25 visible characters plus the literal's terminating NUL, and 30 more
  // NUL bytes follow.
  const std::string vmd = std::string("Vocaloid Motion Data 0002", 26) + std::string(30, '\0');
  const struct {
    const char* name;
    std::string bytes;
    const char* line;
  } cases[] = {
      {"missing.pmd", "", "Cannot read the model file"},
      {"empty.pmd", "", "is not a PMD, PMX or MQO model file"},
      {"text.pmx", "hello, world\n", "is not a PMD, PMX or MQO model file"},
      {"picture.png", png_magic, "is not a PMD, PMX or MQO model file"},
      {"a_folder.pmx", "", "is not a PMD, PMX or MQO model file"},
      {"dance.vmd", vmd, "is a motion file: a motion alone has nothing to show"},
  };
  for (const auto& c : cases) {
    const std::string path = folder + "/" + c.name;
    // Only these two names get no file: one must not exist, and the other is the directory made
    // above. empty.pmd is still written, with zero bytes.
    if (std::string(c.name) != "missing.pmd" && std::string(c.name) != "a_folder.pmx") {
      ASSERT_EQ(plat::WriteWholeFile(path, c.bytes.data(), c.bytes.size()), 0);
    }
    VIEWER_OPTIONS options;
    options.headless = true;
    options.model_path = path;
    options.frames = 2;
    options.screenshot = Scratch(".bmp");
    options.export_once = true;
    options.export_dir = Scratch("_export");
    // A screenshot left over from an earlier case would make the check below pass or fail wrongly.
    std::remove(options.screenshot.c_str());
    plat::LogSetEcho(false);
    // The log is emptied so that the one-line check counts only this run.
    plat::LogClear();
    EXPECT_EQ(RunViewer(options), 1) << c.name;
    ASSERT_EQ(plat::LogLines().size(), 1u) << c.name;
    EXPECT_NE(plat::LogLines()[0].find(c.line), std::string::npos) << plat::LogLines()[0];
    EXPECT_NE(plat::LogLines()[0].find(c.name), std::string::npos) << plat::LogLines()[0];
    EXPECT_FALSE(fs::exists(options.screenshot)) << c.name;
    EXPECT_FALSE(fs::exists(options.export_dir)) << c.name;
  }
  fs::remove_all(folder);
}

TEST(ViewerRun, ScreenshotIsPngWhenItsNameSaysSo) {
  VIEWER_OPTIONS options;
  options.headless = true;
  options.model_path = FindDemoModel();
  ASSERT_FALSE(options.model_path.empty());
  options.frames = 2;
  // An upper-case suffix is used, so the check also shows the extension is matched without regard
  // to case.
  options.screenshot = Scratch(".PNG");
  plat::LogSetEcho(false);
  ASSERT_EQ(RunViewer(options), 0);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(plat::ReadWholeFile(options.screenshot, bytes), 0);
  EXPECT_TRUE(plat::LooksLikePng(bytes.data(), bytes.size()));
  plat::IMAGE image;
  ASSERT_EQ(plat::DecodeImage(bytes.data(), bytes.size(), image), 0);
  EXPECT_EQ(image.width, 1600);
  EXPECT_EQ(image.height, 900);
}

TEST(ViewerRun, ScreenshotThatCannotBeSavedFailsTheRun) {
  plat::SetLanguage(plat::kEnglish);
  VIEWER_OPTIONS options;
  options.headless = true;
  options.model_path = FindDemoModel();
  options.frames = 1;
  // The folder does not exist, so writing the screenshot must fail even though the model loads.
  options.screenshot = "/nonexistent-folder/shot.bmp";
  plat::LogSetEcho(false);
  plat::LogClear();
  EXPECT_EQ(RunViewer(options), 1);
  EXPECT_TRUE(LoggedOnce("Cannot save the screenshot /nonexistent-folder/shot.bmp"));
}

// Filled in by the dialog override so the test can inspect the request after startup has returned.
plat::FILE_DIALOG_REQUEST g_seen_request;

// Records the request and returns 0 without setting a path; the test below treats this as the user
// cancelling.
int CancelTheDialog(const plat::FILE_DIALOG_REQUEST& request, std::string&) {
  g_seen_request = request;
  return 0;
}

void RunOneFrame() {
  // ASSERT is allowed here because the helper returns void. A failed ASSERT skips the frame, not
  // the whole test.
  ASSERT_TRUE(ViewerFrameMayRun(Viewer(), false));
  ViewerRunFrame(VIEWER_OPTIONS{}, Viewer(), Rig());
}

// The dialog offers model files, MQO files and all files; cancelling it
// leaves a hint. A model dropped on the window loads and the failure note
// goes; a dropped file that cannot be read changes nothing but says so.
TEST(ViewerRun, CancelledDialogHintsAndDroppedFilesLoad) {
  plat::SetLanguage(plat::kEnglish);
  plat::LogSetEcho(false);
  // Installed before startup, because startup opens the dialog when no model is given. It is
  // removed right afterwards so later cases see the normal dialog.
  plat::SetFileDialogOverride(CancelTheDialog);
  VIEWER_OPTIONS options;
  options.headless = true;
  ASSERT_EQ(ViewerStartUp(options), 0);
  plat::SetFileDialogOverride(nullptr);
  EXPECT_EQ(g_seen_request.title, "Open a model file");
  EXPECT_EQ(g_seen_request.patterns, "*.pmd;*.pmx");
  ASSERT_EQ(g_seen_request.more_filters.size(), 2u);
  EXPECT_EQ(g_seen_request.more_filters[0].patterns, "*.mqo");
  EXPECT_EQ(g_seen_request.more_filters[1].name, "All files");
  EXPECT_EQ(g_seen_request.more_filters[1].patterns, "*");
  EXPECT_EQ(plat::ConsoleLines(),
            (std::vector<std::string>{"Cannot load the model",
                                      "Right-click for the panel, then Load model"}));
  // The drop is only noted here; the file loads during the next frame.
  plat::NoteDroppedFile(FindDemoModel());
  RunOneFrame();
  EXPECT_NE(Viewer().model, -1);
  EXPECT_TRUE(plat::ConsoleLines().empty());
  EXPECT_EQ(Viewer().path, FindDemoModel());
  // Kept so the test can show that a failed drop leaves the same model shown.
  const int shown = Viewer().model;
  plat::NoteDroppedFile("/nonexistent-folder/model.pmx");
  RunOneFrame();
  EXPECT_EQ(Viewer().model, shown);
  EXPECT_EQ(plat::ConsoleLines(),
            std::vector<std::string>{
                "Cannot read the dropped file /nonexistent-folder/model.pmx: nothing was changed"});
  plat::PlatformShutdown();
}

}  // namespace
