// Shadows, headless, on a generated scene: a box over a plate and over the
// floor under a light from above. The self-shadow and the floor shadow fall
// where the geometry puts them, materials cast and receive as their flags
// say, the light's colour reaches the lit pixels, the shadow map moves in
// whole texels, and with shadows and floor off the picture is the plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/floor_draw.h"
#include "runtime/model_draw.h"
#include "runtime/model_instance.h"
#include "runtime/model_system.h"
#include "runtime/model_table.h"
#include "runtime/shadow_map.h"
#include "readmodel/read_model.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/view3d.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/pmd_writer.h"

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 180;

// A box with half sizes h around c, four vertices per face with the face's
// normal, every triangle wound clockwise seen from outside.
void AddCuboid(fixtures::PmdModelDesc& d, VECTOR3F c, VECTOR3F h) {
  const VECTOR3F normals[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (const VECTOR3F& n : normals) {
    // Two axes across the face, u x v along the normal.
    const VECTOR3F u = n.x != 0 ? VECTOR3F{0, 1, 0} : VECTOR3F{1, 0, 0};
    const VECTOR3F v = Cross(n, u);
    const uint16_t first = static_cast<uint16_t>(d.vertices.size());
    const float su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
    for (int k = 0; k < 4; ++k) {
      fixtures::PmdVertexDesc vert;
      const VECTOR3F p = Add(Add(n, Scale(u, su[k])), Scale(v, sv[k]));
      vert.position = {c.x + p.x * h.x, c.y + p.y * h.y, c.z + p.z * h.z};
      vert.normal = n;
      d.vertices.push_back(vert);
    }
    // (p1 - p0) x (p2 - p0) along the normal: the winding the model
    // formats take as the front.
    const uint16_t order[6] = {0, 1, 2, 0, 2, 3};
    for (uint16_t o : order) d.indices.push_back(static_cast<uint16_t>(first + o));
  }
}

fixtures::PmdMaterialDesc Material(COLOR4F diffuse, VECTOR3F ambient) {
  fixtures::PmdMaterialDesc m;
  m.diffuse = diffuse;
  m.ambient = ambient;
  m.specular = {0, 0, 0};
  m.power = 0;
  m.edge = 0;
  m.index_count = 36;
  return m;
}

struct RGB {
  int r, g, b;
  int Sum() const { return r + g + b; }
};

class ShadowDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
    plat::SetHeadless(1);
    plat::SetModelSystemHooks(InitModelSystem, TerminateModelSystem);
    ASSERT_EQ(plat::SetScreenMode(kWidth, kHeight, 32, 60), 0);
    ASSERT_EQ(plat::PlatformInit(), 0);
    plat::SetLightEnable(1);
    plat::SetCameraNearFar(1.0f, 5000.0f);
    plat::SetDrawArea(0, 0, kWidth, kHeight);
    plat::SetCameraScreenCenter(kWidth / 2.0f, kHeight / 2.0f);
    plat::SetCameraPositionAndTarget(VECTOR3F{0, 20, -20}, VECTOR3F{0, 2, 0});
    SetLightDirection({0, -1, 0});
    SetShadowsEnabled(1);
    SetFloorEnabled(0);
    SetBackgroundGradient(0, nullptr, nullptr);
  }
  void TearDown() override {
    SetShadowsEnabled(1);
    SetFloorEnabled(1);
    plat::PlatformShutdown();
  }

  static void SetLightDirection(VECTOR3F direction, float green_blue = 1.0f) {
    plat::LIGHT light = plat::DefaultLight();
    light.direction = direction;
    light.diffuse[1] = light.diffuse[2] = green_blue;
    ASSERT_EQ(plat::SetLight(light), 0);
  }

  // A grey box of half size 2 at height 6, over a plate whose top is at
  // y = 1 when with_plate.
  int LoadScene(bool with_plate) {
    fixtures::PmdModelDesc d;
    fixtures::PmdBoneDesc root;
    root.name = "root";
    d.bones.push_back(root);
    d.end_after = fixtures::PmdSection::kBoneDisplay;
    AddCuboid(d, {0, 6, 0}, {2, 2, 2});
    d.materials.push_back(Material({0.6f, 0.6f, 0.6f, 1}, {0.3f, 0.3f, 0.3f}));
    if (with_plate) {
      AddCuboid(d, {0, 0.5f, 0}, {12, 0.5f, 12});
      d.materials.push_back(Material({0.5f, 0.5f, 0.5f, 1}, {0.4f, 0.4f, 0.4f}));
    }
    return LoadModel(
        folder_.Write(with_plate ? "scene_plate.pmd" : "scene.pmd", fixtures::WritePmd(d)));
  }

  // The box of LoadScene and a second one like it at z = -8.
  int LoadTwoBoxes() {
    fixtures::PmdModelDesc d;
    fixtures::PmdBoneDesc root;
    root.name = "root";
    d.bones.push_back(root);
    d.end_after = fixtures::PmdSection::kBoneDisplay;
    AddCuboid(d, {0, 6, 0}, {2, 2, 2});
    AddCuboid(d, {0, 6, -8}, {2, 2, 2});
    d.materials.push_back(Material({0.6f, 0.6f, 0.6f, 1}, {0.3f, 0.3f, 0.3f}));
    d.materials.push_back(Material({0.6f, 0.6f, 0.6f, 1}, {0.3f, 0.3f, 0.3f}));
    return LoadModel(folder_.Write("two_boxes.pmd", fixtures::WritePmd(d)));
  }

  // One eye's picture as the stereo pair draws it: the map, the
  // surroundings, the model.
  std::vector<uint8_t> DrawScene(int model) {
    plat::SetBackgroundColor(255, 255, 255);
    plat::ClearDrawScreen();
    RenderShadowMap(&model, 1);
    DrawModelSurroundings(&model, 1);
    DrawModel(model);
    ForgetShadowMap();
    std::vector<uint8_t> rgb;
    plat::ReadDrawScreen(0, 0, kWidth, kHeight, rgb);
    return rgb;
  }

  static RGB At(const std::vector<uint8_t>& rgb, VECTOR3F world) {
    float sx = -1, sy = -1;
    EXPECT_TRUE(plat::WorldToScreen(world, &sx, &sy));
    const int x = static_cast<int>(sx), y = static_cast<int>(sy);
    EXPECT_TRUE(x >= 0 && x < kWidth && y >= 0 && y < kHeight);
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return RGB{-1, -1, -1};
    const size_t i = (static_cast<size_t>(y) * kWidth + x) * 3;
    return RGB{rgb[i], rgb[i + 1], rgb[i + 2]};
  }

  static MATERIAL_BASE& BaseMaterial(int model, int index) {
    return LookupModel(model)->base->materials[static_cast<size_t>(index)];
  }

  TempFolder folder_;
};

// On the plate under the box (seen in front of it), beside it, and on the
// box's own lit top.
const VECTOR3F kUnderBox{0, 1, -1.2f};
const VECTOR3F kBesideBox{6, 1, -1.2f};
const VECTOR3F kBoxTop{0, 8, -1.0f};
constexpr int kShadowStep = 30;  // the least darkening that counts, over r + g + b
constexpr int kSame = 6;

TEST_F(ShadowDrawTest, TheSelfShadowFallsUnderTheBoxOnThePlateAndNowhereElse) {
  const int h = LoadScene(true);
  ASSERT_GE(h, 0) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  SetShadowsEnabled(0);
  const std::vector<uint8_t> off = DrawScene(h);
  SetShadowsEnabled(1);
  const std::vector<uint8_t> on = DrawScene(h);
  EXPECT_NEAR(At(off, kUnderBox).Sum(), At(off, kBesideBox).Sum(), kSame);
  EXPECT_LT(At(on, kUnderBox).Sum(), At(off, kUnderBox).Sum() - kShadowStep);
  EXPECT_NEAR(At(on, kBesideBox).Sum(), At(off, kBesideBox).Sum(), kSame);
  EXPECT_NEAR(At(on, kBoxTop).Sum(), At(off, kBoxTop).Sum(), kSame);
}

TEST_F(ShadowDrawTest, MaterialsCastAndReceiveAsTheirFlagsSay) {
  const int h = LoadScene(true);
  ASSERT_GE(h, 0);
  SetShadowsEnabled(0);
  const int lit = At(DrawScene(h), kUnderBox).Sum();
  SetShadowsEnabled(1);
  const struct {
    const char* what;
    int box_flags, plate_flags;
    bool shadowed;
  } cases[] = {
      {"both take part", kReadShadowAll, kReadShadowAll, true},
      {"the plate does not receive", kReadShadowAll, kReadShadowGround | kReadShadowCast, false},
      {"the box does not cast", kReadShadowGround | kReadShadowReceive, kReadShadowAll, false},
      {"the box casts on the floor only", kReadShadowGround, kReadShadowAll, false},
      {"nothing casts", kReadShadowGround, kReadShadowGround | kReadShadowReceive, false},
  };
  for (const auto& c : cases) {
    BaseMaterial(h, 0).shadow_flags = c.box_flags;
    BaseMaterial(h, 1).shadow_flags = c.plate_flags;
    const int under = At(DrawScene(h), kUnderBox).Sum();

    if (c.shadowed) {
      EXPECT_LT(under, lit - kShadowStep) << c.what;
    } else {
      EXPECT_NEAR(under, lit, kSame) << c.what;
    }
  }
}

TEST_F(ShadowDrawTest, TheFloorShadowFallsWhereTheLightThrowsTheBox) {
  const int h = LoadScene(false);
  ASSERT_GE(h, 0);
  // A light from the upper left throws the box (x -2..2, y 4..8) onto the
  // floor between x = 2 and x = 10.
  SetLightDirection({1, -1, 0});
  const VECTOR3F thrown{6, 0, -1.2f}, below{0, 0, -1.2f}, left{-5, 0, -1.2f};
  const struct {
    const char* what;
    int floor;
    int box_flags;
    bool shadowed;
  } cases[] = {
      {"every flag", 1, kReadShadowAll, true},
      // The floor shadow's casters differ from the self-shadow's: a map of
      // their own.
      {"the floor shadow alone", 1, kReadShadowGround, true},
      {"no floor shadow", 1, kReadShadowCast | kReadShadowReceive, false},
      {"no flag", 1, 0, false},
      // Without the floor the shadow still lies on the floor plane.
      {"every flag, floor off", 0, kReadShadowAll, true},
  };
  for (const auto& c : cases) {
    SetFloorEnabled(c.floor);
    BaseMaterial(h, 0).shadow_flags = c.box_flags;
    SetShadowsEnabled(0);
    const std::vector<uint8_t> off = DrawScene(h);
    SetShadowsEnabled(1);
    const std::vector<uint8_t> on = DrawScene(h);
    if (c.shadowed) {
      EXPECT_LT(At(on, thrown).Sum(), At(off, thrown).Sum() - kShadowStep) << c.what;
    } else {
      EXPECT_NEAR(At(on, thrown).Sum(), At(off, thrown).Sum(), kSame) << c.what;
    }
    EXPECT_NEAR(At(on, below).Sum(), At(off, below).Sum(), kSame) << c.what;
    EXPECT_NEAR(At(on, left).Sum(), At(off, left).Sum(), kSame) << c.what;
  }
}

// One material casts both shadows, the other one of them: the floor
// shadow's map holds the first and the floor-only caster, not the
// self-shadow-only one.
TEST_F(ShadowDrawTest, EachBoxThrowsAFloorShadowAsItsOwnFlagSays) {
  const int h = LoadTwoBoxes();
  ASSERT_GE(h, 0);
  SetFloorEnabled(1);
  SetLightDirection({1, -1, 0});
  const VECTOR3F near_thrown{6, 0, -1.2f}, far_thrown{6, 0, -8.0f};
  const struct {
    const char* what;
    int near_flags;
    bool near_shadowed;
  } cases[] = {
      {"the near box casts on the floor only", kReadShadowGround, true},
      {"the near box casts a self-shadow only", kReadShadowCast | kReadShadowReceive, false},
  };
  for (const auto& c : cases) {
    BaseMaterial(h, 0).shadow_flags = c.near_flags;
    BaseMaterial(h, 1).shadow_flags = kReadShadowAll;
    SetShadowsEnabled(0);
    const std::vector<uint8_t> off = DrawScene(h);
    SetShadowsEnabled(1);
    const std::vector<uint8_t> on = DrawScene(h);
    EXPECT_LT(At(on, far_thrown).Sum(), At(off, far_thrown).Sum() - kShadowStep) << c.what;
    if (c.near_shadowed) {
      EXPECT_LT(At(on, near_thrown).Sum(), At(off, near_thrown).Sum() - kShadowStep) << c.what;
    } else {
      EXPECT_NEAR(At(on, near_thrown).Sum(), At(off, near_thrown).Sum(), kSame) << c.what;
    }
  }
}

TEST_F(ShadowDrawTest, WithShadowsAndFloorOffThePictureIsThePlainOne) {
  const int h = LoadScene(true);
  ASSERT_GE(h, 0);
  plat::SetBackgroundColor(255, 255, 255);
  plat::ClearDrawScreen();
  DrawModel(h);
  std::vector<uint8_t> plain;
  plat::ReadDrawScreen(0, 0, kWidth, kHeight, plain);
  SetShadowsEnabled(0);
  EXPECT_EQ(DrawScene(h), plain);
  // A map drawn and then forgotten (the panel's backdrop after the pair)
  // leaves later drawing plain too.
  SetShadowsEnabled(1);
  ASSERT_EQ(RenderShadowMap(&h, 1), 0);
  ForgetShadowMap();
  EXPECT_EQ(ActiveShadowView(), nullptr);
  plat::ClearDrawScreen();
  DrawModel(h);
  std::vector<uint8_t> after;
  plat::ReadDrawScreen(0, 0, kWidth, kHeight, after);
  EXPECT_EQ(after, plain);
}

TEST_F(ShadowDrawTest, TheLightsColourReachesTheLitPixels) {
  const int h = LoadScene(true);
  ASSERT_GE(h, 0);
  const RGB white = At(DrawScene(h), kBoxTop);
  SetLightDirection({0, -1, 0}, 0.25f);
  const RGB red = At(DrawScene(h), kBoxTop);
  EXPECT_NEAR(red.r, white.r, 2);
  EXPECT_LT(red.g, white.g - 40);
  EXPECT_LT(red.b, white.b - 40);
}

// The map's centre sits on whole texels and its size keeps its step while
// the model moves a little: its edges do not crawl.
TEST_F(ShadowDrawTest, TheMapMovesInWholeTexels) {
  const int h = LoadScene(false);
  ASSERT_GE(h, 0);
  SetLightDirection({-0.5f, -1.0f, 0.5f});
  float scale = 0.0f;
  for (float x : {0.0f, 0.013f, 0.31f, 1.7f}) {
    ASSERT_EQ(SetModelPosition(h, VECTOR3F{x, 0, 0}), 0);
    ASSERT_EQ(RenderShadowMap(&h, 1), 0);
    const SHADOW_VIEW* view = ActiveShadowView();
    ASSERT_NE(view, nullptr);
    for (int j = 0; j < 2; ++j) {
      const float texels = view->clip.m[3][j] / (2.0f * view->texel);
      EXPECT_NEAR(texels, std::round(texels), 0.02f) << x;
    }
    if (scale == 0.0f) scale = view->clip.m[0][0];
    EXPECT_FLOAT_EQ(view->clip.m[0][0], scale) << x;
  }
  ForgetShadowMap();
}

}  // namespace
