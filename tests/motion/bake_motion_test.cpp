// The motion conversion: curves, sampling on whole frames,
// full-length bones, the rotation blend, camera and morph key
// sets, and the key-data total.
#include "motion/bake_motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "motion/vmd_curves.h"
#include "motion/vmd_file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "tests/motion/motion_test_rig.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

using fixtures::VmdBoneKeyDesc;
using fixtures::VmdCameraKeyDesc;
using fixtures::VmdMotionDesc;
using fixtures::WriteVmd;

// Builds one bone key from a name, a frame, a translation (zero by default) and a rotation (the
// identity quaternion, x y z w, by default). Every other field keeps the default of
// VmdBoneKeyDesc, so the curves are set only where a test sets them.
VmdBoneKeyDesc Bone(const std::string& name, uint32_t frame, VECTOR3F t = {},
                    QUATERNION r = {0.0f, 0.0f, 0.0f, 1.0f}) {
  VmdBoneKeyDesc k;
  k.name = name;
  k.frame = frame;
  k.translation = t;
  k.rotation = r;
  return k;
}

class BakeMotionTest : public ::testing::Test {
 protected:
  // Each test starts with an empty log and echo off, so a test can require that the bake logged
  // nothing or exactly one line.
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  // Writes the description out as VMD bytes and bakes them with the rig and no physics info. The
  // set is named "Anim" plus the number in three digits, so number 2 gives "Anim002". The result
  // is BakeMotion's return value: these tests expect 0 on success and -1 on refusal.
  static int Bake(MotionTestRig& r, const VmdMotionDesc& d, int number = 0) {
    const std::vector<uint8_t> bytes = WriteVmd(d);
    char name[16];
    std::snprintf(name, sizeof name, "Anim%03d", number);
    return BakeMotion(r.model, bytes.data(), bytes.size(), number, name, &r.rig, nullptr);
  }
  // Reads sample i of a vector key set, which holds three floats per key.
  static VECTOR3F Translation(READ_KEYSET* k, int i) {
    const float* v = k->values.data() + 3 * i;
    return VECTOR3F{v[0], v[1], v[2]};
  }
  // Reads sample i of a quaternion key set, which holds four floats per key in x, y, z, w order.
  static QUATERNION Rotation(READ_KEYSET* k, int i) {
    const float* v = k->values.data() + 4 * i;
    return QUATERNION{v[0], v[1], v[2], v[3]};
  }
};

TEST(EvaluateVmdCurveTest, LinearCurvesGiveTExactly) {
  // Both control points lie on the line y = x, so the curve is the identity. The test compares
  // with EXPECT_EQ, which means the result must equal t exactly and not just come close.
  const float a = 20.0f / 127.0f * 3.0f, b = 107.0f / 127.0f * 3.0f;
  for (float t : {0.0f, 0.1f, 0.25f, 0.5f, 0.77f, 1.0f}) {
    EXPECT_EQ(EvaluateVmdCurve(t, 1, a, a, b, b), t);
  }
}

TEST(EvaluateVmdCurveTest, EaseCurveStaysInRangeAndRises) {
  const float s = 3.0f / 127.0f;
  float prev = -1.0f;
  for (int i = 0; i <= 20; ++i) {
    const float t = static_cast<float>(i) / 20.0f;
    // The first control point has y = 0, so the curve rises slowly at the start. Each sample may
    // fall below the one before by at most 1e-4 and must stay within [0, 1] with the same slack.
    const float y = EvaluateVmdCurve(t, 0, 64 * s, 0.0f, 64 * s, 127 * s);
    EXPECT_GE(y, prev - 1e-4f);
    EXPECT_GE(y, -1e-4f);
    EXPECT_LE(y, 1.0f + 1e-4f);
    prev = y;
  }
  EXPECT_NEAR(EvaluateVmdCurve(0.0f, 0, 64 * s, 0.0f, 64 * s, 127 * s), 0.0f, 1e-4f);
  EXPECT_NEAR(EvaluateVmdCurve(1.0f, 0, 64 * s, 0.0f, 64 * s, 127 * s), 1.0f, 1e-3f);
  // y1 = 0: a slow start.
  EXPECT_LT(EvaluateVmdCurve(0.2f, 0, 64 * s, 0.0f, 64 * s, 127 * s), 0.2f);
}

TEST(BlendVmdRotationTest, ShortArcAndNormalised) {
  const QUATERNION q{0.0f, 0.0f, 0.38268343f, 0.92387953f};
  // m is the same rotation as q with every sign flipped. Blending toward it must take the short
  // arc, so every s returns q itself.
  const QUATERNION m{-q.x, -q.y, -q.z, -q.w};
  for (float s : {0.0f, 0.3f, 0.5f, 1.0f}) {
    const QUATERNION r = BlendVmdRotation(q, m, s);
    EXPECT_NEAR(r.z, q.z, 1e-6f) << s;
    EXPECT_NEAR(r.w, q.w, 1e-6f) << s;
  }
  const QUATERNION id{0, 0, 0, 1};
  // q is a 45 degree turn about z. Half of it, blended from the identity, must be a unit
  // quaternion whose z lies strictly between 0 and q.z.
  const QUATERNION half = BlendVmdRotation(id, q, 0.5f);
  EXPECT_NEAR(half.x * half.x + half.y * half.y + half.z * half.z + half.w * half.w, 1.0f, 1e-6f);
  EXPECT_GT(half.z, 0.0f);
  EXPECT_LT(half.z, q.z);
}

TEST_F(BakeMotionTest, TwoLinearKeysGiveElevenKeysWithTheExactMidpoint) {
  // With default linear curves, keys at frames 0 and 10 give one sample per whole frame, 11 in
  // all. At frame 5 the arm is half way, so the key translation (10, -4, 2) becomes (5, -2, 1).
  // Half of the 90 degree turn about y is 45 degrees, so y = sin(pi/8).
  MotionTestRig r({{"root", -1}, {"arm", 0}});
  VmdMotionDesc d;
  const QUATERNION turned{0.0f, 0.70710677f, 0.0f, 0.70710677f};
  d.bone_keys = {Bone("arm", 0), Bone("arm", 10, {10.0f, -4.0f, 2.0f}, turned)};
  ASSERT_EQ(Bake(r, d), 0);
  EXPECT_TRUE(plat::LogLines().empty());
  READ_ANIMSET* set = r.Set("Anim000");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->start_time, 0.0f);
  EXPECT_EQ(set->total_time, 10.0f);
  EXPECT_EQ(set->anim_count, 1);
  READ_ANIM* anim = MotionTestRig::Anim(set, "arm");
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(anim->target_frame_index, r.rig.bones[1].frame->index);
  EXPECT_EQ(anim->max_time, 10.0f);
  READ_KEYSET* tk = MotionTestRig::KeySet(anim, 0);
  READ_KEYSET* rk = MotionTestRig::KeySet(anim, 1);
  ASSERT_NE(rk, nullptr);
  EXPECT_EQ(tk->key_type, kKeyTypeVector);
  EXPECT_EQ(tk->data_type, kDataTypeTranslation);
  EXPECT_EQ(tk->time_type, kTimeTypeExplicit);
  EXPECT_EQ(rk->key_type, kKeyTypeQuaternion);
  EXPECT_EQ(rk->data_type, kDataTypeRotation);
  ASSERT_EQ(tk->key_count, 11);
  ASSERT_EQ(rk->key_count, 11);
  for (int i = 0; i <= 10; ++i) {
    EXPECT_EQ(tk->times[i], static_cast<float>(i));
    EXPECT_EQ(rk->times[i], static_cast<float>(i));
  }
  // Rest translation (1, 0, 0) plus the key translation.
  const VECTOR3F mid = Translation(tk, 5);
  EXPECT_EQ(mid.x, 1.0f + 5.0f);
  EXPECT_EQ(mid.y, -2.0f);
  EXPECT_EQ(mid.z, 1.0f);
  EXPECT_EQ(Translation(tk, 10).x, 11.0f);
  const QUATERNION q5 = Rotation(rk, 5);
  EXPECT_NEAR(q5.y, std::sin(3.14159265f / 8.0f), 1e-5f);
  EXPECT_NEAR(q5.w, std::cos(3.14159265f / 8.0f), 1e-5f);
  // Each bone sample costs 36 bytes: a 12-byte vector plus a 16-byte quaternion, with 4 bytes of
  // time for each of the two key sets.
  EXPECT_EQ(r.model.key_data_bytes, 36 * 11);
}

// A dance long enough that its bones are sampled on two threads: every
// sample holds the pose its keys give at its frame, whichever thread
// filled it.
TEST_F(BakeMotionTest, ALongDanceSampledOnTwoThreadsHoldsEverySample) {
  constexpr int kBones = 8;
  constexpr uint32_t kLast = 20000, kKeyEvery = 100;
  std::vector<std::pair<std::string, int>> bones;
  for (int b = 0; b < kBones; ++b) bones.emplace_back("bone" + std::to_string(b), -1);
  MotionTestRig r(bones);
  // Each bone's key at frame f has x = (f / 100) % 7 + b, so values differ between bones and
  // between neighbouring keys.
  const auto key_x = [](int b, uint32_t f) { return static_cast<float>((f / kKeyEvery) % 7 + b); };
  VmdMotionDesc d;
  for (int b = 0; b < kBones; ++b) {
    for (uint32_t f = 0; f <= kLast; f += kKeyEvery) {
      d.bone_keys.push_back(Bone(bones[b].first, f, {key_x(b, f), 0.0f, 0.0f}));
    }
  }
  ASSERT_EQ(Bake(r, d), 0);
  READ_ANIMSET* set = r.Set("Anim000");
  for (int b = 0; b < kBones; ++b) {
    SCOPED_TRACE(bones[b].first);
    READ_KEYSET* tk = MotionTestRig::KeySet(MotionTestRig::Anim(set, bones[b].first.c_str()), 0);
    ASSERT_NE(tk, nullptr);
    ASSERT_EQ(tk->key_count, static_cast<int32_t>(kLast + 1));
    for (uint32_t f = 0; f <= kLast; ++f) {
      // f0 is the key that starts the segment holding frame f. It is clamped to 19900, so the last
      // frame, 20000, is reached at s = 1 and not as the start of a segment after it. For example,
      // f = 150 gives f0 = 100 and s = 0.5.
      const uint32_t f0 = std::min(f / kKeyEvery * kKeyEvery, kLast - kKeyEvery);
      const float s = static_cast<float>(f - f0) / kKeyEvery;
      const float x =
          static_cast<float>(b) + key_x(b, f0) + (key_x(b, f0 + kKeyEvery) - key_x(b, f0)) * s;
      ASSERT_EQ(tk->times[f], static_cast<float>(f));
      ASSERT_NEAR(Translation(tk, static_cast<int>(f)).x, x, 1e-4f) << "frame " << f;
    }
  }
}

TEST_F(BakeMotionTest, BoneWithKeysAt30And40Only) {
  MotionTestRig r({{"arm", -1}, {"leg", -1}});
  VmdMotionDesc d;
  // The arm's keys arrive out of order. A bone that is not full length is sampled only from its
  // first key to its last, frames 30 to 40. The leg's key at 100 sets the total time of the set.
  d.bone_keys = {Bone("arm", 40, {1, 0, 0}), Bone("arm", 30), Bone("leg", 0), Bone("leg", 100)};
  ASSERT_EQ(Bake(r, d), 0);
  READ_ANIMSET* set = r.Set("Anim000");
  EXPECT_EQ(set->total_time, 100.0f);
  READ_ANIM* anim = MotionTestRig::Anim(set, "arm");
  EXPECT_EQ(anim->max_time, 40.0f);
  READ_KEYSET* tk = MotionTestRig::KeySet(anim, 0);
  ASSERT_EQ(tk->key_count, 11);
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(tk->times[i], 30.0f + i);
  // Frame 33 is 0.3 of the way from x = 0 to x = 1. Bone 0 adds no rest translation, so the result
  // is 0.3.
  EXPECT_FLOAT_EQ(Translation(tk, 3).x, 0.3f);
  EXPECT_EQ(r.model.key_data_bytes, 36 * (11 + 101));
}

TEST_F(BakeMotionTest, FullLengthBoneWithOneKeyFillsTheMotion) {
  MotionTestRig r({{"leg", -1}, {"arm", -1}});
  // A full-length bone is posed over the whole motion, frames 0 to L, even when it has a single
  // key. Here L = 20 comes from the arm's last key.
  r.rig.bones[0].full_length = 1;
  VmdMotionDesc d;
  // q is a unit quaternion (0.36 + 0.64 = 1), so the held key must come through with z exactly
  // 0.6.
  const QUATERNION q{0.0f, 0.0f, 0.6f, 0.8f};
  d.bone_keys = {Bone("leg", 5, {0, 1, 0}, q), Bone("arm", 0), Bone("arm", 20)};
  ASSERT_EQ(Bake(r, d), 0);
  READ_ANIM* anim = MotionTestRig::Anim(r.Set("Anim000"), "leg");
  EXPECT_EQ(anim->max_time, 20.0f);
  READ_KEYSET* tk = MotionTestRig::KeySet(anim, 0);
  READ_KEYSET* rk = MotionTestRig::KeySet(anim, 1);
  ASSERT_EQ(tk->key_count, 21);  // L + 1 keys
  ASSERT_EQ(rk->key_count, 21);
  for (int i = 0; i <= 20; ++i) {
    EXPECT_EQ(tk->times[i], static_cast<float>(i));
    EXPECT_EQ(Translation(tk, i).y, 1.0f);
    EXPECT_EQ(Rotation(rk, i).z, 0.6f);
  }
  EXPECT_EQ(r.model.key_data_bytes, 36 * (21 + 21));
}

TEST_F(BakeMotionTest, FullLengthBoneHoldsItsEndKeysBeforeAndAfter) {
  MotionTestRig r({{"leg", -1}, {"arm", -1}});
  // Before its first key the bone holds that key, and after its last key it holds that one. Frame
  // 15 lies half way between -1 and 1, which gives 0. The arm's key at 30 sets L.
  r.rig.bones[0].full_length = 1;
  VmdMotionDesc d;
  d.bone_keys = {Bone("leg", 10, {-1, 0, 0}), Bone("leg", 20, {1, 0, 0}), Bone("arm", 30)};
  ASSERT_EQ(Bake(r, d), 0);
  READ_KEYSET* tk = MotionTestRig::KeySet(MotionTestRig::Anim(r.Set("Anim000"), "leg"), 0);
  ASSERT_EQ(tk->key_count, 31);
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(Translation(tk, i).x, -1.0f) << i;
  EXPECT_FLOAT_EQ(Translation(tk, 15).x, 0.0f);
  for (int i = 20; i <= 30; ++i) EXPECT_EQ(Translation(tk, i).x, 1.0f) << i;
  for (int i = 0; i <= 30; ++i) EXPECT_EQ(tk->times[i], static_cast<float>(i));
}

TEST_F(BakeMotionTest, PmxInheritBoneIsFullLength) {
  MotionTestRig r({{"eye", -1}, {"arm", -1}});
  // In a PMX rig, a bone that inherits is baked as full length without the full_length flag. Its
  // one key at frame 3 therefore spans frames 0 to 8, which is 9 keys.
  r.rig.pmx = 1;
  r.rig.bones[0].inherit = 1;
  VmdMotionDesc d;
  d.bone_keys = {Bone("eye", 3), Bone("arm", 0), Bone("arm", 8)};
  ASSERT_EQ(Bake(r, d), 0);
  READ_ANIM* anim = MotionTestRig::Anim(r.Set("Anim000"), "eye");
  EXPECT_EQ(anim->max_time, 8.0f);
  EXPECT_EQ(MotionTestRig::KeySet(anim, 0)->key_count, 9);
}

TEST_F(BakeMotionTest, NonFullLengthSingleKeyIsOneKey) {
  MotionTestRig r({{"arm", -1}});
  VmdMotionDesc d;
  // A bone that is not full length and has one key gets exactly that key, at its own frame,
  // costing 36 bytes.
  d.bone_keys = {Bone("arm", 7, {0, 2, 0})};
  ASSERT_EQ(Bake(r, d), 0);
  READ_KEYSET* tk = MotionTestRig::KeySet(MotionTestRig::Anim(r.Set("Anim000"), "arm"), 0);
  ASSERT_EQ(tk->key_count, 1);
  EXPECT_EQ(tk->times[0], 7.0f);
  EXPECT_EQ(Translation(tk, 0).y, 2.0f);
  EXPECT_EQ(r.model.key_data_bytes, 36);
}

TEST_F(BakeMotionTest, SignFlippedRotationKeysKeepTheRotation) {
  MotionTestRig r({{"arm", -1}});
  VmdMotionDesc d;
  const QUATERNION q{0.0f, 0.0f, 0.38268343f, 0.92387953f};
  // The key at frame 6 is q with every sign flipped. Frames 0 to 5 must still equal q, because the
  // blend takes the short arc.
  d.bone_keys = {Bone("arm", 0, {}, q), Bone("arm", 6, {}, {-q.x, -q.y, -q.z, -q.w})};
  ASSERT_EQ(Bake(r, d), 0);
  READ_KEYSET* rk = MotionTestRig::KeySet(MotionTestRig::Anim(r.Set("Anim000"), "arm"), 1);
  ASSERT_EQ(rk->key_count, 7);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(Rotation(rk, i).z, q.z, 1e-6f) << i;
    EXPECT_NEAR(Rotation(rk, i).w, q.w, 1e-6f) << i;
  }
  EXPECT_NEAR(Rotation(rk, 6).w, -q.w, 1e-6f);  // the last key as it is
}

TEST_F(BakeMotionTest, CurvedKeysFollowTheLaterKeysCurve) {
  MotionTestRig r({{"arm", -1}});
  VmdMotionDesc d;
  VmdBoneKeyDesc a = Bone("arm", 0), b = Bone("arm", 10, {10, 10, 10});
  // The curve of a segment comes from the key that ends it. So only b's curve for X shapes frames
  // 0 to 10, and Y stays linear: 2 at frame 2.
  b.curves[0] = {64, 0, 64, 127};  // X eases in
  a.curves[1] = {64, 0, 64, 127};  // the earlier key's curve plays no part
  d.bone_keys = {a, b};
  ASSERT_EQ(Bake(r, d), 0);
  READ_KEYSET* tk = MotionTestRig::KeySet(MotionTestRig::Anim(r.Set("Anim000"), "arm"), 0);
  const VECTOR3F v = Translation(tk, 2);
  const float s = 3.0f / 127.0f;
  // Frame 2 gives t = 0.2, so x is 10 times the eased value. Because the curve starts slowly, that
  // is below the linear value of 2.
  EXPECT_FLOAT_EQ(v.x, 10.0f * EvaluateVmdCurve(0.2f, 0, 64 * s, 0, 64 * s, 127 * s));
  EXPECT_LT(v.x, 2.0f);
  EXPECT_FLOAT_EQ(v.y, 2.0f);
}

TEST_F(BakeMotionTest, KeySetsNamedAfterNoBoneAreSkipped) {
  MotionTestRig r({{"arm", -1}});
  VmdMotionDesc d;
  // Keys for names the rig has no bone for are dropped without a log line. The "tail" key at frame
  // 9 still sets the total time to 9. The arm's frames 0 to 2 give the 3 samples counted in the
  // key data.
  d.bone_keys = {Bone("tail", 0), Bone("tail", 9), Bone("arm", 0), Bone("arm", 2), Bone("Mesh", 1)};
  ASSERT_EQ(Bake(r, d), 0);
  EXPECT_TRUE(plat::LogLines().empty());
  READ_ANIMSET* set = r.Set("Anim000");
  EXPECT_EQ(set->anim_count, 1);  // "Mesh" is a frame but no bone
  EXPECT_NE(MotionTestRig::Anim(set, "arm"), nullptr);
  EXPECT_EQ(set->total_time, 9.0f);
  EXPECT_EQ(r.model.key_data_bytes, 36 * 3);
}

TEST_F(BakeMotionTest, KeysOnOneFrameTwice) {
  MotionTestRig r({{"arm", -1}});
  VmdMotionDesc d;
  // With two keys on frame 4, the segment from frame 0 runs toward the first of them, x = 4, so
  // frame 2 is at 2. The segment from frame 4 to 8 runs from 8 down to 0, so frame 6 is at 4.
  d.bone_keys = {Bone("arm", 0), Bone("arm", 4, {4, 0, 0}), Bone("arm", 4, {8, 0, 0}),
                 Bone("arm", 8, {0, 0, 0})};
  ASSERT_EQ(Bake(r, d), 0);
  READ_KEYSET* tk = MotionTestRig::KeySet(MotionTestRig::Anim(r.Set("Anim000"), "arm"), 0);
  ASSERT_EQ(tk->key_count, 9);
  EXPECT_FLOAT_EQ(Translation(tk, 2).x, 2.0f);
  EXPECT_FLOAT_EQ(Translation(tk, 4).x, 8.0f);  // the later of the two keys starts the segment
  EXPECT_FLOAT_EQ(Translation(tk, 6).x, 4.0f);
}

TEST_F(BakeMotionTest, CameraKeysAt0And30) {
  MotionTestRig r({{"arm", -1}});
  VmdMotionDesc d;
  VmdCameraKeyDesc c0, c1;
  c0.frame = 0;
  c0.position = {0, 10, 0};
  c0.distance = -40.0f;
  c0.view_angle = 30;
  c1.frame = 30;
  c1.position = {3, 13, -30};
  c1.rotation = {0.3f, 0.6f, 0.9f};
  c1.distance = -10.0f;
  c1.view_angle = 60;
  c1.projection = 1;
  // The camera keys are given in reverse order. Bake number 2 appends a camera frame named
  // "Camera002" with no parent as the last frame of the model.
  d.camera_keys = {c1, c0};
  ASSERT_EQ(Bake(r, d, 2), 0);
  READ_ANIMSET* set = r.Set("Anim002");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->total_time, 30.0f);
  READ_FRAME* cam = r.model.frames.last;
  EXPECT_STREQ(cam->name, "Camera002");
  EXPECT_EQ(cam->parent, nullptr);
  READ_ANIM* anim = MotionTestRig::Anim(set, "Camera002");
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(anim->target_frame_index, cam->index);
  EXPECT_EQ(anim->max_time, 30.0f);
  ASSERT_EQ(anim->keyset_count, 5);
  const uint8_t key_types[] = {kKeyTypeVector, kKeyTypeVector, kKeyTypeFloat, kKeyTypeFloat,
                               kKeyTypeFloat4};
  const uint8_t data_types[] = {kDataTypeTranslation, kDataTypeRotation, kDataTypeCamera,
                                kDataTypeCamera, kDataTypeCamera};
  for (int s = 0; s < 5; ++s) {
    READ_KEYSET* k = MotionTestRig::KeySet(anim, s);
    EXPECT_EQ(k->key_type, key_types[s]);
    EXPECT_EQ(k->data_type, data_types[s]);
    ASSERT_EQ(k->key_count, 31);
    for (int i = 0; i <= 30; ++i) EXPECT_EQ(k->times[i], static_cast<float>(i));
  }
  READ_KEYSET* pos = MotionTestRig::KeySet(anim, 0);
  // Frame 10 is a third of the way from frame 0 to frame 30. Position x goes from 0 to 1, y from
  // 10 to 11, and rotation y from 0 to 0.2.
  EXPECT_FLOAT_EQ(Translation(pos, 10).x, 1.0f);
  EXPECT_FLOAT_EQ(Translation(pos, 10).y, 11.0f);
  EXPECT_FLOAT_EQ(Translation(pos, 30).z, -30.0f);
  EXPECT_FLOAT_EQ(Translation(MotionTestRig::KeySet(anim, 1), 10).y, 0.2f);
  // Frame 15 is half way, so distance goes from -40 to -10 and gives -25, and the view angle goes
  // from 30 to 60 and gives 45.
  EXPECT_FLOAT_EQ(MotionTestRig::KeySet(anim, 2)->values[15], -25.0f);
  EXPECT_FLOAT_EQ(MotionTestRig::KeySet(anim, 3)->values[15], 45.0f);
  EXPECT_EQ(MotionTestRig::KeySet(anim, 4)->values[29], 0.0f);  // the earlier key's flag
  EXPECT_EQ(MotionTestRig::KeySet(anim, 4)->values[30], 1.0f);
  // As counted here, each camera sample costs 56 bytes over its five key sets.
  EXPECT_EQ(r.model.key_data_bytes, 56 * 31);
}

TEST_F(BakeMotionTest, DecreasingViewAngleIsSigned) {
  MotionTestRig r;
  VmdMotionDesc d;
  VmdCameraKeyDesc c0, c1;
  c0.frame = 10;
  c0.view_angle = 45;
  c1.frame = 20;
  c1.view_angle = 30;
  d.camera_keys = {c0, c1};
  // The camera set starts at the first key, frame 10. The view angle falls linearly from 45 to 30,
  // passing 37.5 at frame 15, and never rises above its first value.
  ASSERT_EQ(Bake(r, d), 0);
  READ_KEYSET* angle = MotionTestRig::KeySet(MotionTestRig::Anim(r.Set("Anim000"), "Camera000"), 3);
  ASSERT_EQ(angle->key_count, 11);
  EXPECT_EQ(angle->times[0], 10.0f);
  EXPECT_FLOAT_EQ(angle->values[0], 45.0f);
  EXPECT_FLOAT_EQ(angle->values[5], 37.5f);
  EXPECT_FLOAT_EQ(angle->values[10], 30.0f);
  for (int i = 0; i <= 10; ++i) EXPECT_LE(angle->values[i], 45.0f);
}

TEST_F(BakeMotionTest, MorphKeysStayRaw) {
  MotionTestRig r({{"arm", -1}}, {"base", "smile", "blink"});
  VmdMotionDesc d;
  // Morph keys are stored as given, not sampled, and come out sorted: "smile" has keys at 0 and
  // 60. "frown" matches no shape, so it gets no key set and does not count toward the Mesh
  // animation's max time, yet its frame 90 still sets the total time of the set.
  d.morph_keys = {
      {"smile", 60, 1.0f}, {"smile", 0, 0.0f}, {"frown", 90, 1.0f}, {"blink", 10, 0.5f}};
  ASSERT_EQ(Bake(r, d), 0);
  READ_ANIMSET* set = r.Set("Anim000");
  EXPECT_EQ(set->total_time, 90.0f);
  READ_ANIM* mesh = MotionTestRig::Anim(set, "Mesh");
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->target_frame_index, 0);
  EXPECT_EQ(mesh->max_time, 60.0f);  // the unmatched "frown" does not count
  ASSERT_EQ(mesh->keyset_count, 2);
  READ_KEYSET* smile = MotionTestRig::KeySet(mesh, 0);
  EXPECT_EQ(smile->key_type, kKeyTypeFloat);
  EXPECT_EQ(smile->data_type, kDataTypeShapeWeight);
  // target_index is the position of the shape in the rig's list: base is 0, smile is 1, blink is
  // 2.
  EXPECT_EQ(smile->target_index, 1);
  ASSERT_EQ(smile->key_count, 2);
  EXPECT_EQ(smile->times[0], 0.0f);
  EXPECT_EQ(smile->times[1], 60.0f);
  EXPECT_EQ(smile->values[1], 1.0f);
  READ_KEYSET* blink = MotionTestRig::KeySet(mesh, 1);
  EXPECT_EQ(blink->target_index, 2);
  EXPECT_EQ(blink->key_count, 1);
  // Each morph key costs 8 bytes: one float value plus its time.
  EXPECT_EQ(r.model.key_data_bytes, 8 * 3);
}

TEST_F(BakeMotionTest, KeyDataTotalOfAWholeMotion) {
  MotionTestRig r({{"root", -1}, {"leg", 0}, {"arm", 0}}, {"smile"});
  r.rig.bones[1].full_length = 1;
  const fixtures::VmdMotionDesc d = fixtures::SampleVmdMotion();  // center, arm, smile, camera
  VmdMotionDesc m = d;
  // m is a copy of the sample motion with one more key added, for the leg at frame 4. Because the
  // leg is full length, that single key spans the whole motion.
  m.bone_keys.push_back(Bone("leg", 4));
  ASSERT_EQ(Bake(r, m), 0);
  // arm: keys 0, 10 -> 11; leg (full length, L = 20) -> 21; smile 2 keys;
  // camera 0..20 -> 21 samples; "center" matches no bone.
  EXPECT_EQ(r.model.key_data_bytes, 36 * 11 + 36 * 21 + 8 * 2 + 56 * 21);
}

TEST_F(BakeMotionTest, TwoMotionsTwoSetsTwoCameras) {
  MotionTestRig r({{"arm", -1}});
  VmdMotionDesc d = fixtures::SampleVmdMotion();
  // Each bake adds its own set and its own camera frame, both named after the bake number.
  ASSERT_EQ(Bake(r, d, 0), 0);
  ASSERT_EQ(Bake(r, d, 1), 0);
  EXPECT_EQ(r.model.anim_sets.count, 2);
  EXPECT_NE(MotionTestRig::Anim(r.Set("Anim001"), "Camera001"), nullptr);
  EXPECT_NE(MotionTestRig::Anim(r.Set("Anim001"), "arm"), nullptr);
}

// A bake that fails half way (here: its camera keys would pass the key-data
// limit, after its bone animation was made) leaves nothing behind: no set,
// no camera frame, no key data. The next motion takes its number and its
// camera frame's name.
TEST_F(BakeMotionTest, FailedBakeLeavesNothingBehind) {
  MotionTestRig r({{"arm", -1}});
  const VmdMotionDesc d = fixtures::SampleVmdMotion();  // arm keys 0 and 10, camera 0 to 20
  ASSERT_EQ(Bake(r, d, 0), 0);
  // These counts are taken after the first bake so that the failed bake can be shown to add
  // nothing.
  const int32_t frames = r.model.frames.count, anims = r.model.anims.count;
  const int32_t keysets = r.model.keysets.count, bytes = r.model.key_data_bytes;
  // Room for the arm's 11 samples (396 bytes), not for 21 camera samples.
  r.model.key_data_bytes = static_cast<int32_t>(kReadMaxKeyDataBytes - 1000);
  EXPECT_EQ(Bake(r, d, 1), -1);
  EXPECT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(r.model.anim_sets.count, 1);
  EXPECT_EQ(r.model.frames.count, frames);
  EXPECT_STREQ(r.model.frames.last->name, "Camera000");
  EXPECT_EQ(r.model.anims.count, anims);
  EXPECT_EQ(r.model.keysets.count, keysets);
  // key_data_bytes still holds the value set just above, so nothing was added by the failed bake.
  EXPECT_EQ(r.model.key_data_bytes, kReadMaxKeyDataBytes - 1000);
  // Restoring the total lets the same motion bake again as number 1. It must get set index 1 and
  // exactly one "Camera001" frame, and the key data doubles.
  r.model.key_data_bytes = bytes;
  ASSERT_EQ(Bake(r, d, 1), 0);
  EXPECT_EQ(r.model.anim_sets.count, 2);
  EXPECT_STREQ(r.model.anim_sets.last->name, "Anim001");
  EXPECT_EQ(r.model.anim_sets.last->index, 1);
  int cameras = 0;
  for (const READ_FRAME* f = r.model.frames.first; f; f = f->next) {
    cameras += std::string(f->name) == "Camera001";
  }
  EXPECT_EQ(cameras, 1);
  const READ_ANIM* camera = MotionTestRig::Anim(r.Set("Anim001"), "Camera001");
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->target_frame_index, r.model.frames.last->index);
  EXPECT_EQ(r.model.key_data_bytes, 2 * bytes);
}

TEST_F(BakeMotionTest, NoBonesBakesCameraAndMorphAnimations) {
  // This model has no rig at all (a null rig pointer), so bone keys cannot be matched. The camera
  // is still baked, and so is a "Mesh" animation with no key sets, since there are no shapes to
  // match.
  READ_MODEL model;
  InitReadModel(model);
  const std::vector<uint8_t> bytes = WriteVmd(fixtures::SampleVmdMotion());
  ASSERT_EQ(BakeMotion(model, bytes.data(), bytes.size(), 0, "Anim000", nullptr, nullptr), 0);
  ASSERT_EQ(model.anim_sets.count, 1);
  READ_ANIMSET* set = model.anim_sets.first;
  EXPECT_STREQ(set->name, "Anim000");
  ASSERT_EQ(set->anim_count, 2);  // the camera and "Mesh" (no shapes to match)
  EXPECT_STREQ(set->first_anim->target_name, "Camera000");
  EXPECT_STREQ(set->last_anim->target_name, "Mesh");
  EXPECT_EQ(set->last_anim->keyset_count, 0);
  EXPECT_EQ(model.key_data_bytes, 56 * 21);
  TermReadModel(model);
}

TEST_F(BakeMotionTest, RefusedFileAddsNoSet) {
  MotionTestRig r({{"arm", -1}});
  std::vector<uint8_t> bytes = WriteVmd(fixtures::SampleVmdMotion());
  // The changed byte makes BakeMotion refuse the file with the version message, as the
  // expectations show. No set is added.
  bytes[21] = '3';
  EXPECT_EQ(BakeMotion(r.model, bytes.data(), bytes.size(), 0, "Anim000", &r.rig, nullptr), -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0], kVmdVersionMessage);
  EXPECT_EQ(r.model.anim_sets.count, 0);
}

// Frame numbers so far apart that the keys could never fit the key-data
// total are refused with one line that says so, before anything is made:
// for bones posed over the whole motion or only between their keys, PMD and
// PMX, and camera keys of a motion without bones.
TEST_F(BakeMotionTest, FramesTooFarApartAreRefusedWithTheKeyLimitLine) {
  // The two last frames are the largest signed and unsigned 32-bit values. Each case must be
  // refused with one line that names the last frame, and nothing may be made.
  for (uint32_t last : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
    for (int pmx : {0, 1}) {
      for (int full_length : {0, 1}) {
        SCOPED_TRACE(std::to_string(last) + " pmx " + std::to_string(pmx) + " full length " +
                     std::to_string(full_length));
        // SetUp clears the log only once, so each case clears it again before it counts lines.
        plat::LogClear();
        MotionTestRig r({{"arm", -1}});
        r.rig.pmx = pmx;
        r.rig.bones[0].full_length = full_length;
        VmdMotionDesc d;
        d.bone_keys = {Bone("arm", 0), Bone("arm", last)};
        EXPECT_EQ(Bake(r, d), -1);
        ASSERT_EQ(plat::LogLines().size(), 1u);
        char line[512];
        std::snprintf(line, sizeof line, plat::Msg(plat::kMsgMotionTooLong),
                      pmx ? "PMX Load Error : " : "PMD Load Error : ", last);
        EXPECT_EQ(plat::LogLines()[0], line);
        EXPECT_EQ(r.model.anim_sets.count, 0);
        EXPECT_EQ(r.model.key_data_bytes, 0);
      }
    }
    plat::LogClear();
    READ_MODEL model;
    InitReadModel(model);
    VmdMotionDesc d;
    // A motion with camera keys only and no rig is refused the same way, with the VMD prefix. No
    // camera frame is made.
    d.camera_keys.resize(2);
    d.camera_keys[1].frame = last;
    const std::vector<uint8_t> bytes = WriteVmd(d);
    EXPECT_EQ(BakeMotion(model, bytes.data(), bytes.size(), 0, "Anim000", nullptr, nullptr), -1);
    ASSERT_EQ(plat::LogLines().size(), 1u);
    char line[512];
    std::snprintf(line, sizeof line, plat::Msg(plat::kMsgMotionTooLong), VMD_ERROR, last);
    EXPECT_EQ(plat::LogLines()[0], line);
    EXPECT_EQ(model.anim_sets.count, 0);
    EXPECT_EQ(model.frames.count, 0);
    TermReadModel(model);
  }
}

}  // namespace
