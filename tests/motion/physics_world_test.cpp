// The physics world: bone-following bodies stay with their bones, simulated
// bodies fall and are read back into their bones, collision groups and masks
// filter contacts, joints keep their limits (angles normalised) and springs,
// and a blown-up body is recognised.
#include "motion/physics_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>
#include <vector>

#include "math/matrix44.h"
#include "platform/log.h"

namespace {

// Radians per degree. The joint limit cases are written in degrees and converted before they go
// in.
constexpr float kDegree = std::numbers::pi_v<float> / 180.0f;

void ExpectMatrixNear(const MATRIX44& a, const MATRIX44& b, float tolerance) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << r << "," << c;
  }
}

// A body's place relative to its bone, built the row-vector way: rotation
// about x, then y, then z, then the offset's translation.
MATRIX44 OffsetMatrix(VECTOR3F position, VECTOR3F rotation) {
  // The tests expect a body's world transform to be Multiply44(offset, bone): the offset is
  // applied in bone space first, then the bone's world matrix.
  return Multiply44(Multiply44(Multiply44(RotationX44(rotation.x), RotationY44(rotation.y)),
                               RotationZ44(rotation.z)),
                    Translation44(position));
}

class PhysicsWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Echo is turned off so the log lines that the failure cases expect stay quiet. Clearing the
    // log lets LogLines count only this test's lines.
    plat::LogSetEcho(false);
    plat::LogClear();
    bodies_.reserve(16);
    joints_.reserve(16);
  }
  void TearDown() override {
    // Destroys the fixture's world together with every body and joint made through it.
    DestroyPhysicsWorld(world_, bodies_, joints_);
    plat::LogSetEcho(true);
  }

  // A bone whose world matrix lives as long as the test.
  MATRIX44* Bone(const MATRIX44& m) {
    // A deque keeps earlier elements at their addresses when new ones are pushed, so bone pointers
    // held by body descriptions stay valid.
    bones_.push_back(m);
    return &bones_.back();
  }

  // The default body: shape 0 with the given radius, group 0, and a mask with all sixteen bits set
  // so it meets every group. Its mass is 1.
  PHYSICS_BODY_DESC Sphere(MATRIX44* bone, int32_t mode, float radius = 1.0f) {
    PHYSICS_BODY_DESC d;
    d.group = 0;
    d.mask = 0xFFFF;
    d.shape = 0;
    d.size = {radius, 0, 0};
    d.mass = 1.0f;
    d.mode = mode;
    d.friction = 0.5f;
    d.bone_matrix = bone;
    return d;
  }

  PHYSICS_BODY& Add(const PHYSICS_BODY_DESC& d) {
    bodies_.emplace_back();
    // The body is built in place in bodies_. Because 16 slots are reserved, the returned reference
    // and any joint pointing at it stay valid for up to 16 bodies.
    EXPECT_EQ(AddPhysicsBody(world_, bodies_.back(), d), 0);
    return bodies_.back();
  }

  void Step(int n) {
    for (int i = 0; i < n; ++i) {
      StepPhysicsWorld(world_);
      // Each step is followed by a sync of every body. The following-body test relies on this,
      // since a moved bone shows in its body after the next Step.
      for (PHYSICS_BODY& b : bodies_) SyncBodyToBone(b, false);
    }
  }

  // Each test creates this world itself with CreatePhysicsWorld.
  PHYSICS_WORLD world_;
  std::vector<PHYSICS_BODY> bodies_;  // reserved: references stay valid
  // Reserved like bodies_, so added joints do not move.
  std::vector<PHYSICS_JOINT> joints_;
  std::deque<MATRIX44> bones_;
};

TEST_F(PhysicsWorldTest, BoneFollowingBodyNeverMovesByItselfAndFollowsItsBone) {
  // Gravity of -98 along y, with one step being 1/60 s (sixty steps make one second below).
  ASSERT_EQ(CreatePhysicsWorld(world_, 0.0f, -98.0f, 0.0f), 0);
  MATRIX44* bone = Bone(Multiply44(RotationY44(0.7f), Translation44({3, 10, -2})));
  PHYSICS_BODY_DESC d = Sphere(bone, kBodyFollowsBone);
  d.position = {0.5f, 1.0f, 0.25f};
  d.rotation = {0.3f, -0.2f, 0.9f};
  PHYSICS_BODY& body = Add(d);
  const MATRIX44 offset = OffsetMatrix(d.position, d.rotation);
  // 300 steps under gravity: a following body must not fall.
  Step(300);
  ExpectMatrixNear(PhysicsBodyTransform(body), Multiply44(offset, *bone), 1e-4f);
  // Moved with its bone in the next step.
  *bone = Multiply44(RotationX44(0.4f), Translation44({-5, 2, 8}));
  Step(3);
  ExpectMatrixNear(PhysicsBodyTransform(body), Multiply44(offset, *bone), 1e-4f);
  // A following body never writes back into its bone.
  EXPECT_FALSE(DrivesBone(body));
}

TEST_F(PhysicsWorldTest, SimulatedBodyFallsUnderGravityAndFloatsWithout) {
  struct Case {
    float gravity;
    bool falls;
  };
  // The same drop is run twice, once in a world with gravity and once in a world without it.
  for (const Case c : {Case{-98.0f, true}, Case{0.0f, false}}) {
    PHYSICS_WORLD world;
    ASSERT_EQ(CreatePhysicsWorld(world, 0.0f, c.gravity, 0.0f), 0);
    MATRIX44 bone = Translation44({0, 20, 0});
    PHYSICS_BODY body;
    ASSERT_EQ(AddPhysicsBody(world, body, Sphere(&bone, kBodySimulated)), 0);
    for (int i = 0; i < 60; ++i) StepPhysicsWorld(world);  // one second
    const float y = PhysicsBodyTransform(body).m[3][1];
    if (c.falls) {
      // The bound is looser than the 49 of free fall, which leaves room for how the steps
      // integrate.
      EXPECT_LT(y, 20.0f - 30.0f) << "about g t^2 / 2 = 49 below";
    } else {
      // With no gravity and no other body, nothing moves it, so y stays exactly 20.
      EXPECT_FLOAT_EQ(y, 20.0f);
    }
    // Read back: the bone is where the body is, less the offset.
    ReadBodyToBone(body);
    EXPECT_FLOAT_EQ(bone.m[3][1], y);
    // These two entries check that the bone written back is still an affine row-vector matrix.
    EXPECT_EQ(bone.m[0][3], 0.0f);
    EXPECT_EQ(bone.m[3][3], 1.0f);
    // This loop's own world is destroyed here with its single body and no joints. After that, the
    // body's parts must be null.
    DestroyPhysicsWorld(world, std::span<PHYSICS_BODY>(&body, 1), {});
    EXPECT_EQ(body.parts, nullptr);
  }
}

TEST_F(PhysicsWorldTest, ReadBackUndoesTheOffset) {
  ASSERT_EQ(CreatePhysicsWorld(world_, 0.0f, 0.0f, 0.0f), 0);
  const MATRIX44 rest = Multiply44(RotationZ44(0.5f), Translation44({1, 2, 3}));
  MATRIX44* bone = Bone(rest);
  PHYSICS_BODY_DESC d = Sphere(bone, kBodySimulatedKeepPosition);
  d.position = {0, -2, 0.5f};
  d.rotation = {0.1f, 0.2f, 0.3f};
  PHYSICS_BODY& body = Add(d);
  // With zero gravity, ten steps leave the body where it was placed.
  Step(10);
  *bone = Identity44();
  ReadBodyToBone(body);
  ExpectMatrixNear(*bone, rest, 1e-4f);
}

TEST_F(PhysicsWorldTest, CentreBodyFollowsItsBoneAndNeverDrivesIt) {
  ASSERT_EQ(CreatePhysicsWorld(world_, 0.0f, 0.0f, 0.0f), 0);
  MATRIX44* bone = Bone(Translation44({0, 5, 0}));
  PHYSICS_BODY_DESC d = Sphere(bone, kBodySimulated);
  d.on_center = 1;
  PHYSICS_BODY& body = Add(d);
  EXPECT_FALSE(DrivesBone(body));
  const MATRIX44 before = *bone;
  Step(5);
  ReadBodyToBone(body);
  // Tolerance 0: reading back a centre body must leave the bone exactly as it was.
  ExpectMatrixNear(*bone, before, 0.0f);
}

// A ball dropped on a floor of the bone-following kind: it lands on the floor
// when its mask has the floor's group, and falls through when it has not.
TEST_F(PhysicsWorldTest, GroupsAndMasksFilterContacts) {
  // Either side's mask can refuse the meeting.
  struct Case {
    uint16_t ball_mask;
    uint16_t floor_mask;
    bool lands;
  };
  const uint16_t all = 0xFFFF;
  // Clears bit 3, the floor's group, giving 0xFFF7. The next line clears bit 0, the ball's group,
  // giving 0xFFFE.
  const uint16_t without_floor = static_cast<uint16_t>(~(1u << 3));
  const uint16_t without_ball = static_cast<uint16_t>(~(1u << 0));
  for (const Case c :
       {Case{all, all, true}, Case{without_floor, all, false}, Case{all, without_ball, false}}) {
    PHYSICS_WORLD world;
    ASSERT_EQ(CreatePhysicsWorld(world, 0.0f, -98.0f, 0.0f), 0);
    MATRIX44 floor_bone = Identity44();
    MATRIX44 ball_bone = Translation44({0, 5, 0});
    PHYSICS_BODY floor, ball;
    PHYSICS_BODY_DESC f = Sphere(&floor_bone, kBodyFollowsBone);
    f.shape = 1;
    f.size = {20, 1, 20};
    f.group = 3;
    f.mask = c.floor_mask;
    ASSERT_EQ(AddPhysicsBody(world, floor, f), 0);
    PHYSICS_BODY_DESC b = Sphere(&ball_bone, kBodySimulated);
    b.group = 0;
    b.mask = c.ball_mask;
    ASSERT_EQ(AddPhysicsBody(world, ball, b), 0);
    // 120 steps is two seconds. A free fall from 5 at 98 would end near 5 - 98 * 4 / 2 = -191,
    // well below -10.
    for (int i = 0; i < 120; ++i) StepPhysicsWorld(world);
    const float y = PhysicsBodyTransform(ball).m[3][1];
    if (c.lands) {
      EXPECT_NEAR(y, 2.0f, 0.2f) << "resting on the floor's top at 1, radius 1";
    } else {
      EXPECT_LT(y, -10.0f) << c.ball_mask << " " << c.floor_mask;
    }
  }
}

TEST_F(PhysicsWorldTest, ShapesIncludingZeroRadiusAreAccepted) {
  ASSERT_EQ(CreatePhysicsWorld(world_, 0.0f, -98.0f, 0.0f), 0);
  MATRIX44* bone = Bone(Translation44({0, 10, 0}));
  struct Case {
    int32_t shape;
    VECTOR3F size;
  };
  // Zero sizes and shape 7 must be accepted too; Add expects 0 for each.
  for (const Case c : {Case{0, {0, 0, 0}}, Case{0, {1, 0, 0}}, Case{1, {1, 2, 0.5f}},
                       Case{2, {0.5f, 3, 0}}, Case{2, {0, 0, 0}}, Case{7, {1, 0, 0}}}) {
    PHYSICS_BODY_DESC d = Sphere(bone, kBodySimulated);
    d.shape = c.shape;
    d.size = c.size;
    // Each body has its own group and a mask of 0. All six start at the same point, so without
    // this they would collide with each other.
    d.group = static_cast<int32_t>(bodies_.size());
    d.mask = 0;  // no contacts between them
    Add(d);
  }
  Step(30);
  for (const PHYSICS_BODY& b : bodies_) {
    const MATRIX44 m = PhysicsBodyTransform(b);
    EXPECT_TRUE(std::isfinite(m.m[3][1]));
    // Every body, even one of zero size, must have fallen and stayed finite.
    EXPECT_LT(m.m[3][1], 10.0f);
  }
}

struct LimitCase {
  float given_degrees;
  float stored_degrees;
};

TEST_F(PhysicsWorldTest, JointRotationLimitsAreNormalisedIntoOneTurn) {
  ASSERT_EQ(CreatePhysicsWorld(world_, 0.0f, -98.0f, 0.0f), 0);
  MATRIX44* bone = Bone(Identity44());
  PHYSICS_BODY& a = Add(Sphere(bone, kBodyFollowsBone));
  // Both bodies share one bone. Every case below adds another joint between the same pair, six in
  // all within the 16 reserved slots.
  PHYSICS_BODY& b = Add(Sphere(bone, kBodySimulated));
  for (const LimitCase c : {LimitCase{370, 10}, LimitCase{-370, -10}, LimitCase{190, -170},
                            LimitCase{-190, 170}, LimitCase{45, 45}, LimitCase{720, 0}}) {
    PHYSICS_JOINT_DESC j;
    j.body_a = &a;
    j.body_b = &b;
    // The angle is also put in negated on z and on the upper limit's y, so each axis and sign is
    // checked.
    j.rotation_lower = {c.given_degrees * kDegree, 0, -c.given_degrees * kDegree};
    j.rotation_upper = {0, c.given_degrees * kDegree, 0};
    j.translation_lower = {-1, -2, -3};
    j.translation_upper = {1, 2, 3};
    joints_.emplace_back();
    ASSERT_EQ(AddPhysicsJoint(world_, joints_.back(), j), 0);
    const PHYSICS_JOINT_SETTINGS s = PhysicsJointSettings(joints_.back());
    EXPECT_NEAR(s.rotation_lower.x, c.stored_degrees * kDegree, 1e-4f) << c.given_degrees;
    EXPECT_NEAR(s.rotation_lower.z, -c.stored_degrees * kDegree, 1e-4f) << c.given_degrees;
    EXPECT_NEAR(s.rotation_upper.y, c.stored_degrees * kDegree, 1e-4f) << c.given_degrees;
    // Translation limits pass through unchanged.
    EXPECT_FLOAT_EQ(s.translation_lower.y, -2.0f);
    EXPECT_FLOAT_EQ(s.translation_upper.z, 3.0f);
  }
}

// Rule checked here: a translation spring is enabled only on an axis with nonzero stiffness, while
// all three rotation springs are enabled even at zero.
TEST_F(PhysicsWorldTest, TranslationSpringsOnlyWhereGivenRotationSpringsAlways) {
  ASSERT_EQ(CreatePhysicsWorld(world_, 0.0f, -98.0f, 0.0f), 0);
  MATRIX44* bone = Bone(Identity44());
  PHYSICS_BODY& a = Add(Sphere(bone, kBodyFollowsBone));
  PHYSICS_BODY& b = Add(Sphere(bone, kBodySimulated));
  struct Case {
    VECTOR3F translation, rotation;
  };
  for (const Case c :
       {Case{{0, 0, 0}, {0, 0, 0}}, Case{{0, 5, 0}, {1, 0, 2}}, Case{{-1, 0, 3}, {0, 0, 0}}}) {
    PHYSICS_JOINT_DESC j;
    j.body_a = &a;
    j.body_b = &b;
    j.spring_translation = c.translation;
    j.spring_rotation = c.rotation;
    joints_.emplace_back();
    ASSERT_EQ(AddPhysicsJoint(world_, joints_.back(), j), 0);
    const PHYSICS_JOINT_SETTINGS s = PhysicsJointSettings(joints_.back());
    // The settings arrays hold translation axes at 0 to 2 and rotation axes at 3 to 5. These
    // arrays line up with them by index.
    const float t[3] = {c.translation.x, c.translation.y, c.translation.z};
    const float r[3] = {c.rotation.x, c.rotation.y, c.rotation.z};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.spring_enabled[i], t[i] != 0.0f) << i;
      // Stiffness is checked only where the translation spring is enabled.
      if (t[i] != 0.0f) {
        EXPECT_FLOAT_EQ(s.stiffness[i], t[i]);
      }
      EXPECT_TRUE(s.spring_enabled[3 + i]) << i;
      EXPECT_FLOAT_EQ(s.stiffness[3 + i], r[i]);
    }
  }
}

// A pendulum: the simulated body hangs from a fixed one by a joint that
// allows no translation, so it stays at its distance while it swings.
TEST_F(PhysicsWorldTest, JointHoldsTheSimulatedBodyToItsAnchor) {
  ASSERT_EQ(CreatePhysicsWorld(world_, 0.0f, -98.0f, 0.0f), 0);
  // The bob starts 3 to the side of the anchor, and the joint sits at the anchor, so 3 is the
  // distance the joint must keep.
  MATRIX44* anchor_bone = Bone(Translation44({0, 10, 0}));
  MATRIX44* bob_bone = Bone(Translation44({3, 10, 0}));
  PHYSICS_BODY_DESC ad = Sphere(anchor_bone, kBodyFollowsBone, 0.5f);
  // Both masks are 0, so the bodies never collide and only the joint links them.
  ad.mask = 0;
  PHYSICS_BODY& anchor = Add(ad);
  PHYSICS_BODY_DESC bd = Sphere(bob_bone, kBodySimulated, 0.5f);
  bd.mask = 0;
  PHYSICS_BODY& bob = Add(bd);
  PHYSICS_JOINT_DESC j;
  j.body_a = &anchor;
  j.body_b = &bob;
  j.position = {0, 10, 0};
  // Limits of ±3.1 radians, just under half a turn, let it swing almost freely.
  j.rotation_lower = {-3.1f, -3.1f, -3.1f};
  j.rotation_upper = {3.1f, 3.1f, 3.1f};
  joints_.emplace_back();
  ASSERT_EQ(AddPhysicsJoint(world_, joints_.back(), j), 0);
  Step(30);
  const MATRIX44 m = PhysicsBodyTransform(bob);
  const float dx = m.m[3][0], dy = m.m[3][1] - 10.0f, dz = m.m[3][2];
  // Bullet's joints give a little; a free fall would have dropped it by 12.
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 3.0f, 0.5f);
  EXPECT_LT(dy, -0.5f) << "it swung down";
}

TEST_F(PhysicsWorldTest, JointOnABodyOutsideTheWorldIsRefusedWithOneLine) {
  ASSERT_EQ(CreatePhysicsWorld(world_, 0.0f, -98.0f, 0.0f), 0);
  MATRIX44* bone = Bone(Identity44());
  PHYSICS_BODY& a = Add(Sphere(bone, kBodyFollowsBone));
  // Never added to any world.
  PHYSICS_BODY outside;
  PHYSICS_JOINT_DESC j;
  j.body_a = &a;
  j.body_b = &outside;
  PHYSICS_JOINT joint;
  EXPECT_EQ(AddPhysicsJoint(world_, joint, j), -1);
  EXPECT_EQ(joint.parts, nullptr);
  // Exactly one line, which relies on SetUp having cleared the log.
  EXPECT_EQ(plat::LogLines().size(), 1u);
}

TEST_F(PhysicsWorldTest, StrayedBodyIsRecognisedAndResetToItsBone) {
  // Huge gravity: falling freely for 10 steps (1/6 s) covers 98000 * (1/6)^2 / 2 ≈ 1361, which is
  // past the 1000 threshold.
  ASSERT_EQ(CreatePhysicsWorld(world_, 0.0f, -98000.0f, 0.0f), 0);
  MATRIX44* bone = Bone(Translation44({0, 10, 0}));
  PHYSICS_BODY& body = Add(Sphere(bone, kBodySimulated));
  // Freshly added at its bone, so not strayed.
  EXPECT_FALSE(BodyStrayedFromBone(body, 1000.0f));
  Step(10);
  EXPECT_TRUE(BodyStrayedFromBone(body, 1000.0f));
  ResetBodyToBone(body, *bone);
  EXPECT_FALSE(BodyStrayedFromBone(body, 1000.0f));
  ExpectMatrixNear(PhysicsBodyTransform(body), *bone, 0.0f);
  // Stopped: one more step moves it by one step of gravity only.
  Step(1);
  // One step of gravity is 98000 / 3600 ≈ 27.2, and 1% is added as slack. Speed kept from before
  // the reset would take the body far lower.
  EXPECT_GT(PhysicsBodyTransform(body).m[3][1], 10.0f - 98000.0f / 3600.0f * 1.01f);
  // A body at a non-finite place has strayed too.
  MATRIX44 lost = *bone;
  // A NaN translation makes the body's place non-finite.
  lost.m[3][0] = std::nanf("");
  ResetBodyToBone(body, lost);
  EXPECT_TRUE(BodyStrayedFromBone(body, 1000.0f));
}

TEST_F(PhysicsWorldTest, AnEmptyWorldIgnoresEveryCall) {
  // Default-constructed and never created: each call below must do nothing harmful. Adding a body
  // fails with -1, nothing counts as strayed, and destroying leaves parts null.
  PHYSICS_WORLD world;  // never created
  MATRIX44 bone = Identity44();
  PHYSICS_BODY body;
  EXPECT_EQ(AddPhysicsBody(world, body, Sphere(&bone, kBodySimulated)), -1);
  StepPhysicsWorld(world);
  SyncBodyToBone(body, true);
  ResetBodyToBone(body, bone);
  ReadBodyToBone(body);
  EXPECT_FALSE(BodyStrayedFromBone(body, 1.0f));
  DestroyPhysicsWorld(world, {}, {});
  EXPECT_EQ(world.parts, nullptr);
}

}  // namespace
