/*
 * Builds and owns the physics world of a model instance from its model base's rigid bodies and
 * joints. CreateInstancePhysics drops any old world, then Build makes the world with the base's
 * gravity, adds one body per rigid body at its frame's current world matrix, and joins pairs of
 * bodies found by index. Allocation failures come up as exceptions and leave the instance without
 * a world; the world goes with the unique_ptr through INSTANCE_PHYSICS's destructor.
 */
#include "runtime/instance_physics.h"

#include <memory>
#include <new>
#include <stdexcept>

#include "math/matrix34.h"
#include "runtime/instance_records.h"
#include "platform/codepage.h"
#include "platform/log.h"

namespace {

// bone_matrix points into p.bone_matrices, so that vector must not grow once bodies are added.
PHYSICS_BODY_DESC BodyDesc(const RIGIDBODY_BASE& body, MATRIX44& bone_matrix) {
  PHYSICS_BODY_DESC d;
  static_cast<RIGIDBODY_PARAMS&>(d) = body;
  d.on_center = body.center_body;
  d.bone_matrix = &bone_matrix;
  return d;
}

// Turns a pointer into base.rigid_bodies back into its index, for example data() + 3 gives 3; a
// null or outside pointer gives -1.
int BodyIndex(const MODEL_BASE& base, const RIGIDBODY_BASE* body) {
  if (!body || base.rigid_bodies.empty()) return -1;
  const ptrdiff_t i = body - base.rigid_bodies.data();
  return i >= 0 && i < static_cast<ptrdiff_t>(base.rigid_bodies.size()) ? static_cast<int>(i) : -1;
}

void Build(MODEL& model, INSTANCE_PHYSICS& p) {
  const MODEL_BASE& base = *model.base;
  // On failure the vectors stay empty, and CreateInstancePhysics still installs this world and
  // returns 0.
  if (CreatePhysicsWorld(p.world, 0.0f, base.gravity, 0.0f) != 0) return;
  const size_t count = base.rigid_bodies.size();
  // Sized before the loops because bodies and joints hold addresses of these elements.
  p.bone_matrices.resize(count);
  p.bodies.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const RIGIDBODY_BASE& body = base.rigid_bodies[i];
    const FRAME* frame = InstanceFrame(model, body.frame);
    // A rigid body without an instance frame starts at the identity.
    p.bone_matrices[i] = ToMatrix44(frame ? frame->world : IdentityMatrix34());
    AddPhysicsBody(p.world, p.bodies[i], BodyDesc(body, p.bone_matrices[i]));
  }
  p.joints.resize(base.joints.size());
  for (size_t i = 0; i < base.joints.size(); ++i) {
    const JOINT_BASE& joint = base.joints[i];
    const int a = BodyIndex(base, joint.body_a), b = BodyIndex(base, joint.body_b);
    if (a < 0 || b < 0) {
      plat::LogAdd("ジョイント「%s」の剛体が見つからないため無視しました\n",
                   plat::Cp932ToUtf8(joint.name ? joint.name : "").c_str());
      // The skipped joint's slot in p.joints stays default-constructed.
      continue;
    }
    PHYSICS_JOINT_DESC d;
    d.body_a = &p.bodies[static_cast<size_t>(a)];
    d.body_b = &p.bodies[static_cast<size_t>(b)];
    d.position = joint.position;
    d.rotation = joint.rotation;
    d.translation_lower = joint.translation_min;
    d.translation_upper = joint.translation_max;
    d.rotation_lower = joint.rotation_min;
    d.rotation_upper = joint.rotation_max;
    d.spring_translation = joint.spring_translation;
    d.spring_rotation = joint.spring_rotation;
    if (d.body_a->parts && d.body_b->parts) AddPhysicsJoint(p.world, p.joints[i], d);
  }
}

}  // namespace

INSTANCE_PHYSICS::~INSTANCE_PHYSICS() { DestroyPhysicsWorld(world, bodies, joints); }

int CreateInstancePhysics(MODEL& model) {
  // Reset first, so an empty model base or a failure leaves no old world behind.
  model.physics.reset();
  if (!model.base || model.base->rigid_bodies.empty()) return 0;
  try {
    auto physics = std::make_unique<INSTANCE_PHYSICS>();
    Build(model, *physics);
    model.physics = std::move(physics);
    return 0;
  } catch (const std::exception&) {  // bad_alloc, length_error
  }
  // Reached only when building threw.
  plat::LogAdd("物理演算ワールドを格納するメモリ領域の確保に失敗しました\n");
  return -1;
}

void DestroyInstancePhysics(MODEL& model) { model.physics.reset(); }
