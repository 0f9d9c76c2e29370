// Morphs of every PMX kind played from a motion's morph keys: groups (nested,
// added up, a loop cut at load), flips, UV morphs and material morphs, on a
// small generated model loaded through the loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "convert/model_base.h"
#include "readmodel/read_model.h"
#include "runtime/animation_playback.h"
#include "runtime/frame_matrices.h"
#include "runtime/frame_positions.h"
#include "runtime/model_instance.h"
#include "runtime/model_system.h"
#include "runtime/vertex_buffers.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "tests/support/headless_suite.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/pmx_writer.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

using fixtures::PmxMorphDesc;

// A quad v0 (0, 0), v1 (1, 0), v2 (1, 1), v3 (0, 1) on one bone, its two
// triangles in two materials, and morphs:
//   0 A vertex v0 +(0, 1, 0)     1 B vertex v1 +(0, 2, 0)
//   2 G group {A 1, B 1}          3 N group {G 0.5}
//   4 F flip {A 1, B 0.5}         5 U UV v2 +(0.5, 0.25)
//   6 M material 0 multiply (diffuse 0.5, ambient 0, power 3, texture 0.5)
//   7 D every material add (diffuse 0.1, 0.2, 0.3, 0; power 2)
//   8 S group {S, A 1}: contains itself
fixtures::PmxModelDesc MorphModel() {
  fixtures::PmxModelDesc d;
  d.encoding = 1;
  d.version_bits = fixtures::kPmxVersion21Bits;
  for (int i = 0; i < 4; ++i) {
    fixtures::PmxVertexDesc v;
    v.position = VECTOR3F{i == 1 || i == 2 ? 1.0f : 0.0f, i >= 2 ? 1.0f : 0.0f, 0.0f};
    v.u = v.position.x;
    v.v = v.position.y;
    d.vertices.push_back(v);
  }
  d.indices = {0, 1, 2, 0, 2, 3};
  fixtures::PmxMaterialDesc first;
  first.name = "first";
  first.diffuse = COLOR4F{0.8f, 0.6f, 0.4f, 1.0f};
  first.ambient = VECTOR3F{0.2f, 0.2f, 0.2f};
  first.power = 10.0f;
  first.index_count = 3;
  fixtures::PmxMaterialDesc second = first;
  second.name = "second";
  d.materials = {first, second};
  d.bones.resize(1);
  d.bones[0].name = "root";
  std::vector<float> multiply(28, 1.0f);
  multiply[0] = multiply[1] = multiply[2] = multiply[3] = 0.5f;      // diffuse
  multiply[7] = 3.0f;                                                // power
  multiply[8] = multiply[9] = multiply[10] = 0.0f;                   // ambient
  multiply[16] = multiply[17] = multiply[18] = multiply[19] = 0.5f;  // texture factor
  std::vector<float> add(28, 0.0f);
  add[0] = 0.1f, add[1] = 0.2f, add[2] = 0.3f;
  add[7] = 2.0f;
  d.morphs = {
      PmxMorphDesc{"A", "", 1, 1, {{0, {0, 1, 0}, 0}}},
      PmxMorphDesc{"B", "", 1, 1, {{1, {0, 2, 0}, 0}}},
      PmxMorphDesc{"G", "", 1, 0, {{0, {1.0f}, 0}, {1, {1.0f}, 0}}},
      PmxMorphDesc{"N", "", 1, 0, {{2, {0.5f}, 0}}},
      PmxMorphDesc{"F", "", 1, 9, {{0, {1.0f}, 0}, {1, {0.5f}, 0}}},
      PmxMorphDesc{"U", "", 1, 3, {{2, {0.5f, 0.25f, 0, 0}, 0}}},
      PmxMorphDesc{"M", "", 1, 8, {{0, multiply, 0}}},
      PmxMorphDesc{"D", "", 1, 8, {{-1, add, 1}}},
      PmxMorphDesc{"S", "", 1, 0, {{8, {1.0f}, 0}, {0, {1.0f}, 0}}},
  };
  return d;
}

struct Key {
  const char* morph;
  float weight;
};

class MorphPlaybackTest : public HeadlessModelSuite<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ready_);
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  void TearDown() override {
    if (handle_ >= 0) DeleteModel(handle_);
    plat::LogSetEcho(true);
  }

  // Loads the model with a motion that holds each key's weight from frame 0
  // to 10, and plays it at frame 5.
  void Play(const std::vector<Key>& keys) {
    if (handle_ >= 0) DeleteModel(handle_);
    handle_ = -1;
    fixtures::VmdMotionDesc motion;
    for (const Key& k : keys) {
      motion.morph_keys.push_back(fixtures::VmdMorphKeyDesc{k.morph, 0, k.weight});
      motion.morph_keys.push_back(fixtures::VmdMorphKeyDesc{k.morph, 10, k.weight});
    }
    if (keys.empty()) motion.morph_keys.push_back(fixtures::VmdMorphKeyDesc{"none", 10, 0.0f});
    const std::string path = folder_.Write("morphs.pmx", fixtures::WritePmx(MorphModel()));
    folder_.Write("morphs000.vmd", fixtures::WriteVmd(motion));
    handle_ = LoadModel(path);
    ASSERT_GE(handle_, 0);
    model_ = LookupModel(handle_);
    ASSERT_NE(model_, nullptr);
    const int slot = AttachAnimation(handle_, 0, -1, 0);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(SetAnimationTime(handle_, slot, 5.0f), 0);
    ASSERT_EQ(UpdateFrameMatrices(*model_), 0);
    ASSERT_EQ(ApplyShapes(*model_), 0);
  }

  // The shaped position (or UV) of the mesh vertex whose bind position is
  // (x, y), from the first shaped mesh that has it.
  VECTOR3F Shaped(float x, float y, bool uv = false) {
    for (const MESH& mesh : model_->meshes) {
      if (mesh.shape_work_first < 0) continue;
      const MESH_BASE& mb = *mesh.base;
      for (int v = 0; v < mb.vertex_count; ++v) {
        const VECTOR3F p = mb.frame->positions[MeshVertexAt(mb, v)->position];
        if (p.x != x || p.y != y) continue;
        if (uv) {
          if (mesh.uv_work_first < 0) continue;
          const float* w = model_->uv_work.data() + mesh.uv_work_first + 2 * v;
          return VECTOR3F{w[0], w[1], 0.0f};
        }
        const float* w = model_->shape_work.data() + mesh.shape_work_first + 6 * v;
        return VECTOR3F{w[0], w[1], w[2]};
      }
    }
    ADD_FAILURE() << "no shaped vertex at " << x << ", " << y;
    return VECTOR3F{};
  }

  TempFolder folder_;
  int handle_ = -1;
  MODEL* model_ = nullptr;
};

// How far keyed morphs move v0 and v1 up: groups pass weight x factor to
// their members, nested to any depth, added to what else names them; a flip
// of weight w sets one member (floor(3 w) - 1 of two) to its factor.
TEST_F(MorphPlaybackTest, GroupsAndFlipsDriveTheirMembers) {
  struct Case {
    const char* what;
    std::vector<Key> keys;
    float v0, v1;
  };
  const Case cases[] = {
      {"vertex morph at 0.5", {{"A", 0.5f}}, 0.5f, 0.0f},
      {"group at 0.5 moves both by half", {{"G", 0.5f}}, 0.5f, 1.0f},
      {"nested group", {{"N", 1.0f}}, 0.5f, 1.0f},
      {"group and member add up", {{"G", 0.5f}, {"A", 0.25f}}, 0.75f, 1.0f},
      {"flip below its first step", {{"F", 0.3f}}, 0.0f, 0.0f},
      {"flip on its first member", {{"F", 0.5f}}, 1.0f, 0.0f},
      {"flip on its second member", {{"F", 1.0f}}, 0.0f, 1.0f},
      {"a group that contained itself still drives the rest", {{"S", 0.5f}}, 0.5f, 0.0f},
      {"nothing keyed", {}, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Play(c.keys);
    EXPECT_NEAR(Shaped(0, 0).y - 0.0f, c.v0, 1e-5f);
    EXPECT_NEAR(Shaped(1, 0).y - 0.0f, c.v1, 1e-5f);
    EXPECT_NEAR(Shaped(1, 1).y, 1.0f, 1e-6f);  // moved by none
  }
  // The loop was cut at load with one line.
  plat::LogClear();
  Play({});
  const std::vector<std::string>& lines = plat::LogLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("グループモーフ S が自身を含む") != std::string::npos;
                          }),
            1);
}

TEST_F(MorphPlaybackTest, UvMorphsMoveTextureCoordinates) {
  for (float w : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(w);
    Play({{"U", w}});
    const VECTOR3F uv = Shaped(1, 1, true);
    EXPECT_NEAR(uv.x, 1.0f + 0.5f * w, 1e-6f);
    EXPECT_NEAR(uv.y, 1.0f + 0.25f * w, 1e-6f);
    // Its position stays.
    EXPECT_NEAR(Shaped(1, 1).x, 1.0f, 1e-6f);
  }
}

// Multiply changes scale a value by 1 + (factor - 1) x weight, add changes
// add factor x weight; -1 names every material.
TEST_F(MorphPlaybackTest, MaterialMorphsMultiplyAndAdd) {
  for (float w : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(w);
    Play({{"M", w}});
    ASSERT_EQ(model_->materials.size(), 2u);
    const MODEL_MATERIAL& first = model_->materials[0];
    const float scale = 1.0f + (0.5f - 1.0f) * w;
    EXPECT_NEAR(first.diffuse.r, 0.8f * scale, 1e-6f);
    EXPECT_NEAR(first.diffuse.a, 1.0f * scale, 1e-6f);
    EXPECT_NEAR(first.ambient.g, 0.2f * (1.0f - w), 1e-6f);
    EXPECT_NEAR(first.power, 10.0f * (1.0f + 2.0f * w), 1e-5f);
    EXPECT_NEAR(first.texture_mul.r, scale, 1e-6f);
    EXPECT_EQ(first.factors_used, w > 0.0f ? 1 : 0);
    // The other material is not named.
    EXPECT_NEAR(model_->materials[1].diffuse.r, 0.8f, 1e-6f);
    EXPECT_EQ(model_->materials[1].factors_used, 0);

    Play({{"D", w}});
    for (const MODEL_MATERIAL& m : model_->materials) {
      EXPECT_NEAR(m.diffuse.r, 0.8f + 0.1f * w, 1e-6f);
      EXPECT_NEAR(m.diffuse.g, 0.6f + 0.2f * w, 1e-6f);
      EXPECT_NEAR(m.diffuse.b, 0.4f + 0.3f * w, 1e-6f);
      EXPECT_NEAR(m.diffuse.a, 1.0f, 1e-6f);
      EXPECT_NEAR(m.power, 10.0f + 2.0f * w, 1e-5f);
    }
  }
  // Both at once: the multiply and the add of the same value combine.
  Play({{"M", 1.0f}, {"D", 1.0f}});
  EXPECT_NEAR(model_->materials[0].diffuse.r, 0.8f * 0.5f + 0.1f, 1e-6f);
  EXPECT_NEAR(model_->materials[1].diffuse.r, 0.8f + 0.1f, 1e-6f);
}

// A leg under a centre bone, with a leg IK holding its ankle, and a head
// with a tip beside it:
//   0 センター (0, 10, 0)  1 左足 (1, 10, 0)  2 左ひざ (1, 5, -0.3)  3 左足首 (1, 0, 0)
//   4 左足ＩＫ (1, 0, 0) on 3 through 2 (a knee) and 1  5 頭 (0, 15, 0)
//   6 頭先 (1, 15, 0) below the head
// Morphs: 0 "sink" moves the centre by (0, -2, 0); 1 "turn" turns the head
// a quarter about z; 2 "both" is a group of sink 0.5 and turn 1.
fixtures::PmxModelDesc LegModel() {
  fixtures::PmxModelDesc d;
  d.encoding = 1;
  auto bone = [](const char* name, VECTOR3F at, int32_t parent) {
    fixtures::PmxBoneDesc b;
    b.name = name;
    b.position = at;
    b.parent = parent;
    return b;
  };
  d.bones = {bone("センター", {0, 10, 0}, -1), bone("左足", {1, 10, 0}, 0),
             bone("左ひざ", {1, 5, -0.3f}, 1), bone("左足首", {1, 0, 0}, 2),
             bone("左足ＩＫ", {1, 0, 0}, -1),  bone("頭", {0, 15, 0}, 0),
             bone("頭先", {1, 15, 0}, 5)};
  fixtures::PmxBoneDesc& ik = d.bones[4];
  ik.flags = 0x001E | 0x0020;
  ik.ik_target = 3;
  ik.ik_loops = 40;
  ik.ik_limit = 2.0f;
  ik.ik_links = {fixtures::PmxIkLinkDesc{2, 1, VECTOR3F{-3.14f, 0, 0}, VECTOR3F{-0.01f, 0, 0}},
                 fixtures::PmxIkLinkDesc{1, 0, {}, {}}};
  const float h = std::sqrt(0.5f);
  d.morphs = {
      PmxMorphDesc{"sink", "", 4, 2, {{0, {0, -2, 0, 0, 0, 0, 1}, 0}}},
      PmxMorphDesc{"turn", "", 4, 2, {{5, {0, 0, 0, 0, 0, h, h}, 0}}},
      PmxMorphDesc{"both", "", 4, 0, {{0, {0.5f}, 0}, {1, {1.0f}, 0}}},
  };
  return d;
}

class BoneMorphTest : public MorphPlaybackTest {
 protected:
  // Loads the leg with a motion keying the morphs, and the bone positions
  // at frame 5 by name.
  std::map<std::string, VECTOR3F> Positions(const std::vector<Key>& keys) {
    if (handle_ >= 0) DeleteModel(handle_);
    handle_ = -1;
    fixtures::VmdMotionDesc motion;
    for (const Key& k : keys) {
      motion.morph_keys.push_back(fixtures::VmdMorphKeyDesc{k.morph, 0, k.weight});
      motion.morph_keys.push_back(fixtures::VmdMorphKeyDesc{k.morph, 10, k.weight});
    }
    const std::string path = folder_.Write("leg.pmx", fixtures::WritePmx(LegModel()));
    folder_.Write("leg000.vmd", fixtures::WriteVmd(motion));
    handle_ = LoadModel(path);
    std::map<std::string, VECTOR3F> by_name;
    if (handle_ < 0) return by_name;
    const int slot = AttachAnimation(handle_, 0, -1, 0);
    SetAnimationTime(handle_, slot, 5.0f);
    std::vector<BONE_POSITION> bones;
    EXPECT_EQ(GetBonePositions(handle_, bones), 0);
    for (const BONE_POSITION& b : bones) by_name[plat::Cp932ToUtf8(b.name)] = b.position;
    return by_name;
  }
};

float Distance(VECTOR3F a, VECTOR3F b) {
  const VECTOR3F d = Sub(a, b);
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// A bone morph moves its bone and everything below it before the IK, which
// still brings the ankle to the leg IK; a turn turns the bone's children;
// a group passes its weight on to bone morphs.
TEST_F(BoneMorphTest, BoneMorphsMoveTheBoneAndItsChildrenBeforeTheIk) {
  struct Case {
    const char* what;
    std::vector<Key> keys;
    float sink;  // how far the centre goes down
    bool turned;
  };
  const Case cases[] = {
      {"nothing keyed", {}, 0.0f, false},
      {"sink at 1", {{"sink", 1.0f}}, 2.0f, false},
      {"sink at 0.5", {{"sink", 0.5f}}, 1.0f, false},
      {"turn", {{"turn", 1.0f}}, 0.0f, true},
      {"group", {{"both", 1.0f}}, 1.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, VECTOR3F> at = Positions(c.keys);
    ASSERT_GE(handle_, 0);
    EXPECT_NEAR(at["センター"].y, 10.0f - c.sink, 1e-3f);
    EXPECT_NEAR(at["頭"].y, 15.0f - c.sink, 1e-3f);  // a child moves along
    EXPECT_NEAR(at["左足"].y, 10.0f - c.sink, 1e-3f);
    // The IK holds the ankle where the leg IK is.
    EXPECT_LT(Distance(at["左足首"], VECTOR3F{1, 0, 0}), 0.05f);
    if (c.sink > 0.0f) {
      EXPECT_LT(at["左ひざ"].z, -0.4f);  // the knee bends further
    }
    // The head's tip: a quarter turn about z takes it from beside the head
    // to above or below it.
    const VECTOR3F tip = Sub(at["頭先"], at["頭"]);
    EXPECT_NEAR(std::fabs(tip.x), c.turned ? 0.0f : 1.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(tip.y), c.turned ? 1.0f : 0.0f, 1e-3f);
  }
}

}  // namespace
