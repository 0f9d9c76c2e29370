#pragma once
// The bake's pose and matrix work on the rig's bones: the fixed per-rig part
// of the work space, the world matrices of a pose, and the inherited
// rotation and translation of PMX bones.
#include <cstdint>

#include "readmodel/model_rig.h"
#include "motion/bake_work.h"

// Sizes the work space to the rig and fills what stays fixed over every
// motion: parent indices, the whole-motion flag, the ends of inheritance
// chains and the IK entries resolved to indices in solving order. An entry
// naming a bone outside the rig is left out, and an inheritance chain that
// never ends is cut. Sets every pose to the rest pose and leaves the
// motion's fields (animation, sample arrays, VMD key set) as they are. 0,
// or -1 (one log line) when memory runs out.
int PrepareBakeWork(const MODEL_RIG& rig, BAKE_WORK& work);

// The index of a bone record in the rig's bones; -1 for none of them.
int32_t RigBoneIndex(const MODEL_RIG& rig, const BAKE_BONE* bone);
// The index of the bone's parent bone; -1 for a root (or a parent frame
// that is no bone of the rig).
int32_t RigParentIndex(const MODEL_RIG& rig, const BAKE_BONE& bone);

enum BAKE_POSE_SOURCE {
  kBakeRestPose = 0,     // the rig's rest translation and rotation
  kBakeCurrentPose = 1,  // the work space's current translation and rotation
};

// Recomputes the world matrices in bone order from the pose source, copying
// each rotation into the IK rotation. With skip_full_length the bones with
// the full-length flag keep their matrices (their poses only change on whole
// frames). A parent listed after its child is used as it stands.
void UpdateBakeWorldMatrices(const MODEL_RIG& rig, BAKE_WORK& work, BAKE_POSE_SOURCE source,
                             bool skip_full_length);

// Sets the current translation and rotation of a bone for half frame h
// (half frames counted from frame 0; calls come for every h in order within
// a pass). A whole-motion bone (posed on whole frames only, h even) takes
// the sample of h (h / its sample step), or its rest pose in the first pass
// when the bake made its animation; a bone with keys of its own takes the
// sample of the key segment h falls in, or the segment's value worked out
// from its keys when h lies between two samples, holding its first key
// before it and its last key after it; a bone without keys keeps its pose.
void EvaluateBakePose(const BAKE_BONE& bone, BAKE_BONE_WORK& w, int64_t h, int pass);

// The world matrix of bone i alone, from its current pose and its
// parent's world matrix (the IK rotation is left alone).
void UpdateBakeWorldMatrix(BAKE_WORK& work, size_t i);

// The translation and rotation to record for bone i: its current pose, with
// the inherited parts mixed in for a bone that inherits (ratio 1 takes the
// source's pose, other ratios blend towards it).
void MixInheritedPose(const MODEL_RIG& rig, const BAKE_WORK& work, size_t i, VECTOR3F& translation,
                      QUATERNION& rotation);

// world = local x parent for affine matrices (fourth columns 0, 0, 0, 1).
void MultiplyAffine(const MATRIX44& local, const MATRIX44& parent, MATRIX44& world);
