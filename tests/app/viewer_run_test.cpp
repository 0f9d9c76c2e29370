// Runs the whole viewer headless and checks what it draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/viewer.h"
#include "platform/file.h"
#include "platform/image.h"
#include "platform/log.h"

namespace {

struct Shot {
  plat::IMAGE image;
  bool White(int x, int y) const {
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
  }
  int WhiteIn(int x1, int y1, int x2, int y2) const {
    int n = 0;
    for (int y = y1; y < y2; ++y)
      for (int x = x1; x < x2; ++x) n += White(x, y);
    return n;
  }
};

Shot RunAndShoot(VIEWER_OPTIONS options) {
  // ctest runs the cases in parallel processes: one file per case.
  const std::string path = std::string(TANDORIA_BINARY_DIR) + "/viewer_run_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                           ".bmp";
  options.headless = true;
  options.frames = 2;
  options.screenshot = path;
  plat::LogSetEcho(false);
  EXPECT_EQ(RunViewer(options), 0);
  Shot shot;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(plat::ReadWholeFile(path, bytes), 0);
  EXPECT_EQ(plat::DecodeImage(bytes.data(), bytes.size(), shot.image), 0);
  return shot;
}

TEST(ViewerRun, NoModelShowsFailureTextOnceAndTheMarks) {
  VIEWER_OPTIONS options;
  options.marks = true;
  const Shot shot = RunAndShoot(options);
  ASSERT_EQ(shot.image.width, 1600);
  ASSERT_EQ(shot.image.height, 900);
  for (int cx : {400, 1200}) {
    EXPECT_TRUE(shot.White(cx, 850));
    EXPECT_TRUE(shot.White(cx - 19, 850));
    EXPECT_TRUE(shot.White(cx, 850 + 19));
    EXPECT_FALSE(shot.White(cx - 22, 850));
    EXPECT_FALSE(shot.White(cx, 850 - 22));
    EXPECT_FALSE(shot.White(cx + 15, 850 + 15));
  }
  // "モデルの描画に失敗" in the left half only.
  EXPECT_GT(shot.WhiteIn(45, 435, 260, 465), 50);
  EXPECT_EQ(shot.WhiteIn(800, 400, 1600, 500), 0);
}

TEST(ViewerRun, SmallScreenPutsTheMarksLower) {
  VIEWER_OPTIONS options;
  options.marks = true;
  options.screen_width = 1280;
  options.screen_height = 720;
  const Shot shot = RunAndShoot(options);
  ASSERT_EQ(shot.image.width, 1280);
  ASSERT_EQ(shot.image.height, 720);
  EXPECT_TRUE(shot.White(320, 670));
  EXPECT_TRUE(shot.White(960, 670));
  EXPECT_FALSE(shot.White(320, 670 + 22));
}

TEST(ViewerRun, UnreadableModelIsReportedAndTheViewerRunsOn) {
  VIEWER_OPTIONS options;
  options.model_path = std::string(TANDORIA_BINARY_DIR) + "/no_such_model.pmd";
  plat::LogClear();
  const Shot shot = RunAndShoot(options);
  bool logged = false;
  for (const std::string& line : plat::LogLines()) {
    logged |= line.find("no_such_model.pmd が読み込めませんでした") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  EXPECT_GT(shot.WhiteIn(45, 435, 260, 465), 50);
}

}  // namespace
