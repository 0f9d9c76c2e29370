// The control panel's backdrop (media/window/1.mqo): it must read cleanly
// and, drawn the way the panel draws it, frame the panel's controls on both
// screen sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "readmodel/read_model.h"
#include "formats/mqo_reader.h"
#include "runtime/model_draw.h"
#include "runtime/model_instance.h"
#include "runtime/model_system.h"
#include "platform/draw2d.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/view3d.h"
#include "tests/support/headless_suite.h"

namespace {

const std::string kBackdrop = std::string(TANDORIA_SOURCE_DIR) + "/media/window/1.mqo";

// How the panel places the backdrop and its camera.
constexpr VECTOR3F kModelScale{0.1f, 0.05f, 0.05f};
constexpr VECTOR3F kModelPosition{0.0f, 0.0f, -5.0f};
constexpr VECTOR3F kCameraPosition{0.0f, 5.0f, -15.0f};
constexpr VECTOR3F kCameraTarget{0.0f, 5.0f, 0.0f};

struct RECT_I {
  int left, top, right, bottom;
};

// The controls' extent on each screen, from the panel's layout: the buttons'
// left edge to the slider's right end (its labels end about there), the
// angle label's top to the export button's bottom edge.
struct SCREEN_CASE {
  int width, height;
  RECT_I controls;
};
constexpr SCREEN_CASE kScreens[] = {
    {1600, 900, {450, 470, 1150, 810}},
    {1280, 720, {350, 370, 930, 620}},
};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  plat::ReadWholeFile(path, bytes);
  return bytes;
}

VECTOR3F Transform(const VECTOR3F& p, const MATRIX44& m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

struct SCREEN_TRIANGLE {
  float x[3], y[3];
};

// Projects the triangles of every mesh of a read model onto a screen of the
// given size, the way the panel draws the backdrop (computed here from the
// camera rules, independently of the platform's matrices). Quads give the
// two triangles of one diagonal, or of both with both_diagonals.
std::vector<SCREEN_TRIANGLE> Project(const READ_MODEL& model, int width, int height,
                                     bool both_diagonals = false) {
  const double f = 1.0 / std::tan(3.14159265358979 / 6.0);
  const double aspect = static_cast<double>(width) / height;
  std::vector<SCREEN_TRIANGLE> out;
  for (const READ_MESH* mesh = model.meshes.first; mesh; mesh = mesh->next) {
    const MATRIX44& world = mesh->frame->world_matrix;
    for (const READ_FACE& face : mesh->faces) {
      float sx[4], sy[4];
      for (int i = 0; i < face.index_count; ++i) {
        const VECTOR3F p =
            Transform(mesh->positions[static_cast<size_t>(face.position_indices[i])], world);
        const double vx = p.x * kModelScale.x + kModelPosition.x - kCameraPosition.x;
        const double vy = p.y * kModelScale.y + kModelPosition.y - kCameraPosition.y;
        const double vz = p.z * kModelScale.z + kModelPosition.z - kCameraPosition.z;
        sx[i] = static_cast<float>(width / 2.0 + f / aspect * vx / vz * width / 2.0);
        sy[i] = static_cast<float>(height / 2.0 - f * vy / vz * height / 2.0);
      }
      std::vector<std::array<int, 3>> splits = {{0, 1, 2}};
      if (face.index_count == 4) {
        splits.push_back({0, 2, 3});
        if (both_diagonals) {
          splits.push_back({0, 1, 3});
          splits.push_back({1, 2, 3});
        }
      }
      for (const auto& s : splits) {
        out.push_back({{sx[s[0]], sx[s[1]], sx[s[2]]}, {sy[s[0]], sy[s[1]], sy[s[2]]}});
      }
    }
  }
  return out;
}

bool Covers(const SCREEN_TRIANGLE& t, float x, float y) {
  auto side = [&](int i, int j) {
    return (t.x[j] - t.x[i]) * (y - t.y[i]) - (t.y[j] - t.y[i]) * (x - t.x[i]);
  };
  const float a = side(0, 1), b = side(1, 2), c = side(2, 0);
  return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
}

bool AnyCovers(const std::vector<SCREEN_TRIANGLE>& tris, float x, float y) {
  for (const SCREEN_TRIANGLE& t : tris) {
    if (Covers(t, x, y)) return true;
  }
  return false;
}

class MqoBackdropReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
    InitReadModel(model_);
    bytes_ = ReadFile(kBackdrop);
    ASSERT_FALSE(bytes_.empty()) << "missing " << kBackdrop;
    ASSERT_EQ(ReadMqoModel(model_, bytes_.data(), bytes_.size(), kBackdrop, "1"), 0);
    EXPECT_TRUE(plat::LogLines().empty());
  }
  void TearDown() override {
    TermReadModel(model_);
    plat::LogSetEcho(true);
  }
  READ_MODEL model_;
  std::vector<uint8_t> bytes_;
};

TEST_F(MqoBackdropReadTest, HasTranslucentPlateAndOpaqueTrim) {
  EXPECT_GE(model_.meshes.count, 2);
  bool translucent = false, opaque = false;
  for (const READ_MESH* mesh = model_.meshes.first; mesh; mesh = mesh->next) {
    for (const READ_MATERIAL* m : mesh->materials) {
      EXPECT_GT(m->diffuse.a, 0.0f);
      if (m->diffuse.a < 1.0f) translucent = true;
      if (m->diffuse.a == 1.0f) opaque = true;
    }
  }
  EXPECT_TRUE(translucent) << "the plate lets the views show through";
  EXPECT_TRUE(opaque);
}

TEST_F(MqoBackdropReadTest, FramesTheControlsOnBothScreens) {
  for (const SCREEN_CASE& s : kScreens) {
    const auto tris = Project(model_, s.width, s.height);
    ASSERT_FALSE(tris.empty());
    // Every point of the controls' area, with a margin, lies on the backdrop.
    constexpr int kMargin = 8;
    for (int y = s.controls.top - kMargin; y <= s.controls.bottom + kMargin; y += 5) {
      for (int x = s.controls.left - kMargin; x <= s.controls.right + kMargin; x += 5) {
        ASSERT_TRUE(AnyCovers(tris, static_cast<float>(x), static_cast<float>(y)))
            << s.width << "x" << s.height << ": (" << x << ", " << y << ") is not on the backdrop";
      }
    }
    // ...and it stays a panel: the rest of the screen keeps the views.
    float min_x = 1e9f, max_x = -1e9f, min_y = 1e9f, max_y = -1e9f;
    for (const SCREEN_TRIANGLE& t : tris) {
      for (int i = 0; i < 3; ++i) {
        min_x = std::min(min_x, t.x[i]);
        max_x = std::max(max_x, t.x[i]);
        min_y = std::min(min_y, t.y[i]);
        max_y = std::max(max_y, t.y[i]);
      }
    }
    EXPECT_GT(min_x, s.controls.left - 0.1f * s.width) << s.width;
    EXPECT_LT(max_x, s.controls.right + 0.1f * s.width) << s.width;
    EXPECT_GT(min_y, s.controls.top - 0.1f * s.height) << s.width;
    EXPECT_LT(max_y, s.height) << s.width;
  }
}

TEST_F(MqoBackdropReadTest, EveryFaceTurnsTowardsTheCamera) {
  // The drawing culls triangles whose corners run counter-clockwise on
  // screen; every triangle of the backdrop must run clockwise (positive
  // cross product with y down), whichever diagonal splits a quad.
  for (const SCREEN_CASE& s : kScreens) {
    const auto tris = Project(model_, s.width, s.height, /*both_diagonals=*/true);
    ASSERT_FALSE(tris.empty());
    for (size_t i = 0; i < tris.size(); ++i) {
      const SCREEN_TRIANGLE& t = tris[i];
      const float cross =
          (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]);
      EXPECT_GT(cross, 0.0f) << s.width << "x" << s.height << " triangle " << i << " at (" << t.x[0]
                             << ", " << t.y[0] << ")";
    }
  }
}

// Drawn for real on the headless drawing screen.
class MqoBackdropDrawTest : public HeadlessModelSuite<1600, 900> {};

TEST_F(MqoBackdropDrawTest, PanelCameraShowsThePlateBehindTheControls) {
  if (!ready_) GTEST_SKIP() << "the headless platform could not start";
  plat::LogSetEcho(false);
  const int backdrop = LoadModel(kBackdrop);
  ASSERT_GE(backdrop, 0);
  SetModelScale(backdrop, kModelScale);
  SetModelPosition(backdrop, kModelPosition);
  plat::SetLightEnable(1);
  plat::SetBackgroundColor(0, 0, 0);
  ASSERT_EQ(plat::ClearDrawScreen(), 0);
  plat::SetDrawArea(0, 0, 1600, 900);
  plat::SetCameraScreenCenter(800.0f, 450.0f);
  plat::SetCameraPositionAndTarget(kCameraPosition, kCameraTarget);
  ASSERT_EQ(DrawModel(backdrop), 0);
  std::vector<uint8_t> rgb;
  ASSERT_EQ(plat::ReadDrawScreen(0, 0, 1600, 900, rgb), 0);
  // A picture for the eye: the backdrop with the controls' outlines.
  const std::string shot = std::string(TANDORIA_BINARY_DIR) + "/mqo_backdrop.bmp";
  const unsigned white = plat::MakeColor(255, 255, 255);
  for (int row = 0; row < 5; ++row) {
    plat::DrawBox(450, 480 + row * 70, 650, 530 + row * 70, white, 0);
  }
  plat::DrawBox(750, 500, 1150, 510, plat::MakeColor(230, 230, 230), 0);
  plat::DrawText(750, 470, "角度", plat::MakeColor(230, 230, 230));
  plat::DrawText(1070, 470, "0.100000", plat::MakeColor(230, 230, 230));
  plat::DrawText(750, 520, "←目が疲れにくい", plat::MakeColor(230, 230, 230));
  plat::DrawText(1065, 520, "飛び出す→", plat::MakeColor(230, 230, 230));
  plat::DrawText(750, 650, "ESCキー：終了", plat::MakeColor(230, 230, 230));
  plat::SaveDrawScreenBmp(0, 0, 1600, 900, shot);
  auto pixel = [&](int x, int y) {
    const size_t at = (static_cast<size_t>(y) * 1600 + static_cast<size_t>(x)) * 3;
    return static_cast<int>(rgb[at]) + rgb[at + 1] + rgb[at + 2];
  };
  // Inside: the plate over the black background is not black.
  for (const auto& p : {std::pair{460, 480}, {800, 640}, {1140, 800}, {550, 700}}) {
    EXPECT_GT(pixel(p.first, p.second), 0)
        << p.first << ", " << p.second << " (see " << shot << ")";
  }
  // Outside: untouched.
  for (const auto& p : {std::pair{100, 100}, {800, 200}, {1500, 850}, {300, 650}}) {
    EXPECT_EQ(pixel(p.first, p.second), 0)
        << p.first << ", " << p.second << " (see " << shot << ")";
  }
  EXPECT_EQ(DeleteModel(backdrop), 0);
  plat::LogSetEcho(true);
}

}  // namespace
