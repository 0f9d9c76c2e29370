// Arbitrary bytes as a rig's bones, rigid bodies and joints (every float
// taken as it comes: NaN, infinities, huge and negative sizes, masses and
// limits; bone and body indices out of range) and a short motion, looping
// or not, through the physics bake: world creation, the settling steps,
// one step per half frame of every pass, the keys and the teardown. No
// crash, no hang, no non-finite value in the recorded keys.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "math/matrix44.h"
#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"
#include "motion/bake_work.h"
#include "motion/physics_bake.h"
#include "platform/log.h"

namespace {

// Reads the input front to back; past its end everything is zero.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  float F32() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(U8()) << (8 * i);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  VECTOR3F V3() { return {F32(), F32(), F32()}; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr int kMaxBones = 8;
constexpr int kMaxBodies = 12;
constexpr int kMaxJoints = 12;
constexpr uint32_t kMaxFrames = 24;

struct Rig {
  READ_MODEL model;
  MODEL_RIG rig;
  BAKE_WORK work;
  Rig() { InitReadModel(model); }
  ~Rig() { TermReadModel(model); }
};

void ReadBones(Bytes& in, Rig& r) {
  const int count = 1 + in.U8() % kMaxBones;
  r.rig.bones.resize(static_cast<size_t>(count));
  r.work.bones.resize(static_cast<size_t>(count));
  std::vector<READ_FRAME*> frames;
  for (int i = 0; i < count; ++i) {
    const int parent = static_cast<int>(in.U8()) - 1;  // parents come first
    READ_FRAME* p = parent >= 0 && parent < i ? frames[static_cast<size_t>(parent)] : nullptr;
    READ_FRAME* f = AddReadFrame(r.model, "bone", p);
    if (!f) std::abort();
    f->bone_info = &r.rig.bones[static_cast<size_t>(i)];
    r.rig.bones[static_cast<size_t>(i)].frame = f;
    frames.push_back(f);
    const MATRIX44 local = Translation44(in.V3());
    r.work.bones[static_cast<size_t>(i)].world =
        p ? Multiply44(local, r.work.bones[static_cast<size_t>(parent)].world) : local;
  }
}

void ReadBodies(Bytes& in, Rig& r) {
  const int count = in.U8() % (kMaxBodies + 1);
  r.rig.bodies.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    BAKE_RIGIDBODY& b = r.rig.bodies[static_cast<size_t>(i)];
    b.name = "body";
    const uint8_t bone = in.U8();
    b.bone_index = bone;  // may lie outside the bones
    if (bone < r.rig.bones.size()) {
      b.bone = &r.rig.bones[bone];
      b.bone->has_rigid_body = 1;
      b.bone->rigid_body_index = i;
    }
    b.on_center = in.U8() & 1;
    b.group = in.U8();
    b.mask = in.U16();
    b.shape = in.U8() % 4;
    b.size = in.V3();
    b.position = in.V3();
    b.rotation = in.V3();
    b.mass = in.F32();
    b.linear_damping = in.F32();
    b.angular_damping = in.F32();
    b.restitution = in.F32();
    b.friction = in.F32();
    b.mode = in.U8() % 4;
  }
}

void ReadJoints(Bytes& in, Rig& r) {
  const int count = in.U8() % (kMaxJoints + 1);
  r.rig.joints.resize(static_cast<size_t>(count));
  for (BAKE_JOINT& j : r.rig.joints) {
    j.name = "joint";
    j.body_a = static_cast<int8_t>(in.U8());
    j.body_b = static_cast<int8_t>(in.U8());
    j.position = in.V3();
    j.rotation = in.V3();
    j.translation_min = in.V3();
    j.translation_max = in.V3();
    j.rotation_min = in.V3();
    j.rotation_max = in.V3();
    j.spring_translation = in.V3();
    j.spring_rotation = in.V3();
  }
}

void CheckKeys(const READ_MODEL& model) {
  for (const READ_KEYSET* k = model.keysets.first; k; k = k->next) {
    for (float v : k->values) {
      if (!std::isfinite(v)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  plat::LogSetEcho(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  Rig r;
  r.rig.pmx = in.U8() & 1;
  const uint8_t flags = in.U8();
  const int32_t loop = flags & 1;
  const uint32_t length = in.U8() % (kMaxFrames + 1);
  const VECTOR3F gravity = in.V3();
  ReadBones(in, r);
  ReadBodies(in, r);
  ReadJoints(in, r);
  // The keys must be finite whenever the rest pose is of a sane size: blown-up
  // bodies are put back to their bones.
  bool sane_rig = true;
  for (const BAKE_BONE_WORK& w : r.work.bones) {
    for (const auto& row : w.world.m) {
      for (float v : row) sane_rig = sane_rig && std::fabs(v) < 1.0e4f;
    }
  }
  READ_ANIMSET* set = AddReadAnimSet(r.model, "Anim000");
  if (!set) std::abort();
  {
    PHYSICS_BAKE bake;
    if (BeginBakePhysics(bake, r.rig, r.work, gravity, loop, 3, length) == 0) {
      for (int32_t pass = 0; pass < (bake.loop ? bake.passes : 1); ++pass) {
        for (int32_t h = 0; h < bake.half_frames; ++h) StepBakePhysics(bake, h, pass);
      }
      MakePhysicsKeys(bake, r.model, *set, length);
    }
    EndBakePhysics(bake);
  }
  if (sane_rig) CheckKeys(r.model);
  plat::LogClear();
  return 0;
}
