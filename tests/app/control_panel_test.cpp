// Drives the control panel headless with synthetic mouse input.
#include "app/control_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/viewer.h"
#include "app/viewer_actions.h"
#include "platform/draw2d.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

class PanelTest : public ::testing::Test {
 protected:
  void Start(int width = 1600, int height = 900) {
    plat::LogSetEcho(false);
    options_.headless = true;
    options_.panel = true;
    options_.screen_width = width;
    options_.screen_height = height;
    ASSERT_EQ(ViewerStartUp(options_), 0);
  }
  void TearDown() override {
    plat::ClearInjectedInput();
    plat::PlatformShutdown();
  }
  // One frame of the loop with the mouse at (x, y) and these buttons.
  void Frame(int x, int y, int buttons) {
    plat::InjectMouse(x, y, buttons);
    ASSERT_TRUE(ViewerFrameMayRun(Viewer(), false));
    ViewerRunFrame(options_, Viewer(), Rig());
  }
  bool WhiteAt(int x, int y) {
    std::vector<uint8_t> rgb;
    EXPECT_EQ(plat::ReadDrawScreen(x, y, 1, 1, rgb), 0);
    return rgb.size() == 3 && rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255;
  }
  // Pixels of the rectangle brighter than the panel's backdrop.
  int BrightPixels(int x, int y, int width, int height) {
    std::vector<uint8_t> rgb;
    EXPECT_EQ(plat::ReadDrawScreen(x, y, width, height, rgb), 0);
    int bright = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) bright += rgb[i] + rgb[i + 1] + rgb[i + 2] > 384;
    return bright;
  }
  VIEWER_OPTIONS options_;
};

TEST_F(PanelTest, SliderLabelsEndWithTheSliderInEitherLanguage) {
  // The slider's right end and the labels' row of both layouts: origin plus
  // the label column plus the 400-pixel track, 20 to 40 below the origin.
  struct Case {
    int width, height, slider_end, row_top;
  };
  for (const plat::Language language : {plat::kEnglish, plat::kJapanese}) {
    for (const Case c :
         {Case{1600, 900, 450 + 300 + 400, 500 + 20}, Case{1280, 720, 350 + 180 + 400, 400 + 20}}) {
      plat::SetLanguage(language);
      Start(c.width, c.height);
      Frame(0, 0, 0);
      EXPECT_GT(BrightPixels(c.slider_end - 60, c.row_top, 60, 20), 0) << "the label is drawn";
      // Between the track's end and the panel's frame (14 pixels on).
      EXPECT_EQ(BrightPixels(c.slider_end + 1, c.row_top, 12, 20), 0)
          << "language " << language << ", " << c.width << "x" << c.height;
      plat::PlatformShutdown();
    }
  }
  plat::SetLanguage(plat::LanguageFromLocale(nullptr, nullptr, nullptr));
}

TEST_F(PanelTest, SliderClickSetsTheDepthBudgetFromTheTracksLeftEnd) {
  Start();
  const int left = 450 + 300, y = 500;
  Frame(left + 1, y + 5, plat::kMouseLeft);
  EXPECT_NEAR(Rig().depth_budget, 0.0125f, 1e-6);
  Frame(0, 0, 0);
  Frame(left + 399, y + 5, plat::kMouseLeft);
  EXPECT_NEAR(Rig().depth_budget, 4.9875f, 1e-5);
  EXPECT_EQ(Viewer().click_latch, 2);
}

TEST_F(PanelTest, HeldButtonClicksOnceAndDraggingOntoAnotherClicksNothing) {
  Start();
  const int x = 450 + 100;
  const int marks_y = 500 + 5, method_y = 500 + 75;
  for (int i = 0; i < 4; ++i) Frame(x, marks_y, plat::kMouseLeft);
  EXPECT_EQ(Rig().reference_marks, 1);
  Frame(x, method_y, plat::kMouseLeft);
  EXPECT_EQ(Rig().method, 0);
  Frame(x, method_y, 0);
  Frame(x, method_y, plat::kMouseLeft);
  EXPECT_EQ(Rig().method, 1);
  Frame(x, method_y, 0);
  Frame(x, marks_y, plat::kMouseLeft);
  EXPECT_EQ(Rig().reference_marks, 0);
}

TEST_F(PanelTest, MarksAndBackgroundButtonsChangeThePicture) {
  Start();
  const int x = 450 + 100;
  // The panel is hidden for the checks: its backdrop covers the views.
  // The shared button latch frees only over a button with the left button up.
  Frame(x, 500 + 5, plat::kMouseLeft);
  Frame(x, 500 + 5, 0);
  Viewer().panel_shown = 0;
  Frame(0, 0, 0);
  EXPECT_TRUE(WhiteAt(400, 850));
  EXPECT_TRUE(WhiteAt(1200, 850));
  EXPECT_FALSE(WhiteAt(1590, 20));
  Viewer().panel_shown = 1;
  Frame(x, 500 + 145, plat::kMouseLeft);  // background button
  Viewer().panel_shown = 0;
  Frame(0, 0, 0);
  EXPECT_TRUE(WhiteAt(1590, 20));
  EXPECT_EQ(Panel().background_inverted, 1);
}

TEST_F(PanelTest, SmallLayoutUsesNarrowerButtons) {
  Start(1280, 720);
  const int y = 400 + 5;
  Frame(350 + 155, y, plat::kMouseLeft);
  EXPECT_EQ(Rig().reference_marks, 0);
  Frame(350 + 149, y, 0);
  Frame(350 + 149, y, plat::kMouseLeft);
  EXPECT_EQ(Rig().reference_marks, 1);
}

// The export's choice stands in the labels' column under the depth notes
// (the timeline holds the bottom of that column): a click switches images and video, and the export
// button's label follows. Its text fits the button in both languages and layouts.
TEST_F(PanelTest, TheExportChoiceSwitchesImagesAndVideo) {
  struct Case {
    int width, height, left, right, top;
  };
  for (const plat::Language language : {plat::kEnglish, plat::kJapanese}) {
    for (const Case c : {Case{1600, 900, 450 + 300, 450 + 300 + 200, 500 + 50},
                         Case{1280, 720, 350 + 180, 350 + 180 + 150, 400 + 48}}) {
      plat::SetLanguage(language);
      Start(c.width, c.height);
      for (const plat::MessageId id : {plat::kMsgExportAsImages, plat::kMsgExportAsVideo,
                                       plat::kMsgExportVideo, plat::kMsgExportImages}) {
        EXPECT_LT(plat::TextWidth(plat::Msg(id)), c.right - c.left - 8) << plat::Msg(id);
      }
      const int x = (c.left + c.right) / 2, y = c.top + 20;
      Frame(x, y, plat::kMouseLeft);
      EXPECT_EQ(Viewer().export_video, 1);
      Frame(x, y, plat::kMouseLeft);  // held: one click only
      EXPECT_EQ(Viewer().export_video, 1);
      Frame(x, y, 0);
      Frame(x, y, plat::kMouseLeft);
      EXPECT_EQ(Viewer().export_video, 0);
      plat::ClearInjectedInput();
      plat::PlatformShutdown();
    }
  }
  plat::SetLanguage(plat::LanguageFromLocale(nullptr, nullptr, nullptr));
}

}  // namespace
