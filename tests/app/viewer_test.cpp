#include "app/viewer.h"
#include "app/viewer_actions.h"

#include <gtest/gtest.h>

namespace {

// The large screen only where it fits whole: both sides must fit the usable
// area (a wide but low desktop would cut the picture off at the bottom).
TEST(ViewerScreenSize, LargeOnlyWhenBothSidesFit) {
  struct Case {
    int right, bottom, width, height, small;
  } cases[] = {
      {1600, 1200, 1600, 900, 0}, {1600, 900, 1600, 900, 0}, {1920, 1053, 1600, 900, 0},
      {1440, 900, 1280, 720, 1},  {1920, 800, 1280, 720, 1}, {1600, 899, 1280, 720, 1},
      {1599, 900, 1280, 720, 1},  {1366, 768, 1280, 720, 1}, {1280, 1024, 1280, 720, 1},
  };
  for (const Case& c : cases) {
    VIEWER_STATE v;
    ChooseScreenSize(c.right, c.bottom, v);
    EXPECT_EQ(v.screen_width, c.width) << c.right << "x" << c.bottom;
    EXPECT_EQ(v.screen_height, c.height) << c.right << "x" << c.bottom;
    EXPECT_EQ(v.small_layout, c.small) << c.right << "x" << c.bottom;
  }
}

// The play clock's own cases are in play_clock_test.cpp.

TEST(ViewerClickLatch, RightClickTogglesOnceUntilBothButtonsAreReleased) {
  VIEWER_STATE v;
  auto frame = [&](int right, int left) {
    v.right_held = right;
    v.left_held = left;
    UpdatePanelToggle(v);
    ReleaseClickLatch(v);
  };
  frame(2, 0);
  EXPECT_EQ(v.panel_shown, 1);
  frame(2, 0);
  frame(2, 1);
  EXPECT_EQ(v.panel_shown, 1);
  frame(0, 1);  // left still held: the latch stays
  EXPECT_EQ(v.click_latch, 1);
  frame(0, 0);
  EXPECT_EQ(v.click_latch, 0);
  frame(2, 0);
  EXPECT_EQ(v.panel_shown, 0);
}

TEST(ViewerClickLatch, SliderDragHoldsTheLatchAgainstTheToggle) {
  VIEWER_STATE v;
  v.click_latch = 2;
  v.right_held = 2;
  v.left_held = 1;
  UpdatePanelToggle(v);
  EXPECT_EQ(v.panel_shown, 0);
}

TEST(ViewerDialog, NullBufferAndHeadlessNeverChoose) { EXPECT_EQ(ChooseModelFile(nullptr), 0); }

}  // namespace
