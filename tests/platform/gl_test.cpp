// The drawing screen, 3D view, 2D drawing and textures, run headless (EGL
// surfaceless on llvmpipe): pixels are read back from the drawing screen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/image.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/texture.h"
#include "platform/view3d.h"

namespace {

// Colours are packed as 0xRRGGBB, the same layout Grab builds for each pixel, so At() results
// compare directly with these constants.
constexpr unsigned kBlack = 0x000000;
constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kRed = 0xFF0000;
constexpr unsigned kBlue = 0x0000FF;

// Each test starts from a headless 320x240 screen cleared to black; TearDown also resets the
// console and the culling mode so that one test's changes do not reach the next.
class GlTest : public ::testing::Test {
 protected:
  // Headless mode and the screen mode are set before PlatformInit; the background colour and the
  // clear then make sure every test starts from an all-black screen.
  void Init(int width, int height) {
    plat::SetHeadless(1);
    ASSERT_EQ(plat::SetScreenMode(width, height, 32, 60), 0);
    ASSERT_EQ(plat::PlatformInit(), 0) << "headless OpenGL 3.3 (EGL surfaceless) is not available";
    ASSERT_EQ(plat::SetBackgroundColor(0, 0, 0), 0);
    ASSERT_EQ(plat::ClearDrawScreen(), 0);
  }
  void SetUp() override { Init(320, 240); }
  void TearDown() override {
    // PlatformShutdown returns -1 when nothing is running, and some tests shut down on their own,
    // hence the guard.
    if (plat::IsPlatformReady()) plat::PlatformShutdown();
    plat::ConsoleClear();
    plat::SetCullFaces(plat::kCullCounterClockwise);
  }

  // The whole drawing screen, 0xRRGGBB per pixel, rows top to bottom.
  void Grab() {
    const int w = plat::GetScreenWidth(), h = plat::GetScreenHeight();
    std::vector<uint8_t> rgb;
    // ReadDrawScreen gives 3 bytes per pixel with rows top to bottom; each triple is packed into
    // one 0xRRGGBB value of shot_.
    ASSERT_EQ(plat::ReadDrawScreen(0, 0, w, h, rgb), 0);
    shot_.assign(static_cast<size_t>(w) * h, 0);
    for (size_t i = 0; i < shot_.size(); ++i)
      shot_[i] = (unsigned{rgb[i * 3]} << 16) | (unsigned{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
    shot_width_ = w;
  }
  // There is no bounds check: callers keep x and y inside the screen of the last Grab.
  unsigned At(int x, int y) const { return shot_[static_cast<size_t>(y) * shot_width_ + x]; }
  // Pixels different from the colour inside [x1, x2) x [y1, y2).
  int CountNot(unsigned colour, int x1, int y1, int x2, int y2) const {
    int n = 0;
    for (int y = y1; y < y2; ++y)
      for (int x = x1; x < x2; ++x) n += At(x, y) != colour;
    return n;
  }

  std::vector<unsigned> shot_;
  int shot_width_ = 0;
};

// ------------------------------------------------------------- life cycle

int g_init_calls = 0;
// The model-system hooks write these globals, so a test can see how often they ran and what state
// the platform was in while shutting down.
int g_terminate_calls = 0;
bool g_terminate_saw_textures = false;
bool g_terminate_saw_ready = false;
// The comma operator counts the call and then returns 0 for success; FailingInit returns -1
// instead so that PlatformInit fails.
int CountingInit() { return ++g_init_calls, 0; }
int FailingInit() { return ++g_init_calls, -1; }
// Records, at the moment of termination, whether the texture table and the platform were still up,
// which checks the order of shutdown.
int CountingTerminate() {
  ++g_terminate_calls;
  g_terminate_saw_textures = plat::IsHandleKindOpen(plat::kTextureKind);
  g_terminate_saw_ready = plat::IsPlatformReady() != 0;
  return 0;
}

TEST(PlatformLifeCycle, InitAndShutdownRepeatedly) {
  plat::SetHeadless(1);
  // The sizes grow each round (160x120, 200x150, 240x180), proving a restart adopts the new mode
  // and resets the draw area to the whole screen.
  for (int round = 0; round < 3; ++round) {
    const int w = 160 + 40 * round, h = 120 + 30 * round;
    ASSERT_EQ(plat::SetScreenMode(w, h, 32, 60), 0);
    ASSERT_EQ(plat::PlatformInit(), 0) << "round " << round;
    EXPECT_EQ(plat::IsPlatformReady(), 1);
    // A second init while running is refused, and the running platform stays usable, as the
    // following checks show.
    EXPECT_EQ(plat::PlatformInit(), -1) << "a second init while running";
    EXPECT_EQ(plat::GetScreenWidth(), w);
    EXPECT_EQ(plat::GetScreenHeight(), h);
    int l, t, r, b;
    plat::GetDrawArea(&l, &t, &r, &b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(r, w);
    EXPECT_EQ(b, h);
    EXPECT_TRUE(plat::IsHandleKindOpen(plat::kTextureKind));
    EXPECT_EQ(plat::ClearDrawScreen(), 0);
    EXPECT_EQ(plat::Present(), 0);
    EXPECT_EQ(plat::PlatformShutdown(), 0);
    EXPECT_EQ(plat::IsPlatformReady(), 0);
    EXPECT_FALSE(plat::IsHandleKindOpen(plat::kTextureKind));
  }
  // Once the last round has shut down, a repeated shutdown and every drawing call return -1.
  EXPECT_EQ(plat::PlatformShutdown(), -1);
  EXPECT_EQ(plat::ClearDrawScreen(), -1);
  EXPECT_EQ(plat::Present(), -1);
  EXPECT_EQ(plat::DrawBox(0, 0, 1, 1, kWhite, 1), -1);
}

TEST(PlatformLifeCycle, ModelSystemStartsAfterAndEndsBeforeThePlatform) {
  plat::SetHeadless(1);
  plat::SetScreenMode(64, 48, 32, 60);
  g_init_calls = g_terminate_calls = 0;
  // With the hooks set before init, init runs the init hook once, and shutdown runs the terminate
  // hook once while textures and readiness still hold.
  plat::SetModelSystemHooks(CountingInit, CountingTerminate);
  ASSERT_EQ(plat::PlatformInit(), 0);
  EXPECT_EQ(g_init_calls, 1);
  EXPECT_EQ(g_terminate_calls, 0);
  ASSERT_EQ(plat::PlatformShutdown(), 0);
  EXPECT_EQ(g_terminate_calls, 1);
  EXPECT_TRUE(g_terminate_saw_textures) << "the texture table must outlive the model system";
  EXPECT_TRUE(g_terminate_saw_ready);

  // A model system that cannot start fails the init, which leaves nothing.
  plat::SetModelSystemHooks(FailingInit, CountingTerminate);
  EXPECT_EQ(plat::PlatformInit(), -1);
  EXPECT_EQ(plat::IsPlatformReady(), 0);
  EXPECT_FALSE(plat::IsHandleKindOpen(plat::kTextureKind));
  // Null hooks mean no model system at all, and init succeeds without one.
  plat::SetModelSystemHooks(nullptr, nullptr);
  ASSERT_EQ(plat::PlatformInit(), 0);
  EXPECT_EQ(plat::PlatformShutdown(), 0);
}

TEST(PlatformLifeCycle, WindowedInitWithoutVideoFailsCleanly) {
  plat::LogSetEcho(false);
  // An unknown SDL video driver makes windowed init fail; log echo is off only around this
  // expected failure.
  setenv("SDL_VIDEODRIVER", "no-such-video-driver", 1);
  plat::SetHeadless(0);
  plat::SetScreenMode(64, 48, 32, 60);
  EXPECT_EQ(plat::PlatformInit(), -1);
  EXPECT_EQ(plat::IsPlatformReady(), 0);
  EXPECT_FALSE(plat::IsHandleKindOpen(plat::kTextureKind));
  unsetenv("SDL_VIDEODRIVER");
  plat::LogSetEcho(true);
  // Headless init right after the failure shows that the failed windowed attempt left nothing
  // behind.
  plat::SetHeadless(1);
  ASSERT_EQ(plat::PlatformInit(), 0);
  EXPECT_EQ(plat::PlatformShutdown(), 0);
}

TEST(PlatformLifeCycle, SettingsBeforeInit) {
  // Non-positive width or height and a depth of 12 are refused; 1600x900 at 32 bits is accepted.
  EXPECT_EQ(plat::SetScreenMode(0, 480, 32, 60), -1);
  EXPECT_EQ(plat::SetScreenMode(640, -1, 32, 60), -1);
  EXPECT_EQ(plat::SetScreenMode(640, 480, 12, 60), -1);
  EXPECT_EQ(plat::SetScreenMode(1600, 900, 32, 60), 0);
  EXPECT_EQ(plat::SetWindowed(1), 0);
  plat::SetHeadless(1);
  EXPECT_EQ(plat::IsHeadless(), 1);
  // In headless mode these window calls succeed even before init.
  EXPECT_EQ(plat::ProcessMessages(), 0);
  EXPECT_EQ(plat::MoveMainWindow(0, 0, 1600, 900), 0);

  int x = -1, y = -1, w = 0, h = 0;
  // A fake desktop of 0x0 reports 1920x1080 at the origin, and nonzero sizes are reported as
  // given; it is reset at the end so later tests see the default.
  plat::SetFakeDesktop(0, 0);
  EXPECT_EQ(plat::GetUsableDesktopArea(&x, &y, &w, &h), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  plat::SetFakeDesktop(1366, 768);
  EXPECT_EQ(plat::GetUsableDesktopArea(&x, &y, &w, &h), 0);
  EXPECT_EQ(w, 1366);
  EXPECT_EQ(h, 768);
  plat::SetFakeDesktop(0, 0);
}

// ---------------------------------------------------------- drawing screen

TEST_F(GlTest, ClearFillsTheWholeScreenWithTheBackgroundColour) {
  // The area [10, 20) x [10, 20) is set on purpose to show that a clear still covers all 320x240
  // pixels.
  ASSERT_EQ(plat::SetDrawArea(10, 10, 20, 20), 0);  // a clear ignores the area
  ASSERT_EQ(plat::SetBackgroundColor(10, 20, 30), 0);
  ASSERT_EQ(plat::ClearDrawScreen(), 0);
  Grab();
  EXPECT_EQ(CountNot(0x0A141E, 0, 0, 320, 240), 0);
  // Each channel is clamped to 0..255: 300 becomes 255 and -5 becomes 0, giving 0xFF00FF.
  ASSERT_EQ(plat::SetBackgroundColor(300, -5, 255), 0);  // clamped
  ASSERT_EQ(plat::ClearDrawScreen(), 0);
  Grab();
  EXPECT_EQ(At(0, 0), 0xFF00FFu);
  EXPECT_EQ(At(319, 239), 0xFF00FFu);
}

TEST_F(GlTest, ReadDrawScreenChecksItsRectangle) {
  std::vector<uint8_t> rgb;
  EXPECT_EQ(plat::ReadDrawScreen(0, 0, 320, 240, rgb), 0);
  EXPECT_EQ(rgb.size(), 320u * 240u * 3u);
  struct Case {
    int x, y, w, h;
  };
  // Refused are a negative origin, a zero size, rectangles reaching past 320 or 240 (311 + 10 =
  // 321), and origins plus sizes that overflow int; every refusal also leaves rgb empty.
  for (const Case c : {Case{-1, 0, 10, 10}, Case{0, -1, 10, 10}, Case{0, 0, 0, 10},
                       Case{0, 0, 10, 0}, Case{311, 0, 10, 10}, Case{0, 231, 10, 10},
                       Case{0, 0, 0x7FFFFFFF, 1}, Case{0x7FFFFFF0, 0, 0x7FFFFFF0, 1}}) {
    EXPECT_EQ(plat::ReadDrawScreen(c.x, c.y, c.w, c.h, rgb), -1)
        << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_TRUE(rgb.empty());
  }
}

TEST_F(GlTest, ReadBackRowsRunTopToBottom) {
  // With 2 pixels of 3 bytes per row, byte 6 is the first pixel of the second row.
  ASSERT_EQ(plat::DrawBox(0, 0, 320, 1, kRed, 1), 0);  // the top row only
  std::vector<uint8_t> rgb;
  ASSERT_EQ(plat::ReadDrawScreen(5, 0, 2, 2, rgb), 0);
  ASSERT_EQ(rgb.size(), 12u);
  EXPECT_EQ(rgb[0], 255);  // (5, 0) red
  EXPECT_EQ(rgb[1], 0);
  EXPECT_EQ(rgb[6], 0);  // (5, 1) black
}

TEST_F(GlTest, SaveBmpRoundTrip) {
  plat::DrawBox(10, 10, 30, 20, kRed, 1);
  plat::DrawBox(30, 20, 50, 30, plat::MakeColor(10, 200, 30), 1);
  const std::string path = std::string(TANDORIA_BINARY_DIR) + "/gl_test_save.bmp";
  // The corners are half open, (5, 8) to (55, 33), so the image is 50x25, as the decoded size
  // confirms.
  ASSERT_EQ(plat::SaveDrawScreenBmp(5, 8, 55, 33, path), 0);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(plat::ReadWholeFile(path, bytes), 0);
  plat::IMAGE image;
  ASSERT_EQ(plat::DecodeImage(bytes.data(), bytes.size(), image), 0);
  ASSERT_EQ(image.width, 50);
  ASSERT_EQ(image.height, 25);
  std::vector<uint8_t> rgb;
  ASSERT_EQ(plat::ReadDrawScreen(5, 8, 50, 25, rgb), 0);
  int differing = 0;
  // The decoded image has 4 bytes per pixel and the read-back has 3, so the same channel is
  // compared at different strides.
  for (int i = 0; i < 50 * 25; ++i)
    for (int c = 0; c < 3; ++c) differing += image.pixels[i * 4 + c] != rgb[i * 3 + c];
  EXPECT_EQ(differing, 0);
  // (10, 10) of the screen is (5, 2) of the image: red.
  EXPECT_EQ(image.pixels[(2 * 50 + 5) * 4 + 0], 255);
  EXPECT_EQ(image.pixels[(2 * 50 + 5) * 4 + 1], 0);
  std::remove(path.c_str());
}

TEST_F(GlTest, SaveBmpRefusesBadRectanglesAndPaths) {
  const std::string path = std::string(TANDORIA_BINARY_DIR) + "/gl_test_bad.bmp";
  // Refused are equal and inverted x corners, a right edge of 321 past the width, a negative left
  // edge, and a span from -2147483647 to 2147483647 whose width overflows int; none of them
  // creates the file.
  EXPECT_EQ(plat::SaveDrawScreenBmp(10, 10, 10, 20, path), -1);
  EXPECT_EQ(plat::SaveDrawScreenBmp(20, 10, 10, 20, path), -1);
  EXPECT_EQ(plat::SaveDrawScreenBmp(0, 0, 321, 240, path), -1);
  EXPECT_EQ(plat::SaveDrawScreenBmp(-1, 0, 10, 10, path), -1);
  EXPECT_EQ(plat::SaveDrawScreenBmp(-2147483647, 0, 2147483647, 10, path), -1);
  EXPECT_FALSE(plat::FileExists(path));
  // A path in a missing directory and an empty path both fail.
  EXPECT_EQ(plat::SaveDrawScreenBmp(0, 0, 10, 10, "/nonexistent-directory/x/y.bmp"), -1);
  EXPECT_EQ(plat::SaveDrawScreenBmp(0, 0, 10, 10, ""), -1);
}

// The inner size is scaled to fit the outer one with its aspect kept, then centred. For 1000x900
// outer and 1600x900 inner, the scale is 0.625, the height 562.5 rounds to 563, and y = (900 -
// 563) / 2 = 168. For 1600x1200 outer the width limits, so the scale is 1 and y = 150. Any zero
// size gives an all-zero box.
TEST(Letterbox, ScalesToFitAndCentres) {
  struct Case {
    int ow, oh, iw, ih, x, y, w, h;
  };
  const Case cases[] = {
      {1600, 900, 1600, 900, 0, 0, 1600, 900},  // same size
      {1600, 900, 1280, 720, 0, 0, 1600, 900},  // the small layout in the 1600x900 window
      {1000, 900, 1600, 900, 0, 168, 1000, 563}, {1600, 1200, 1600, 900, 0, 150, 1600, 900},
      {2000, 900, 1600, 900, 200, 0, 1600, 900}, {0, 900, 1600, 900, 0, 0, 0, 0},
      {1600, 900, 0, 900, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const plat::LETTERBOX b = plat::FitLetterbox(c.ow, c.oh, c.iw, c.ih);
    EXPECT_EQ(b.x, c.x) << c.ow << "x" << c.oh << " " << c.iw << "x" << c.ih;
    EXPECT_EQ(b.y, c.y) << c.ow << "x" << c.oh << " " << c.iw << "x" << c.ih;
    EXPECT_EQ(b.width, c.w) << c.ow << "x" << c.oh << " " << c.iw << "x" << c.ih;
    EXPECT_EQ(b.height, c.h) << c.ow << "x" << c.oh << " " << c.iw << "x" << c.ih;
  }
}

// ---------------------------------------------------------------- 2D shapes

TEST_F(GlTest, BoxesCoverHalfOpenRanges) {
  // Boxes are half open, so the right and bottom edges (30, 40) stay unpainted; fill 0 draws only
  // the outline.
  ASSERT_EQ(plat::DrawBox(10, 20, 30, 40, kRed, 1), 0);
  ASSERT_EQ(plat::DrawBox(100, 100, 110, 106, kBlue, 0), 0);
  // Equal x corners make an empty box: it returns 0 and paints nothing.
  ASSERT_EQ(plat::DrawBox(200, 50, 200, 60, kWhite, 1), 0);  // empty
  Grab();
  EXPECT_EQ(CountNot(kRed, 10, 20, 30, 40), 0);
  EXPECT_EQ(CountNot(kBlack, 9, 20, 10, 40), 0);
  EXPECT_EQ(CountNot(kBlack, 30, 20, 31, 40), 0);
  EXPECT_EQ(CountNot(kBlack, 10, 19, 30, 20), 0);
  EXPECT_EQ(CountNot(kBlack, 10, 40, 30, 41), 0);
  // The outline: the outermost ring of [100, 110) x [100, 106), hollow inside.
  EXPECT_EQ(CountNot(kBlue, 100, 100, 110, 101), 0);
  EXPECT_EQ(CountNot(kBlue, 100, 105, 110, 106), 0);
  EXPECT_EQ(CountNot(kBlue, 100, 100, 101, 106), 0);
  EXPECT_EQ(CountNot(kBlue, 109, 100, 110, 106), 0);
  EXPECT_EQ(CountNot(kBlack, 101, 101, 109, 105), 0);
  // The single-pixel rings just outside the outline stay black.
  EXPECT_EQ(CountNot(kBlack, 99, 99, 111, 100), 0);
  EXPECT_EQ(CountNot(kBlack, 99, 106, 111, 107), 0);
  EXPECT_EQ(CountNot(kBlack, 195, 45, 205, 65), 0);
}

class GlWideTest : public GlTest {
 protected:
  void SetUp() override { Init(1600, 900); }
};

TEST_F(GlWideTest, ReferenceMarkDiscs) {
  // The stereo pair's marks: radius 20 at (W/4, H-50) and (3W/4, H-50).
  ASSERT_EQ(plat::DrawCircle(400, 850, 20, kWhite, 1), 0);
  ASSERT_EQ(plat::DrawCircle(1200, 850, 20, kWhite, 1), 0);
  Grab();
  for (int cx : {400, 1200}) {
    // Every pixel within 19 of the centre along both axes must be white.
    for (int d = -19; d <= 19; ++d) {
      EXPECT_EQ(At(cx + d, 850), kWhite) << cx << " dx " << d;
      EXPECT_EQ(At(cx, 850 + d), kWhite) << cx << " dy " << d;
    }
    // A stray pixel is white beyond 21 or not white within 19; the band from 19 to 21 is left free
    // for edge rounding. The covered count must be near pi * 400, about 1257, within 60.
    int covered = 0, stray = 0;
    for (int y = 820; y < 880; ++y)
      for (int x = cx - 30; x < cx + 30; ++x) {
        const double dist = std::hypot(x - cx, y - 850);
        if (At(x, y) == kWhite) {
          ++covered;
          if (dist > 21.0) ++stray;
        } else if (dist < 19.0) {
          ++stray;
        }
      }
    EXPECT_EQ(stray, 0) << cx;
    // About pi r^2 pixels.
    EXPECT_NEAR(covered, 3.14159 * 400, 60) << cx;
  }
}

TEST_F(GlTest, CircleOutlineAndDegenerateRadii) {
  ASSERT_EQ(plat::DrawCircle(100, 100, 30, kWhite, 0), 0);
  // Radius 0 paints one pixel (the count of 1 below), a negative radius is refused, and a huge
  // radius fills only the screen.
  ASSERT_EQ(plat::DrawCircle(250, 50, 0, kRed, 1), 0);
  EXPECT_EQ(plat::DrawCircle(250, 150, -1, kRed, 1), -1);
  ASSERT_EQ(plat::DrawCircle(160, 120, 2000000000, kBlue, 1),
            0);  // covers the screen, not the memory
  Grab();
  EXPECT_EQ(CountNot(kBlue, 0, 0, 320, 240), 0);
  ASSERT_EQ(plat::ClearDrawScreen(), 0);
  ASSERT_EQ(plat::DrawCircle(100, 100, 30, kWhite, 0), 0);
  ASSERT_EQ(plat::DrawCircle(250, 50, 0, kRed, 1), 0);
  Grab();
  EXPECT_EQ(At(130, 100), kWhite);
  EXPECT_EQ(At(70, 100), kWhite);
  EXPECT_EQ(At(100, 70), kWhite);
  EXPECT_EQ(At(100, 130), kWhite);
  // With radius 30, the square [80, 121) lies inside the circle, so an outline leaves it black.
  EXPECT_EQ(CountNot(kBlack, 80, 80, 121, 121), 0) << "the outline is hollow";
  int stray = 0;
  for (int y = 60; y < 141; ++y)
    for (int x = 60; x < 141; ++x)
      if (At(x, y) == kWhite && std::hypot(x - 100, y - 100) > 30.0) ++stray;
  EXPECT_EQ(stray, 0);
  EXPECT_EQ(At(250, 50), kRed);
  EXPECT_EQ(CountNot(kBlack, 240, 40, 260, 60), 1);
}

TEST_F(GlTest, DrawAreaClips2D) {
  // The area is the right half; the box is clipped to x >= 160, and the circle centred on x = 160
  // shows only its right half.
  ASSERT_EQ(plat::SetDrawArea(160, 0, 320, 240), 0);
  ASSERT_EQ(plat::DrawBox(0, 0, 320, 240, kRed, 1), 0);
  ASSERT_EQ(plat::DrawCircle(160, 120, 50, kBlue, 1), 0);
  Grab();
  EXPECT_EQ(CountNot(kBlack, 0, 0, 160, 240), 0);
  EXPECT_EQ(At(160, 120), kBlue);
  EXPECT_EQ(At(300, 10), kRed);

  // Empty or inverted areas are refused and leave the area as it was.
  EXPECT_EQ(plat::SetDrawArea(50, 50, 50, 60), -1);
  // A left edge of 400 clamps to an empty area past the 320-pixel width and is refused like an
  // inverted one.
  EXPECT_EQ(plat::SetDrawArea(400, 0, 500, 240), -1);
  int l, t, r, b;
  plat::GetDrawArea(&l, &t, &r, &b);
  EXPECT_EQ(l, 160);
  EXPECT_EQ(r, 320);
  // Beyond the screen: clamped.
  ASSERT_EQ(plat::SetDrawArea(-10, -10, 1000, 120), 0);
  plat::GetDrawArea(&l, &t, &r, &b);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(r, 320);
  EXPECT_EQ(b, 120);
}

// -------------------------------------------------------------------- text

TEST_F(GlTest, TextWidthCoversJapanese) {
  // Nine full-width characters must be wider than 100 pixels and at most 20 each.
  const int w = plat::TextWidth("モデルの描画に失敗");
  EXPECT_GT(w, 100)
      << "Japanese glyphs missing: is a Japanese font (fonts-ipaexfont-gothic) installed?";
  EXPECT_LE(w, 9 * 20);
  EXPECT_EQ(plat::TextWidth(""), 0);
  EXPECT_GT(plat::TextWidth("error"), 20);
  // For text over several lines, the width is that of its widest line, whichever line comes first.
  EXPECT_EQ(plat::TextWidth("ab\nabcd"), plat::TextWidth("abcd"));
  EXPECT_EQ(plat::TextWidth("abcd\nab"), plat::TextWidth("abcd"));
  // A malformed sequence still has a width (drawn as a replacement box).
  EXPECT_GT(plat::TextWidth("\xff\xfe"), 0);
}

TEST_F(GlTest, TextDrawsAtItsTopLeft) {
  const std::string text = "モデルの描画に失敗";
  const int w = plat::TextWidth(text);
  ASSERT_EQ(plat::DrawText(50, 100, text, kWhite), 0);
  Grab();
  // The expected box is kFontSize + 4 tall; the checks below allow 2 pixels of slack to the right
  // and 6 below.
  const int inside = CountNot(kBlack, 50, 100, 50 + w, 100 + plat::kFontSize + 4);
  EXPECT_GT(inside, 100);
  EXPECT_EQ(CountNot(kBlack, 0, 0, 320, 99), 0) << "nothing above the top";
  EXPECT_EQ(CountNot(kBlack, 0, 0, 49, 240), 0) << "nothing left of x";
  EXPECT_EQ(CountNot(kBlack, 52 + w, 0, 320, 240), 0) << "nothing beyond the width";
  EXPECT_EQ(CountNot(kBlack, 0, 100 + plat::kFontSize + 6, 320, 240), 0) << "one line tall";
  // Antialiased: edge pixels between black and white exist.
  int grey = 0;
  // Only rows 100 to 119 are searched for grey antialiased edge pixels.
  for (int y = 100; y < 120; ++y)
    for (int x = 50; x < 50 + w; ++x)
      if (At(x, y) != kBlack && At(x, y) != kWhite) ++grey;
  EXPECT_GT(grey, 0);
}

TEST_F(GlTest, TextOutsideTheDrawingAreaIsClipped) {
  // Like the right view's failure text, which lies wholly left of its half.
  ASSERT_EQ(plat::SetDrawArea(200, 0, 320, 240), 0);
  // This precondition makes sure that the whole string ends left of the area, so any lit pixel
  // would be a clipping failure.
  ASSERT_LT(50 + plat::TextWidth("モデルの描画に失敗"), 200);
  ASSERT_EQ(plat::DrawText(50, 100, "モデルの描画に失敗", kWhite), 0);
  // Formatted text is clipped by the same area.
  ASSERT_EQ(plat::DrawTextF(20, 150, kWhite, "%s %d", "frame", 42), 0);
  Grab();
  EXPECT_EQ(CountNot(kBlack, 0, 0, 320, 240), 0);
}

TEST_F(GlTest, FormattedTextMatchesPlainText) {
  // "%s%03d" with "Anim" and 7 yields "Anim007", and the two screenshots must match pixel for
  // pixel.
  ASSERT_EQ(plat::DrawTextF(10, 10, kWhite, "%s%03d", "Anim", 7), 0);
  Grab();
  const std::vector<unsigned> formatted = shot_;
  ASSERT_EQ(plat::ClearDrawScreen(), 0);
  ASSERT_EQ(plat::DrawText(10, 10, "Anim007", kWhite), 0);
  Grab();
  EXPECT_EQ(formatted, shot_);
  EXPECT_GT(CountNot(kBlack, 0, 0, 320, 240), 20);
}

TEST_F(GlTest, ManyDistinctGlyphsRefillTheAtlas) {
  // More CJK characters than one atlas holds; each string still draws.
  std::string all;
  // Each code point from U+4E00 to U+4E00 + 4999 is encoded by hand as three UTF-8 bytes: a lead
  // byte 0xE0 with the top 4 bits, then two continuation bytes of 6 bits each; buf[3] ends the
  // string.
  for (char32_t c = 0x4E00; c < 0x4E00 + 5000; ++c) {
    char buf[4] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                   static_cast<char>(0x80 | (c & 0x3F)), 0};
    all += buf;
  }
  ASSERT_EQ(plat::DrawText(0, 0, all, kWhite), 0);
  ASSERT_EQ(plat::ClearDrawScreen(), 0);
  // After 5000 distinct glyphs, a fresh short string must still render: more than 30 lit pixels in
  // its 35x20 box.
  ASSERT_EQ(plat::DrawText(10, 10, "描画", kWhite), 0);
  Grab();
  EXPECT_GT(CountNot(kBlack, 10, 10, 45, 30), 30);
}

TEST_F(GlTest, ConsoleLinesAreDrawnAtEveryPresent) {
  // Console lines are drawn at every Present at the top left, whatever the draw area, and they
  // stay until ConsoleClear; Present also leaves the draw area as it was.
  plat::ConsolePrintf("モデルの読み込みに失敗");
  ASSERT_EQ(plat::SetDrawArea(200, 200, 320, 240), 0);  // the console ignores the area
  ASSERT_EQ(plat::Present(), 0);
  Grab();
  EXPECT_GT(CountNot(kBlack, 0, 0, 200, 24), 50);
  ASSERT_EQ(plat::ClearDrawScreen(), 0);
  ASSERT_EQ(plat::Present(), 0);
  Grab();
  EXPECT_GT(CountNot(kBlack, 0, 0, 200, 24), 50) << "still there one frame later";
  int l, t, r, b;
  plat::GetDrawArea(&l, &t, &r, &b);
  EXPECT_EQ(l, 200);
  EXPECT_EQ(t, 200);
  plat::ConsoleClear();
  ASSERT_EQ(plat::ClearDrawScreen(), 0);
  ASSERT_EQ(plat::Present(), 0);
  Grab();
  EXPECT_EQ(CountNot(kBlack, 0, 0, 320, 240), 0);
}

TEST(Console, LinesJoinUntilALineFeedAndTheLastThirtyStay) {
  plat::ConsoleClear();
  // Output joins until a line feed: "a" and "b\n" make "ab", and each line feed closes the pending
  // line, even an empty one.
  plat::ConsolePrintf("a");
  plat::ConsolePrintf("b\n");
  plat::ConsolePrintf("c\nd");
  plat::ConsolePrintf("%d\n\n", 5);
  EXPECT_EQ(plat::ConsoleLines(), (std::vector<std::string>{"ab", "c", "d5", ""}));
  plat::ConsoleClear();
  for (int i = 0; i < 40; ++i) plat::ConsolePrintf("line %d\n", i);
  const std::vector<std::string> lines = plat::ConsoleLines();
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines.front(), "line 10");
  EXPECT_EQ(lines.back(), "line 39");
  plat::ConsoleClear();
  EXPECT_TRUE(plat::ConsoleLines().empty());
}

TEST(Colour, MakeColorPacksAndClamps) {
  // The channels pack as 0xRRGGBB; -1 clamps to 0, and 256 and 1000 clamp to 255.
  EXPECT_EQ(plat::MakeColor(255, 0, 0), 0xFF0000u);
  EXPECT_EQ(plat::MakeColor(1, 2, 3), 0x010203u);
  EXPECT_EQ(plat::MakeColor(-1, 256, 1000), 0x00FFFFu);
}

// --------------------------------------------------------------- 3D view

// Where a world point must land, computed from the camera by hand: the view
// basis from position and target, the 60-degree projection over the full
// height, and the screen-centre rule.
void ExpectedScreen(VECTOR3F eye, VECTOR3F target, VECTOR3F p, double w, double h, double cx,
                    double cy, double* sx, double* sy) {
  // The forward vector is normalised so the dot products below give distances along each axis.
  double f[3] = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
  const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (double& v : f) v /= fl;
  // With up = (0, 1, 0), right is (f.z, 0, -f.x); it has zero length when looking straight up or
  // down, which is why SetCameraPositionAndTarget refuses that case.
  double r[3] = {f[2], 0.0, -f[0]};  // up x forward
  const double rl = std::sqrt(r[0] * r[0] + r[2] * r[2]);
  for (double& v : r) v /= rl;
  // The camera's up is forward x right, already unit length because forward and right are
  // orthonormal.
  const double u[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2],
                       f[0] * r[1] - f[1] * r[0]};
  const double d[3] = {p.x - eye.x, p.y - eye.y, p.z - eye.z};
  const double vx = d[0] * r[0] + d[1] * r[1] + d[2] * r[2];
  const double vy = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
  const double vz = d[0] * f[0] + d[1] * f[1] + d[2] * f[2];
  // ys is the cotangent of half of 60 degrees, about 1.732, and xs divides it by the aspect, so
  // for 1600x900 xs is about 0.974.
  const double ys = 1.0 / std::tan(1.0471976 / 2.0);
  const double xs = ys / (w / h);
  *sx = cx + (vx * xs / vz) * w / 2.0;
  *sy = cy - (vy * ys / vz) * h / 2.0;
}

TEST_F(GlWideTest, TargetLandsOnTheCameraScreenCentre) {
  struct Case {
    int left, right;
    float cx, cy;
    VECTOR3F eye;
  };
  // Each case pairs a draw area with its own screen centre and eye; the last case uses an
  // off-centre point to show the centre is not tied to the area.
  const VECTOR3F target{0, 10, 0};
  const Case cases[] = {
      {0, 1600, 800, 450, {0, 20, -20}},
      {0, 800, 400, 450, {1.9966683f, 10, -19.900167f}},
      {800, 1600, 1200, 450, {-1.9966683f, 10, -19.900167f}},
      {0, 1600, 123.5f, 77.25f, {5, 30, 40}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(plat::SetDrawArea(c.left, 0, c.right, 900), 0);
    ASSERT_EQ(plat::SetCameraScreenCenter(c.cx, c.cy), 0);
    ASSERT_EQ(plat::SetCameraPositionAndTarget(c.eye, target), 0);
    float sx = 0, sy = 0;
    // Whatever the area and eye, the camera target must project exactly onto the chosen screen
    // centre.
    ASSERT_TRUE(plat::WorldToScreen(target, &sx, &sy));
    EXPECT_NEAR(sx, c.cx, 1e-3);
    EXPECT_NEAR(sy, c.cy, 1e-3);
    // Another point follows the hand-made formula too.
    const VECTOR3F p{3, 14, 2};
    double ex, ey;
    ExpectedScreen(c.eye, target, p, 1600, 900, c.cx, c.cy, &ex, &ey);
    ASSERT_TRUE(plat::WorldToScreen(p, &sx, &sy));
    EXPECT_NEAR(sx, ex, 1e-2);
    EXPECT_NEAR(sy, ey, 1e-2);
  }
  // Behind the camera.
  ASSERT_EQ(plat::SetCameraPositionAndTarget({0, 0, -10}, {0, 0, 0}), 0);
  float sx, sy;
  EXPECT_FALSE(plat::WorldToScreen({0, 0, -20}, &sx, &sy));
}

TEST_F(GlTest, CameraSettingsRefuseDegenerateValues) {
  // Refused are an eye equal to the target, a view straight down where right has no direction, and
  // NaN coordinates.
  EXPECT_EQ(plat::SetCameraPositionAndTarget({1, 2, 3}, {1, 2, 3}), -1);
  EXPECT_EQ(plat::SetCameraPositionAndTarget({0, 10, 0}, {0, 0, 0}), -1)
      << "straight down has no basis";
  EXPECT_EQ(plat::SetCameraPositionAndTarget({NAN, 0, 0}, {0, 0, 0}), -1);
  ASSERT_EQ(plat::SetCameraPositionAndTarget({0, 20, -20}, {0, 10, 0}), 0);
  EXPECT_FLOAT_EQ(plat::GetCameraPosition().y, 20.0f);
  // Near must be positive and less than far.
  EXPECT_EQ(plat::SetCameraNearFar(0.0f, 10.0f), -1);
  EXPECT_EQ(plat::SetCameraNearFar(10.0f, 10.0f), -1);
  EXPECT_EQ(plat::SetCameraNearFar(1.0f, 5000.0f), 0);
}

TEST_F(GlTest, ProjectionMatrixIsTheLeftHandedSixtyDegreeOne) {
  ASSERT_EQ(plat::SetCameraNearFar(1.0f, 5000.0f), 0);
  // Left-handed with row vectors: m[2][3] = 1 copies view z into w, m[2][2] = f / (f - n) and
  // m[3][2] = -n f / (f - n), here with n = 1 and f = 5000.
  const MATRIX44 p = plat::GetProjectionMatrix();
  const double ys = 1.0 / std::tan(1.0471976 / 2.0);
  EXPECT_NEAR(p.m[1][1], ys, 1e-5);
  EXPECT_NEAR(p.m[0][0], ys / (320.0 / 240.0), 1e-5);
  EXPECT_NEAR(p.m[2][2], 5000.0 / 4999.0, 1e-5);
  EXPECT_NEAR(p.m[3][2], -5000.0 / 4999.0, 1e-5);
  EXPECT_EQ(p.m[2][3], 1.0f);
  EXPECT_EQ(p.m[3][3], 0.0f);
  EXPECT_EQ(p.m[2][0], 0.0f) << "centred by default";
  EXPECT_EQ(p.m[2][1], 0.0f);
  // The view matrix keeps the translation in the fourth row.
  ASSERT_EQ(plat::SetCameraPositionAndTarget({0, 0, -10}, {0, 0, 0}), 0);
  const MATRIX44 v = plat::GetViewMatrix();
  // An eye at z = -10 looking at the origin has an identity rotation and a translation of +10
  // along z.
  EXPECT_NEAR(v.m[3][2], 10.0f, 1e-5);
  EXPECT_NEAR(v.m[0][0], 1.0f, 1e-6);
  EXPECT_NEAR(v.m[2][2], 1.0f, 1e-6);
}

TEST_F(GlTest, LightDefaults) {
  // Lighting starts on; the default direction is (1, -1, 1) / sqrt(3), with white diffuse and
  // specular and an ambient of 0.33.
  EXPECT_EQ(plat::GetLightEnable(), 1);
  plat::SetLightEnable(0);
  EXPECT_EQ(plat::GetLightEnable(), 0);
  plat::SetLightEnable(1);
  const plat::LIGHT light = plat::GetLight();
  const float k = 1.0f / std::sqrt(3.0f);
  EXPECT_NEAR(light.direction.x, k, 1e-6);
  EXPECT_NEAR(light.direction.y, -k, 1e-6);
  EXPECT_NEAR(light.direction.z, k, 1e-6);
  EXPECT_FLOAT_EQ(light.diffuse[0], 1.0f);
  EXPECT_FLOAT_EQ(light.specular[2], 1.0f);
  EXPECT_FLOAT_EQ(light.ambient[1], 0.33f);
}

// A square of half-size s in the plane z = 0, as two triangles wound
// clockwise on screen for a camera on the -z side (Direct3D front faces).
std::vector<VECTOR3F> Square(float x, float y, float s) {
  return {{x - s, y + s, 0}, {x + s, y + s, 0}, {x - s, y - s, 0},
          {x + s, y + s, 0}, {x + s, y - s, 0}, {x - s, y - s, 0}};
}

TEST_F(GlTest, QuadLandsWhereTheProjectionFormulaSays) {
  struct Case {
    float cx, cy;
    int left, top, right, bottom;
  };
  // The drawing area must not move the picture, only clip it.
  const Case cases[] = {{160, 120, 0, 0, 320, 240},
                        {80, 120, 0, 0, 160, 240},
                        {240, 100, 160, 0, 320, 240},
                        {100, 60, 0, 0, 320, 240}};
  const VECTOR3F eye{0, 0, -10}, target{0, 0, 0};
  for (const Case& c : cases) {
    ASSERT_EQ(plat::ClearDrawScreen(), 0);
    ASSERT_EQ(plat::SetDrawArea(c.left, c.top, c.right, c.bottom), 0);
    ASSERT_EQ(plat::SetCameraScreenCenter(c.cx, c.cy), 0);
    ASSERT_EQ(plat::SetCameraPositionAndTarget(eye, target), 0);
    // The square's corners are (-0.5, 1.25) and (1.5, -0.75), which are the two points projected
    // just below.
    const std::vector<VECTOR3F> quad = Square(0.5f, 0.25f, 1.0f);
    ASSERT_EQ(plat::DrawTriangles3D(quad.data(), 6, kRed), 0);
    Grab();
    double x1, y1, x2, y2;
    ExpectedScreen(eye, target, {-0.5f, 1.25f, 0}, 320, 240, c.cx, c.cy, &x1, &y1);
    ExpectedScreen(eye, target, {1.5f, -0.75f, 0}, 320, 240, c.cx, c.cy, &x2, &y2);
    ASSERT_LT(x1, x2);
    ASSERT_LT(y1, y2);
    int wrong = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        // Pixels are tested at their centres (x + 0.5); outside the draw area everything must stay
        // black, even where the quad would cover.
        const bool in_area = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        // One pixel of slack at the edges for rasterisation rounding.
        const bool surely_in = px > x1 + 1 && px < x2 - 1 && py > y1 + 1 && py < y2 - 1;
        const bool surely_out = px < x1 - 1 || px > x2 + 1 || py < y1 - 1 || py > y2 + 1;
        if (in_area && surely_in && At(x, y) != kRed) ++wrong;
        if ((surely_out || !in_area) && At(x, y) != kBlack) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "centre " << c.cx << "," << c.cy << " area " << c.left << ".."
                        << c.right;
  }
}

TEST_F(GlTest, CullingFollowsTheScreenWinding) {
  ASSERT_EQ(plat::SetCameraPositionAndTarget({0, 0, -10}, {0, 0, 0}), 0);
  // Clockwise on screen: top, lower right, lower left.
  const VECTOR3F cw[3] = {{0, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
  const VECTOR3F ccw[3] = {{0, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
  struct Case {
    int mode;
    const VECTOR3F* tri;
    bool drawn;
  };
  // The default mode culls counter-clockwise triangles, so only the clockwise one shows; with no
  // culling both windings are drawn.
  const Case cases[] = {{plat::kCullCounterClockwise, cw, true},
                        {plat::kCullCounterClockwise, ccw, false},
                        {plat::kCullClockwise, cw, false},
                        {plat::kCullClockwise, ccw, true},
                        {plat::kCullNone, cw, true},
                        {plat::kCullNone, ccw, true}};
  EXPECT_EQ(plat::GetCullFaces(), plat::kCullCounterClockwise) << "Direct3D's default";
  for (const Case& c : cases) {
    ASSERT_EQ(plat::ClearDrawScreen(), 0);
    plat::SetCullFaces(c.mode);
    ASSERT_EQ(plat::DrawTriangles3D(c.tri, 3, kWhite), 0);
    Grab();
    EXPECT_EQ(At(160, 120) == kWhite, c.drawn)
        << "mode " << c.mode << (c.tri == cw ? " cw" : " ccw");
  }
}

TEST_F(GlTest, DepthTestKeepsTheNearerSurface) {
  ASSERT_EQ(plat::SetCameraPositionAndTarget({0, 0, -10}, {0, 0, 0}), 0);
  // The small red quad at z = -2 is nearer to the eye at z = -10 than the large blue one at z = 2,
  // so depth testing keeps red at the centre even though blue is drawn later.
  std::vector<VECTOR3F> near_quad = Square(0, 0, 1);
  std::vector<VECTOR3F> far_quad = Square(0, 0, 3);
  for (VECTOR3F& v : near_quad) v.z = -2;
  for (VECTOR3F& v : far_quad) v.z = 2;
  ASSERT_EQ(plat::DrawTriangles3D(near_quad.data(), 6, kRed), 0);
  ASSERT_EQ(plat::DrawTriangles3D(far_quad.data(), 6, kBlue), 0);
  Grab();
  EXPECT_EQ(At(160, 120), kRed);
  float sx, sy;
  // The point (2.5, 0, 2) lies on the blue quad but outside the red one's extent, so blue shows
  // there.
  ASSERT_TRUE(plat::WorldToScreen({2.5f, 0, 2}, &sx, &sy));
  EXPECT_EQ(At(static_cast<int>(sx), static_cast<int>(sy)), kBlue);
  // Beyond the far plane nothing is drawn.
  ASSERT_EQ(plat::ClearDrawScreen(), 0);
  // With far = 5, the blue quad lies 12 units from the eye and is clipped entirely.
  ASSERT_EQ(plat::SetCameraNearFar(1.0f, 5.0f), 0);
  ASSERT_EQ(plat::DrawTriangles3D(far_quad.data(), 6, kBlue), 0);
  Grab();
  EXPECT_EQ(CountNot(kBlack, 0, 0, 320, 240), 0);
  // A vertex count that is not a multiple of 3, or a null vertex array, is refused.
  EXPECT_EQ(plat::DrawTriangles3D(far_quad.data(), 5, kBlue), -1);
  EXPECT_EQ(plat::DrawTriangles3D(nullptr, 3, kBlue), -1);
}

TEST_F(GlTest, ClipMatrixMapsDepthToGlRange) {
  ASSERT_EQ(plat::SetCameraPositionAndTarget({0, 0, -10}, {0, 0, 0}), 0);
  ASSERT_EQ(plat::SetCameraNearFar(1.0f, 100.0f), 0);
  const MATRIX44 m = plat::GetClipMatrix();
  // The row vector (0, 0, z, 1) is multiplied by the matrix, and clip z is divided by w; with the
  // eye at -10, z = -9 is the near plane at distance 1 and maps to -1, and z = 90 is the far plane
  // at 100 and maps to 1.
  auto clip_z = [&](float z) {
    const double c[4] = {0, 0, z, 1};
    double cz = 0, cw = 0;
    for (int i = 0; i < 4; ++i) {
      cz += c[i] * m.m[i][2];
      cw += c[i] * m.m[i][3];
    }
    return cz / cw;
  };
  EXPECT_NEAR(clip_z(-9.0f), -1.0, 1e-5);  // the near plane
  EXPECT_NEAR(clip_z(90.0f), 1.0, 1e-4);   // the far plane
}

// --------------------------------------------------------------- textures

plat::IMAGE SolidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // has_alpha is set only when a is not 255; pixels are RGBA, 4 bytes each.
  plat::IMAGE image;
  image.width = w;
  image.height = h;
  image.has_alpha = a != 255;
  image.pixels.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
    image.pixels[i + 3] = a;
  }
  return image;
}

TEST_F(GlTest, TexturesKeepTheirSizesAndLiveInTheHandleTable) {
  int max_w = 0, max_h = 0;
  ASSERT_EQ(plat::GetMaxTextureSize(&max_w, &max_h), 0);
  EXPECT_GE(max_w, 2048);
  EXPECT_EQ(max_w, max_h);

  const plat::IMAGE colour = SolidImage(64, 32, 200, 100, 50, 255);
  const plat::IMAGE alpha = SolidImage(64, 32, 128, 0, 0, 255);
  const int t1 = plat::CreateTexture(colour, nullptr);
  // The alpha image must match the colour image's size, here 64x32.
  const int t2 = plat::CreateTexture(colour, &alpha);
  const int t3 = plat::CreateTexture(SolidImage(3, 5, 1, 2, 3, 4), nullptr);  // odd sizes
  ASSERT_GE(t1, 0);
  ASSERT_GE(t2, 0);
  ASSERT_GE(t3, 0);
  // The handle carries its kind in 5 bits starting at kHandleKindShift.
  EXPECT_EQ((t1 >> plat::kHandleKindShift) & 31, plat::kTextureKind);
  int w = 0, h = 0;
  ASSERT_EQ(plat::GetTextureSize(t2, &w, &h), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
  ASSERT_EQ(plat::GetTextureSize(t3, &w, &h), 0);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 5);
  EXPECT_NE(plat::GetTextureGLName(t1), 0u);
  EXPECT_NE(plat::GetTextureGLName(t1), plat::GetTextureGLName(t2));
  EXPECT_EQ(plat::LiveHandleCount(plat::kTextureKind), 3);

  EXPECT_EQ(plat::ReleaseTexture(t1), 0);
  // A second release fails; afterwards the dead handle reports -1 for its size and 0 for its GL
  // name.
  EXPECT_EQ(plat::ReleaseTexture(t1), -1);
  EXPECT_EQ(plat::GetTextureSize(t1, &w, &h), -1);
  EXPECT_EQ(plat::GetTextureGLName(t1), 0u);
  EXPECT_EQ(plat::GetTextureSize(-1, &w, &h), -1);

  // Shutdown frees the rest; their handles are dead afterwards.
  plat::PlatformShutdown();
  Init(320, 240);
  EXPECT_EQ(plat::GetTextureSize(t2, &w, &h), -1);
  EXPECT_EQ(plat::LiveHandleCount(plat::kTextureKind), 0);
}

TEST_F(GlTest, TexturesRefuseInconsistentImages) {
  const plat::IMAGE colour = SolidImage(16, 16, 1, 2, 3, 255);
  plat::IMAGE short_pixels = colour;
  short_pixels.pixels.resize(16 * 16 * 4 - 1);
  plat::IMAGE zero;
  plat::IMAGE lying = colour;
  // Sizes of 0x10000 paired with 16x16 worth of pixels, a width past the maximum, a mismatched
  // alpha size, and short alpha pixels are all refused, and none of these leaves a live handle.
  lying.width = 0x10000;
  lying.height = 0x10000;
  int max_w = 0, max_h = 0;
  ASSERT_EQ(plat::GetMaxTextureSize(&max_w, &max_h), 0);
  const plat::IMAGE too_wide = SolidImage(max_w + 1, 1, 0, 0, 0, 255);
  const plat::IMAGE other_size = SolidImage(8, 16, 0, 0, 0, 255);
  EXPECT_EQ(plat::CreateTexture(short_pixels, nullptr), -1);
  EXPECT_EQ(plat::CreateTexture(zero, nullptr), -1);
  EXPECT_EQ(plat::CreateTexture(lying, nullptr), -1);
  EXPECT_EQ(plat::CreateTexture(too_wide, nullptr), -1);
  EXPECT_EQ(plat::CreateTexture(colour, &other_size), -1);
  EXPECT_EQ(plat::CreateTexture(colour, &short_pixels), -1);
  EXPECT_EQ(plat::LiveHandleCount(plat::kTextureKind), 0);
}

TEST(TextureWithoutPlatform, Refused) {
  // No fixture runs here, so the platform must not be up when texture calls are made, and both are
  // refused.
  ASSERT_EQ(plat::IsPlatformReady(), 0);
  int w, h;
  EXPECT_EQ(plat::GetMaxTextureSize(&w, &h), -1);
  EXPECT_EQ(plat::CreateTexture(SolidImage(4, 4, 0, 0, 0, 255), nullptr), -1);
}

}  // namespace

// Multisampling: a slanted white triangle on black leaves partly covered
// (grey) pixels along its edges, read back and saved resolved; without it
// every pixel is either black or white. Setting the samples makes the
// screen again at the same size, and a count the GL lacks is held to what
// it offers.
TEST_F(GlTest, MultisamplingGivesPartlyCoveredEdgePixels) {
  ASSERT_EQ(plat::SetCameraPositionAndTarget({0, 0, -10}, {0, 0, 0}), 0);
  const VECTOR3F slanted[3] = {{-0.3f, 2.5f, 0}, {2.8f, -2.0f, 0}, {-2.6f, -1.7f, 0}};
  int grey_with[2] = {0, 0};
  // The draw is done first without samples, then with 4; the call returns the count actually in
  // use, and if 4 gives 0 the test is skipped.
  for (int samples : {0, 4}) {
    const int in_use = plat::SetDrawScreenSamples(samples);
    ASSERT_GE(in_use, 0);
    if (samples > 0 && in_use == 0) GTEST_SKIP() << "this GL offers no multisampling";
    EXPECT_EQ(plat::GetDrawScreenSamples(), in_use);
    // Changing the samples rebuilds the screen at the same 320x240 size.
    EXPECT_EQ(plat::GetScreenWidth(), 320);
    ASSERT_EQ(plat::ClearDrawScreen(), 0);
    // Culling is off so the triangle's winding cannot hide it.
    plat::SetCullFaces(plat::kCullNone);
    ASSERT_EQ(plat::DrawTriangles3D(slanted, 3, kWhite), 0);
    Grab();
    int grey = 0;
    for (unsigned c : shot_) grey += c != 0 && c != kWhite;
    // The bool indexes the array: 0 for the pass without samples, 1 for the pass with them.
    grey_with[samples > 0] = grey;
    EXPECT_EQ(At(160, 130), kWhite) << "the inside is covered whole";
    EXPECT_EQ(At(5, 5), 0u) << "the outside not at all";
  }
  EXPECT_EQ(grey_with[0], 0) << "without multisampling no pixel is partly covered";
  EXPECT_GT(grey_with[1], 100) << "the three edges are smoothed";
  // A request of 1000 is held to what the GL offers, at most 64, and then reset to 0.
  EXPECT_LE(plat::SetDrawScreenSamples(1000), 64);
  plat::SetDrawScreenSamples(0);
}
