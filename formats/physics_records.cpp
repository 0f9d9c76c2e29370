/*
 * Reads the rigid-body and joint fields that PMD and PMX records share, in file order, through one
 * ByteReader. A read that runs short shows up only later, through r.Ok().
 */
#include "formats/physics_records.h"

void ReadRigidBodyParams(ByteReader& r, RIGIDBODY_PARAMS& body) {
  uint8_t group = 0;
  uint16_t mask = 0;
  uint8_t shape = 0;
  uint8_t mode = 0;
  r.U8(group);
  r.U16(mask);
  r.U8(shape);
  r.Vec3(body.size);
  r.Vec3(body.position);
  r.Vec3(body.rotation);
  r.F32(body.mass);
  r.F32(body.linear_damping);
  r.F32(body.angular_damping);
  r.F32(body.restitution);
  r.F32(body.friction);
  r.U8(mode);
  // The byte-wide fields are read into locals of their stored widths and copied over once all the
  // reads are done.
  body.group = group;
  body.mask = mask;
  body.shape = shape;
  body.mode = mode;
}

void ReadJointParams(ByteReader& r, JOINT_PARAMS& joint) {
  r.Vec3(joint.position);
  r.Vec3(joint.rotation);
  r.Vec3(joint.translation_min);
  r.Vec3(joint.translation_max);
  r.Vec3(joint.rotation_min);
  r.Vec3(joint.rotation_max);
  r.Vec3(joint.spring_translation);
  r.Vec3(joint.spring_rotation);
}
