#pragma once
// The rigid-body world that swings a model's hair, skirts and ribbons: a thin
// layer over the Bullet library. Each rigid body of a model is attached to a
// bone (its world matrix, row vectors); bone-following bodies move with the
// bone, simulated bodies are read back into it. Joints are six-degree-of-
// freedom springs between two bodies. The Bullet objects stay behind the
// opaque parts records, owned by the world.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "readmodel/physics_params.h"
#include "platform/math_types.h"

struct PHYSICS_WORLD_PARTS;
struct PHYSICS_BODY_PARTS;
struct PHYSICS_JOINT_PARTS;

// One simulation world: collision configuration, dispatcher, broadphase,
// solver and dynamics world, and every body and joint added to it.
struct PHYSICS_WORLD {
  PHYSICS_WORLD();
  PHYSICS_WORLD(const PHYSICS_WORLD&) = delete;
  PHYSICS_WORLD& operator=(const PHYSICS_WORLD&) = delete;
  ~PHYSICS_WORLD();                            // tears down what DestroyPhysicsWorld has not
  std::unique_ptr<PHYSICS_WORLD_PARTS> parts;  // null when none was made
};

// Body kinds (the file's mode): a bone-following body is moved with its bone;
// the two simulated kinds are treated alike.
constexpr int32_t kBodyFollowsBone = 0;
constexpr int32_t kBodySimulated = 1;
constexpr int32_t kBodySimulatedKeepPosition = 2;

inline bool IsSimulatedBody(int32_t mode) {
  return mode == kBodySimulated || mode == kBodySimulatedKeepPosition;
}

// One rigid body of a world, attached to its bone's world matrix.
struct PHYSICS_BODY {
  MATRIX44* bone_matrix = nullptr;  // followed, and written back by a driving body
  int32_t mode = kBodyFollowsBone;
  int32_t on_center = 0;                // on the centre bone: followed, never driving it
  PHYSICS_BODY_PARTS* parts = nullptr;  // owned by the world; null when not added
};

// A body drives its bone (is read back into it) when it is simulated and not
// on the centre bone.
inline bool DrivesBone(const PHYSICS_BODY& body) {
  return IsSimulatedBody(body.mode) && !body.on_center;
}

struct PHYSICS_JOINT {
  PHYSICS_JOINT_PARTS* parts = nullptr;  // owned by the world; null when not added
};

// What a rigid body is made from: its shape, material and mode as the model
// gives them (mask bit n set: collides with group n; position relative to
// the bone; rotation in radians), and where its bone stands.
struct PHYSICS_BODY_DESC : RIGIDBODY_PARAMS {
  int32_t on_center = 0;
  MATRIX44* bone_matrix = nullptr;  // the bone's current world matrix
};

// What a joint is made from (model space, radians).
struct PHYSICS_JOINT_DESC {
  PHYSICS_BODY* body_a = nullptr;
  PHYSICS_BODY* body_b = nullptr;
  VECTOR3F position{};
  VECTOR3F rotation{};
  VECTOR3F translation_lower{};
  VECTOR3F translation_upper{};
  VECTOR3F rotation_lower{};
  VECTOR3F rotation_upper{};
  VECTOR3F spring_translation{};
  VECTOR3F spring_rotation{};
};

// The most bodies one world holds (the broadphase's handle count); bodies
// past it are not added.
constexpr size_t kMaxPhysicsBodies = 2048;

// Makes the world's Bullet objects with the given gravity. 0, or -1 (one log
// line) when memory ran out; the world is then empty and every other call
// on it does nothing.
int CreatePhysicsWorld(PHYSICS_WORLD& world, float gravity_x, float gravity_y, float gravity_z);

// Makes the body at its bone and adds it to the world; it never sleeps. 0,
// or -1 (one log line) when it could not be made; the body then stays
// outside the world.
int AddPhysicsBody(PHYSICS_WORLD& world, PHYSICS_BODY& body, const PHYSICS_BODY_DESC& desc);

// Joins two bodies of the world. 0, or -1 (one log line) when it could not
// be made or a body is not in the world.
int AddPhysicsJoint(PHYSICS_WORLD& world, PHYSICS_JOINT& joint, const PHYSICS_JOINT_DESC& desc);

// One fixed step of 1/60 s (one half frame of a 30 frames-per-second motion).
void StepPhysicsWorld(PHYSICS_WORLD& world);

// Moves the body's motion state to its bone (bone matrix x offset), so that
// it follows the bone in the next step; driving bodies only with force.
void SyncBodyToBone(PHYSICS_BODY& body, bool force);

// Places the body at the given bone matrix and stops it (no velocity, no
// accumulated force).
void ResetBodyToBone(PHYSICS_BODY& body, const MATRIX44& bone_matrix);

// Writes a driving body's transform back into its bone's world matrix.
void ReadBodyToBone(PHYSICS_BODY& body);

// True when the simulation of the body has blown up: its transform is not
// finite, or it lies more than max_distance from where its bone puts it.
bool BodyStrayedFromBone(const PHYSICS_BODY& body, float max_distance);

// True when the body moves slower than max_linear (model units a second)
// and turns slower than max_angular (radians a second); also for a body
// outside any world.
bool PhysicsBodyAtRest(const PHYSICS_BODY& body, float max_linear, float max_angular);

// The body's current transform as a row-vector world matrix (identity when
// the body is not in a world).
MATRIX44 PhysicsBodyTransform(const PHYSICS_BODY& body);

// A joint's limits and springs as the world holds them (angles normalised
// into -pi ... pi; springs indexed translation x, y, z, rotation x, y, z).
struct PHYSICS_JOINT_SETTINGS {
  VECTOR3F translation_lower{}, translation_upper{};
  VECTOR3F rotation_lower{}, rotation_upper{};
  bool spring_enabled[6] = {};
  float stiffness[6] = {};
};
PHYSICS_JOINT_SETTINGS PhysicsJointSettings(const PHYSICS_JOINT& joint);

// Tears the world down: the bodies and joints are forgotten, then every
// Bullet object is deleted.
void DestroyPhysicsWorld(PHYSICS_WORLD& world, std::span<PHYSICS_BODY> bodies,
                         std::span<PHYSICS_JOINT> joints);
