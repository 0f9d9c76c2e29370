#pragma once
// Builds small rigs in code for the bake tests: bones with parents and rest
// positions (frames of a read model and the rig's BAKE_BONE records linked
// as the readers link them), IK entries in solving order, and the bake's
// work space prepared for them.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "math/quaternion.h"
#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"
#include "motion/bake_pose.h"
#include "motion/bake_work.h"

struct RigBone {
  std::string name;
  int parent = -1;
  VECTOR3F head{};  // model space
};

struct RigBuilder {
  READ_MODEL model;
  MODEL_RIG rig;
  BAKE_WORK work;

  explicit RigBuilder(const std::vector<RigBone>& bones, int pmx = 0) {
    InitReadModel(model);
    rig.pmx = pmx;
    rig.bones.resize(bones.size());
    // Frames are made parents first, as the readers make them, so a parent
    // may be listed after its child.
    for (size_t made = 0; made < bones.size();) {
      for (size_t i = 0; i < bones.size(); ++i) {
        const RigBone& b = bones[i];
        BAKE_BONE& bone = rig.bones[i];
        if (bone.frame) continue;
        READ_FRAME* parent = nullptr;
        VECTOR3F parent_head{};
        if (b.parent >= 0) {
          parent = rig.bones[static_cast<size_t>(b.parent)].frame;
          if (!parent) continue;
          parent_head = bones[static_cast<size_t>(b.parent)].head;
        }
        READ_FRAME* frame = AddReadFrame(model, b.name.c_str(), parent);
        frame->translation = Sub(b.head, parent_head);
        frame->bone_info = &bone;
        bone.frame = frame;
        bone.head_position = b.head;
        bone.rest_translation = frame->translation;
        bone.knee = b.name.find("knee") != std::string::npos ? 1 : 0;
        ++made;
      }
    }
  }
  ~RigBuilder() { TermReadModel(model); }
  RigBuilder(const RigBuilder&) = delete;
  RigBuilder& operator=(const RigBuilder&) = delete;

  // Adds IK entries in the given (solving) order and flags their bones as
  // the readers do. Call once.
  void Iks(std::vector<IK_ENTRY> entries) {
    rig.iks = std::move(entries);
    rig.ik_first = nullptr;
    IK_ENTRY* prev = nullptr;
    for (IK_ENTRY& e : rig.iks) {
      e.prev = prev;
      if (prev)
        prev->next = &e;
      else
        rig.ik_first = &e;
      prev = &e;
      if (e.effector) e.effector->full_length = 1;
      for (const IK_LINK& l : e.links) {
        if (l.bone >= 0 && static_cast<size_t>(l.bone) < rig.bones.size()) {
          rig.bones[static_cast<size_t>(l.bone)].full_length = 1;
        }
      }
    }
  }

  // The readers' rule: a bone that is neither full-length nor inheriting,
  // whose parent is one of them, records its local matrices per frame.
  void FlagMatrixKeys() {
    for (BAKE_BONE& bone : rig.bones) {
      if (bone.full_length || bone.inherit) continue;
      const READ_FRAME* parent = bone.frame->parent;
      const BAKE_BONE* p = parent ? parent->bone_info : nullptr;
      if (p && (p->full_length || p->inherit)) bone.matrix_keys = 1;
    }
  }

  IK_ENTRY Ik(int ik_bone, int effector, std::vector<int> links, int iterations, float unit) {
    IK_ENTRY e;
    e.ik_bone = &rig.bones[static_cast<size_t>(ik_bone)];
    e.effector = &rig.bones[static_cast<size_t>(effector)];
    for (int l : links) e.links.push_back(IK_LINK{l, 0, {}, {}});
    e.iterations = iterations;
    e.angle_unit = unit;
    return e;
  }

  // The work space in the rest pose, world matrices computed.
  void Prepare() {
    PrepareBakeWork(rig, work);
    UpdateBakeWorldMatrices(rig, work, kBakeRestPose, false);
  }

  int ParentOf(int i) const {
    const READ_FRAME* parent = rig.bones[static_cast<size_t>(i)].frame->parent;
    return parent ? static_cast<int>(parent->bone_info - rig.bones.data()) : -1;
  }
  BAKE_BONE_WORK& W(int i) { return work.bones[static_cast<size_t>(i)]; }
  VECTOR3F WorldPosition(int i) {
    const MATRIX44& m = W(i).world;
    return VECTOR3F{m.m[3][0], m.m[3][1], m.m[3][2]};
  }
  // Moves an IK bone's goal: its current translation, then every world
  // matrix from the current pose.
  void MoveBone(int i, VECTOR3F head) {
    const int parent = W(i).parent;
    const VECTOR3F base = parent >= 0 ? WorldPosition(parent) : VECTOR3F{};
    W(i).translation = Sub(head, base);
    UpdateBakeWorldMatrices(rig, work, kBakeCurrentPose, false);
  }
};

inline float Distance(VECTOR3F a, VECTOR3F b) {
  const VECTOR3F d = Sub(a, b);
  return std::sqrt(Dot(d, d));
}

// The angle a unit quaternion turns by, 0 to pi.
inline float TurnAngle(const QUATERNION& q) {
  return 2.0f * std::acos(std::fmin(1.0f, std::fabs(q.w)));
}
