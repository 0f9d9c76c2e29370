// Animation playback: the attachment table, key search and interpolation,
// lazy evaluation, change bits and shape weights, on small generated models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "math/matrix34.h"
#include "math/quaternion.h"
#include "convert/convert_read_model.h"
#include "runtime/animation_playback.h"
#include "runtime/frame_matrices.h"
#include "runtime/model_draw.h"
#include "runtime/model_instance.h"
#include "runtime/model_system.h"
#include "runtime/vertex_buffers.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "tests/support/headless_suite.h"
#include "tests/support/read_model_builder.h"

namespace {

constexpr float kPi = 3.14159265f;

// ---------------------------------------------------------------- key search

struct KeySearchCase {
  float time;
  int key;
};

TEST(FindKeyIndexTest, ExplicitTimes) {
  const float times[] = {0, 2, 5, 9, 10, 11, 20, 21, 22};
  const float values[9] = {};
  KEYSET_BASE k{};
  k.key_type = kKeyTypeFloat;
  k.time_type = kTimeTypeExplicit;
  k.key_count = 9;
  k.times = times;
  k.values = values;
  const KeySearchCase cases[] = {{-1, 0}, {0, 0},  {1.9f, 0}, {2, 1},     {4.99f, 1}, {9.5f, 3},
                                 {10, 4}, {19, 5}, {20, 6},   {21.5f, 7}, {22, 8},    {100, 8}};
  for (const KeySearchCase& c : cases) EXPECT_EQ(FindKeyIndex(k, c.time), c.key) << c.time;
  // A set whose first key lies after the time starts at that key.
  const float late[] = {5, 6, 7};
  k.times = late;
  k.key_count = 3;
  EXPECT_EQ(FindKeyIndex(k, 0.0f), 0);
}

TEST(FindKeyIndexTest, EqualSteps) {
  const float values[5] = {};
  KEYSET_BASE k{};
  k.key_type = kKeyTypeFloat;
  k.time_type = kTimeTypeEqualSteps;
  k.key_count = 5;
  k.start_time = 3;
  k.step = 2;
  k.values = values;
  const KeySearchCase cases[] = {{0, 0}, {3, 0}, {4.9f, 0}, {5, 1}, {10.9f, 3}, {11, 4}, {100, 4}};
  for (const KeySearchCase& c : cases) EXPECT_EQ(FindKeyIndex(k, c.time), c.key) << c.time;
}

// ---------------------------------------------------------------- slerp

QUATERNION AboutY(float angle) {
  return QUATERNION{0, std::sin(angle / 2), 0, std::cos(angle / 2)};
}

TEST(SlerpTest, TakesTheShorterArc) {
  const QUATERNION q0 = AboutY(0.2f);
  const QUATERNION far = AboutY(1.4f);
  const QUATERNION q1{-far.x, -far.y, -far.z, -far.w};  // the same turn, other hemisphere
  const QUATERNION half = SlerpQuaternion(q0, q1, 0.5f);
  const QUATERNION expected = AboutY(0.8f);
  const float sign = half.w < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(sign * half.y, expected.y, 1e-5f);
  EXPECT_NEAR(sign * half.w, expected.w, 1e-5f);
  // At the ends: the keys themselves (up to the sign of the far one).
  const QUATERNION start = SlerpQuaternion(q0, q1, 0.0f);
  EXPECT_NEAR(start.y, q0.y, 1e-6f);
  EXPECT_NEAR(start.w, q0.w, 1e-6f);
  const QUATERNION same = SlerpQuaternion(q0, q0, 0.7f);
  EXPECT_EQ(same.y, q0.y);
  EXPECT_EQ(same.w, q0.w);
}

// ---------------------------------------------------------------- models

// Frames: 0 "Mesh" (a quad with the shape "smile"), 1 "root" with child
// 2 "arm", 3 "still" (never animated), 4 "Camera000". Animation set 0,
// total time 30:
//  root: translation keys at 0, 10, 20: (0,0,0), (10,0,0), (10,5,0);
//        quaternion keys at 0 and 10: a turn of 0.2 and, on the other
//        hemisphere, of 1.4 about y;
//  arm:  scale x keys (a scalar set) at 0 and 30: 1 to 4;
//  Mesh: shape weight of "smile" at 5 and 15: 0 to 1;
//  Camera000: Euler y at 0 and 10: 0 to 3 (a jump past a quarter turn).
int BuildAnimatedModel(bool final_keys = false, bool matrix_keys = false) {
  ReadModelBuilder b;
  b.rm.final_keys = final_keys ? 1 : 0;
  READ_FRAME* mesh_frame = b.Frame("Mesh");
  READ_MESH* mesh = b.Mesh(mesh_frame, QuadPositions(), {{0, 1, 2}, {0, 2, 3}});
  READ_SHAPE* smile = AddReadShape(b.rm, "smile", mesh_frame);
  smile->target_mesh = mesh;
  smile->vertices.push_back(READ_SHAPE_VERTEX{2, {0, 1, 0}, {0, 0, 0}});
  READ_FRAME* root = b.Frame("root");
  root->translation = {0, 1, 0};
  READ_FRAME* arm = b.Frame("arm", root);
  arm->translation = {1, 0, 0};
  b.Frame("still");
  b.Frame("Camera000");

  READ_ANIMSET* set = AddReadAnimSet(b.rm, "Anim000");
  set->total_time = 30;
  auto keys = [&](READ_ANIM* anim, uint8_t key_type, uint8_t data_type, std::vector<float> times,
                  std::vector<float> values) {
    READ_KEYSET* k = AddReadKeySet(b.rm, anim);
    k->key_type = key_type;
    k->data_type = data_type;
    k->key_count = static_cast<int32_t>(times.size());
    k->total_time = times.back();
    k->times.assign(times.begin(), times.end());
    k->values.assign(values.begin(), values.end());
    b.rm.key_data_bytes += k->key_count * (KeyValueBytes(key_type) + 4);
    return k;
  };
  auto animation = [&](READ_FRAME* frame) {
    READ_ANIM* a = AddReadAnim(b.rm, set);
    a->target_frame_index = frame->index;
    a->max_time = 30;
    return a;
  };
  READ_ANIM* root_anim = animation(root);
  if (matrix_keys) {
    // One whole-matrix key (type 2) that would move the frame far away.
    keys(root_anim, kKeyTypeMatrix4x3, kDataTypeMatrix, {0},
         {1, 0, 0, 0, 1, 0, 0, 0, 1, 50, 50, 50});
  } else {
    keys(root_anim, kKeyTypeVector, kDataTypeTranslation, {0, 10, 20},
         {0, 0, 0, 10, 0, 0, 10, 5, 0});
    const QUATERNION a = AboutY(0.2f), far = AboutY(1.4f);
    keys(root_anim, kKeyTypeQuaternion, kDataTypeRotation, {0, 10},
         {a.x, a.y, a.z, a.w, -far.x, -far.y, -far.z, -far.w});
    READ_ANIM* arm_anim = animation(arm);
    keys(arm_anim, kKeyTypeFloat, kDataTypeScaleX, {0, 30}, {1, 4});
    READ_ANIM* mesh_anim = animation(mesh_frame);
    READ_KEYSET* weight = keys(mesh_anim, kKeyTypeFloat, kDataTypeShapeWeight, {5, 15}, {0, 1});
    weight->target_index = 0;
    READ_ANIM* camera_anim = animation(b.rm.frames.last);
    keys(camera_anim, kKeyTypeVector, kDataTypeRotation, {0, 10}, {0, 0, 0, 0, 3, 0});
  }
  const int base = ConvertReadModel(GlobalLoadSettings(), b.rm, nullptr);
  if (base < 0) return -1;
  SetupBaseVertexBuffers(base);
  const int handle = plat::NewHandle(kModelKind, std::make_unique<MODEL>());
  MODEL* model = LookupModel(handle);
  if (!model || CreateModelInstance(model, base) != 0) return -1;
  return handle;
}

VECTOR3F Origin(const FRAME& f) {
  return VECTOR3F{f.world.m[0][3], f.world.m[1][3], f.world.m[2][3]};
}

int g_evaluations = 0;
void CountingEvaluator(MODEL& model) {
  ++g_evaluations;
  EvaluateAnimations(model);
}

class PlaybackTest : public HeadlessModelSuite<64, 48> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ready_);
    plat::LogSetEcho(false);
    plat::LogClear();
    handle_ = BuildAnimatedModel();
    ASSERT_GE(handle_, 0) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
    model_ = LookupModel(handle_);
  }
  void TearDown() override {
    if (handle_ >= 0) DeleteModel(handle_);
    InstallAnimationEvaluator();
    plat::LogSetEcho(true);
  }
  // Sets the time and brings the matrices up to date.
  void Pose(int slot, float time) {
    ASSERT_EQ(SetAnimationTime(handle_, slot, time), 0);
    ASSERT_EQ(UpdateFrameMatrices(*model_), 0);
  }
  FRAME& Frame(int i) { return model_->frames[static_cast<size_t>(i)]; }

  int handle_ = -1;
  MODEL* model_ = nullptr;
};

TEST_F(PlaybackTest, ViewerAttachmentPlaysTheFirstSet) {
  const int slot = AttachAnimation(handle_, 0, -1, 0);
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(GetAnimationLength(handle_, slot), 30.0f);
  EXPECT_EQ(model_->attachments[0].driven_frames, 4);
  EXPECT_EQ(AttachAnimation(handle_, 1, -1, 0), -1);  // no second set
  EXPECT_EQ(AttachAnimation(handle_, -1, -1, 0), -1);
  EXPECT_EQ(AttachAnimation(-1, 0, -1, 0), -1);
}

TEST_F(PlaybackTest, KeysAtAndBetweenTheirTimes) {
  const int slot = AttachAnimation(handle_, 0, -1, 0);
  // Exactly at a key: that key's value unchanged.
  Pose(slot, 10.0f);
  VECTOR3F p = Origin(Frame(1));
  EXPECT_EQ(p.x, 10.0f);
  EXPECT_EQ(p.y, 0.0f);
  // Between keys: linear.
  Pose(slot, 15.0f);
  p = Origin(Frame(1));
  EXPECT_NEAR(p.x, 10.0f, 1e-5f);
  EXPECT_NEAR(p.y, 2.5f, 1e-5f);
  // Above the total time: the last pose; below 0: the first.
  Pose(slot, 99.0f);
  p = Origin(Frame(1));
  EXPECT_NEAR(p.y, 5.0f, 1e-5f);
  Pose(slot, -4.0f);
  p = Origin(Frame(1));
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 0.0f);
}

TEST_F(PlaybackTest, QuaternionKeysTurnTheShortWay) {
  const int slot = AttachAnimation(handle_, 0, -1, 0);
  Pose(slot, 5.0f);
  // The arm hangs at (1, 0, 0) from the root; halfway between turns of 0.2
  // and 1.4 about y it has turned by 0.8.
  const VECTOR3F root = Origin(Frame(1)), arm = Origin(Frame(2));
  // (Row vectors: a turn by a about y takes (1, 0, 0) to (cos a, 0, -sin a).)
  const VECTOR3F d = Sub(arm, root);
  EXPECT_NEAR(d.x, std::cos(0.8f), 1e-4f);
  EXPECT_NEAR(d.z, -std::sin(0.8f), 1e-4f);
  EXPECT_NEAR(d.y, 0.0f, 1e-5f);
}

TEST_F(PlaybackTest, ScalarScaleAndEulerJumpThroughTheMatrixPath) {
  const int slot = AttachAnimation(handle_, 0, -1, 0);
  Pose(slot, 15.0f);
  // Arm: x scale 1 + 3 x 15/30 = 2.5, seen as the length of its x axis.
  const MATRIX34& w = Frame(2).world;
  const float x_axis =
      std::sqrt(w.m[0][0] * w.m[0][0] + w.m[1][0] * w.m[1][0] + w.m[2][0] * w.m[2][0]);
  EXPECT_NEAR(x_axis, 2.5f, 1e-4f);
  // Camera: halfway through a turn of 3 about y is a turn of 1.5.
  Pose(slot, 5.0f);
  const MATRIX34 expected = EulerRotationMatrix34(VECTOR3F{0, 1.5f, 0});
  const MATRIX34& cam = Frame(4).world;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(cam.m[r][c], expected.m[r][c], 2e-4f) << r << c;
}

TEST_F(PlaybackTest, MorphWeightsMoveTheShapeVertices) {
  const int slot = AttachAnimation(handle_, 0, -1, 0);
  // Before the weight's first key (time 5) the first key's weight holds.
  Pose(slot, 0.0f);
  EXPECT_EQ(model_->shape_weights[0], 0.0f);
  Pose(slot, 10.0f);
  EXPECT_NEAR(model_->shape_weights[0], 0.5f, 1e-6f);
  ASSERT_EQ(ApplyShapes(*model_), 0);
  const SHAPE_BASE& shape = model_->base->shapes[0];
  ASSERT_EQ(shape.shape_mesh_count, 1);
  const SHAPE_MESH_BASE& sm = shape.shape_meshes[0];
  ASSERT_GT(sm.vertex_count, 0);
  const MESH& mesh = model_->meshes[static_cast<size_t>(sm.mesh - model_->base->meshes.data())];
  ASSERT_GE(mesh.shape_work_first, 0);
  for (int v = 0; v < sm.vertex_count; ++v) {
    const float* work =
        model_->shape_work.data() + mesh.shape_work_first + sm.vertices[v].vertex * 6;
    EXPECT_NEAR(work[1], 1.5f, 1e-6f);  // position (1, 1, 0) moved by 0.5 x (0, 1, 0)
  }
  // Detaching drops the weight again.
  ASSERT_EQ(DetachAnimation(handle_, slot), 0);
  EXPECT_EQ(model_->shape_weights[0], 0.0f);
  EXPECT_EQ(Frame(0).shape_weights_changed, 1);
}

TEST_F(PlaybackTest, EvaluatesOncePerTimeChangeForBothEyes) {
  const int slot = AttachAnimation(handle_, 0, -1, 0);
  SetAnimationEvaluator(CountingEvaluator);
  g_evaluations = 0;
  ASSERT_EQ(SetAnimationTime(handle_, slot, 12.0f), 0);
  EXPECT_EQ(DrawModel(handle_), 0);  // left eye
  EXPECT_EQ(DrawModel(handle_), 0);  // right eye
  EXPECT_EQ(g_evaluations, 1);
  EXPECT_EQ(model_->attachments[0].state->evaluated, 1);
  ASSERT_EQ(SetAnimationTime(handle_, slot, 13.0f), 0);
  EXPECT_EQ(model_->attachments[0].state->evaluated, 0);
  EXPECT_EQ(model_->matrices_valid, 0);
  EXPECT_EQ(DrawModel(handle_), 0);
  EXPECT_EQ(DrawModel(handle_), 0);
  EXPECT_EQ(g_evaluations, 2);
}

TEST_F(PlaybackTest, ChangeBitsMarkOnlyAnimatedFramesAndTheirChildren) {
  const int slot = AttachAnimation(handle_, 0, -1, 0);
  Pose(slot, 3.0f);
  for (uint32_t word : model_->change_b) EXPECT_EQ(word, 0u);
  ASSERT_EQ(SetAnimationTime(handle_, slot, 4.0f), 0);
  EvaluateAnimations(*model_);
  // Bit frame index + 1: Mesh, root, arm and the camera are animated; "still" is not.
  EXPECT_TRUE(TestChangeBit(model_->change_b, 1));
  EXPECT_TRUE(TestChangeBit(model_->change_b, 2));
  EXPECT_TRUE(TestChangeBit(model_->change_b, 3));
  EXPECT_FALSE(TestChangeBit(model_->change_b, 4));
  EXPECT_TRUE(TestChangeBit(model_->change_b, 5));
  EXPECT_FALSE(TestChangeBit(model_->change_b, 0));  // the placement stays
  const MATRIX34 still_before = Frame(3).world;
  ASSERT_EQ(UpdateFrameMatrices(*model_), 0);
  for (uint32_t word : model_->change_b) EXPECT_EQ(word, 0u);
  EXPECT_EQ(std::memcmp(&still_before, &Frame(3).world, sizeof still_before), 0);
}

TEST_F(PlaybackTest, TableGrowsByFourAndKeepsEarlierSlots) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(AttachAnimation(handle_, 0, -1, 0), i);
  EXPECT_EQ(model_->attach_capacity, 4);
  ASSERT_EQ(SetAnimationTime(handle_, 1, 20.0f), 0);
  EXPECT_EQ(AttachAnimation(handle_, 0, -1, 0), 4);
  EXPECT_EQ(model_->attach_capacity, 8);
  EXPECT_EQ(model_->attach_count, 5);
  ASSERT_EQ(model_->frame_links.size(), model_->frames.size() * 8);
  // Links moved to the new stride and still point at their own slot's state.
  for (int a = 0; a < 5; ++a) {
    const FRAME_ANIM_LINK& link = model_->frame_links[1 * 8 + static_cast<size_t>(a)];
    EXPECT_EQ(link.used, 1);
    EXPECT_EQ(link.rate, 1.0f);
    ASSERT_NE(link.entry, nullptr);
    EXPECT_GE(link.entry, model_->attachments[static_cast<size_t>(a)].state->entries.data());
    EXPECT_LT(link.entry, model_->attachments[static_cast<size_t>(a)].state->entries.data() +
                              model_->attachments[static_cast<size_t>(a)].state->entries.size());
  }
  EXPECT_EQ(model_->frame_links[1 * 8 + 5].used, 0);
  EXPECT_EQ(model_->attachments[1].state->time, 20.0f);
  for (int a = 0; a < 5; ++a) EXPECT_EQ(GetAnimationLength(handle_, a), 30.0f);
  // A freed slot is taken again first.
  EXPECT_EQ(DetachAnimation(handle_, 2), 0);
  EXPECT_EQ(DetachAnimation(handle_, 2), 0);  // already free: not an error
  EXPECT_EQ(SetAnimationTime(handle_, 2, 1.0f), -1);
  EXPECT_EQ(GetAnimationLength(handle_, 2), -1.0f);
  EXPECT_EQ(AttachAnimation(handle_, 0, -1, 0), 2);
  // Slots outside the table.
  EXPECT_EQ(DetachAnimation(handle_, 8), -1);
  EXPECT_EQ(DetachAnimation(handle_, -1), -1);
  EXPECT_EQ(DetachAnimation(handle_, 7), 0);
  EXPECT_EQ(SetAnimationTime(handle_, -1, 0.0f), -1);
  EXPECT_EQ(GetAnimationLength(handle_, -1), -1.0f);
  EXPECT_EQ(SetAnimationTime(-1, 0, 0.0f), -1);
  EXPECT_EQ(GetAnimationLength(-1, 0), -1.0f);
  EXPECT_EQ(DetachAnimation(-1, 0), -1);
}

TEST_F(PlaybackTest, DetachReturnsTheFramesToTheirRestPose) {
  UpdateFrameMatrices(*model_);
  const VECTOR3F rest = Origin(Frame(2));
  const int slot = AttachAnimation(handle_, 0, -1, 0);
  Pose(slot, 20.0f);
  EXPECT_NE(Origin(Frame(2)).x, rest.x);
  ASSERT_EQ(DetachAnimation(handle_, slot), 0);
  UpdateFrameMatrices(*model_);
  EXPECT_EQ(Origin(Frame(2)).x, rest.x);
  EXPECT_EQ(Origin(Frame(2)).y, rest.y);
  EXPECT_EQ(model_->attach_count, 0);
}

TEST_F(PlaybackTest, AnotherInstanceCanPlayTheSetByPositionOrByName) {
  const int other = BuildAnimatedModel();
  ASSERT_GE(other, 0);
  for (int by_name = 0; by_name < 2; ++by_name) {
    const int slot = AttachAnimation(other, 0, handle_, by_name);
    ASSERT_GE(slot, 0);
    MODEL* o = LookupModel(other);
    ASSERT_EQ(SetAnimationTime(other, slot, 15.0f), 0);
    ASSERT_EQ(UpdateFrameMatrices(*o), 0);
    EXPECT_NEAR(o->frames[1].world.m[1][3], 2.5f, 1e-5f) << by_name;
    EXPECT_NEAR(o->shape_weights[0], 1.0f, 1e-6f) << by_name;
    ASSERT_EQ(DetachAnimation(other, slot), 0);
  }
  // The other model holds a reference on the source's base while attached.
  const int slot = AttachAnimation(other, 0, handle_, 0);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(DeleteModel(handle_), 0);
  handle_ = -1;
  ASSERT_EQ(SetAnimationTime(other, slot, 10.0f), 0);
  ASSERT_EQ(UpdateFrameMatrices(*LookupModel(other)), 0);
  EXPECT_EQ(LookupModel(other)->frames[1].world.m[0][3], 10.0f);
  EXPECT_EQ(DeleteModel(other), 0);
}

class PlaybackMatrixKeysTest : public HeadlessModelSuite<64, 48> {};

TEST_F(PlaybackMatrixKeysTest, KeyTypesThatAreNotPlayedLeaveTheRestPose) {
  ASSERT_TRUE(ready_);
  // With final keys the whole-matrix key set reaches the model base as it is.
  const int h = BuildAnimatedModel(true, true);
  ASSERT_GE(h, 0);
  MODEL* model = LookupModel(h);
  ASSERT_EQ(model->base->keysets[0].key_type, kKeyTypeMatrix4x3);
  const int slot = AttachAnimation(h, 0, -1, 0);
  ASSERT_EQ(SetAnimationTime(h, slot, 0.0f), 0);
  ASSERT_EQ(UpdateFrameMatrices(*model), 0);
  EXPECT_EQ(model->frames[1].world.m[0][3], 0.0f);
  EXPECT_EQ(model->frames[1].world.m[1][3], 1.0f);
  EXPECT_EQ(DeleteModel(h), 0);
}

}  // namespace
