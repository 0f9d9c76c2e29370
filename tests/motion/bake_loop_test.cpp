// The bake loop through BakeMotion on small rigs built in code: IK solved
// into the stored keys, bones the bake gives animations to, matrix keys of
// bones below IK bones, inherited rotation, and keys that stay finite.
#include "motion/bake_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "math/matrix44.h"
#include "math/quaternion.h"
#include "motion/bake_motion.h"
#include "motion/bake_pose.h"
#include "platform/log.h"
#include "tests/motion/rig_builder.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

using fixtures::VmdBoneKeyDesc;
using fixtures::VmdMotionDesc;

VmdBoneKeyDesc Key(const std::string& name, uint32_t frame, VECTOR3F t = {},
                   QUATERNION r = {0.0f, 0.0f, 0.0f, 1.0f}) {
  VmdBoneKeyDesc k;
  k.name = name;
  k.frame = frame;
  k.translation = t;
  k.rotation = r;
  return k;
}

constexpr int kHip = 0, kKnee = 1, kAnkle = 2, kLegIk = 3, kToe = 4, kTail = 5;

// A PMD-style leg: hip, knee (the knee rule applies; slightly in front, as
// in the models), ankle, a leg IK bone, a toe below the ankle and a tail
// below the hip, neither in the chain.
struct LegRig : RigBuilder {
  explicit LegRig(int pmx = 0)
      : RigBuilder({{"hip", -1, {0, 10, 0}},
                    {"knee", kHip, {0, 5, -0.2f}},
                    {"ankle", kKnee, {0, 0, 0}},
                    {"legIK", -1, {0, 0, 0}},
                    {"toe", kAnkle, {0, 0, -1}},
                    {"tail", kHip, {0, 10, 1}}},
                   pmx) {
    Iks({Ik(kLegIk, kAnkle, {kKnee, kHip}, 40, 0.5f)});
    FlagMatrixKeys();
  }
};

class BakeLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  void TearDown() override { plat::LogSetEcho(true); }

  static int Bake(RigBuilder& r, const VmdMotionDesc& d) {
    const std::vector<uint8_t> bytes = fixtures::WriteVmd(d);
    return BakeMotion(r.model, bytes.data(), bytes.size(), 0, "Anim000", &r.rig, nullptr);
  }
  static READ_ANIM* Anim(RigBuilder& r, const char* target) {
    for (READ_ANIMSET* s = r.model.anim_sets.first; s; s = s->next) {
      for (READ_ANIM* a = s->first_anim; a; a = a->next_in_set) {
        if (std::string(a->target_name) == target) return a;
      }
    }
    return nullptr;
  }
  static READ_KEYSET* KeySet(READ_ANIM* a, int n) {
    READ_KEYSET* k = a ? a->first_keyset : nullptr;
    while (k && n-- > 0) k = k->next_in_anim;
    return k;
  }
  // The local matrix of a bone at whole frame f from its stored keys:
  // translation and quaternion keys one per frame, or the rest pose when
  // the bone has no animation.
  static MATRIX44 LocalAt(RigBuilder& r, int bone, int f) {
    READ_ANIM* a = Anim(r, r.rig.bones[static_cast<size_t>(bone)].frame->name);
    if (!a)
      return QuaternionMatrix(IdentityQuaternion(),
                              r.rig.bones[static_cast<size_t>(bone)].rest_translation);
    READ_KEYSET* tk = KeySet(a, 0);
    READ_KEYSET* rk = KeySet(a, 1);
    EXPECT_EQ(tk->key_type, kKeyTypeVector);
    EXPECT_EQ(rk->key_type, kKeyTypeQuaternion);
    const float* t = tk->values.data() + 3 * f;
    const float* q = rk->values.data() + 4 * f;
    return QuaternionMatrix(QUATERNION{q[0], q[1], q[2], q[3]}, VECTOR3F{t[0], t[1], t[2]});
  }
  static VECTOR3F WorldAt(RigBuilder& r, int bone, int f) {
    MATRIX44 world = LocalAt(r, bone, f);
    for (int b = r.ParentOf(bone); b >= 0; b = r.ParentOf(b)) {
      world = Multiply44(world, LocalAt(r, b, f));
    }
    return VECTOR3F{world.m[3][0], world.m[3][1], world.m[3][2]};
  }
};

// The goal moves behind, in front of and beside the leg, always with the
// knee bent (a nearly straight leg is solved only slowly by the cyclic
// descent); at every stored frame the ankle, placed by the stored keys of
// the chain, stands on the goal.
TEST_F(BakeLoopTest, StoredKeysPutTheAnkleOnTheGoal) {
  for (int pmx : {0, 1}) {
    LegRig r(pmx);
    VmdMotionDesc d;
    d.bone_keys = {Key("legIK", 0, {0, 2, 1}), Key("legIK", 10, {0, 3, 1}),
                   Key("legIK", 20, {0, 3, -1}), Key("legIK", 30, {1, 2, 0.5f}), Key("hip", 0)};
    ASSERT_EQ(Bake(r, d), 0) << pmx;
    for (int f = 0; f <= 30; ++f) {
      const VECTOR3F goal = WorldAt(r, kLegIk, f);
      EXPECT_LT(Distance(WorldAt(r, kAnkle, f), goal), 0.02f) << "pmx " << pmx << " frame " << f;
    }
    EXPECT_TRUE(plat::LogLines().empty());
  }
}

// Links and effectors without keys in the motion get animations of their
// own, one key per frame.
TEST_F(BakeLoopTest, ChainBonesWithoutKeysGetAnimations) {
  LegRig r;
  VmdMotionDesc d;
  d.bone_keys = {Key("legIK", 0), Key("legIK", 8, {0, 2, 1})};
  ASSERT_EQ(Bake(r, d), 0);
  for (const char* name : {"knee", "hip", "ankle"}) {
    READ_ANIM* a = Anim(r, name);
    ASSERT_TRUE(a) << name;
    EXPECT_EQ(KeySet(a, 0)->key_count, 9) << name;
    EXPECT_EQ(KeySet(a, 1)->key_count, 9) << name;
    EXPECT_EQ(KeySet(a, 1)->times[8], 8.0f) << name;
  }
}

// A bone below an IK-driven bone that has keys of its own ends with L + 1
// translation keys and L + 1 rotation-matrix keys; one without keys gets a
// matrix key set of L + 1 keys.
TEST_F(BakeLoopTest, MatrixKeysBonesEndWithOneMatrixPerFrame) {
  LegRig r;
  ASSERT_EQ(r.rig.bones[kToe].matrix_keys, 1);
  ASSERT_EQ(r.rig.bones[kTail].matrix_keys, 1);
  VmdMotionDesc d;
  d.bone_keys = {Key("legIK", 0), Key("legIK", 12, {0, 2, 1}),
                 Key("toe", 3, {}, AxisHalfAngleQuaternion({1, 0, 0}, 0.2f)), Key("toe", 5)};
  const int32_t before = r.model.key_data_bytes;
  ASSERT_EQ(Bake(r, d), 0);
  READ_ANIM* toe = Anim(r, "toe");
  ASSERT_TRUE(toe);
  READ_KEYSET* tk = KeySet(toe, 0);
  READ_KEYSET* rk = KeySet(toe, 1);
  EXPECT_EQ(tk->key_type, kKeyTypeVector);
  EXPECT_EQ(tk->key_count, 13);
  EXPECT_EQ(rk->key_type, kKeyTypeMatrix3x3);
  EXPECT_EQ(rk->data_type, kDataTypeRotationMatrix);
  EXPECT_EQ(rk->key_count, 13);
  EXPECT_EQ(rk->times[12], 12.0f);
  // Frame 4 lies between the toe's keys: half its turn about x.
  const float* m = rk->values.data() + 9 * 4;
  EXPECT_NEAR(m[4], std::cos(0.2f), 1e-4f);
  EXPECT_NEAR(m[5], std::sin(0.2f), 1e-4f);
  EXPECT_NEAR(tk->values[3 * 4 + 2], -1.0f, 1e-4f);

  READ_ANIM* tail = Anim(r, "tail");
  ASSERT_TRUE(tail);
  READ_KEYSET* mk = KeySet(tail, 0);
  EXPECT_EQ(mk->key_type, kKeyTypeMatrix4x3);
  EXPECT_EQ(mk->data_type, kDataTypeMatrix);
  EXPECT_EQ(mk->key_count, 13);
  EXPECT_EQ(KeySet(tail, 1), nullptr);
  EXPECT_NEAR(mk->values[12 * 12 + 10], 0.0f, 1e-4f);  // translation row: (0, 0, 1)
  EXPECT_NEAR(mk->values[12 * 12 + 11], 1.0f, 1e-4f);

  // The key-data total counts exactly what the key sets hold.
  int64_t bytes = 0;
  for (READ_ANIMSET* s = r.model.anim_sets.first; s; s = s->next) {
    for (READ_ANIM* a = s->first_anim; a; a = a->next_in_set) {
      for (READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) {
        bytes += int64_t{KeyValueBytes(k->key_type) + 4} * k->key_count;
      }
    }
  }
  EXPECT_EQ(r.model.key_data_bytes - before, bytes);
}

// A model without IK: every sample goes to the keys as the VMD gives it.
TEST_F(BakeLoopTest, WithoutIkTheSamplesAreKept) {
  RigBuilder r({{"a", -1, {0, 1, 0}}, {"b", 0, {0, 2, 0}}});
  VmdMotionDesc d;
  d.bone_keys = {Key("a", 0, {0, 0, 0}), Key("a", 10, {10, 0, 0}),
                 Key("b", 0, {}, AxisHalfAngleQuaternion({0, 0, 1}, 0.0f)),
                 Key("b", 4, {}, AxisHalfAngleQuaternion({0, 0, 1}, 0.4f))};
  ASSERT_EQ(Bake(r, d), 0);
  READ_KEYSET* a = KeySet(Anim(r, "a"), 0);
  ASSERT_EQ(a->key_count, 11);
  for (int f = 0; f <= 10; ++f) EXPECT_FLOAT_EQ(a->values[3 * f], static_cast<float>(f));
  READ_KEYSET* b = KeySet(Anim(r, "b"), 1);
  ASSERT_EQ(b->key_count, 5);
  EXPECT_NEAR(b->values[4 * 2 + 2], std::sin(0.2f), 1e-3f);
}

// PMX inherited rotation: a bone that inherits with ratio 0.5 stores half
// its source's turn, with ratio 1 all of it; the source keeps its keys.
TEST_F(BakeLoopTest, InheritedRotationIsStored) {
  RigBuilder r({{"src", -1, {0, 0, 0}}, {"half", -1, {0, 1, 0}}, {"full", -1, {0, 2, 0}}}, 1);
  for (int i : {1, 2}) {
    BAKE_BONE& b = r.rig.bones[static_cast<size_t>(i)];
    b.inherit = b.inherit_rotation = 1;
    b.inherit_source = 0;
    b.inherit_ratio = i == 1 ? 0.5f : 1.0f;
  }
  VmdMotionDesc d;
  d.bone_keys = {Key("src", 0), Key("src", 6, {}, AxisHalfAngleQuaternion({0, 1, 0}, 0.6f))};
  ASSERT_EQ(Bake(r, d), 0);
  READ_KEYSET* half = KeySet(Anim(r, "half"), 1);
  READ_KEYSET* full = KeySet(Anim(r, "full"), 1);
  ASSERT_TRUE(half && full);
  ASSERT_EQ(half->key_count, 7);
  EXPECT_NEAR(half->values[4 * 6 + 1], std::sin(0.3f), 1e-4f);
  EXPECT_NEAR(full->values[4 * 6 + 1], std::sin(0.6f), 1e-4f);
  EXPECT_NEAR(full->values[4 * 3 + 1], std::sin(0.3f), 1e-3f);
}

// Keys that are not finite, or that overflow when interpolated, never
// reach the stored keys; nor do those of a second key set that names a bone
// with other bytes after the name's end (a set the bake loop never sees).
// A whole-motion bone the motion has no keys for, below an IK-driven bone
// and with a rigid body that does not drive it, under physics: the
// animation the bake makes for it holds one sample per whole frame, every
// one of them written (a unit quaternion).
TEST_F(BakeLoopTest, AnimationTheBakeMakesHasEverySampleWritten) {
  LegRig r;
  BAKE_BONE& toe = r.rig.bones[kToe];
  toe.full_length = 1;
  toe.has_rigid_body = 1;
  ASSERT_EQ(toe.matrix_keys, 1);
  VmdMotionDesc d;
  d.bone_keys = {Key("legIK", 0), Key("legIK", 8, {0, 2, 1})};
  const std::vector<uint8_t> bytes = fixtures::WriteVmd(d);
  const PHYSICS_BAKE_INFO physics;
  ASSERT_EQ(BakeMotion(r.model, bytes.data(), bytes.size(), 0, "Anim000", &r.rig, &physics), 0);
  READ_KEYSET* rotations = KeySet(Anim(r, "toe"), 1);
  ASSERT_TRUE(rotations);
  ASSERT_EQ(rotations->key_type, kKeyTypeQuaternion);
  ASSERT_EQ(rotations->key_count, 9);
  for (int k = 0; k < rotations->key_count; ++k) {
    const float* q = rotations->values.data() + 4 * k;
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-4f) << k;
    EXPECT_EQ(rotations->times[static_cast<size_t>(k)], static_cast<float>(k));
  }
}

TEST_F(BakeLoopTest, NoNanReachesTheKeys) {
  LegRig r;
  VmdMotionDesc d;
  const std::string tail_again("tail\0x", 6);
  d.bone_keys = {Key("legIK", 0, {NAN, 0, 0}),
                 Key("legIK", 4, {0, INFINITY, 0}),
                 Key("knee", 0, {}, QUATERNION{NAN, 0, 0, 1}),
                 Key("toe", 2, {NAN, 1, 1}),
                 Key("tail", 0, {3e38f, 0, 0}),
                 Key("tail", 4, {-3e38f, 0, 0}),
                 Key(tail_again, 0, {0, NAN, 0}),
                 Key(tail_again, 2, {0, 1, 0})};
  ASSERT_EQ(Bake(r, d), 0);
  for (READ_ANIM* a = r.model.anim_sets.first->first_anim; a; a = a->next_in_set) {
    for (READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) {
      const size_t floats = static_cast<size_t>(k->key_count) * (KeyValueBytes(k->key_type) / 4);
      for (size_t i = 0; i < floats; ++i) {
        EXPECT_TRUE(std::isfinite(k->values[i])) << a->target_name << " " << i;
      }
    }
  }
}

}  // namespace
