#pragma once
// Model instances: building one on a model base and taking it down, and its
// placement. The records (MODEL, FRAME, MESH, ...) are in
// instance_records.h, the change bits in change_bits.h.
#include "convert/model_base.h"
#include "runtime/change_bits.h"
#include "runtime/instance_records.h"
#include "platform/math_types.h"

// Builds the instance on a model base under an already taken model handle:
// links it to the base, adds the base reference, brings the rest-pose
// matrices up to date, computes the bounding boxes on the first instance and
// makes the dynamic buffers and the physics world (when the base has rigid
// bodies). 0 or -1.
int CreateModelInstance(MODEL* model, int base_handle);
// The delete steps of a model handle: releases the instance's buffers,
// replacement textures and physics world, unlinks it and releases its model base reference.
void DestroyModelInstance(MODEL* model);

int SetModelPosition(int handle, VECTOR3F position);
int SetModelScale(int handle, VECTOR3F scale);
// Turns the instance by Euler angles x, y, z in radians (about its origin,
// before the position).
int SetModelRotation(int handle, VECTOR3F euler);

// Index of a skin bone in the model base's skin-bone array, -1 when foreign.
int SkinBoneIndex(const MODEL_BASE& base, const SKIN_BONE_BASE* bone);
