#include "motion/physics_bake.h"

#include <chrono>
#include <new>
#include <stdexcept>
#include <string>

#include "math/matrix44.h"
#include "motion/bake_keys.h"
#include "motion/bake_pose.h"
#include "platform/codepage.h"
#include "readmodel/read_model.h"
#include "platform/log.h"

namespace {

// Settling steps between two questions whether to stop: a large model's
// step takes under a millisecond, so a stop is heard well within 0.1 s.
constexpr int kSettlingStepsPerReport = 16;

// Spring constants are given in degrees' worth; the world takes radians.
constexpr float kSpringScale = 0.017453292f;

// The body's bone: the one the reader gave it, as an index into the bones.
int32_t BodyBone(const MODEL_RIG& rig, const BAKE_RIGIDBODY& body) {
  const int32_t from_pointer = RigBoneIndex(rig, body.bone);
  if (from_pointer >= 0) return from_pointer;
  if (body.bone_index >= 0 && static_cast<size_t>(body.bone_index) < rig.bones.size()) {
    return body.bone_index;
  }
  return -1;
}

PHYSICS_BODY_DESC BodyDesc(const MODEL_RIG& rig, const BAKE_RIGIDBODY& body, MATRIX44& bone_world) {
  PHYSICS_BODY_DESC d;
  static_cast<RIGIDBODY_PARAMS&>(d) = body;
  if (rig.pmx) {
    // PMX keeps the body in model space; the world wants it relative to the bone.
    d.position = Sub(body.position, {bone_world.m[3][0], bone_world.m[3][1], bone_world.m[3][2]});
  }
  d.on_center = body.on_center;
  d.bone_matrix = &bone_world;
  return d;
}

PHYSICS_JOINT_DESC JointDesc(const BAKE_JOINT& joint, PHYSICS_BODY& a, PHYSICS_BODY& b) {
  PHYSICS_JOINT_DESC d;
  d.body_a = &a;
  d.body_b = &b;
  d.position = joint.position;
  d.rotation = joint.rotation;
  d.translation_lower = joint.translation_min;
  d.translation_upper = joint.translation_max;
  d.rotation_lower = joint.rotation_min;
  d.rotation_upper = joint.rotation_max;
  d.spring_translation = Scale(joint.spring_translation, kSpringScale);
  d.spring_rotation = Scale(joint.spring_rotation, kSpringScale);
  return d;
}

bool ValidBody(const MODEL_RIG& rig, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < rig.bodies.size();
}

int AddBodiesAndJoints(PHYSICS_BAKE& bake, const MODEL_RIG& rig, BAKE_WORK& work) {
  const size_t count = rig.bodies.size();
  bake.bodies.resize(count);
  bake.body_bone.assign(count, -1);
  bake.body_parent.assign(count, -1);
  for (size_t i = 0; i < count; ++i) {
    const BAKE_RIGIDBODY& body = rig.bodies[i];
    const int32_t bone = BodyBone(rig, body);
    if (bone < 0) continue;  // no bone to follow: the body stays out of the world
    bake.body_bone[i] = bone;
    bake.body_parent[i] = RigParentIndex(rig, rig.bones[static_cast<size_t>(bone)]);
    MATRIX44& world = work.bones[static_cast<size_t>(bone)].world;
    AddPhysicsBody(bake.world, bake.bodies[i], BodyDesc(rig, body, world));
  }
  bake.joints.resize(rig.joints.size());
  for (size_t i = 0; i < rig.joints.size(); ++i) {
    const BAKE_JOINT& joint = rig.joints[i];
    if (!ValidBody(rig, joint.body_a) || !ValidBody(rig, joint.body_b)) {
      plat::LogAdd("%sジョイント「%s」の剛体番号が剛体の数を越えているため無視しました\n",
                   RigMessagePrefix(rig), plat::Cp932ToUtf8(joint.name).c_str());
      continue;
    }
    PHYSICS_BODY& a = bake.bodies[static_cast<size_t>(joint.body_a)];
    PHYSICS_BODY& b = bake.bodies[static_cast<size_t>(joint.body_b)];
    if (!a.parts || !b.parts) continue;  // a body that could not be made was reported
    AddPhysicsJoint(bake.world, bake.joints[i], JointDesc(joint, a, b));
  }
  return 0;
}

// A buffer for each bone a body in the world drives; the bones of bodies
// that only follow their bones record nothing.
int AllocatePhysicsBuffers(const PHYSICS_BAKE& bake, BAKE_WORK& work, uint32_t length) {
  for (size_t i = 0; i < bake.bodies.size(); ++i) {
    if (!DrivesBone(bake.bodies[i]) || !bake.bodies[i].parts || bake.body_bone[i] < 0) continue;
    BAKE_BONE_WORK& w = work.bones[static_cast<size_t>(bake.body_bone[i])];
    w.physics_buffer.assign(static_cast<size_t>(length) + 1, MATRIX44{});
    w.physics_keys_made = 0;
  }
  return 0;
}

void Step(PHYSICS_BAKE& bake) {
  const auto start = std::chrono::steady_clock::now();
  StepPhysicsWorld(bake.world);
  bake.step_seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void StepAndFollow(PHYSICS_BAKE& bake) {
  Step(bake);
  for (PHYSICS_BODY& body : bake.bodies) SyncBodyToBone(body, false);
}

// Every simulated body in the world moves and turns slower than the still
// bounds.
bool WorldIsStill(const PHYSICS_BAKE& bake) {
  for (const PHYSICS_BODY& body : bake.bodies) {
    if (!IsSimulatedBody(body.mode)) continue;
    if (!PhysicsBodyAtRest(body, kPhysicsStillSpeed, kPhysicsStillTurn)) return false;
  }
  return true;
}

// A body that has blown up must not reach the keys: it goes back to where its
// bone is now and the simulation goes on from there.
void PutBackStrayedBodies(PHYSICS_BAKE& bake) {
  for (size_t i = 0; i < bake.bodies.size(); ++i) {
    PHYSICS_BODY& body = bake.bodies[i];
    if (!DrivesBone(body) || !BodyStrayedFromBone(body, kPhysicsStrayDistance)) continue;
    ResetBodyToBone(body, *body.bone_matrix);
    if (bake.strayed_resets++ == 0) bake.first_strayed_body = static_cast<int32_t>(i);
  }
}

MATRIX44 LocalMatrix(const BAKE_WORK& work, int32_t bone, int32_t parent) {
  const MATRIX44& world = work.bones[static_cast<size_t>(bone)].world;
  if (parent < 0) return world;
  return Multiply44(world, Inverse44(work.bones[static_cast<size_t>(parent)].world));
}

// The last frames of a looping motion are pulled towards its first frame, so
// that the loop closes without a jump.
void BlendTowardsFirst(MATRIX44& m, const MATRIX44& first, float weight) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m.m[r][c] += weight * (first.m[r][c] - m.m[r][c]);
  }
}

void Record(PHYSICS_BAKE& bake, int32_t h) {
  const size_t f = static_cast<size_t>(h / 2);
  const int32_t n = bake.half_frames;
  const bool blend = bake.loop && n >= 6 && h > n - 6;
  const float weight = static_cast<float>(h - n + 6) / 6.0f;
  for (size_t i = 0; i < bake.bodies.size(); ++i) {
    if (!DrivesBone(bake.bodies[i]) || !bake.bodies[i].parts) continue;
    const int32_t bone = bake.body_bone[i];
    std::vector<MATRIX44>& buffer = bake.work->bones[static_cast<size_t>(bone)].physics_buffer;
    if (f >= buffer.size()) continue;
    MATRIX44 m = LocalMatrix(*bake.work, bone, bake.body_parent[i]);
    if (blend) BlendTowardsFirst(m, buffer[0], weight);
    buffer[f] = m;
  }
}

// The bone's physics buffer as key arrays in the layout the bone's keys
// take: with translations when it has an animation to convert.
bool BufferKeys(const std::vector<MATRIX44>& buffer, uint32_t length, bool with_translations,
                MATRIX_KEY_ARRAYS& arrays) {
  if (!SizeMatrixKeyArrays(arrays, length, with_translations)) return false;
  for (size_t k = 0; k <= length; ++k) StoreMatrixKey(arrays, k, buffer[k]);
  return true;
}

}  // namespace

int MakePhysicsKeys(PHYSICS_BAKE& bake, READ_MODEL& model, READ_ANIMSET& anim_set,
                    uint32_t length) {
  if (!bake.rig || !bake.work) return 0;
  const char* prefix = RigMessagePrefix(*bake.rig);
  const size_t count = static_cast<size_t>(length) + 1;
  for (size_t i = 0; i < bake.bodies.size(); ++i) {
    if (!DrivesBone(bake.bodies[i]) || !bake.bodies[i].parts) continue;
    const size_t bone = static_cast<size_t>(bake.body_bone[i]);
    BAKE_BONE_WORK& w = bake.work->bones[bone];
    const READ_FRAME* frame = bake.rig->bones[bone].frame;
    if (!frame || w.physics_buffer.size() < count) continue;
    const bool add = !w.anim || w.physics_keys_made;
    MATRIX_KEY_ARRAYS arrays;
    if (!BufferKeys(w.physics_buffer, length, !add, arrays)) {
      plat::LogAdd("%s行列アニメーションキーを格納するメモリ領域の確保に失敗しました\n", prefix);
      return -1;
    }
    if (add) {
      if (AddMatrixAnimation(model, anim_set, *frame, length, arrays, prefix) != 0) return -1;
      w.anim = anim_set.last_anim;
    } else if (ConvertToMatrixKeys(model, *w.anim, length, arrays, prefix) != 0) {
      return -1;
    }
    w.physics_keys_made = 1;
  }
  return 0;
}

int32_t PhysicsDrivenBone(const MODEL_RIG& rig, size_t b) {
  if (b >= rig.bodies.size()) return -1;
  const BAKE_RIGIDBODY& body = rig.bodies[b];
  if (!IsSimulatedBody(body.mode) || body.on_center) return -1;
  return BodyBone(rig, body);
}

const char* RigMessagePrefix(const MODEL_RIG& rig) {
  return rig.pmx ? "PMX Load Error : " : "PMD Load Error : ";
}

PHYSICS_BAKE::~PHYSICS_BAKE() { EndBakePhysics(*this); }

int BeginBakePhysics(PHYSICS_BAKE& bake, const MODEL_RIG& rig, BAKE_WORK& work, VECTOR3F gravity,
                     int32_t loop, int32_t passes, uint32_t length) {
  bake.rig = &rig;
  bake.work = &work;
  bake.loop = loop ? 1 : 0;
  bake.passes = loop && passes > 1 ? passes : 1;
  bake.half_frames = static_cast<int32_t>(2 * length + 1);
  bake.strayed_resets = 0;
  bake.first_strayed_body = -1;
  bake.step_seconds = 0.0;
  bake.still_steps = 0;
  bake.stopped = 0;
  bake.held = 0;
  bake.steps_skipped = 0;
  if (rig.bodies.empty() || work.bones.size() < rig.bones.size()) return 0;  // no world
  try {
    // Bullet's own allocation failures leave the world empty; the motion is
    // then baked without physics (the failure was logged).
    if (CreatePhysicsWorld(bake.world, gravity.x, gravity.y, gravity.z) == 0) {
      AddBodiesAndJoints(bake, rig, work);
    }
  } catch (const std::exception&) {  // bad_alloc, length_error
    plat::LogAdd("%s物理演算情報配列を格納するメモリ領域の確保に失敗しました\n",
                 RigMessagePrefix(rig));
    EndBakePhysics(bake);
    return -1;
  }
  try {
    return AllocatePhysicsBuffers(bake, work, length);
  } catch (const std::exception&) {
  }
  plat::LogAdd("%sアニメーション行列キーを格納するメモリ領域の確保に失敗しました\n",
               RigMessagePrefix(rig));
  EndBakePhysics(bake);
  return -1;
}

void StepBakePhysics(PHYSICS_BAKE& bake, int32_t h, int32_t pass) {
  if (!bake.work || !bake.world.parts) return;
  if (h == 0 && pass == 0) {
    for (PHYSICS_BODY& body : bake.bodies) {
      if (!body.bone_matrix) continue;
      ResetBodyToBone(body, *body.bone_matrix);
      SyncBodyToBone(body, true);
    }
    for (int i = 0; i < kPhysicsSettlingSteps; ++i) {
      if (i % kSettlingStepsPerReport == 0 && bake.progress &&
          ReportBakeProgress(bake.progress, 0.0f)) {
        bake.stopped = 1;
        return;
      }
      StepAndFollow(bake);
    }
  } else if (bake.held) {
    ++bake.steps_skipped;
  } else {
    StepAndFollow(bake);
  }
  if (bake.hold_when_still && !bake.held) {
    bake.still_steps = WorldIsStill(bake) ? bake.still_steps + 1 : 0;
    if (bake.still_steps >= kPhysicsStillSteps) bake.held = 1;
  }
  PutBackStrayedBodies(bake);
  for (PHYSICS_BODY& body : bake.bodies) ReadBodyToBone(body);
  // Only the last pass is recorded (a looping motion's earlier passes run
  // the world into the state the loop starts from).
  if ((h & 1) != 0) return;
  if (pass == bake.passes - 1 || (pass == 0 && bake.record_first_pass)) Record(bake, h);
}

void EndBakePhysics(PHYSICS_BAKE& bake) {
  DestroyPhysicsWorld(bake.world, bake.bodies, bake.joints);
  if (bake.work && bake.rig) {
    for (size_t i = 0; i < bake.work->bones.size() && i < bake.rig->bones.size(); ++i) {
      std::vector<MATRIX44>().swap(bake.work->bones[i].physics_buffer);
    }
  }
  if (bake.strayed_resets > 0 && bake.rig && ValidBody(*bake.rig, bake.first_strayed_body)) {
    const BAKE_RIGIDBODY& body = bake.rig->bodies[static_cast<size_t>(bake.first_strayed_body)];
    plat::LogAdd("%s剛体「%s」の物理演算が発散したため、剛体をボーンの位置に戻しました（%d 回）\n",
                 RigMessagePrefix(*bake.rig), plat::Cp932ToUtf8(body.name).c_str(),
                 bake.strayed_resets);
  }
  bake.strayed_resets = 0;
  bake.first_strayed_body = -1;
  bake.bodies.clear();
  bake.joints.clear();
  bake.work = nullptr;
}
