#pragma once
// The rigid-body and joint fields that PMD and PMX files store alike, after
// each record's name and its bone or body indices.
#include "readmodel/byte_reader.h"
#include "readmodel/model_rig.h"

// Group (8 bits), mask (16), shape (8), size, position, rotation, mass, the
// two dampings, restitution, friction and mode (8 bits). Reads through the
// reader's sticky failure flag; check r.Ok() afterwards.
void ReadRigidBodyParams(ByteReader& r, RIGIDBODY_PARAMS& body);

// Position, rotation, translation and rotation limits, and the two spring
// constants: eight vectors.
void ReadJointParams(ByteReader& r, JOINT_PARAMS& joint);
