/*
 * Copies the reader's rigid bodies and joints into the read model: each body is added under its
 * bone's frame with the file's fields, and each joint with the body indices it carries. The first
 * failed addition is logged with the caller's prefix and returns -1, keeping the records already
 * added.
 */
#include "model/readers/realtime_physics.h"

#include "platform/log.h"

namespace {

constexpr float kDegreesToRadians = 3.14159265358979f / 180.0f;

}  // namespace

int AddRealTimePhysics(READ_MODEL& model, const std::vector<BAKE_RIGIDBODY>& bodies,
                       const std::vector<BAKE_JOINT>& joints, int positions_in_model_space,
                       const char* prefix) {
  for (const BAKE_RIGIDBODY& b : bodies) {
    READ_RIGIDBODY* body = AddReadRigidBody(model, b.name.c_str(), b.bone->frame);
    if (!body) {
      plat::LogAdd("%s物理計算用剛体情報の追加に失敗しました\n", prefix);
      return -1;
    }
    body->group = b.group;
    body->mask = b.mask;
    body->shape = b.shape;
    body->size = b.size;
    body->position = b.position;
    // Positions given in model space are made relative to the bone's head: a body at (0, 10, 0) on
    // a head at (0, 8, 0) ends at (0, 2, 0).
    if (positions_in_model_space) {
      const VECTOR3F& head = b.bone->head_position;
      body->position = VECTOR3F{b.position.x - head.x, b.position.y - head.y, b.position.z - head.z};
    }
    body->rotation = b.rotation;
    body->mass = b.mass;
    body->linear_damping = b.linear_damping;
    body->angular_damping = b.angular_damping;
    body->restitution = b.restitution;
    body->friction = b.friction;
    body->mode = b.mode;
    body->on_center_bone = b.on_center;
  }
  for (const BAKE_JOINT& j : joints) {
    READ_JOINT* joint = AddReadJoint(model, j.name.c_str());
    if (!joint) {
      plat::LogAdd("%s物理計算用剛体接合情報の追加に失敗しました\n", prefix);
      return -1;
    }
    joint->body_a = j.body_a;
    joint->body_b = j.body_b;
    joint->position = j.position;
    joint->rotation = j.rotation;
    joint->translation_min = j.translation_min;
    joint->translation_max = j.translation_max;
    joint->rotation_min = j.rotation_min;
    joint->rotation_max = j.rotation_max;
    joint->spring_translation = j.spring_translation;
    // Only the spring rotation goes from degrees to radians here; the joint's other rotation
    // fields are copied unchanged.
    joint->spring_rotation = VECTOR3F{j.spring_rotation.x * kDegreesToRadians,
                                      j.spring_rotation.y * kDegreesToRadians,
                                      j.spring_rotation.z * kDegreesToRadians};
  }
  return 0;
}
