// Model instances and drawing, headless: draw order, invisible materials,
// outline width, frustum culling, handles, vertex buffer blocks, CPU against
// GPU skinning, and the real models of the shared test data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert_read_model.h"
#include "convert/model_base.h"
#include "convert/shared_toon.h"
#include "runtime/model_bounds.h"
#include "runtime/model_draw.h"
#include "runtime/model_instance.h"
#include "runtime/model_system.h"
#include "runtime/sdef_blend.h"
#include "runtime/vertex_buffers.h"
#include "runtime/frame_matrices.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/texture.h"
#include "platform/view3d.h"
#include "tests/support/read_model_builder.h"
#include "tools/fixtures/mqo_writer.h"
#include "tools/fixtures/pmd_writer.h"
#include "tools/fixtures/pmx_writer.h"
#include "tests/testdata_required.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 150;

// A folder of this process's own: another test program (or another build's
// run of this one) writing the same names must not change a file under it.
// It goes when the program's tests end.
const std::string& DrawTempFolder() {
  static const std::string dir =
      ::testing::TempDir() + "tandoria_model_draw_" + std::to_string(::getpid());
  return dir;
}

class DrawTempFolderCleanUp : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(DrawTempFolder(), ec);
  }
};
[[maybe_unused]] ::testing::Environment* const kDrawTempFolderCleanUp =
    ::testing::AddGlobalTestEnvironment(new DrawTempFolderCleanUp);

std::string TempPath(const std::string& name) {
  const std::string& dir = DrawTempFolder();
  plat::MakeDirectories(dir);
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return dir + "/" + (info ? std::string(info->name()) + "_" : std::string()) + name;
}

int WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  return plat::WriteWholeFile(path, bytes.data(), bytes.size());
}

// A box of half-size h around (cx, cy, cz) as PMD vertices and indices, with
// every triangle wound clockwise seen from outside (the Direct3D front
// face). Corner normals point out in x and y only, with length sqrt(2), so
// that an outline pushed along them grows the box by its width in x and y.
void AddBox(fixtures::PmdModelDesc& d, VECTOR3F c, float h, uint16_t bone0 = 0, uint16_t bone1 = 0,
            uint8_t weight = 100) {
  const uint16_t first = static_cast<uint16_t>(d.vertices.size());
  for (int i = 0; i < 8; ++i) {
    const float sx = (i & 1) ? 1.0f : -1.0f, sy = (i & 2) ? 1.0f : -1.0f,
                sz = (i & 4) ? 1.0f : -1.0f;
    fixtures::PmdVertexDesc v;
    v.position = {c.x + sx * h, c.y + sy * h, c.z + sz * h};
    v.normal = {sx, sy, 0.0f};
    v.bone0 = bone0;
    v.bone1 = bone1;
    v.weight = weight;
    d.vertices.push_back(v);
  }
  // Faces by axis and side: four corners each.
  const int quads[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4},
                           {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
  const VECTOR3F normals[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (int f = 0; f < 6; ++f) {
    const int tri[2][3] = {{quads[f][0], quads[f][1], quads[f][2]},
                           {quads[f][0], quads[f][2], quads[f][3]}};
    for (const auto& t : tri) {
      const VECTOR3F a = d.vertices[first + t[0]].position, b = d.vertices[first + t[1]].position,
                     e = d.vertices[first + t[2]].position;
      const VECTOR3F u{b.x - a.x, b.y - a.y, b.z - a.z}, w{e.x - a.x, e.y - a.y, e.z - a.z};
      const VECTOR3F cr{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
      const float dot = cr.x * normals[f].x + cr.y * normals[f].y + cr.z * normals[f].z;
      d.indices.push_back(static_cast<uint16_t>(first + t[0]));
      d.indices.push_back(static_cast<uint16_t>(first + (dot > 0 ? t[1] : t[2])));
      d.indices.push_back(static_cast<uint16_t>(first + (dot > 0 ? t[2] : t[1])));
    }
  }
}

fixtures::PmdMaterialDesc FlatMaterial(COLOR4F diffuse, VECTOR3F ambient, uint32_t index_count,
                                       uint8_t edge) {
  fixtures::PmdMaterialDesc m;
  m.diffuse = diffuse;
  m.ambient = ambient;
  m.specular = {0, 0, 0};
  m.power = 0;
  m.edge = edge;
  m.index_count = index_count;
  return m;
}

fixtures::PmdModelDesc OneBoneModel() {
  fixtures::PmdModelDesc d;
  fixtures::PmdBoneDesc root;
  root.name = "root";
  d.bones.push_back(root);
  d.end_after = fixtures::PmdSection::kBoneDisplay;
  return d;
}

struct RGB {
  int r, g, b;
};

class ModelDrawTest : public ::testing::Test {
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
    LookFrom(VECTOR3F{0, 0, -30});
  }
  void TearDown() override {
    SetModelDrawCpuSkinning(0);
    plat::PlatformShutdown();
  }

  static void LookFrom(VECTOR3F eye, VECTOR3F target = {0, 0, 0}) {
    plat::SetDrawArea(0, 0, kWidth, kHeight);
    plat::SetCameraScreenCenter(kWidth / 2.0f, kHeight / 2.0f);
    plat::SetCameraPositionAndTarget(eye, target);
  }

  int LoadPmd(const fixtures::PmdModelDesc& d, const std::string& name = "model.pmd") {
    const std::string path = TempPath(name);
    if (WriteFileBytes(path, fixtures::WritePmd(d)) != 0) return -1;
    return LoadModel(path);
  }

  // Clears to the background, draws the model and reads the screen back.
  std::vector<uint8_t> Draw(int handle, RGB background = {255, 255, 255}, int* result = nullptr) {
    plat::SetBackgroundColor(background.r, background.g, background.b);
    plat::ClearDrawScreen();
    const int r = DrawModel(handle);
    if (result) *result = r;
    std::vector<uint8_t> rgb;
    plat::ReadDrawScreen(0, 0, kWidth, kHeight, rgb);
    return rgb;
  }

  static RGB Pixel(const std::vector<uint8_t>& rgb, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * kWidth + x) * 3;
    return RGB{rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  static bool Near(RGB a, RGB b, int tolerance = 8) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
  }
  static int Count(const std::vector<uint8_t>& rgb, RGB colour, int tolerance = 8) {
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) n += Near(Pixel(rgb, x, y), colour, tolerance);
    return n;
  }
};

// ------------------------------------------------------------ pure helpers

TEST(BlockVertexFormat, StridesAndOffsetsFollowTheSixLayouts) {
  struct Case {
    int kind, tangents, uv;
    int stride, bones, weights, tangent, normal, diffuse, uv_at;
  } cases[] = {
      {0, 0, 1, 48, -1, -1, -1, 12, 24, 32},  {0, 0, 3, 80, -1, -1, -1, 12, 24, 32},
      {0, 1, 1, 72, -1, -1, 12, 36, 48, 56},  {1, 0, 1, 68, 12, 16, -1, 32, 44, 52},
      {1, 1, 2, 108, 12, 16, 32, 56, 68, 76}, {2, 0, 1, 88, 12, 20, -1, 52, 64, 72},
      {2, 1, 8, 224, 12, 20, 52, 76, 88, 96},
  };
  for (const Case& c : cases) {
    const BLOCK_VERTEX_FORMAT f = BlockVertexFormat(c.kind, c.tangents, c.uv);
    SCOPED_TRACE(testing::Message()
                 << "kind " << c.kind << " tangents " << c.tangents << " uv " << c.uv);
    EXPECT_EQ(f.stride, c.stride);
    EXPECT_EQ(f.bones, c.bones);
    EXPECT_EQ(f.weights, c.weights);
    EXPECT_EQ(f.tangent, c.tangent);
    EXPECT_EQ(f.normal, c.normal);
    EXPECT_EQ(f.diffuse, c.diffuse);
    EXPECT_EQ(f.specular, c.diffuse + 4);
    EXPECT_EQ(f.uv, c.uv_at);
    EXPECT_EQ(f.fvf != 0, c.kind == 0 && c.tangents == 0);
  }
}

TEST(TrilistPlacement, BlocksFillUpToTheirLimitsPerSlot) {
  std::vector<BLOCK_SIZE> blocks;
  // A list of 393215 vertices fits one block; one more vertex starts a new
  // block of the same slot, chained after it.
  auto placed = PlaceTrilists({{1, 393215, 3}, {1, 1, 3}}, blocks);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(placed[0].block, 0);
  EXPECT_EQ(placed[1].block, 1);
  EXPECT_EQ(placed[1].first_vertex, 0);
  EXPECT_EQ(blocks[0].vertex_count, 393215);

  // The index limit: 786431 indices fit, 786432 do not.
  placed = PlaceTrilists({{2, 3, 786428}, {2, 3, 3}, {2, 3, 3}}, blocks);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(placed[1].block, 0);
  EXPECT_EQ(placed[1].first_index, 786428);
  EXPECT_EQ(placed[2].block, 1);

  // Slots keep separate blocks; a list without a slot (skin-free) gets none.
  placed = PlaceTrilists({{1, 10, 6}, {19, 4, 6}, {-1, 5, 6}, {1, 7, 9}}, blocks);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(placed[0].block, placed[3].block);
  EXPECT_EQ(placed[3].first_vertex, 10);
  EXPECT_EQ(placed[3].first_index, 6);
  EXPECT_NE(placed[1].block, placed[0].block);
  EXPECT_EQ(placed[2].block, -1);
}

TEST(FrameMatrices, ProductInverseAndPlacementAgree) {
  const MATRIX34 a = PlacementMatrix34({1, 2, 3}, {0.3f, -0.7f, 1.1f}, {2, 2, 2});
  const MATRIX34 b = PlacementMatrix34({-4, 0.5f, 9}, {1.2f, 0.1f, -0.4f}, {1, 1, 1});
  const VECTOR3F p{0.25f, -1.5f, 3.0f};
  // (p x a) x b equals p x (a x b).
  const VECTOR3F step = TransformPoint34(b, TransformPoint34(a, p));
  const VECTOR3F once = TransformPoint34(MultiplyMatrix34(a, b), p);
  EXPECT_NEAR(step.x, once.x, 1e-4);
  EXPECT_NEAR(step.y, once.y, 1e-4);
  EXPECT_NEAR(step.z, once.z, 1e-4);
  const VECTOR3F back = TransformPoint34(InverseMatrix34(a), TransformPoint34(a, p));
  EXPECT_NEAR(back.x, p.x, 1e-4);
  EXPECT_NEAR(back.y, p.y, 1e-4);
  EXPECT_NEAR(back.z, p.z, 1e-4);
  // Scale acts before translation: the origin lands on the translation.
  const VECTOR3F origin = TransformPoint34(a, {0, 0, 0});
  EXPECT_FLOAT_EQ(origin.x, 1.0f);
  EXPECT_FLOAT_EQ(origin.z, 3.0f);
}

TEST(SharedToon, OnlyTheElevenSharedNamesQualify) {
  const struct {
    const char* name;
    bool shared;
  } cases[] = {{"toon01.bmp", true},  {"TOON10.BMP", true},   {"Toon05.Bmp", true},
               {"toon00.bmp", false}, {"toon11.bmp", false},  {"toon0.bmp", true},
               {"toon01.png", false}, {"xtoon01.bmp", false}, {"toon1a.bmp", false},
               {"toon0a.bmp", false}, {"TOON0.BMP", true}};
  for (const auto& c : cases) EXPECT_EQ(IsSharedToonName(c.name), c.shared) << c.name;
  EXPECT_TRUE(FindSharedToonRamp("toonH1.bmp").empty());
}

TEST(SharedToon, TheViewersOwnRampsAreFoundForAnyFolder) {
  const std::string found = FindSharedToonRamp("C:\\models\\x\\TOON03.BMP");
  ASSERT_FALSE(found.empty()) << "media/toon was not generated";
  std::vector<uint8_t> bytes;
  ASSERT_EQ(plat::ReadWholeFile(found, bytes), 0);
  plat::IMAGE image;
  ASSERT_EQ(plat::DecodeImage(bytes.data(), bytes.size(), image), 0);
  EXPECT_EQ(image.width, 32);
  EXPECT_EQ(image.height, 32);
  // Lit at the top, shadowed at the bottom.
  uint8_t top[4], bottom[4];
  plat::GetImagePixel(image, 0, 0, top);
  plat::GetImagePixel(image, 0, 31, bottom);
  EXPECT_GT(top[0] + top[1] + top[2], bottom[0] + bottom[1] + bottom[2] + 60);
}

// ------------------------------------------------------------------ drawing

TEST_F(ModelDrawTest, DefaultTexturesHaveTheirSizes) {
  const int sizes[4][2] = {{8, 8}, {8, 8}, {256, 8}, {256, 8}};
  for (int k = 0; k < 4; ++k) {
    const int t = DefaultTexture(k);
    ASSERT_GE(t, 0) << k;
    int w = 0, h = 0;
    ASSERT_EQ(plat::GetTextureSize(t, &w, &h), 0);
    EXPECT_EQ(w, sizes[k][0]);
    EXPECT_EQ(h, sizes[k][1]);
  }
  EXPECT_EQ(DefaultTexture(0), DefaultTexture(0));  // made once
}

TEST_F(ModelDrawTest, AToonBoxShowsItsColourAndAnOutlineOfAtLeastTheMinimumWidth) {
  fixtures::PmdModelDesc d = OneBoneModel();
  AddBox(d, {0, 0, 0}, 1.0f);
  d.materials.push_back(FlatMaterial({0, 0, 1, 1}, {0, 0, 0.5f}, 36, 1));
  const int h = LoadPmd(d);
  ASSERT_GE(h, 0) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  MODEL* model = LookupModel(h);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->materials.size(), 1u);
  // A thin outline with no pixel width of its own: seen from far away it
  // still covers at least 1.125 pixels.
  model->materials[0].outline_width = 0.01f;
  model->materials[0].outline_dot_width = 0.0f;
  model->materials[0].outline_color = {1, 0, 0, 0};  // drawn with alpha 1

  for (float distance : {30.0f, 50.0f}) {
    LookFrom({0, 0, -distance});
    int result = -1;
    const std::vector<uint8_t> rgb = Draw(h, {255, 255, 255}, &result);
    ASSERT_EQ(result, 0);
    const int blue = Count(rgb, {0, 0, 255}, 24);
    ASSERT_GT(blue, 4) << "distance " << distance;
    // Along the middle row: red right next to the blue on both sides.
    int first_blue = -1, last_blue = -1;
    for (int x = 0; x < kWidth; ++x) {
      if (Near(Pixel(rgb, x, kHeight / 2), {0, 0, 255}, 24)) {
        if (first_blue < 0) first_blue = x;
        last_blue = x;
      }
    }
    ASSERT_GT(first_blue, 1);
    ASSERT_LT(last_blue, kWidth - 2);
    int red_left = 0, red_right = 0;
    for (int x = first_blue - 1;
         x >= 0 && Pixel(rgb, x, kHeight / 2).r > 200 && Pixel(rgb, x, kHeight / 2).g < 80; --x)
      ++red_left;
    for (int x = last_blue + 1;
         x < kWidth && Pixel(rgb, x, kHeight / 2).r > 200 && Pixel(rgb, x, kHeight / 2).g < 80; ++x)
      ++red_right;
    EXPECT_GE(red_left, 1) << "distance " << distance;
    EXPECT_GE(red_right, 1) << "distance " << distance;
    EXPECT_LE(red_left, 3) << "distance " << distance;
  }

  // Without outline width and dot width there is no outline at all.
  model->materials[0].outline_width = 0.0f;
  model->materials[0].outline_dot_width = 0.0f;
  const std::vector<uint8_t> plain = Draw(h);
  EXPECT_EQ(Count(plain, {255, 0, 0}, 60), 0);
  EXPECT_GT(Count(plain, {0, 0, 255}, 24), 4);
}

TEST_F(ModelDrawTest, AMaterialWithAlphaZeroDrawsNeitherItselfNorItsOutline) {
  fixtures::PmdModelDesc d = OneBoneModel();
  AddBox(d, {0, 0, 0}, 2.0f);
  d.materials.push_back(FlatMaterial({1, 0, 0, 0.0f}, {1, 0, 0}, 36, 1));
  const int h = LoadPmd(d);
  ASSERT_GE(h, 0);
  LookupModel(h)->materials[0].outline_color = {0, 0, 0, 1};
  int result = -1;
  const std::vector<uint8_t> rgb = Draw(h, {0, 255, 0}, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Count(rgb, {0, 255, 0}, 0), kWidth * kHeight);

  // The same box with alpha 1 does show.
  LookupModel(h)->materials[0].diffuse.a = 1.0f;
  EXPECT_LT(Count(Draw(h, {0, 255, 0}), {0, 255, 0}, 0), kWidth * kHeight - 100);
}

TEST_F(ModelDrawTest, PmdMeshesAreDrawnInMaterialOrderWhateverTheirTransparency) {
  fixtures::PmdModelDesc d = OneBoneModel();
  AddBox(d, {-4, 0, 0}, 1.0f);
  AddBox(d, {0, 0, 0}, 1.0f);
  AddBox(d, {4, 0, 0}, 1.0f);
  d.materials.push_back(
      FlatMaterial({1, 0, 0, 0.5f}, {0.5f, 0, 0}, 36, 0));  // semi-transparent first
  d.materials.push_back(FlatMaterial({0, 1, 0, 1}, {0, 0.5f, 0}, 36, 0));
  d.materials.push_back(FlatMaterial({0, 0, 1, 1}, {0, 0, 0.5f}, 36, 0));
  // A morph on vertices of the first and last box puts them into a second
  // mesh, whose meshes then interleave by material.
  fixtures::PmdMorphDesc base_morph;
  base_morph.name = "base";
  base_morph.entries = {{0, d.vertices[0].position}, {16, d.vertices[16].position}};
  fixtures::PmdMorphDesc smile;
  smile.name = "m";
  smile.entries = {{0, {0, 0.1f, 0}}, {1, {0, 0.1f, 0}}};
  d.morphs = {base_morph, smile};
  const int h = LoadPmd(d);
  ASSERT_GE(h, 0);
  MODEL* model = LookupModel(h);
  ASSERT_TRUE(model->base->pmx_family);
  Draw(h);
  const std::vector<int>& order = LastDrawOrder();
  ASSERT_EQ(order.size(), model->base->meshes.size());
  int last = -1;
  for (int mesh : order) {
    const MATERIAL_BASE* m = model->base->meshes[static_cast<size_t>(mesh)].material;
    ASSERT_NE(m, nullptr);
    const int index = static_cast<int>(m - model->base->materials.data());
    EXPECT_GE(index, last);
    last = index;
  }
  // The semi-transparent material comes first.
  EXPECT_EQ(model->base->meshes[static_cast<size_t>(order[0])].material,
            &model->base->materials[0]);
}

MQO_WRITER_OBJECT MqoBox(const std::string& name, VECTOR3F c, float h, int material) {
  MQO_WRITER_OBJECT o;
  o.name = name;
  for (int i = 0; i < 8; ++i) {
    o.vertices.push_back(
        {c.x + ((i & 1) ? h : -h), c.y + ((i & 2) ? h : -h), c.z + ((i & 4) ? h : -h)});
  }
  const int quads[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                           {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  for (const auto& q : quads) {
    MQO_WRITER_FACE f;
    f.v = {q[0], q[1], q[2], q[3]};
    f.m = material;
    o.faces.push_back(f);
  }
  return o;
}

TEST_F(ModelDrawTest, OtherModelsDrawOpaqueMeshesFirstAndCullFramesOutOfView) {
  MQO_WRITER_DOCUMENT doc;
  MQO_WRITER_MATERIAL glass;
  glass.name = "glass";
  glass.col = {1, 0, 0, 0.5f};
  MQO_WRITER_MATERIAL stone;
  stone.name = "stone";
  stone.col = {0, 0, 1, 1};
  doc.materials = {glass, stone};
  doc.objects = {MqoBox("a", {-3, 0, 0}, 1, 0), MqoBox("b", {3, 0, 0}, 1, 1)};
  const std::string path = TempPath("boxes.mqo");
  ASSERT_EQ(WriteMqoFile(path, doc), 0);
  const int h = LoadModel(path);
  ASSERT_GE(h, 0) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  MODEL* model = LookupModel(h);
  ASSERT_FALSE(model->base->pmx_family);
  ASSERT_EQ(model->base->meshes.size(), 2u);
  Draw(h);
  std::vector<int> order = LastDrawOrder();
  ASSERT_EQ(order.size(), 2u);
  // The glass box comes first in the model but is drawn last.
  EXPECT_EQ(model->base->meshes[static_cast<size_t>(order[0])].material->diffuse.a, 1.0f);
  EXPECT_LT(model->base->meshes[static_cast<size_t>(order[1])].material->diffuse.a, 1.0f);

  // Moved far to the side, both boxes are outside the view: nothing drawn.
  ASSERT_EQ(SetModelPosition(h, {500, 0, 0}), 0);
  std::vector<uint8_t> rgb = Draw(h, {10, 20, 30});
  EXPECT_TRUE(LastDrawOrder().empty());
  EXPECT_EQ(Count(rgb, {10, 20, 30}, 0), kWidth * kHeight);
  // Moved so that only the right-hand box is in view.
  ASSERT_EQ(SetModelPosition(h, {-3, 0, 0}), 0);
  LookFrom({0, 0, -4});
  Draw(h);
  EXPECT_EQ(LastDrawOrder().size(), 1u);
}

TEST_F(ModelDrawTest, SettingTheSamePositionTwiceMarksNothing) {
  fixtures::PmdModelDesc d = OneBoneModel();
  AddBox(d, {0, 0, 0}, 1.0f);
  d.materials.push_back(FlatMaterial({0, 0, 1, 1}, {0, 0, 0.5f}, 36, 0));
  const int h = LoadPmd(d);
  ASSERT_GE(h, 0);
  MODEL* model = LookupModel(h);
  ASSERT_EQ(SetModelPosition(h, {1, 2, 3}), 0);
  EXPECT_EQ(model->matrices_valid, 0);
  EXPECT_TRUE(TestChangeBit(model->change_b, 0));
  Draw(h);
  EXPECT_EQ(model->matrices_valid, 1);
  EXPECT_FALSE(TestChangeBit(model->change_b, 0));
  EXPECT_EQ(model->frames[0].world.m[1][3], 2.0f);
  ASSERT_EQ(SetModelPosition(h, {1, 2, 3}), 0);
  EXPECT_EQ(model->matrices_valid, 1);
  EXPECT_FALSE(TestChangeBit(model->change_b, 0));
  ASSERT_EQ(SetModelScale(h, {2, 2, 2}), 0);
  EXPECT_EQ(model->matrices_valid, 0);
  Draw(h);
  EXPECT_EQ(model->frames[0].world.m[0][0], 2.0f);
}

TEST_F(ModelDrawTest, DeletedHandlesFailEveryOperationAndTwoLoadsMakeTwoBases) {
  fixtures::PmdModelDesc d = OneBoneModel();
  AddBox(d, {0, 0, 0}, 2.0f);
  d.materials.push_back(FlatMaterial({0, 0, 1, 1}, {0, 0, 0.5f}, 36, 0));
  const std::string path = TempPath("twice.pmd");
  ASSERT_EQ(WriteFileBytes(path, fixtures::WritePmd(d)), 0);
  const int a = LoadModel(path);
  const int b = LoadModel(path);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_NE(LookupModel(a)->base, LookupModel(b)->base);
  EXPECT_EQ(LookupModel(a)->base->ref_count, 1);
  EXPECT_EQ(plat::LiveHandleCount(kModelBaseKind), 2);

  ASSERT_EQ(DeleteModel(a), 0);
  EXPECT_EQ(plat::LiveHandleCount(kModelBaseKind), 1);
  const int c = LoadModel(path);  // may take the freed slot
  ASSERT_GE(c, 0);
  EXPECT_NE(c, a);
  EXPECT_EQ(DrawModel(a), -1);
  EXPECT_EQ(SetModelPosition(a, {1, 0, 0}), -1);
  EXPECT_EQ(SetModelScale(a, {2, 2, 2}), -1);
  EXPECT_EQ(DeleteModel(a), -1);
  EXPECT_EQ(DrawModel(-1), -1);
  EXPECT_EQ(DrawModel(plat::kTextureKind << plat::kHandleKindShift), -1);

  // The other model still draws.
  int result = -1;
  const std::vector<uint8_t> rgb = Draw(b, {0, 0, 0}, &result);
  EXPECT_EQ(result, 0);
  EXPECT_GT(Count(rgb, {0, 0, 255}, 24), 50);
  EXPECT_EQ(DrawModel(c), 0);
}

// A strip of three boxes up the y axis under two bones: the lower box on
// bone 0, the middle one shared half and half, the upper one on bone 1.
fixtures::PmdModelDesc TwoBoneModel() {
  fixtures::PmdModelDesc d;
  fixtures::PmdBoneDesc b0, b1;
  b0.name = "lower";
  b0.head = {0, 0, 0};
  b1.name = "upper";
  b1.parent = 0;
  b1.head = {0, 3, 0};
  d.bones = {b0, b1};
  AddBox(d, {0, 1, 0}, 1.0f, 0, 0, 100);
  AddBox(d, {0, 3, 0}, 1.0f, 0, 1, 50);
  AddBox(d, {0, 5, 0}, 1.0f, 1, 1, 100);
  d.materials.push_back(
      FlatMaterial({1, 0.5f, 0, 1}, {0.5f, 0.2f, 0}, static_cast<uint32_t>(d.indices.size()), 1));
  d.end_after = fixtures::PmdSection::kBoneDisplay;
  return d;
}

TEST_F(ModelDrawTest, CpuAndGpuSkinningDrawTheSamePose) {
  const int h = LoadPmd(TwoBoneModel());
  ASSERT_GE(h, 0) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  MODEL* model = LookupModel(h);
  bool skinned = false;
  for (const TRILIST_BASE& list : model->base->trilists) skinned |= list.kind == kTrilistSkin4;
  ASSERT_TRUE(skinned);
  model->materials[0].outline_color = {0, 0, 0, 1};
  model->materials[0].outline_width = 0.15f;
  model->materials[0].outline_dot_width = 0.0f;
  LookFrom({0, 3, -14}, {0, 3, 0});
  const std::vector<uint8_t> rest = Draw(h, {40, 40, 40});

  // Bend the upper bone by 40 degrees about z around its head.
  FRAME* upper = nullptr;
  for (FRAME& f : model->frames)
    if (std::string(f.base->name) == "upper") upper = &f;
  ASSERT_NE(upper, nullptr);
  const float a = 0.7f, c = std::cos(a), s = std::sin(a);
  MATRIX34 local = IdentityMatrix34();
  local.m[0][0] = c, local.m[0][1] = -s;
  local.m[1][0] = s, local.m[1][1] = c;
  local.m[0][3] = upper->base->translation.x;
  local.m[1][3] = upper->base->translation.y;
  local.m[2][3] = upper->base->translation.z;
  upper->pose_local = local;
  upper->pose_used = 1;
  MarkFrameMatrixChanged(*model, *upper);

  const std::vector<uint8_t> gpu = Draw(h, {40, 40, 40});
  SetModelDrawCpuSkinning(1);
  const std::vector<uint8_t> cpu = Draw(h, {40, 40, 40});
  SetModelDrawCpuSkinning(0);

  int posed_changes = 0, differences = 0, covered = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const RGB g = Pixel(gpu, x, y), k = Pixel(cpu, x, y);
      covered += !Near(g, {40, 40, 40}, 2);
      differences += !Near(g, k, 24);
      posed_changes += !Near(g, Pixel(rest, x, y), 24);
    }
  }
  EXPECT_GT(covered, 500);
  EXPECT_GT(posed_changes, 200);  // the pose shows
  EXPECT_LE(differences, covered / 100 + 4) << "CPU and GPU skinning differ";
}

// The bound boxes hold every skinned vertex of a bent pose: along any
// direction each vertex lies between the nearest and the farthest box.
TEST_F(ModelDrawTest, BoundBoxesHoldEveryVertexOfThePose) {
  const int h = LoadPmd(TwoBoneModel());
  ASSERT_GE(h, 0);
  MODEL* model = LookupModel(h);
  FRAME* upper = nullptr;
  for (FRAME& f : model->frames)
    if (std::string(f.base->name) == "upper") upper = &f;
  ASSERT_NE(upper, nullptr);
  MATRIX34 local = IdentityMatrix34();
  const float c = std::cos(1.2f), s = std::sin(1.2f);
  local.m[0][0] = c, local.m[0][1] = -s, local.m[1][0] = s, local.m[1][1] = c;
  local.m[0][3] = upper->base->translation.x + 0.5f;
  local.m[1][3] = upper->base->translation.y;
  local.m[2][3] = upper->base->translation.z;
  upper->pose_local = local;
  upper->pose_used = 1;
  MarkFrameMatrixChanged(*model, *upper);
  std::vector<BOUND_BOX> boxes;
  ASSERT_EQ(AppendModelBoundBoxes(h, boxes), 0);
  ASSERT_FALSE(boxes.empty());
  std::vector<VECTOR3F> posed;
  for (const TRILIST_BASE& list : model->base->trilists) {
    for (int i = 0; i < list.vertex_count; ++i) {
      int bones[8];
      float weights[8];
      const int n = TrilistVertexBones(*model->base, list, i, bones, weights, 8);
      VECTOR3F p{0, 0, 0};
      for (int k = 0; k < n; ++k)
        if (bones[k] >= 0 && weights[k] != 0.0f)
          p = Add(p, Scale(TransformPoint34(model->skin_matrices[static_cast<size_t>(bones[k])],
                                            TrilistVertexPosition(list, i)),
                           weights[k]));
      posed.push_back(p);
    }
  }
  ASSERT_GT(posed.size(), 8u);
  const VECTOR3F directions[] = {
      {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6f, 0.8f, 0}, {-0.48f, 0.6f, 0.64f}};
  for (const VECTOR3F& d : directions) {
    float low = 1e30f, high = -1e30f;
    for (const BOUND_BOX& b : boxes) {
      float reach = 0.0f;
      for (const VECTOR3F& e : b.half_edges) reach += std::fabs(Dot(e, d));
      low = std::min(low, Dot(b.centre, d) - reach);
      high = std::max(high, Dot(b.centre, d) + reach);
    }
    for (const VECTOR3F& p : posed) {
      EXPECT_GE(Dot(p, d), low - 1e-4f);
      EXPECT_LE(Dot(p, d), high + 1e-4f);
    }
  }
  EXPECT_EQ(AppendModelBoundBoxes(-1, boxes), -1);
}

// A strip 2 wide from y = 0 to 6 facing the camera, on "lower" (head at the
// origin) and "upper" (head at y 3): rows below 2.5 on lower, above 3.5 on
// upper, the rows 2.5, 3 and 3.5 on both with weights 0.75, 0.5 and 0.25
// for lower, blended spherically about C (0, 3, 0) with R0 (0, 2.5, 0) and
// R1 (0, 3.5, 0) when sdef is set, else linearly.
fixtures::PmxModelDesc JointStrip(bool sdef) {
  fixtures::PmxModelDesc d;
  const float rows[] = {0, 1, 2, 2.5f, 3, 3.5f, 4, 5, 6};
  for (int r = 0; r < 9; ++r) {
    for (int side = 0; side < 2; ++side) {
      fixtures::PmxVertexDesc v;
      v.position = VECTOR3F{side ? 1.0f : -1.0f, rows[r], 0.0f};
      v.normal = VECTOR3F{0.0f, 0.0f, -1.0f};
      if (rows[r] < 2.5f) {
        v.bones = {0, -1, -1, -1};
      } else if (rows[r] > 3.5f) {
        v.bones = {1, -1, -1, -1};
      } else {
        v.weight_type = sdef ? 3 : 1;
        v.bones = {0, 1, -1, -1};
        v.weights = {1.25f - (rows[r] - 2.0f) / 2.0f, 0.0f, 0.0f, 0.0f};
        v.sdef_c = VECTOR3F{0.0f, 3.0f, 0.0f};
        v.sdef_r0 = VECTOR3F{0.0f, 2.5f, 0.0f};
        v.sdef_r1 = VECTOR3F{0.0f, 3.5f, 0.0f};
      }
      d.vertices.push_back(v);
    }
  }
  for (uint32_t r = 0; r < 8; ++r) {
    const uint32_t bl = 2 * r, br = bl + 1, tl = bl + 2, tr = bl + 3;
    d.indices.insert(d.indices.end(), {tl, tr, br, tl, br, bl});
  }
  fixtures::PmxMaterialDesc m;
  m.name = "strip";
  m.flags = 0x01;  // two-sided, no outline
  m.diffuse = COLOR4F{0.9f, 0.6f, 0.3f, 1.0f};
  m.index_count = static_cast<uint32_t>(d.indices.size());
  d.materials = {m};
  d.bones.resize(2);
  d.bones[0].name = "lower";
  d.bones[1].name = "upper";
  d.bones[1].position = VECTOR3F{0.0f, 3.0f, 0.0f};
  d.bones[1].parent = 0;
  return d;
}

// Turns the frame named "upper" by angle about z around its head.
void BendUpper(MODEL& model, float angle) {
  for (FRAME& f : model.frames) {
    if (std::string(f.base->name) != "upper") continue;
    MATRIX34 local = IdentityMatrix34();
    const float c = std::cos(angle), s = std::sin(angle);
    local.m[0][0] = c, local.m[0][1] = -s;
    local.m[1][0] = s, local.m[1][1] = c;
    local.m[0][3] = f.base->translation.x;
    local.m[1][3] = f.base->translation.y;
    local.m[2][3] = f.base->translation.z;
    f.pose_local = local;
    f.pose_used = 1;
    MarkFrameMatrixChanged(model, f);
  }
}

// Spherical blending: the vertex program and the software path draw the
// same bend; it differs from the linear blend of the same weights once the
// joint bends, and at rest both draw the strip as it is.
TEST_F(ModelDrawTest, SphericalBlendBendsLikeTheSoftwarePathAndUnlikeTheLinearBlend) {
  const std::string sdef_path = TempPath("sdef.pmx");
  const std::string linear_path = TempPath("linear.pmx");
  ASSERT_EQ(WriteFileBytes(sdef_path, fixtures::WritePmx(JointStrip(true))), 0);
  ASSERT_EQ(WriteFileBytes(linear_path, fixtures::WritePmx(JointStrip(false))), 0);
  const int sdef = LoadModel(sdef_path), linear = LoadModel(linear_path);
  ASSERT_GE(sdef, 0);
  ASSERT_GE(linear, 0);
  MODEL* sm = LookupModel(sdef);
  int spherical_lists = 0;
  for (const TRILIST_BASE& list : sm->base->trilists) spherical_lists += list.sdef;
  EXPECT_EQ(spherical_lists, 1);
  for (const TRILIST_BASE& list : LookupModel(linear)->base->trilists) EXPECT_EQ(list.sdef, 0);
  LookFrom({0, 3, -9}, {0, 3, 0});
  auto differing = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) n += !Near(Pixel(a, x, y), Pixel(b, x, y), 24);
    return n;
  };
  EXPECT_LE(differing(Draw(sdef, {40, 40, 40}), Draw(linear, {40, 40, 40})), 4);
  BendUpper(*sm, 2.2f);
  BendUpper(*LookupModel(linear), 2.2f);
  const std::vector<uint8_t> gpu = Draw(sdef, {40, 40, 40});
  const std::vector<uint8_t> flat = Draw(linear, {40, 40, 40});
  SetModelDrawCpuSkinning(1);
  const std::vector<uint8_t> cpu = Draw(sdef, {40, 40, 40});
  SetModelDrawCpuSkinning(0);
  const int covered = kWidth * kHeight - Count(gpu, {40, 40, 40}, 2);
  EXPECT_GT(covered, 500);
  EXPECT_LE(differing(gpu, cpu), covered / 100 + 4) << "GPU and CPU spherical blends differ";
  EXPECT_GT(differing(gpu, flat), 100) << "the spherical blend draws the linear one";
}

// The blend on its own: at weight 1 it is the one bone's transform, with
// both bones turned alike it is the linear blend, and a half-and-half bend
// keeps the joint's centre where both bones carry it.
// Material shapes' texture factors: the colour times mul plus add, with the
// strength of their alpha sum (0: the texture has no effect).
TEST_F(ModelDrawTest, TextureFactorsScaleTheTextureColour) {
  const std::string path = TempPath("strip.pmx");
  ASSERT_EQ(WriteFileBytes(path, fixtures::WritePmx(JointStrip(false))), 0);
  const int h = LoadModel(path);
  ASSERT_GE(h, 0);
  MODEL* model = LookupModel(h);
  LookFrom({0, 3, -9}, {0, 3, 0});
  auto centre = [&] { return Pixel(Draw(h, {40, 40, 40}), kWidth / 2, kHeight / 2); };
  const RGB plain = centre();
  ASSERT_GT(plain.r, 100);
  MODEL_MATERIAL& m = model->materials[0];
  m.factors_used = 1;
  m.texture_mul = COLOR4F{0.5f, 0.5f, 0.5f, 1.0f};
  // The lit colour takes the texture before the toon ramp and the specular
  // highlight: a half-bright texture darkens it, a black one more.
  const RGB half = centre();
  EXPECT_LT(half.r, plain.r * 4 / 5);
  EXPECT_LT(half.g, plain.g * 4 / 5);
  m.texture_mul.a = 0.0f;  // no strength: the texture (and its factors) do nothing
  EXPECT_TRUE(Near(centre(), plain, 2));
  m.texture_mul = COLOR4F{1, 1, 1, 1};
  m.texture_add = COLOR4F{-1, -1, -1, 0};  // the texture made black
  const RGB black = centre();
  EXPECT_LT(black.r, half.r * 3 / 4);
  EXPECT_LT(black.g, half.g * 3 / 4);
  EXPECT_EQ(DeleteModel(h), 0);
}

// The blend of a vertex with weights w0, w1 about C (0, 3, 0), R0 (0, 2.5,
// 0), R1 (0, 3.5, 0), as the reader makes it.
SDEF_BASE JointBlend(float w0, float w1) {
  const VECTOR3F c{0, 3, 0}, r0{0, 2.5f, 0}, r1{0, 3.5f, 0};
  const VECTOR3F rw = Add(Scale(r0, w0), Scale(r1, w1));
  return SDEF_BASE{0, 1, c, Scale(Add(c, Sub(Add(c, r0), rw)), 0.5f),
                   Scale(Add(c, Sub(Add(c, r1), rw)), 0.5f)};
}

TEST(SdefBlend, MatchesTheLinearBlendWhereItShould) {
  const SDEF_BASE s = JointBlend(0.5f, 0.5f);
  MATRIX34 m0 = IdentityMatrix34(), m1 = IdentityMatrix34();
  const float a = 1.2f, c = std::cos(a), sn = std::sin(a);
  m1.m[0][0] = c, m1.m[0][1] = -sn, m1.m[1][0] = sn, m1.m[1][1] = c;
  // Turned about (0, 3, 0).
  m1.m[0][3] = 3.0f * sn;
  m1.m[1][3] = 3.0f - 3.0f * c;
  const VECTOR3F p{0.5f, 3.2f, 0.0f};
  auto linear = [&](float w0, float w1, const MATRIX34& a0, const MATRIX34& a1) {
    return Add(Scale(TransformPoint34(a0, p), w0), Scale(TransformPoint34(a1, p), w1));
  };
  auto near = [](VECTOR3F x, VECTOR3F y) {
    return std::fabs(x.x - y.x) < 1e-5f && std::fabs(x.y - y.y) < 1e-5f &&
           std::fabs(x.z - y.z) < 1e-5f;
  };
  EXPECT_TRUE(near(SdefPoint(m0, m1, 1.0f, 0.0f, JointBlend(1, 0), p), TransformPoint34(m0, p)));
  EXPECT_TRUE(near(SdefPoint(m0, m1, 0.0f, 1.0f, JointBlend(0, 1), p), TransformPoint34(m1, p)));
  EXPECT_TRUE(near(SdefPoint(m1, m1, 0.5f, 0.5f, s, p), linear(0.5f, 0.5f, m1, m1)));
  EXPECT_TRUE(near(SdefPoint(m0, m0, 0.5f, 0.5f, s, p), p));  // rest
  // Half-and-half: the vertex keeps its distance from the centre as the
  // bones carry it (a turn by half the angle), where the linear blend pulls
  // it in.
  const VECTOR3F bent = SdefPoint(m0, m1, 0.5f, 0.5f, s, p);
  const VECTOR3F flat = linear(0.5f, 0.5f, m0, m1);
  const VECTOR3F centre =
      Add(Scale(TransformPoint34(m0, s.cr0), 0.5f), Scale(TransformPoint34(m1, s.cr1), 0.5f));
  auto length = [](VECTOR3F v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
  EXPECT_NEAR(length(Sub(bent, centre)), length(Sub(p, s.c)), 1e-5f);
  EXPECT_GT(length(Sub(bent, flat)), 0.01f);
}

// A grid facing the camera whose vertices hang on many bones at once: the
// first mesh on 6 bones per vertex (skin-8 lists), the second, beside it,
// on 10 (skin-free lists, always skinned on the CPU).
int BuildManyBoneModel() {
  ReadModelBuilder b;
  READ_FRAME* root = b.Frame("root");
  std::vector<READ_FRAME*> bones;
  for (int i = 0; i < 10; ++i) {
    READ_FRAME* f = b.Frame(("b" + std::to_string(i)).c_str(), root);
    f->translation = {0.0f, 0.7f * i, 0.0f};
    f->transform = MATRIX44{};
    for (int k = 0; k < 4; ++k) f->transform.m[k][k] = 1.0f;
    f->transform.m[3][1] = 0.7f * i;
    bones.push_back(f);
  }
  for (int part = 0; part < 2; ++part) {
    const int per_vertex = part == 0 ? 6 : 10;
    const float x0 = part == 0 ? -4.0f : 0.5f;
    std::vector<VECTOR3F> positions;
    std::vector<std::array<int, 3>> triangles;
    const int n = 6;
    for (int y = 0; y <= n; ++y)
      for (int x = 0; x <= 3; ++x) positions.push_back({x0 + x * 1.1f, y * 1.1f, 0.0f});
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < 3; ++x) {
        const int bl = y * 4 + x, br = bl + 1, tl = bl + 4, tr = tl + 1;
        triangles.push_back({tl, tr, br});  // clockwise seen from -z
        triangles.push_back({tl, br, bl});
      }
    }
    READ_MESH* mesh = b.Mesh(root, positions, triangles);
    // Vertex v hangs on per_vertex consecutive bones from bone v mod 10.
    std::vector<std::vector<READ_WEIGHT>> per_bone(10);
    for (int v = 0; v < static_cast<int>(positions.size()); ++v) {
      for (int j = 0; j < per_vertex; ++j) {
        const int bone = (v + j) % 10;
        per_bone[static_cast<size_t>(bone)].push_back(
            READ_WEIGHT{v, (j + 1.0f) / (per_vertex * (per_vertex + 1) / 2.0f)});
      }
    }
    for (int bone = 0; bone < 10; ++bone) {
      READ_SKINWEIGHT* w = b.Skin(mesh, bones[static_cast<size_t>(bone)], {},
                                  bones[static_cast<size_t>(bone)]->translation);
      w->weights = per_bone[static_cast<size_t>(bone)];
    }
  }
  const int base = ConvertReadModel(GlobalLoadSettings(), b.rm, nullptr);
  if (base < 0) return -1;
  SetupBaseVertexBuffers(base);
  const int handle = plat::NewHandle(kModelKind, std::make_unique<MODEL>());
  MODEL* model = LookupModel(handle);
  if (!model || CreateModelInstance(model, base) != 0) return -1;
  return handle;
}

TEST_F(ModelDrawTest, CpuAndGpuSkinningAgreeForEightWeightsAndSkinFreeLists) {
  const int h = BuildManyBoneModel();
  ASSERT_GE(h, 0) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  MODEL* model = LookupModel(h);
  int kinds[4] = {0, 0, 0, 0};
  for (const TRILIST_BASE& list : model->base->trilists) ++kinds[list.kind];
  ASSERT_GT(kinds[kTrilistSkin8], 0);
  ASSERT_GT(kinds[kTrilistSkinFree], 0);
  LookFrom({0, 3.5f, -16}, {0, 3.5f, 0});
  const std::vector<uint8_t> rest = Draw(h, {0, 0, 0});
  // Every bone turned its own way about z around its own position.
  for (FRAME& f : model->frames) {
    if (f.base->name[0] != 'b') continue;
    const float a = 0.3f * (f.base->index % 4) - 0.45f, c = std::cos(a), s = std::sin(a);
    MATRIX34 local = IdentityMatrix34();
    local.m[0][0] = c, local.m[0][1] = -s;
    local.m[1][0] = s, local.m[1][1] = c;
    local.m[0][3] = f.base->translation.x + 0.3f * (f.base->index % 3);
    local.m[1][3] = f.base->translation.y;
    f.pose_local = local;
    f.pose_used = 1;
    MarkFrameMatrixChanged(*model, f);
  }
  const std::vector<uint8_t> gpu = Draw(h, {0, 0, 0});
  SetModelDrawCpuSkinning(1);
  const std::vector<uint8_t> cpu = Draw(h, {0, 0, 0});
  SetModelDrawCpuSkinning(0);
  int covered = 0, differences = 0, posed_changes = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const RGB g = Pixel(gpu, x, y);
      covered += !Near(g, {0, 0, 0}, 2);
      differences += !Near(g, Pixel(cpu, x, y), 24);
      posed_changes += !Near(g, Pixel(rest, x, y), 24);
    }
  }
  EXPECT_GT(covered, 1000);
  EXPECT_GT(posed_changes, 200);
  EXPECT_LE(differences, covered / 100 + 4) << "CPU and GPU skinning differ";
}

// The rightmost column that shows the colour on the middle row, or -1.
int RightEdge(const std::vector<uint8_t>& rgb, int y, int r, int g, int b) {
  int last = -1;
  for (int x = 0; x < kWidth; ++x) {
    const size_t i = (static_cast<size_t>(y) * kWidth + x) * 3;
    if (std::abs(rgb[i] - r) <= 24 && std::abs(rgb[i + 1] - g) <= 24 &&
        std::abs(rgb[i + 2] - b) <= 24)
      last = x;
  }
  return last;
}

TEST_F(ModelDrawTest, ShapeWeightsMoveTheShapedVerticesOnGpuAndCpu) {
  fixtures::PmdModelDesc d = OneBoneModel();
  AddBox(d, {0, 0, 0}, 1.0f);
  d.materials.push_back(FlatMaterial({0, 0, 1, 1}, {0, 0, 0.5f}, 36, 0));
  fixtures::PmdMorphDesc base_morph;
  base_morph.name = "base";
  for (uint32_t i = 0; i < 8; ++i) base_morph.entries.push_back({i, d.vertices[i].position});
  fixtures::PmdMorphDesc wide;
  wide.name = "wide";
  for (uint32_t i = 0; i < 8; ++i)
    if (i & 1) wide.entries.push_back({i, {3.0f, 0, 0}});  // the right-hand corners
  d.morphs = {base_morph, wide};
  const int h = LoadPmd(d);
  ASSERT_GE(h, 0);
  MODEL* model = LookupModel(h);
  ASSERT_EQ(model->base->shapes.size(), 1u);
  const int rest_edge = RightEdge(Draw(h), kHeight / 2, 0, 0, 255);
  ASSERT_GT(rest_edge, kWidth / 2);

  model->shape_weights[0] = 1.0f;
  FRAME* frame = InstanceFrame(*model, model->base->shapes[0].frame);
  ASSERT_NE(frame, nullptr);
  MarkShapeWeightsChanged(*model, *frame);
  const int gpu_edge = RightEdge(Draw(h), kHeight / 2, 0, 0, 255);
  SetModelDrawCpuSkinning(1);
  const int cpu_edge = RightEdge(Draw(h), kHeight / 2, 0, 0, 255);
  SetModelDrawCpuSkinning(0);
  // 3 units at distance 30 on a 150-pixel-high screen: about 13 pixels.
  EXPECT_GT(gpu_edge, rest_edge + 8);
  EXPECT_NEAR(cpu_edge, gpu_edge, 1);

  // Back to weight 0: the box returns.
  model->shape_weights[0] = 0.0f;
  MarkShapeWeightsChanged(*model, *frame);
  EXPECT_NEAR(RightEdge(Draw(h), kHeight / 2, 0, 0, 255), rest_edge, 1);
}

// -------------------------------------------------------------- handle table

TEST_F(ModelDrawTest, The32769thModelFailsWithTheTableFullLine) {
  fixtures::PmdModelDesc d = OneBoneModel();  // no vertices, no materials
  const std::string path = TempPath("empty.pmd");
  ASSERT_EQ(WriteFileBytes(path, fixtures::WritePmd(d)), 0);
  const int first = LoadModel(path);
  ASSERT_GE(first, 0) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  for (int i = 1; i < kModelTableCapacity; ++i) ASSERT_GE(LoadModel(path), 0) << i;
  plat::LogClear();
  EXPECT_EQ(LoadModel(path), -1);
  ASSERT_FALSE(plat::LogLines().empty());
  EXPECT_NE(
      plat::LogLines().back().find(
          "３Ｄモデルハンドルの数が限界数( 32768 )に達していて新たなハンドルを作成できません"),
      std::string::npos)
      << plat::LogLines().back();
  ASSERT_EQ(DeleteModel(first), 0);
  EXPECT_GE(LoadModel(path), 0);
}

// ---------------------------------------------------------------- test data

TEST_F(ModelDrawTest, EveryTestDataPmdLoadsAndDraws) {
  const std::string dir = std::string(TANDORIA_TESTDATA_DIR) + "/pmd";
  if (!plat::IsDirectory(dir)) TESTDATA_MISSING() << "shared test data not found at " << dir;
  int models = 0;
  for (const std::string& folder : plat::FindFiles(dir, "*")) {
    for (const std::string& file : plat::FindFiles(dir + "/" + folder, "*.pmd")) {
      const std::string path = dir + "/" + folder + "/" + file;
      const int h = LoadModel(path);
      ASSERT_GE(h, 0) << path;
      ++models;
      LookFrom({0, 10, -30}, {0, 10, 0});
      int result = -1;
      const std::vector<uint8_t> rgb = Draw(h, {0, 0, 0}, &result);
      EXPECT_EQ(result, 0) << path;
      EXPECT_GT(kWidth * kHeight - Count(rgb, {0, 0, 0}, 0), 500) << path;
      EXPECT_EQ(DeleteModel(h), 0);
    }
  }
  EXPECT_GT(models, 0);
}

}  // namespace
