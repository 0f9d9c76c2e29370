// World matrices of the bake's poses and the inherited rotation and
// translation of PMX bones.
#include "motion/bake_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "math/quaternion.h"
#include "motion/bake_motion.h"
#include "motion/vmd_curves.h"
#include "motion/vmd_file.h"
#include "platform/log.h"
#include "tests/motion/rig_builder.h"

namespace {

class BakePoseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  void TearDown() override { plat::LogSetEcho(true); }
};

void ExpectNear(VECTOR3F a, VECTOR3F b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

void ExpectSameRotation(QUATERNION a, QUATERNION b, const char* what) {
  EXPECT_NEAR(std::fabs(DotQuaternion(a, b)), 1.0f, 1e-6f) << what;
}

TEST_F(BakePoseTest, RestPoseWorldMatricesStandAtTheHeads) {
  // The parent of bone 2 is listed after it: its matrix is used as it stands.
  RigBuilder r(
      {{"a", -1, {1, 2, 3}}, {"b", 0, {1, 5, 3}}, {"c", 3, {0, 0, 1}}, {"d", 0, {0, 0, 0}}});
  r.Prepare();
  ExpectNear(r.WorldPosition(0), {1, 2, 3}, "a");
  ExpectNear(r.WorldPosition(1), {1, 5, 3}, "b");
  ExpectNear(r.WorldPosition(3), {0, 0, 0}, "d");
  EXPECT_EQ(r.W(2).parent, 3);
  EXPECT_EQ(r.W(0).parent, -1);
}

TEST_F(BakePoseTest, CurrentPoseTurnsChildrenAndFillsTheIkRotation) {
  RigBuilder r({{"a", -1, {0, 0, 0}}, {"b", 0, {0, 1, 0}}, {"c", 1, {0, 2, 0}}});
  r.Prepare();
  const QUATERNION quarter = AxisHalfAngleQuaternion({0, 0, 1}, 0.78539816f);  // +x to +y
  r.W(0).rotation = quarter;
  UpdateBakeWorldMatrices(r.rig, r.work, kBakeCurrentPose, false);
  ExpectNear(r.WorldPosition(1), {-1, 0, 0}, "b");  // +y turned a quarter about z
  ExpectNear(r.WorldPosition(2), {-2, 0, 0}, "c");
  EXPECT_EQ(std::memcmp(&r.W(0).ik_rotation, &quarter, sizeof quarter), 0);

  // Skipping full-length bones keeps their matrices; children follow the
  // kept matrix.
  r.rig.bones[0].full_length = 1;
  r.W(0).rotation = IdentityQuaternion();
  UpdateBakeWorldMatrices(r.rig, r.work, kBakeCurrentPose, true);
  ExpectNear(r.WorldPosition(2), {-2, 0, 0}, "c kept");
  UpdateBakeWorldMatrices(r.rig, r.work, kBakeCurrentPose, false);
  ExpectNear(r.WorldPosition(2), {0, 2, 0}, "c");
}

// Bones: 0 the source; 1 inherits rotation and translation from 0 with
// ratio 1; 2 from 0 with ratio 0.5; 3 from 1 (which inherits itself, so 3
// reaches 0); 4 and 5 inherit from each other (a loop).
struct InheritRig : RigBuilder {
  InheritRig()
      : RigBuilder({{"src", -1, {0, 0, 0}},
                    {"full", -1, {0, 0, 0}},
                    {"half", -1, {0, 0, 0}},
                    {"chain", -1, {0, 0, 0}},
                    {"loopA", -1, {0, 0, 0}},
                    {"loopB", -1, {0, 0, 0}}},
                   1) {
    const int sources[] = {-1, 0, 0, 1, 5, 4};
    const float ratios[] = {0, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f};
    for (int i = 1; i < 6; ++i) {
      BAKE_BONE& b = rig.bones[static_cast<size_t>(i)];
      b.inherit = b.inherit_rotation = b.inherit_translation = 1;
      b.inherit_source = sources[i];
      b.inherit_ratio = ratios[i];
    }
    Prepare();
    W(0).translation = VECTOR3F{2, 4, 6};
    W(0).rotation = AxisHalfAngleQuaternion({0, 1, 0}, 0.5f);  // 1 radian about y
    for (int i = 1; i < 6; ++i) {
      W(i).translation = VECTOR3F{1, 1, 1};
      W(i).rotation = IdentityQuaternion();
    }
  }
  void Mix(int i, VECTOR3F& t, QUATERNION& q) {
    MixInheritedPose(rig, work, static_cast<size_t>(i), t, q);
  }
};

TEST_F(BakePoseTest, InheritRatioOneTakesTheSourcePose) {
  InheritRig r;
  VECTOR3F t;
  QUATERNION q;
  for (int i : {1, 3}) {
    r.Mix(i, t, q);
    ExpectNear(t, {2, 4, 6}, "translation");
    EXPECT_EQ(std::memcmp(&q, &r.W(0).rotation, sizeof q), 0) << i;
  }
  EXPECT_TRUE(r.work.bones[0].inherit_rotation_from < 0);
  EXPECT_EQ(r.work.bones[3].inherit_rotation_from, 0);
  EXPECT_EQ(r.work.bones[1].whole_motion, 1);
}

TEST_F(BakePoseTest, InheritRatioHalfBlendsHalfWay) {
  InheritRig r;
  VECTOR3F t;
  QUATERNION q;
  r.Mix(2, t, q);
  ExpectNear(t, {1.5f, 2.5f, 3.5f}, "translation");
  ExpectSameRotation(q, AxisHalfAngleQuaternion({0, 1, 0}, 0.25f), "rotation");
}

// A loop of inheritance never ends: it is not followed, the bones keep
// their own pose, and nothing hangs.
TEST_F(BakePoseTest, InheritLoopKeepsTheOwnPose) {
  InheritRig r;
  VECTOR3F t;
  QUATERNION q;
  for (int i : {4, 5}) {
    r.Mix(i, t, q);
    ExpectNear(t, {1, 1, 1}, "translation");
    EXPECT_EQ(q.w, 1.0f);
  }
}

TEST_F(BakePoseTest, InheritOfOneKindOnlyMixesThatKind) {
  InheritRig r;
  r.rig.bones[1].inherit_translation = 0;
  r.Prepare();
  r.W(0).translation = VECTOR3F{2, 4, 6};
  r.W(0).rotation = AxisHalfAngleQuaternion({0, 1, 0}, 0.5f);
  r.W(1).translation = VECTOR3F{1, 1, 1};
  VECTOR3F t;
  QUATERNION q;
  r.Mix(1, t, q);
  ExpectNear(t, {1, 1, 1}, "translation");
  ExpectSameRotation(q, r.W(0).rotation, "rotation");
  // Bone 3 inherits translation from 1, which no longer does: 1 is the end.
  r.Mix(3, t, q);
  ExpectNear(t, {1, 1, 1}, "chain translation");
  ExpectSameRotation(q, r.W(0).rotation, "chain rotation");
}

// A keyed bone with one sample per whole frame: whole frames take the
// samples, half frames between two samples the segment's value worked out
// from its keys (bit for bit what a half-frame sample held), and the first
// and last keys are held before and after the keys.
TEST_F(BakePoseTest, KeyedBoneBetweenWholeFrameSamplesFollowsItsKeys) {
  VMD_BONE_KEY keys[3];
  const uint32_t frames[3] = {2, 5, 9};
  for (int k = 0; k < 3; ++k) {
    keys[k].frame = frames[k];
    keys[k].translation = VECTOR3F{static_cast<float>(k), 2.0f * static_cast<float>(k), 0.5f};
    keys[k].rotation = AxisHalfAngleQuaternion({0, 0, 1}, 0.3f * static_cast<float>(k));
    for (int c = 0; c < 4; ++c) {
      const float curve[4] = {0.9f, 0.1f, 0.2f, 0.95f};  // eases in and out: not a straight line
      std::memcpy(keys[k].curves[c], curve, sizeof curve);
    }
    if (k > 0) keys[k].prev = &keys[k - 1];
    if (k < 2) keys[k].next = &keys[k + 1];
  }
  const VECTOR3F rest{0.0f, 1.0f, 0.0f};
  const size_t n = 9 - 2 + 1;  // frames 2 to 9
  std::vector<VECTOR3F> translations(n);
  std::vector<QUATERNION> rotations(n);
  for (size_t i = 0; i < n; ++i) {
    const int64_t h = 2 * static_cast<int64_t>(2 + i);
    const VMD_BONE_KEY& a = h < 10 ? keys[0] : keys[1];
    SampleBoneSegment(a, *a.next, h, rest, translations[i], rotations[i]);
  }
  keys[0].translation_samples = &translations[0];
  keys[1].translation_samples = &translations[3];
  keys[2].translation_samples = &translations[7];
  BAKE_BONE bone;
  BAKE_BONE_WORK w;
  w.translation_values = translations.data();
  w.rotation_values = rotations.data();
  w.sample_count = static_cast<int32_t>(n);
  w.sample_rest = rest;
  w.key_cursor = &keys[0];
  for (int64_t h = 0; h <= 22; ++h) {
    EvaluateBakePose(bone, w, h, 0);
    VECTOR3F t = translations[0];
    QUATERNION q = rotations[0];
    if (h > 18) {
      t = translations[n - 1];
      q = rotations[n - 1];
    } else if (h >= 4 && h % 2 == 0) {
      t = translations[static_cast<size_t>(h / 2 - 2)];
      q = rotations[static_cast<size_t>(h / 2 - 2)];
    } else if (h >= 4) {
      const VMD_BONE_KEY& a = h < 10 ? keys[0] : keys[1];
      SampleBoneSegment(a, *a.next, h, rest, t, q);
      // Between its neighbours, off the straight line through them.
      EXPECT_NE(t.x, 0.5f * (translations[static_cast<size_t>(h / 2 - 2)].x +
                             translations[static_cast<size_t>(h / 2 - 1)].x))
          << h;
    }
    EXPECT_EQ(std::memcmp(&w.translation, &t, sizeof t), 0) << "half frame " << h;
    EXPECT_EQ(std::memcmp(&w.rotation, &q, sizeof q), 0) << "half frame " << h;
  }
}

}  // namespace
