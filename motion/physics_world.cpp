/*
 * Wraps Bullet for the bake. Each PHYSICS_WORLD owns a PHYSICS_WORLD_PARTS record holding the
 * collision configuration, dispatcher, broadphase, solver and dynamics world, plus the parts of
 * every body and joint; callers keep only raw parts pointers in PHYSICS_BODY and PHYSICS_JOINT.
 * CreatePhysicsWorld must run first. AddPhysicsBody places a body at its bone matrix times an
 * offset, and AddPhysicsJoint, which reads the current transforms of both its bodies, must come
 * after them. Per step, callers sync following bodies to their bones, step once, then read driving
 * bodies back into their bones. Sizes, places, angles and material values from the descriptors
 * pass through Sane, and DestroyPhysicsWorld or the destructor tears everything down in Bullet's
 * removal order.
 */
#include "motion/physics_world.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/log.h"

// TearDown destroys these in a fixed order, the body first, because the btRigidBody points at both
// the motion state and the shape.
struct PHYSICS_BODY_PARTS {
  std::unique_ptr<btCollisionShape> shape;
  std::unique_ptr<btDefaultMotionState> motion_state;
  std::unique_ptr<btRigidBody> body;
  btTransform offset = btTransform::getIdentity();  // the body relative to its bone
  // Kept so that ReadBodyToBone can map a body back to its bone without inverting the offset every
  // half frame.
  btTransform inverse_offset = btTransform::getIdentity();
};

struct PHYSICS_JOINT_PARTS {
  std::unique_ptr<btGeneric6DofSpringConstraint> constraint;
};

// The dynamics world holds raw pointers to the configuration, dispatcher, broadphase and solver,
// so those must outlive it; TearDown resets them in the reverse of MakeWorldParts' order.
struct PHYSICS_WORLD_PARTS {
  std::unique_ptr<btDefaultCollisionConfiguration> configuration;
  std::unique_ptr<btCollisionDispatcher> dispatcher;
  std::unique_ptr<btAxisSweep3> broadphase;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
  std::unique_ptr<btDiscreteDynamicsWorld> world;
  std::vector<std::unique_ptr<PHYSICS_BODY_PARTS>> bodies;  // in the order added
  std::vector<std::unique_ptr<PHYSICS_JOINT_PARTS>> joints;
};

namespace {

// One Bullet step per half frame, also used as the fixed substep.
constexpr float kStepSeconds = 1.0f / 60.0f;
// Half-width of the broadphase's axis-sweep box, centred on the origin, in model units.
constexpr float kWorldExtent = 50000.0f;
constexpr int kPoolSize = 4096;
// Values past this are no size, place or mass of a real model; they are cut
// so that Bullet's bounding boxes stay finite.
constexpr float kLargestInput = 100000.0f;

// NaN and infinities become 0, and everything else is clamped into ±kLargestInput: 1e30 becomes
// 100000, NaN becomes 0.
float Sane(float v) {
  if (!std::isfinite(v)) return 0.0f;
  return std::clamp(v, -kLargestInput, kLargestInput);
}

float SaneNonNegative(float v) { return std::max(0.0f, Sane(v)); }

btVector3 SaneVector(VECTOR3F v) { return btVector3(Sane(v.x), Sane(v.y), Sane(v.z)); }

// The rotation of bodies and joints: about z after y after x (column
// vectors, as Bullet keeps them).
btMatrix3x3 EulerBasis(VECTOR3F angles) {
  // Each angle is cut by Sane before sin and cos, so a non-finite angle becomes 0 and the basis
  // stays finite.
  const btScalar sx = std::sin(Sane(angles.x)), cx = std::cos(Sane(angles.x));
  const btScalar sy = std::sin(Sane(angles.y)), cy = std::cos(Sane(angles.y));
  const btScalar sz = std::sin(Sane(angles.z)), cz = std::cos(Sane(angles.z));
  // Row by row this is Rz·Ry·Rx; with x = y = 0 it reduces to a plain rotation about z.
  return btMatrix3x3(cz * cy, sy * cz * sx - cx * sz, sz * sx + sy * cz * cx, sz * cy,
                     sy * sz * sx + cz * cx, sy * cx * sz - cz * sx, -sy, sx * cy, cx * cy);
}

// A row-vector MATRIX44 (rotation rows, translation in the fourth row) has
// the memory layout of Bullet's column-major OpenGL matrix.
btTransform ToTransform(const MATRIX44& m) {
  btTransform t;
  // Reads the 16 floats starting at m.m[0][0] in order, so m must be laid out contiguously.
  t.setFromOpenGLMatrix(&m.m[0][0]);
  return t;
}

MATRIX44 ToMatrix(const btTransform& t) {
  MATRIX44 m;
  t.getOpenGLMatrix(&m.m[0][0]);
  // Forces the fourth column to 0, 0, 0, 1, so the result is always an affine row-vector matrix.
  m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
  m.m[3][3] = 1.0f;
  return m;
}

// Into -pi ... pi: the remainder of a turn, then one turn added or removed.
float NormalizeAngle(float a) {
  // fmod keeps the sign of a. For example, 4 rad stays 4 after fmod, then 4 − 2π ≈ −2.28; −7 rad
  // becomes about −0.72 and is returned as it is.
  a = std::fmod(Sane(a), SIMD_2_PI);
  if (a < -SIMD_PI) return a + SIMD_2_PI;
  if (a > SIMD_PI) return a - SIMD_2_PI;
  return a;
}

btVector3 NormalizeAngles(VECTOR3F v) {
  return btVector3(NormalizeAngle(v.x), NormalizeAngle(v.y), NormalizeAngle(v.z));
}

VECTOR3F ToVector(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

std::unique_ptr<btCollisionShape> MakeShape(const PHYSICS_BODY_DESC& desc) {
  const float x = SaneNonNegative(desc.size.x);
  switch (desc.shape) {
    // Shape 1 is a box (size as half extents) and shape 2 is a capsule (radius x, height y); 0 and
    // any other value give a sphere of radius x. A negative or non-finite size becomes 0.
    case 1:
      return std::make_unique<btBoxShape>(
          btVector3(x, SaneNonNegative(desc.size.y), SaneNonNegative(desc.size.z)));
    case 2: return std::make_unique<btCapsuleShape>(x, SaneNonNegative(desc.size.y));
    default: return std::make_unique<btSphereShape>(x);
  }
}

bool IsFinite(const btTransform& t) {
  const btMatrix3x3& b = t.getBasis();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (!std::isfinite(b[r][c])) return false;
    }
    if (!std::isfinite(t.getOrigin()[r])) return false;
  }
  return true;
}

btTransform BoneTransform(const PHYSICS_BODY& body) {
  // The place the bone currently gives the body: the bone's world matrix times the body's offset.
  return ToTransform(*body.bone_matrix) * body.parts->offset;
}

void MakeWorldParts(PHYSICS_WORLD_PARTS& p, const btVector3& gravity) {
  btDefaultCollisionConstructionInfo info;
  // With null pools, the configuration allocates its own pools of kPoolSize entries each.
  info.m_persistentManifoldPool = nullptr;
  info.m_collisionAlgorithmPool = nullptr;
  info.m_defaultMaxPersistentManifoldPoolSize = kPoolSize;
  info.m_defaultMaxCollisionAlgorithmPoolSize = kPoolSize;
  info.m_customCollisionAlgorithmMaxElementSize = 0;
  info.m_useEpaPenetrationAlgorithm = 1;
  p.configuration = std::make_unique<btDefaultCollisionConfiguration>(info);
  p.dispatcher = std::make_unique<btCollisionDispatcher>(p.configuration.get());
  // The handle count equals kMaxPhysicsBodies, which AddPhysicsBody enforces, and it must fit in
  // an unsigned short.
  p.broadphase =
      std::make_unique<btAxisSweep3>(btVector3(-kWorldExtent, -kWorldExtent, -kWorldExtent),
                                     btVector3(kWorldExtent, kWorldExtent, kWorldExtent),
                                     static_cast<unsigned short>(kMaxPhysicsBodies));
  p.solver = std::make_unique<btSequentialImpulseConstraintSolver>();
  p.world = std::make_unique<btDiscreteDynamicsWorld>(p.dispatcher.get(), p.broadphase.get(),
                                                      p.solver.get(), p.configuration.get());
  p.world->setGravity(gravity);
}

// The removal order matters to Bullet: constraints before the bodies they
// join, bodies before the world, the world before what it was made from.
void TearDown(PHYSICS_WORLD_PARTS& p) {
  if (p.world) {
    // Walking from the last index keeps each remaining index valid while the array shrinks.
    for (int i = p.world->getNumConstraints() - 1; i >= 0; --i) {
      p.world->removeConstraint(p.world->getConstraint(i));
    }
  }
  // Joints are deleted only after the world no longer lists them; bodies follow the same rule
  // below.
  for (auto it = p.joints.rbegin(); it != p.joints.rend(); ++it) it->reset();
  p.joints.clear();
  if (p.world) {
    btCollisionObjectArray& objects = p.world->getCollisionObjectArray();
    for (int i = p.world->getNumCollisionObjects() - 1; i >= 0; --i) {
      p.world->removeCollisionObject(objects[i]);
    }
  }
  for (auto it = p.bodies.rbegin(); it != p.bodies.rend(); ++it) {
    (*it)->body.reset();
    (*it)->motion_state.reset();
    (*it)->shape.reset();
  }
  p.bodies.clear();
  p.world.reset();
  p.solver.reset();
  p.broadphase.reset();
  p.dispatcher.reset();
  p.configuration.reset();
}

}  // namespace

PHYSICS_WORLD::PHYSICS_WORLD() = default;

// Does nothing after DestroyPhysicsWorld, which leaves parts null.
PHYSICS_WORLD::~PHYSICS_WORLD() {
  if (parts) TearDown(*parts);
}

int CreatePhysicsWorld(PHYSICS_WORLD& world, float gravity_x, float gravity_y, float gravity_z) {
  // A second call replaces the world, and the old Bullet objects are deleted first.
  if (world.parts) TearDown(*world.parts);
  world.parts.reset();
  // Only bad_alloc is caught. When it is, the local pointer frees the partly built parts and
  // world.parts stays null.
  try {
    auto parts = std::make_unique<PHYSICS_WORLD_PARTS>();
    MakeWorldParts(*parts, btVector3(Sane(gravity_x), Sane(gravity_y), Sane(gravity_z)));
    world.parts = std::move(parts);
    return 0;
  } catch (const std::bad_alloc&) {
  }
  plat::LogAdd("Physics Error : 物理演算ワールドの作成に失敗しました\n");
  return -1;
}

int AddPhysicsBody(PHYSICS_WORLD& world, PHYSICS_BODY& body, const PHYSICS_BODY_DESC& desc) {
  // Mode, centre flag and bone are copied before any check, so a body that fails to be added still
  // tells whether it drives its bone, with parts left null.
  body.bone_matrix = desc.bone_matrix;
  body.mode = desc.mode;
  body.on_center = desc.on_center;
  body.parts = nullptr;
  if (!world.parts || !desc.bone_matrix) return -1;
  PHYSICS_WORLD_PARTS& w = *world.parts;
  // At kMaxPhysicsBodies (2048), the broadphase has no handle left.
  if (w.bodies.size() >= kMaxPhysicsBodies) {
    plat::LogAdd("Physics Error : 剛体の数が %zu を越えたため追加しませんでした\n",
                 kMaxPhysicsBodies);
    return -1;
  }
  try {
    // Reserving first means the push_back after addRigidBody cannot throw, so the world never
    // holds a body that w.bodies does not own.
    w.bodies.reserve(w.bodies.size() + 1);
    auto p = std::make_unique<PHYSICS_BODY_PARTS>();
    p->offset = btTransform(EulerBasis(desc.rotation), SaneVector(desc.position));
    p->inverse_offset = p->offset.inverse();  // transposed basis, -transposed basis x origin
    p->shape = MakeShape(desc);
    const bool simulated = IsSimulatedBody(desc.mode);
    // A following body gets mass 0 and no inertia. With the kinematic flag set below, Bullet moves
    // it from its motion state instead of simulating it.
    const btScalar mass = simulated ? SaneNonNegative(desc.mass) : 0.0f;
    btVector3 inertia(0, 0, 0);
    if (simulated) p->shape->calculateLocalInertia(mass, inertia);
    // The motion state starts at bone matrix times offset, the same place BoneTransform gives.
    p->motion_state =
        std::make_unique<btDefaultMotionState>(ToTransform(*desc.bone_matrix) * p->offset);
    btRigidBody::btRigidBodyConstructionInfo info(mass, p->motion_state.get(), p->shape.get(),
                                                  inertia);
    info.m_linearDamping = Sane(desc.linear_damping);
    info.m_angularDamping = Sane(desc.angular_damping);
    info.m_friction = Sane(desc.friction);
    info.m_restitution = Sane(desc.restitution);
    // Bullet's additional damping further slows a body whose squared linear or angular speed is
    // under 0.01, using the factors given.
    info.m_additionalDamping = true;
    info.m_additionalDampingFactor = 0.005f;
    info.m_additionalLinearDampingThresholdSqr = 0.01f;
    info.m_additionalAngularDampingThresholdSqr = 0.01f;
    info.m_additionalAngularDampingFactor = 0.01f;
    p->body = std::make_unique<btRigidBody>(info);
    if (!simulated) {
      p->body->setCollisionFlags(p->body->getCollisionFlags() |
                                 btCollisionObject::CF_KINEMATIC_OBJECT);
    }
    // No body ever sleeps. A sleeping body is woken by a contact with a
    // moving body, but not by a joint to a body that its bone moves: hair
    // at rest after the settling steps would hang in the air while the
    // head it is jointed to dances away.
    p->body->setActivationState(DISABLE_DEACTIVATION);
    // Group bit and mask are 16-bit values; a group past 15 has no bit.
    const int group = desc.group >= 0 && desc.group < 16 ? 1 << desc.group : 0;
    // The mask is cut to its low 16 bits, so a mask of −1 becomes 65535 and collides with every
    // group.
    w.world->addRigidBody(p->body.get(), group, static_cast<int>(static_cast<uint16_t>(desc.mask)));
    body.parts = p.get();
    w.bodies.push_back(std::move(p));
    return 0;
  } catch (const std::bad_alloc&) {
  }
  plat::LogAdd("Physics Error : 剛体の作成に失敗しました\n");
  return -1;
}

int AddPhysicsJoint(PHYSICS_WORLD& world, PHYSICS_JOINT& joint, const PHYSICS_JOINT_DESC& desc) {
  joint.parts = nullptr;
  if (!world.parts) return -1;
  // Both bodies must be in the world; a failed AddPhysicsBody leaves parts null and is refused
  // here.
  if (!desc.body_a || !desc.body_b || !desc.body_a->parts || !desc.body_b->parts) {
    plat::LogAdd("Physics Error : ジョイントの剛体がワールドにありません\n");
    return -1;
  }
  PHYSICS_WORLD_PARTS& w = *world.parts;
  try {
    // Reserving first means the push_back after addConstraint cannot throw.
    w.joints.reserve(w.joints.size() + 1);
    btRigidBody& a = *desc.body_a->parts->body;
    btRigidBody& b = *desc.body_b->parts->body;
    const btTransform place(EulerBasis(desc.rotation), SaneVector(desc.position));
    // The joint's model-space frame is expressed in each body's local frame using the bodies'
    // current transforms, so both bodies must stand at their places when the joint is added.
    const btTransform in_a = a.getWorldTransform().inverse() * place;
    const btTransform in_b = b.getWorldTransform().inverse() * place;
    auto p = std::make_unique<PHYSICS_JOINT_PARTS>();
    p->constraint = std::make_unique<btGeneric6DofSpringConstraint>(a, b, in_a, in_b, true);
    btGeneric6DofSpringConstraint& c = *p->constraint;
    c.setLinearLowerLimit(SaneVector(desc.translation_lower));
    c.setLinearUpperLimit(SaneVector(desc.translation_upper));
    // Angle limits are wrapped into −π … π first, so a limit of 2π + 0.1 becomes 0.1.
    c.setAngularLowerLimit(NormalizeAngles(desc.rotation_lower));
    c.setAngularUpperLimit(NormalizeAngles(desc.rotation_upper));
    const float translation[3] = {Sane(desc.spring_translation.x), Sane(desc.spring_translation.y),
                                  Sane(desc.spring_translation.z)};
    const float rotation[3] = {Sane(desc.spring_rotation.x), Sane(desc.spring_rotation.y),
                               Sane(desc.spring_rotation.z)};
    for (int i = 0; i < 3; ++i) {
      // A translation spring with a constant of 0 stays off, leaving that axis to its limits
      // alone.
      if (translation[i] != 0.0f) {
        c.enableSpring(i, true);
        c.setStiffness(i, translation[i]);
      }
    }
    // Rotation springs are always on, also with a constant of 0.
    for (int i = 0; i < 3; ++i) {
      c.enableSpring(3 + i, true);
      c.setStiffness(3 + i, rotation[i]);
    }
    // The frames must be computed first, because setEquilibriumPoint takes their current relative
    // offset as each spring's rest point; the springs then pull back towards the pose the bodies
    // had at creation.
    c.calculateTransforms();
    c.setEquilibriumPoint();
    w.world->addConstraint(&c, false);  // the joined bodies still collide
    joint.parts = p.get();
    w.joints.push_back(std::move(p));
    return 0;
  } catch (const std::bad_alloc&) {
  }
  plat::LogAdd("Physics Error : ジョイントの作成に失敗しました\n");
  return -1;
}

void StepPhysicsWorld(PHYSICS_WORLD& world) {
  if (!world.parts) return;
  // With at most one substep and a fixed step equal to the time step, each call runs exactly one
  // internal step.
  world.parts->world->stepSimulation(kStepSeconds, 1, kStepSeconds);
}

void SyncBodyToBone(PHYSICS_BODY& body, bool force) {
  if (!body.parts || !body.bone_matrix) return;
  // Without force, a driving body is left to the simulation; following bodies and centre-bone
  // bodies are moved.
  if (!force && DrivesBone(body)) return;
  // Only the motion state is set, and a kinematic body picks it up at the next step; velocities
  // are left untouched.
  body.parts->motion_state->setWorldTransform(BoneTransform(body));
}

void ResetBodyToBone(PHYSICS_BODY& body, const MATRIX44& bone_matrix) {
  if (!body.parts) return;
  PHYSICS_BODY_PARTS& p = *body.parts;
  const btTransform t = ToTransform(bone_matrix) * p.offset;
  p.motion_state->setWorldTransform(t);
  // The body's transform, its interpolation transform and every velocity are all set, so no
  // leftover velocity or interpolation carries the body away from the bone in the next step.
  p.body->setCenterOfMassTransform(t);
  p.body->setInterpolationWorldTransform(t);
  const btVector3 zero(0, 0, 0);
  p.body->setLinearVelocity(zero);
  p.body->setAngularVelocity(zero);
  p.body->setInterpolationLinearVelocity(zero);
  p.body->setInterpolationAngularVelocity(zero);
  p.body->clearForces();
}

// Inverts BoneTransform: the body's world transform times the inverse offset gives the bone matrix
// that the body implies.
void ReadBodyToBone(PHYSICS_BODY& body) {
  if (!body.parts || !body.bone_matrix || !DrivesBone(body)) return;
  *body.bone_matrix = ToMatrix(body.parts->body->getWorldTransform() * body.parts->inverse_offset);
}

bool BodyStrayedFromBone(const PHYSICS_BODY& body, float max_distance) {
  if (!body.parts || !body.bone_matrix) return false;
  const btTransform& t = body.parts->body->getWorldTransform();
  // A NaN or infinite transform counts as strayed without measuring any distance.
  if (!IsFinite(t)) return true;
  const btVector3 at_bone = BoneTransform(body).getOrigin();
  const btScalar distance2 = (t.getOrigin() - at_bone).length2();
  // The negation makes a NaN distance count as strayed too; with max_distance 1000, the squared
  // distance is compared against 1,000,000.
  return !(distance2 <= max_distance * max_distance);
}

bool PhysicsBodyAtRest(const PHYSICS_BODY& body, float max_linear, float max_angular) {
  // A body outside any world counts as at rest, so it never keeps a world from being still.
  if (!body.parts) return true;
  const btRigidBody& b = *body.parts->body;
  return b.getLinearVelocity().length2() < max_linear * max_linear &&
         b.getAngularVelocity().length2() < max_angular * max_angular;
}

MATRIX44 PhysicsBodyTransform(const PHYSICS_BODY& body) {
  if (!body.parts) return ToMatrix(btTransform::getIdentity());
  return ToMatrix(body.parts->body->getWorldTransform());
}

PHYSICS_JOINT_SETTINGS PhysicsJointSettings(const PHYSICS_JOINT& joint) {
  PHYSICS_JOINT_SETTINGS s;
  // A joint that is not in a world gives all-zero settings.
  if (!joint.parts) return s;
  const btGeneric6DofSpringConstraint& c = *joint.parts->constraint;
  btVector3 v;
  c.getLinearLowerLimit(v);
  s.translation_lower = ToVector(v);
  c.getLinearUpperLimit(v);
  s.translation_upper = ToVector(v);
  c.getAngularLowerLimit(v);
  s.rotation_lower = ToVector(v);
  c.getAngularUpperLimit(v);
  s.rotation_upper = ToVector(v);
  for (int i = 0; i < 6; ++i) {
    s.spring_enabled[i] = c.isSpringEnabled(i);
    s.stiffness[i] = c.getStiffness(i);
  }
  return s;
}

void DestroyPhysicsWorld(PHYSICS_WORLD& world, std::span<PHYSICS_BODY> bodies,
                         std::span<PHYSICS_JOINT> joints) {
  // The handles are cleared first, so no PHYSICS_BODY or PHYSICS_JOINT keeps a pointer into the
  // deleted parts.
  for (PHYSICS_BODY& b : bodies) b.parts = nullptr;
  for (PHYSICS_JOINT& j : joints) j.parts = nullptr;
  if (world.parts) TearDown(*world.parts);
  world.parts.reset();
}
