// The physics of a motion bake on a small hand-made rig: a centre bone with
// a simulated body, a hair bone with a bone-following body and a hair tip
// hanging from it by a joint. The tip's bone is driven by its body and
// recorded once per whole frame; looping motions run three passes and pull
// their last frames towards the first; blown-up bodies are put back; the
// buffers become keys.
#include "motion/physics_bake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "math/matrix44.h"
#include "readmodel/read_model.h"
#include "platform/codepage.h"
#include "platform/log.h"

namespace {

enum Bones { kCentre = 0, kHair = 1, kTip = 2, kArm = 3, kBoneCount = 4 };

// A rig with its frames: centre at the origin, hair at (0, 10, 0) below the
// centre, the tip 3 units out along x from the hair, an arm without bodies.
struct TestRig {
  READ_MODEL model;
  MODEL_RIG rig;
  BAKE_WORK work;
  std::vector<MATRIX44> rest;

  TestRig() {
    InitReadModel(model);
    const char* names[kBoneCount] = {"センター", "髪", "髪先", "腕"};
    const int parents[kBoneCount] = {-1, kCentre, kHair, kCentre};
    const VECTOR3F heads[kBoneCount] = {{0, 0, 0}, {0, 10, 0}, {3, 10, 0}, {2, 8, 0}};
    rig.bones.resize(kBoneCount);
    std::vector<READ_FRAME*> frames;
    for (int i = 0; i < kBoneCount; ++i) {
      READ_FRAME* parent = parents[i] < 0 ? nullptr : frames[static_cast<size_t>(parents[i])];
      READ_FRAME* f = AddReadFrame(model, plat::Utf8ToCp932(names[i]).c_str(), parent);
      f->bone_info = &rig.bones[static_cast<size_t>(i)];
      rig.bones[static_cast<size_t>(i)].frame = f;
      rig.bones[static_cast<size_t>(i)].head_position = heads[i];
      frames.push_back(f);
      rest.push_back(Translation44(heads[i]));
    }
    work.bones.resize(kBoneCount);
    ResetPose();
  }
  ~TestRig() { TermReadModel(model); }

  // What the bake loop's matrix update does before every physics step.
  void ResetPose() {
    for (size_t i = 0; i < rest.size(); ++i) work.bones[i].world = rest[i];
  }

  BAKE_RIGIDBODY& AddBody(const char* name, int bone, int mode, VECTOR3F position) {
    BAKE_RIGIDBODY b;
    b.name = plat::Utf8ToCp932(name);
    b.bone_index = bone;
    b.bone = &rig.bones[static_cast<size_t>(bone)];
    b.on_center = bone == kCentre;
    b.group = static_cast<int32_t>(rig.bodies.size());
    b.mask = 0;  // no contacts: only the joints and gravity act
    b.shape = 0;
    b.size = {0.5f, 0, 0};
    b.position = position;
    b.mass = 1.0f;
    b.linear_damping = 0.5f;
    b.angular_damping = 0.5f;
    b.mode = mode;
    rig.bones[static_cast<size_t>(bone)].has_rigid_body = 1;
    rig.bones[static_cast<size_t>(bone)].rigid_body_index = static_cast<int32_t>(rig.bodies.size());
    rig.bodies.push_back(b);
    return rig.bodies.back();
  }

  void AddJoint(int a, int b, VECTOR3F position) {
    BAKE_JOINT j;
    j.name = "joint";
    j.body_a = a;
    j.body_b = b;
    j.position = position;
    j.rotation_min = {-1, -1, -1};
    j.rotation_max = {1, 1, 1};
    rig.joints.push_back(j);
  }

  // The standard rig: a simulated centre body, the hair's bone-following
  // body and the tip's simulated body joined to it.
  void AddHair() {
    AddBody("センター剛体", kCentre, kBodySimulated, {0, 1, 0});
    AddBody("髪剛体", kHair, kBodyFollowsBone, {0, 0, 0});
    AddBody("髪先剛体", kTip, kBodySimulated, {0, 0, 0});
    AddJoint(1, 2, {0, 10, 0});
  }

  // Runs the loop's physics calls over every pass and half frame.
  void Bake(PHYSICS_BAKE& bake) {
    const int32_t passes = bake.loop ? bake.passes : 1;
    for (int32_t pass = 0; pass < passes; ++pass) {
      for (int32_t h = 0; h < bake.half_frames; ++h) {
        ResetPose();
        StepBakePhysics(bake, h, pass);
      }
    }
  }

  std::vector<MATRIX44> Buffer(int bone) {
    return work.bones[static_cast<size_t>(bone)].physics_buffer;
  }
};

void ExpectMatrixNear(const MATRIX44& a, const MATRIX44& b, float tolerance,
                      const std::string& what) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << what << " " << r << "," << c;
  }
}

bool IsZero(const MATRIX44& m) {
  for (const auto& row : m.m) {
    for (float v : row) {
      if (v != 0.0f) return false;
    }
  }
  return true;
}

float Distance(const MATRIX44& m) {
  return std::sqrt(m.m[3][0] * m.m[3][0] + m.m[3][1] * m.m[3][1] + m.m[3][2] * m.m[3][2]);
}

class PhysicsBakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  void TearDown() override { plat::LogSetEcho(true); }
};

constexpr VECTOR3F kGravity{0.0f, -98.0f, 0.0f};

TEST_F(PhysicsBakeTest, DrivenBoneSwingsAndIsRecordedEveryWholeFrame) {
  TestRig t;
  t.AddHair();
  PHYSICS_BAKE bake;
  constexpr uint32_t kLength = 20;
  ASSERT_EQ(BeginBakePhysics(bake, t.rig, t.work, kGravity, 0, 3, kLength), 0);
  EXPECT_EQ(bake.half_frames, 41);
  EXPECT_EQ(bake.passes, 1) << "passes only for a looping motion";
  t.Bake(bake);
  const std::vector<MATRIX44> tip = t.Buffer(kTip);
  ASSERT_EQ(tip.size(), kLength + 1);
  for (uint32_t f = 0; f <= kLength; ++f) {
    EXPECT_EQ(tip[f].m[3][3], 1.0f) << f;
    // Relative to the hair bone: still about 3 away (the joint holds it).
    EXPECT_NEAR(Distance(tip[f]), 3.0f, 0.6f) << f;
  }
  // It hangs down after settling, and keeps swinging between frames.
  EXPECT_LT(tip[0].m[3][1], -1.0f);
  EXPECT_NE(tip[1].m[3][0], tip[kLength].m[3][0]);
  // Centre and bone-following bodies record nothing.
  for (const MATRIX44& m : t.Buffer(kCentre)) EXPECT_TRUE(IsZero(m));
  for (const MATRIX44& m : t.Buffer(kHair)) EXPECT_TRUE(IsZero(m));
  EXPECT_TRUE(t.Buffer(kArm).empty());
  // The tip's world matrix is the body's (read back), not the pose's.
  EXPECT_NE(t.work.bones[kTip].world.m[3][1], 10.0f);
  EXPECT_EQ(t.work.bones[kHair].world.m[3][1], 10.0f);
  EndBakePhysics(bake);
  EXPECT_TRUE(t.Buffer(kTip).empty());
  EXPECT_EQ(bake.world.parts, nullptr);
  EXPECT_TRUE(plat::LogLines().empty());
}

// Hair that came to rest in the settling steps must still follow when the
// head starts moving: a body asleep in the world would stay where it was
// while its bone-following neighbour walks away (a constraint to a body
// moved by hand wakes nothing).
TEST_F(PhysicsBakeTest, HairAtRestFollowsTheHeadWhenItStartsMoving) {
  TestRig t;
  t.AddHair();
  PHYSICS_BAKE bake;
  constexpr uint32_t kLength = 120;
  constexpr int32_t kStill = 60;  // half frames before the head moves
  // Without gravity the tip rests where it starts, 3 units out from the hair.
  ASSERT_EQ(BeginBakePhysics(bake, t.rig, t.work, {0, 0, 0}, 0, 1, kLength), 0);
  for (int32_t h = 0; h < bake.half_frames; ++h) {
    // The whole model walks along x, 0.25 units a half frame, after a
    // still start.
    const float x = h < kStill ? 0.0f : 0.25f * static_cast<float>(h - kStill);
    for (size_t i = 0; i < t.rest.size(); ++i) {
      t.work.bones[i].world = Multiply44(t.rest[i], Translation44({x, 0, 0}));
    }
    StepBakePhysics(bake, h, 0);
  }
  const std::vector<MATRIX44> tip = t.Buffer(kTip);
  ASSERT_EQ(tip.size(), kLength + 1);
  for (uint32_t f = 0; f <= kLength; ++f) {
    // Relative to the hair bone, which has walked 45 units by the end.
    EXPECT_NEAR(Distance(tip[f]), 3.0f, 0.6f) << f;
  }
  EndBakePhysics(bake);
}

TEST_F(PhysicsBakeTest, ZeroGravityLeavesTheBodiesAtRest) {
  TestRig t;
  t.AddHair();
  PHYSICS_BAKE bake;
  ASSERT_EQ(BeginBakePhysics(bake, t.rig, t.work, {0, 0, 0}, 0, 1, 4), 0);
  t.Bake(bake);
  for (const MATRIX44& m : t.Buffer(kTip)) {
    ExpectMatrixNear(m, Translation44({3, 0, 0}), 1e-4f, "tip at rest");
  }
}

// A looping motion of L frames runs three passes; its recording is the last
// pass, which goes on from the state the one before left. The same
// simulation as one pass of P x L + (P - 1) / 2 frames (P, an odd pass
// count) gives the unblended matrices from whole frame (P - 1)(2L + 1) / 2.
TEST_F(PhysicsBakeTest, LoopRunsThreePassesAndBlendsTheLastFramesTowardsTheFirst) {
  struct Case {
    uint32_t length;
    bool blends;
    int32_t passes;
  };
  for (const Case c : {Case{6, true, 3}, Case{3, true, 3}, Case{2, false, 3}, Case{1, false, 3},
                       Case{6, true, 1}, Case{4, true, 5}}) {
    SCOPED_TRACE(std::to_string(c.length) + " frames, passes " + std::to_string(c.passes));
    TestRig looped, straight;
    looped.AddHair();
    straight.AddHair();
    PHYSICS_BAKE loop_bake, straight_bake;
    const uint32_t odd = static_cast<uint32_t>(c.passes - 1) / 2;
    const uint32_t offset = static_cast<uint32_t>(c.passes - 1) * (2 * c.length + 1) / 2;
    ASSERT_EQ(BeginBakePhysics(loop_bake, looped.rig, looped.work, kGravity, 1, c.passes, c.length),
              0);
    ASSERT_EQ(BeginBakePhysics(straight_bake, straight.rig, straight.work, kGravity, 0, 1,
                               static_cast<uint32_t>(c.passes) * c.length + odd),
              0);
    EXPECT_EQ(loop_bake.passes, c.passes);
    looped.Bake(loop_bake);
    straight.Bake(straight_bake);
    const std::vector<MATRIX44> got = looped.Buffer(kTip);
    const std::vector<MATRIX44> plain = straight.Buffer(kTip);
    const MATRIX44 first = plain[offset];
    ExpectMatrixNear(got[0], first, 1e-5f, "frame 0");
    for (uint32_t f = 0; f <= c.length; ++f) {
      MATRIX44 want = plain[offset + f];
      const int32_t h = static_cast<int32_t>(2 * f), n = static_cast<int32_t>(2 * c.length + 1);
      if (c.blends && h > n - 6) {
        const float w = static_cast<float>(h - n + 6) / 6.0f;
        for (int r = 0; r < 4; ++r) {
          for (int k = 0; k < 4; ++k) want.m[r][k] += w * (first.m[r][k] - want.m[r][k]);
        }
      }
      ExpectMatrixNear(got[f], want, 1e-5f, "frame " + std::to_string(f));
    }
    if (c.length >= 3) {
      // The weights of the last three frames: 1/6, 1/2, 5/6.
      const MATRIX44& last = got[c.length];
      const MATRIX44& raw = plain[offset + c.length];
      EXPECT_NEAR(last.m[3][0], raw.m[3][0] + 5.0f / 6.0f * (first.m[3][0] - raw.m[3][0]), 1e-5f);
    }
  }
}

// Whatever the pass count, the last pass is recorded: two passes too.
TEST_F(PhysicsBakeTest, LoopOfTwoPassesRecordsTheSecond) {
  TestRig t;
  t.AddHair();
  PHYSICS_BAKE bake;
  ASSERT_EQ(BeginBakePhysics(bake, t.rig, t.work, kGravity, 1, 2, 8), 0);
  t.Bake(bake);
  for (const MATRIX44& m : t.Buffer(kTip)) {
    EXPECT_EQ(m.m[3][3], 1.0f);
    EXPECT_NEAR(Distance(m), 3.0f, 0.6f);
  }
}

// A world asked to hold once still (a motion where no bone moves) stops
// stepping after it has been still for a while, and records the same pose
// as full stepping within the compaction tolerance. Without gravity the
// bodies rest from the start; with it the tip first swings down.
TEST_F(PhysicsBakeTest, StillWorldIsHeldAndKeepsThePoseFullSteppingGives) {
  for (const VECTOR3F gravity : {VECTOR3F{0, 0, 0}, kGravity}) {
    SCOPED_TRACE(gravity.y);
    TestRig held_rig, full_rig;
    held_rig.AddHair();
    full_rig.AddHair();
    PHYSICS_BAKE held, full;
    constexpr uint32_t kLength = 300;
    ASSERT_EQ(BeginBakePhysics(held, held_rig.rig, held_rig.work, gravity, 0, 1, kLength), 0);
    ASSERT_EQ(BeginBakePhysics(full, full_rig.rig, full_rig.work, gravity, 0, 1, kLength), 0);
    held.hold_when_still = 1;
    held_rig.Bake(held);
    full_rig.Bake(full);
    EXPECT_EQ(full.steps_skipped, 0);
    std::printf("  gravity %g: held after %d of %d steps\n", static_cast<double>(gravity.y),
                held.half_frames - held.steps_skipped, held.half_frames);
    if (gravity.y == 0.0f) {
      EXPECT_GT(held.steps_skipped, held.half_frames / 2);
    }
    const std::vector<MATRIX44> a = held_rig.Buffer(kTip), b = full_rig.Buffer(kTip);
    ASSERT_EQ(a.size(), b.size());
    for (size_t f = 0; f < a.size(); ++f) {
      ExpectMatrixNear(a[f], b[f], 1e-5f, "frame " + std::to_string(f));
    }
  }
}

TEST_F(PhysicsBakeTest, BlownUpBodyIsPutBackToItsBoneWithOneLinePerMotion) {
  TestRig t;
  t.AddBody("センター剛体", kCentre, kBodyFollowsBone, {0, 0, 0});
  t.AddBody("髪先剛体", kTip, kBodySimulated, {0, 0, 0});  // no joint: falls freely
  PHYSICS_BAKE bake;
  ASSERT_EQ(BeginBakePhysics(bake, t.rig, t.work, {0, -1.0e6f, 0}, 0, 1, 10), 0);
  t.Bake(bake);
  EXPECT_GT(bake.strayed_resets, 0);
  for (const MATRIX44& m : t.Buffer(kTip)) {
    EXPECT_TRUE(std::isfinite(m.m[3][1]));
    EXPECT_LT(Distance(m), kPhysicsStrayDistance + 3.0f);
  }
  EXPECT_TRUE(plat::LogLines().empty()) << "logged once, at the end of the motion";
  const int resets = bake.strayed_resets;
  EndBakePhysics(bake);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0],
            "PMD Load Error : "
            "剛体「髪先剛体」の物理演算が発散したため、剛体をボーンの位置に戻しました（" +
                std::to_string(resets) + " 回）\n");
}

TEST_F(PhysicsBakeTest, NoRigidBodiesMakeNoWorld) {
  TestRig t;
  PHYSICS_BAKE bake;
  ASSERT_EQ(BeginBakePhysics(bake, t.rig, t.work, kGravity, 0, 1, 5), 0);
  EXPECT_EQ(bake.world.parts, nullptr);
  t.Bake(bake);
  EXPECT_EQ(bake.step_seconds, 0.0);
}

TEST_F(PhysicsBakeTest, JointOnABodyOutsideTheListIsSkippedWithOneLine) {
  TestRig t;
  t.AddHair();
  t.AddJoint(1, 7, {0, 0, 0});
  t.AddJoint(-1, 2, {0, 0, 0});
  t.rig.joints[1].name = plat::Utf8ToCp932("壊れた");
  PHYSICS_BAKE bake;
  ASSERT_EQ(BeginBakePhysics(bake, t.rig, t.work, kGravity, 0, 1, 2), 0);
  ASSERT_EQ(plat::LogLines().size(), 2u);
  EXPECT_EQ(
      plat::LogLines()[0],
      "PMD Load Error : ジョイント「壊れた」の剛体番号が剛体の数を越えているため無視しました\n");
  EXPECT_NE(bake.joints[0].parts, nullptr);
  EXPECT_EQ(bake.joints[1].parts, nullptr);
  EXPECT_EQ(bake.joints[2].parts, nullptr);
  t.Bake(bake);
}

TEST_F(PhysicsBakeTest, PmxBodyPositionsAreMadeRelativeToTheirBones) {
  TestRig t;
  t.rig.pmx = 1;
  t.AddBody("髪剛体", kHair, kBodyFollowsBone, {0, 10, 0});  // model space: on the bone
  t.AddBody("髪先剛体", kTip, kBodySimulated, {3, 10, 0});
  t.AddJoint(0, 1, {0, 10, 0});
  PHYSICS_BAKE bake;
  ASSERT_EQ(BeginBakePhysics(bake, t.rig, t.work, {0, 0, 0}, 0, 1, 2), 0);
  t.Bake(bake);
  ExpectMatrixNear(t.Buffer(kTip)[2], Translation44({3, 0, 0}), 1e-4f, "tip at rest");
}

// Physics keys: only driving bodies make them; a bone with a motion
// animation has it turned into per-frame matrix keys by its first driving
// body, and a second driving body on the same bone adds a matrix animation.
TEST_F(PhysicsBakeTest, DrivingBodiesMakeKeysAndASecondBodyAddsAMatrixAnimation) {
  TestRig t;
  t.AddHair();
  t.AddBody("髪先剛体2", kTip, kBodySimulated, {0, 0, 0});
  t.AddJoint(1, 3, {0, 10, 0});
  constexpr uint32_t kLength = 4;
  READ_ANIMSET* set = AddReadAnimSet(t.model, "Anim000");
  ASSERT_NE(set, nullptr);
  // The tip's motion animation: full-length translation and rotation key sets.
  READ_ANIM* anim = AddReadAnim(t.model, set);
  anim->target_name = t.rig.bones[kTip].frame->name;
  for (uint8_t type : {kKeyTypeVector, kKeyTypeQuaternion}) {
    READ_KEYSET* k = AddReadKeySet(t.model, anim);
    k->key_type = type;
    k->data_type = type == kKeyTypeVector ? kDataTypeTranslation : kDataTypeRotation;
    k->key_count = 2 * kLength + 1;
    k->times.assign(static_cast<size_t>(k->key_count), 0.0f);
    k->values.assign(static_cast<size_t>(k->key_count * KeyValueBytes(type) / 4), 0.0f);
    t.model.key_data_bytes += (KeyValueBytes(type) + 4) * k->key_count;
  }
  t.work.bones[kTip].anim = anim;
  const int32_t bytes_before = t.model.key_data_bytes;

  PHYSICS_BAKE bake;
  ASSERT_EQ(BeginBakePhysics(bake, t.rig, t.work, kGravity, 0, 1, kLength), 0);
  t.Bake(bake);
  const std::vector<MATRIX44> tip = t.Buffer(kTip);
  ASSERT_EQ(MakePhysicsKeys(bake, t.model, *set, kLength), 0);
  EndBakePhysics(bake);

  ASSERT_EQ(set->anim_count, 2) << "the tip's own and one more; none for centre or hair";
  // The first body converted the motion's animation.
  READ_KEYSET* translation = anim->first_keyset;
  READ_KEYSET* rotation = translation->next_in_anim;
  EXPECT_EQ(translation->key_count, 5);
  EXPECT_EQ(translation->key_type, kKeyTypeVector);
  EXPECT_EQ(rotation->key_count, 5);
  EXPECT_EQ(rotation->key_type, kKeyTypeMatrix3x3);
  EXPECT_EQ(rotation->data_type, kDataTypeRotationMatrix);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(translation->times[static_cast<size_t>(k)], static_cast<float>(k));
    EXPECT_EQ(translation->values[static_cast<size_t>(k * 3 + 1)],
              tip[static_cast<size_t>(k)].m[3][1]);
    EXPECT_EQ(rotation->values[static_cast<size_t>(k * 9 + 4)],
              tip[static_cast<size_t>(k)].m[1][1]);
  }
  // The second made a matrix animation of its own on the tip's frame.
  READ_ANIM* extra = set->last_anim;
  ASSERT_NE(extra, anim);
  EXPECT_EQ(extra->target_frame_index, t.rig.bones[kTip].frame->index);
  EXPECT_EQ(extra->max_time, 4.0f);
  ASSERT_EQ(extra->keyset_count, 1);
  const READ_KEYSET* m = extra->first_keyset;
  EXPECT_EQ(m->key_type, kKeyTypeMatrix4x3);
  EXPECT_EQ(m->data_type, kDataTypeMatrix);
  EXPECT_EQ(m->key_count, 5);
  EXPECT_EQ(m->values[4 * 12 + 9], tip[4].m[3][0]);
  EXPECT_EQ(t.work.bones[kTip].physics_keys_made, 1);
  EXPECT_EQ(t.work.bones[kHair].physics_keys_made, 0);
  EXPECT_EQ(t.work.bones[kCentre].physics_keys_made, 0);
  // Key bytes: 2 x 9 samples out, 5 translations and 5 rotation matrices in,
  // 5 matrix keys of 52 bytes added.
  EXPECT_EQ(t.model.key_data_bytes, bytes_before - (16 + 20) * 9 + (16 + 40) * 5 + 52 * 5);
}

}  // namespace
