// The IK solvers on small leg rigs built in code: a hip, a knee and an
// ankle hanging straight down, and a leg IK bone whose position is the goal.
#include "motion/ik_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "math/quaternion.h"
#include "platform/log.h"
#include "tests/motion/rig_builder.h"

namespace {

constexpr int kHip = 0, kKnee = 1, kAnkle = 2, kLegIk = 3;

// The leg: thigh and shin 5 long each, the ankle at the origin. The knee is
// named so that the PMD knee rule applies to it.
std::vector<RigBone> LegBones(const char* knee_name = "knee") {
  return {{"hip", -1, {0, 10, 0}},
          {knee_name, kHip, {0, 5, 0}},
          {"ankle", kKnee, {0, 0, 0}},
          {"legIK", -1, {0, 0, 0}}};
}

struct Leg : RigBuilder {
  explicit Leg(int pmx, int iterations = 40, float unit = 0.5f, const char* knee_name = "knee")
      : RigBuilder(LegBones(knee_name), pmx) {
    Iks({Ik(kLegIk, kAnkle, {kKnee, kHip}, iterations, unit)});
  }
  void LimitKnee(VECTOR3F lower, VECTOR3F upper) {
    IK_LINK& knee = rig.iks[0].links[0];
    knee.limit = 1;
    knee.lower = lower;
    knee.upper = upper;
  }
  void Solve() {
    if (rig.pmx) {
      SolvePmxIk(work);
    } else {
      SolvePmdIk(work);
    }
  }
  // Rest pose (the knee bent by knee_x about x), goal moved, solved.
  void SolveFor(VECTOR3F goal, float knee_x = 0.0f) {
    Prepare();
    W(kKnee).rotation = AxisHalfAngleQuaternion({1, 0, 0}, knee_x * 0.5f);
    MoveBone(kLegIk, goal);
    Solve();
  }
};

bool Finite(const MATRIX44& m) {
  for (const auto& row : m.m) {
    for (float v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

// The local rotation angle about x of a rotation that has no y or z part:
// positive when it turns +y towards +z.
float XAngle(const QUATERNION& q) {
  return q.w < 0.0f ? 2.0f * std::atan2(-q.x, -q.w) : 2.0f * std::atan2(q.x, q.w);
}

const VECTOR3F kGoals[] = {
    {0, 3, 1},                     // behind and up: the knee bends
    {0, 3, -1},                    // in front and up
    {2, 3, 0},                     // to the side
    {-2, 2, 0.5f},                 // to the other side and behind
    {0, 6, 0},                     // straight up, close to the hip
    {1, 1, 2},     {0, -0.5f, 0},  // just out of reach below
};

class IkSolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  void TearDown() override { plat::LogSetEcho(true); }
};

TEST_F(IkSolverTest, RigWithoutIkKeepsItsPose) {
  RigBuilder r(LegBones());
  r.Prepare();
  r.W(kHip).rotation = AxisHalfAngleQuaternion({0, 0, 1}, 0.3f);
  UpdateBakeWorldMatrices(r.rig, r.work, kBakeCurrentPose, false);
  const MATRIX44 ankle = r.W(kAnkle).world;
  SolvePmdIk(r.work);
  SolvePmxIk(r.work);
  EXPECT_TRUE(r.work.iks.empty());
  EXPECT_EQ(std::memcmp(&ankle, &r.W(kAnkle).world, sizeof ankle), 0);
  EXPECT_FLOAT_EQ(r.W(kHip).rotation.z, std::sin(0.3f));
}

TEST_F(IkSolverTest, ReachableGoalsAreReached) {
  for (int pmx : {0, 1}) {
    for (VECTOR3F goal : {VECTOR3F{0, 3, 1}, VECTOR3F{0, 2, 3}, VECTOR3F{0, 8, 2}}) {
      Leg leg(pmx);
      leg.SolveFor(goal);
      EXPECT_LT(Distance(leg.WorldPosition(kAnkle), goal), 0.01f)
          << "pmx " << pmx << " goal " << goal.x << " " << goal.y << " " << goal.z;
      // The solved rotations are the bones' current pose.
      EXPECT_EQ(std::memcmp(&leg.W(kKnee).rotation, &leg.W(kKnee).ik_rotation, sizeof(QUATERNION)),
                0);
    }
  }
}

// Out of reach, the chain stretches towards the goal, and every link turns
// by at most 4 x (i + 1) x the angle unit per iteration.
TEST_F(IkSolverTest, UnreachableGoalBoundsEachTurn) {
  const VECTOR3F goal{0, -30, -12};
  for (int pmx : {0, 1}) {
    Leg one(pmx, 1, 0.02f, "shin");
    one.SolveFor(goal);
    for (int i : {0, 1}) {
      const int bone = i == 0 ? kKnee : kHip;
      EXPECT_LE(TurnAngle(one.W(bone).rotation), 4.0f * (i + 1) * 0.02f + 1e-5f) << pmx << " " << i;
      EXPECT_GT(TurnAngle(one.W(bone).rotation), 0.0f) << pmx << " " << i;
    }
    Leg many(pmx, 200, 0.02f, "shin");
    many.SolveFor(goal);
    const VECTOR3F hip = many.WorldPosition(kHip);
    const VECTOR3F reach = Sub(many.WorldPosition(kAnkle), hip);
    const VECTOR3F want = Sub(goal, hip);
    const float cosine = Dot(reach, want) / std::sqrt(Dot(reach, reach) * Dot(want, want));
    EXPECT_GT(cosine, 0.9999f) << pmx;
    EXPECT_NEAR(std::sqrt(Dot(reach, reach)), 10.0f, 1e-3f) << pmx;  // stretched straight
  }
}

// A PMD knee turns about its parent's x axis only, and only the way that
// moves the foot backwards.
TEST_F(IkSolverTest, PmdKneeNeverBendsSidewaysOrForwards) {
  for (VECTOR3F goal : kGoals) {
    for (int iterations : {1, 2, 40}) {
      Leg leg(0, iterations);
      leg.SolveFor(goal);
      const QUATERNION q = leg.W(kKnee).rotation;
      const MATRIX44 m = QuaternionMatrix(q, {});
      EXPECT_NEAR(q.y, 0.0f, 1e-6f) << goal.x << " " << goal.y << " " << goal.z;
      EXPECT_NEAR(q.z, 0.0f, 1e-6f) << goal.x << " " << goal.y << " " << goal.z;
      EXPECT_GE(std::atan2(m.m[2][1], m.m[2][2]), -1e-6f)
          << goal.x << " " << goal.y << " " << goal.z;
      EXPECT_TRUE(Finite(leg.W(kAnkle).world));
    }
  }
  // A goal behind the leg is reached by bending the knee.
  Leg leg(0);
  leg.SolveFor({0, 3, 1});
  EXPECT_LT(XAngle(leg.W(kKnee).rotation), -0.5f);
}

// A PMX knee limited to x in [-pi, -0.008] with zero y and z limits: it
// turns about x only (the free axis in the first half of the iterations,
// the clamp after every turn) and stays inside its range, even for goals
// that would need it straight or bent the other way. (A link the solver
// never turns keeps its pose: the knee starts bent inside its range.)
TEST_F(IkSolverTest, PmxLimitedLinkTurnsAboutXInsideItsRange) {
  const float kLower = -3.14159265f, kUpper = -0.008f;
  for (VECTOR3F goal : kGoals) {
    for (int iterations : {1, 2, 3, 40}) {
      Leg leg(1, iterations);
      leg.LimitKnee({kLower, 0, 0}, {kUpper, 0, 0});
      leg.SolveFor(goal, -0.3f);
      const QUATERNION q = leg.W(kKnee).rotation;
      const std::string where = std::to_string(goal.x) + " " + std::to_string(goal.y) + " " +
                                std::to_string(goal.z) + " / " + std::to_string(iterations);
      EXPECT_NEAR(q.y, 0.0f, 1e-5f) << where;
      EXPECT_NEAR(q.z, 0.0f, 1e-5f) << where;
      EXPECT_GE(XAngle(q), kLower - 1e-4f) << where;
      EXPECT_LE(XAngle(q), kUpper + 1e-4f) << where;
    }
  }
  // Straight below the hip and just out of reach: the knee would
  // straighten, and stays just inside its upper limit.
  Leg leg(1);
  leg.LimitKnee({kLower, 0, 0}, {kUpper, 0, 0});
  leg.SolveFor({0, -0.01f, 0}, -0.3f);
  EXPECT_GT(XAngle(leg.W(kKnee).rotation), -0.05f);
  EXPECT_LE(XAngle(leg.W(kKnee).rotation), kUpper + 1e-4f);
}

TEST_F(IkSolverTest, ClampReflectsInsideTheRangeOnlyWhenAsked) {
  struct Case {
    float a, lower, upper;
    bool reflect;
    float expected;
  };
  const Case cases[] = {
      {0.5f, -3.0f, -0.1f, true, -0.7f},   // mirrored at the upper limit
      {0.5f, -3.0f, -0.1f, false, -0.1f},  // stops at the upper limit
      {-3.5f, -3.0f, -0.1f, true, -2.5f},  // mirrored at the lower limit
      {-3.5f, -3.0f, -0.1f, false, -3.0f},
      {4.0f, -1.0f, 0.0f, true, 0.0f},     // the mirror image falls outside
      {-0.5f, -3.0f, -0.1f, true, -0.5f},  // inside: unchanged
      {0.2f, 0.0f, 0.0f, true, 0.0f},      // a locked axis stays at 0
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ClampIkAngle(c.a, c.lower, c.upper, c.reflect), c.expected, 1e-6f)
        << c.a << " " << c.lower << " " << c.upper << " " << c.reflect;
  }
}

// When the effector already points at the goal (|u - v|^2 < 1e-7 at link 0)
// the iteration turns nothing: every matrix and rotation stays bit for bit.
TEST_F(IkSolverTest, AlignedEffectorChangesNothing) {
  for (int pmx : {0, 1}) {
    for (VECTOR3F goal : {VECTOR3F{0, 0, 0}, VECTOR3F{0.0005f, 0, 0}, VECTOR3F{0, -3, 0}}) {
      Leg leg(pmx);
      leg.Prepare();
      leg.MoveBone(kLegIk, goal);
      const BAKE_BONE_WORK before_knee = leg.W(kKnee);
      const BAKE_BONE_WORK before_hip = leg.W(kHip);
      leg.Solve();
      for (auto [bone, before] : {std::pair{kKnee, &before_knee}, std::pair{kHip, &before_hip}}) {
        EXPECT_EQ(std::memcmp(&leg.W(bone).world, &before->world, sizeof(MATRIX44)), 0) << pmx;
        EXPECT_EQ(std::memcmp(&leg.W(bone).rotation, &before->rotation, sizeof(QUATERNION)), 0)
            << pmx;
      }
    }
  }
}

// Degenerate links turn nothing and make no NaN: effector, link and goal on
// one point; the goal exactly opposite the effector (u x v = 0); a goal at
// infinity.
TEST_F(IkSolverTest, DegenerateLinksTurnNothing) {
  for (int pmx : {0, 1}) {
    // Ankle on the knee, goal there too.
    RigBuilder r({{"hip", -1, {0, 10, 0}},
                  {"shin", 0, {0, 5, 0}},
                  {"ankle", 1, {0, 5, 0}},
                  {"legIK", -1, {0, 5, 0}}},
                 pmx);
    r.Iks({r.Ik(3, 2, {1}, 10, 0.5f)});
    r.Prepare();
    pmx ? SolvePmxIk(r.work) : SolvePmdIk(r.work);
    EXPECT_EQ(r.W(1).rotation.w, 1.0f) << pmx;
    EXPECT_TRUE(Finite(r.W(2).world)) << pmx;

    for (VECTOR3F goal : {VECTOR3F{0, 10, 0}, VECTOR3F{0, INFINITY, 0}, VECTOR3F{NAN, 0, 0}}) {
      Leg leg(pmx, 10, 0.5f, "shin");
      leg.Iks({});
      leg.Iks({leg.Ik(kLegIk, kAnkle, {kKnee}, 10, 0.5f)});
      leg.Prepare();
      leg.W(kLegIk).translation = goal;
      UpdateBakeWorldMatrices(leg.rig, leg.work, kBakeCurrentPose, false);
      leg.Solve();
      EXPECT_EQ(leg.W(kKnee).rotation.w, 1.0f) << pmx << " " << goal.y;
      EXPECT_TRUE(IsFiniteQuaternion(leg.W(kKnee).rotation));
      EXPECT_TRUE(Finite(leg.W(kAnkle).world));
    }
  }
}

// A link that does not turn (the effector sits on it) still has its world
// matrix rebuilt when a link above it turns: from its own pose of this
// solve, never from a local matrix left over from before (or the identity,
// which would drop its translation and pull it onto its parent).
TEST_F(IkSolverTest, LinkThatDoesNotTurnKeepsItsPlaceBelowATurningLink) {
  for (int pmx : {0, 1}) {
    RigBuilder r({{"hip", -1, {0, 10, 0}},
                  {"shin", 0, {0, 5, 0}},
                  {"ankle", 1, {0, 5, 0}},
                  {"legIK", -1, {3, 6, 0}}},
                 pmx);
    r.Iks({r.Ik(3, 2, {1, 0}, 10, 0.5f)});
    r.Prepare();
    pmx ? SolvePmxIk(r.work) : SolvePmdIk(r.work);
    EXPECT_LT(r.W(0).rotation.w, 0.999f) << pmx << ": the hip turns";
    EXPECT_NEAR(Distance(r.WorldPosition(1), r.WorldPosition(0)), 5.0f, 1e-4f) << pmx;
    EXPECT_NEAR(Distance(r.WorldPosition(2), r.WorldPosition(1)), 0.0f, 1e-4f) << pmx;
  }
}

// An entry naming a bone outside the rig is not solved (the readers drop
// such entries with a line; a rig built otherwise is held to the same).
TEST_F(IkSolverTest, EntriesOutsideTheRigAreLeftOut) {
  Leg leg(0);
  leg.rig.iks[0].links[1].bone = 99;
  leg.Prepare();
  EXPECT_TRUE(leg.work.iks.empty());
  leg.MoveBone(kLegIk, {0, 3, 1});
  leg.Solve();
  EXPECT_EQ(leg.W(kKnee).rotation.w, 1.0f);
}

}  // namespace
