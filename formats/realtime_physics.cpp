/*
 * Turns the bodies and joints a reader has collected into read-model records. Bodies are attached
 * to their bone's frame, and joints keep their body indices.
 */
#include "formats/realtime_physics.h"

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
    // Only the RIGIDBODY_PARAMS part is copied over; the reader-side fields are set separately
    // below.
    static_cast<RIGIDBODY_PARAMS&>(*body) = b;
    // A position (1, 10, 0) on a bone headed at (1, 9, 0) becomes (0, 1, 0).
    if (positions_in_model_space) body->position = Sub(b.position, b.bone->head_position);
    body->on_center_bone = b.on_center;
  }
  for (const BAKE_JOINT& j : joints) {
    READ_JOINT* joint = AddReadJoint(model, j.name.c_str());
    if (!joint) {
      plat::LogAdd("%s物理計算用剛体接合情報の追加に失敗しました\n", prefix);
      return -1;
    }
    static_cast<JOINT_PARAMS&>(*joint) = j;
    joint->body_a = j.body_a;
    joint->body_b = j.body_b;
    // A spring of 90 degrees becomes about 1.5708 radians.
    joint->spring_rotation =
        VECTOR3F{j.spring_rotation.x * kDegreesToRadians, j.spring_rotation.y * kDegreesToRadians,
                 j.spring_rotation.z * kDegreesToRadians};
  }
  return 0;
}
