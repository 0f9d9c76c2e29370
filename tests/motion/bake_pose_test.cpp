// World matrices of the bake's poses and the inherited rotation and
// translation of PMX bones.
#include "motion/bake_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "math/quaternion.h"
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

}  // namespace
