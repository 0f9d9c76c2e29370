#pragma once
// A read model with bone frames and their rig, built in code for the motion
// tests: frame "Mesh" first (with shapes), then one frame per bone.
#include <string>
#include <utility>
#include <vector>

#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"

struct MotionTestRig {
  READ_MODEL model;
  MODEL_RIG rig;
  READ_FRAME* mesh_frame = nullptr;

  // bones: name and parent index (-1 for none); bone i rests at (i, 0, 0)
  // relative to its parent.
  explicit MotionTestRig(const std::vector<std::pair<std::string, int>>& bones = {},
                         const std::vector<std::string>& shapes = {}) {
    InitReadModel(model);
    mesh_frame = AddReadFrame(model, "Mesh", nullptr);
    for (const std::string& s : shapes) AddReadShape(model, s.c_str(), mesh_frame);
    rig.bones.resize(bones.size());
    for (size_t i = 0; i < bones.size(); ++i) {
      READ_FRAME* parent = bones[i].second >= 0 ? rig.bones[bones[i].second].frame : nullptr;
      READ_FRAME* f = AddReadFrame(model, bones[i].first.c_str(), parent);
      f->translation = VECTOR3F{static_cast<float>(i), 0.0f, 0.0f};
      rig.bones[i].frame = f;
      rig.bones[i].rest_translation = f->translation;
      f->bone_info = &rig.bones[i];
    }
    rig.motions = kRigSearchMotions;
  }
  ~MotionTestRig() { TermReadModel(model); }
  MotionTestRig(const MotionTestRig&) = delete;
  MotionTestRig& operator=(const MotionTestRig&) = delete;

  READ_ANIMSET* Set(const char* name) {
    for (READ_ANIMSET* s = model.anim_sets.first; s; s = s->next) {
      if (std::string(s->name) == name) return s;
    }
    return nullptr;
  }
  static READ_ANIM* Anim(READ_ANIMSET* set, const char* target) {
    for (READ_ANIM* a = set ? set->first_anim : nullptr; a; a = a->next_in_set) {
      if (std::string(a->target_name) == target) return a;
    }
    return nullptr;
  }
  static READ_KEYSET* KeySet(READ_ANIM* anim, int n) {
    READ_KEYSET* k = anim ? anim->first_keyset : nullptr;
    while (k && n-- > 0) k = k->next_in_anim;
    return k;
  }
};
