#include "motion/bake_pose.h"

#include <cmath>
#include <new>

#include "math/matrix44.h"
#include "math/quaternion.h"
#include "readmodel/read_model.h"
#include "motion/vmd_curves.h"
#include "motion/vmd_file.h"
#include "platform/log.h"

namespace {

// The end of bone i's source chain for one kind of inheritance: the first
// bone reached that does not inherit that kind. A chain that has not ended
// after visiting every bone loops; it is cut at its start (-1: bone i mixes
// nothing in).
template <class Inherits>
int32_t ChainEnd(const MODEL_RIG& rig, size_t i, Inherits inherits) {
  const BAKE_BONE& bone = rig.bones[i];
  if (!inherits(bone)) return -1;
  const size_t count = rig.bones.size();
  int32_t at = bone.inherit_source;
  for (size_t steps = 0; steps <= count; ++steps) {
    if (at < 0 || static_cast<size_t>(at) >= count) return -1;
    if (!inherits(rig.bones[static_cast<size_t>(at)])) return at;
    at = rig.bones[static_cast<size_t>(at)].inherit_source;
  }
  return -1;
}

void PrepareBones(const MODEL_RIG& rig, BAKE_WORK& work) {
  for (size_t i = 0; i < rig.bones.size(); ++i) {
    const BAKE_BONE& bone = rig.bones[i];
    BAKE_BONE_WORK& w = work.bones[i];
    w.parent = RigParentIndex(rig, bone);
    w.whole_motion = (bone.full_length || bone.inherit) ? 1 : 0;
    w.inherit_rotation_from =
        ChainEnd(rig, i, [](const BAKE_BONE& b) { return b.inherit_rotation != 0; });
    w.inherit_translation_from =
        ChainEnd(rig, i, [](const BAKE_BONE& b) { return b.inherit_translation != 0; });
    w.translation = bone.rest_translation;
    w.rotation = IdentityQuaternion();
    w.ik_rotation = w.rotation;
    w.world = Identity44();
    w.ik_local = Identity44();
  }
}

// PMX limits that leave one axis free: the lower and upper limits of the
// other two axes are all zero.
int32_t SingleAxis(const IK_LINK& link) {
  const VECTOR3F& lo = link.lower;
  const VECTOR3F& up = link.upper;
  if (lo.y == 0.0f && up.y == 0.0f && lo.z == 0.0f && up.z == 0.0f) return 0;
  if (lo.x == 0.0f && up.x == 0.0f && lo.z == 0.0f && up.z == 0.0f) return 1;
  if (lo.x == 0.0f && up.x == 0.0f && lo.y == 0.0f && up.y == 0.0f) return 2;
  return -1;
}

// A turn's half angle acos(u . v) / 2 (0 to a quarter turn) is bounded by
// the half angle bound: above it when u . v < cos(2 x bound). A negative
// bound bounds every turn; a bound of a quarter turn or more (or one that
// is not a number) none.
void SetTurnBound(float bound, BAKE_IK_LINK& link) {
  link.bound_sin = std::sin(bound);
  link.bound_cos = std::cos(bound);
  if (bound < 0.0f) {
    link.bound_dot = 2.0f;
  } else if (bound < 1.5707964f) {
    link.bound_dot = std::cos(2.0f * bound);
  } else {
    link.bound_dot = -2.0f;
  }
}

// One entry resolved to indices; false when it names a bone outside the
// rig (the reader drops such entries already; a rig built otherwise is held
// to the same rule).
bool ResolveIk(const MODEL_RIG& rig, const BAKE_WORK& work, const IK_ENTRY& e, BAKE_IK& out) {
  out.ik_bone = RigBoneIndex(rig, e.ik_bone);
  out.effector = RigBoneIndex(rig, e.effector);
  if (out.ik_bone < 0 || out.effector < 0) return false;
  out.effector_parent = work.bones[static_cast<size_t>(out.effector)].parent;
  out.iterations = e.iterations;
  out.angle_unit = e.angle_unit;
  out.links.resize(e.links.size());
  for (size_t k = 0; k < e.links.size(); ++k) {
    const IK_LINK& in = e.links[k];
    if (in.bone < 0 || static_cast<size_t>(in.bone) >= rig.bones.size()) return false;
    BAKE_IK_LINK& link = out.links[k];
    link.bone = in.bone;
    link.parent = work.bones[static_cast<size_t>(in.bone)].parent;
    link.knee = rig.pmx ? 0 : rig.bones[static_cast<size_t>(in.bone)].knee;
    link.limit = rig.pmx ? in.limit : 0;
    link.single_axis = link.limit ? SingleAxis(in) : -1;
    link.lower = in.lower;
    link.upper = in.upper;
    SetTurnBound(2.0f * static_cast<float>(k + 1) * e.angle_unit, link);
  }
  return true;
}

void PrepareIks(const MODEL_RIG& rig, BAKE_WORK& work) {
  work.iks.clear();
  size_t guard = rig.iks.size();  // a list that loops still ends
  for (const IK_ENTRY* e = rig.ik_first; e && guard > 0; e = e->next, --guard) {
    BAKE_IK resolved;
    if (ResolveIk(rig, work, *e, resolved)) work.iks.push_back(std::move(resolved));
  }
}

}  // namespace

int32_t RigBoneIndex(const MODEL_RIG& rig, const BAKE_BONE* bone) {
  if (!bone || rig.bones.empty()) return -1;
  const BAKE_BONE* first = rig.bones.data();
  if (bone < first || bone >= first + rig.bones.size()) return -1;
  return static_cast<int32_t>(bone - first);
}

int32_t RigParentIndex(const MODEL_RIG& rig, const BAKE_BONE& bone) {
  if (!bone.frame || !bone.frame->parent) return -1;
  return RigBoneIndex(rig, bone.frame->parent->bone_info);
}

int PrepareBakeWork(const MODEL_RIG& rig, BAKE_WORK& work) {
  try {
    if (work.bones.size() != rig.bones.size()) work.bones.resize(rig.bones.size());
    PrepareBones(rig, work);
    PrepareIks(rig, work);
  } catch (const std::bad_alloc&) {
    plat::LogAdd("%s読み込み処理用ボーン情報を格納するメモリ領域の確保に失敗しました\n",
                 rig.pmx ? "PMX Load Error : " : "PMD Load Error : ");
    return -1;
  }
  return 0;
}

void MultiplyAffine(const MATRIX44& local, const MATRIX44& parent, MATRIX44& world) {
  const float(&a)[4][4] = local.m;
  const float(&b)[4][4] = parent.m;
  float(&r)[4][4] = world.m;
  for (int i = 0; i < 4; ++i) {
    const float x = a[i][0], y = a[i][1], z = a[i][2];
    const float w = i == 3 ? 1.0f : 0.0f;
    r[i][0] = x * b[0][0] + y * b[1][0] + z * b[2][0] + w * b[3][0];
    r[i][1] = x * b[0][1] + y * b[1][1] + z * b[2][1] + w * b[3][1];
    r[i][2] = x * b[0][2] + y * b[1][2] + z * b[2][2] + w * b[3][2];
    r[i][3] = w;
  }
}

void UpdateBakeWorldMatrices(const MODEL_RIG& rig, BAKE_WORK& work, BAKE_POSE_SOURCE source,
                             bool skip_full_length) {
  const size_t count = work.bones.size() < rig.bones.size() ? work.bones.size() : rig.bones.size();
  for (size_t i = 0; i < count; ++i) {
    const BAKE_BONE& bone = rig.bones[i];
    if (skip_full_length && bone.full_length) continue;
    BAKE_BONE_WORK& w = work.bones[i];
    const bool rest = source == kBakeRestPose;
    const QUATERNION rotation = rest ? bone.rest_rotation : w.rotation;
    w.ik_rotation = rotation;
    const MATRIX44 local = QuaternionMatrix(rotation, rest ? bone.rest_translation : w.translation);
    if (w.parent < 0) {
      w.world = local;
    } else {
      MultiplyAffine(local, work.bones[static_cast<size_t>(w.parent)].world, w.world);
    }
  }
}

void UpdateBakeWorldMatrix(BAKE_WORK& work, size_t i) {
  BAKE_BONE_WORK& w = work.bones[i];
  const MATRIX44 local = QuaternionMatrix(w.rotation, w.translation);
  if (w.parent < 0) {
    w.world = local;
  } else {
    MultiplyAffine(local, work.bones[static_cast<size_t>(w.parent)].world, w.world);
  }
}

void MixInheritedPose(const MODEL_RIG& rig, const BAKE_WORK& work, size_t i, VECTOR3F& translation,
                      QUATERNION& rotation) {
  const BAKE_BONE_WORK& w = work.bones[i];
  const float r = rig.bones[i].inherit_ratio;
  translation = w.translation;
  rotation = w.rotation;
  if (w.inherit_translation_from >= 0) {
    const VECTOR3F source = work.bones[static_cast<size_t>(w.inherit_translation_from)].translation;
    translation = r == 1.0f ? source : Add(translation, Scale(Sub(source, translation), r));
  }
  if (w.inherit_rotation_from >= 0) {
    const QUATERNION source = work.bones[static_cast<size_t>(w.inherit_rotation_from)].rotation;
    rotation = r == 1.0f ? source : SlerpQuaternion(rotation, source, r);
  }
}

void EvaluateBakePose(const BAKE_BONE& bone, BAKE_BONE_WORK& w, int64_t h, int pass) {
  if (w.sample_count <= 0) return;
  const int64_t last = w.sample_count - 1;
  if (w.whole_motion) {
    if (w.created_by_bake && pass == 0) {
      w.translation = bone.rest_translation;
      w.rotation = QUATERNION{0.0f, 0.0f, 0.0f, 1.0f};
      return;
    }
    // Odd half frames never pose these bones.
    const int64_t at = h / w.sample_step;
    const size_t i = static_cast<size_t>(at < 0 ? 0 : at > last ? last : at);
    w.translation = w.translation_values[i];
    w.rotation = w.rotation_values[i];
    return;
  }
  const VMD_BONE_KEY* k = w.key_cursor;
  if (!k) return;
  // Past every key whose frame h has reached: several keys on one frame are
  // passed in one call, so the segment found is the one h lies in.
  while (k->next && 2 * static_cast<int64_t>(k->next->frame) <= h) k = k->next;
  w.key_cursor = k;
  if (!k->translation_samples) return;
  int64_t i = k->translation_samples - w.translation_values;
  const int64_t start = 2 * static_cast<int64_t>(k->frame);
  if (k->next && start < h) {
    // A half frame between two samples on whole frames comes from the
    // segment's keys.
    if (w.sample_step == 2 && (h & 1)) {
      SampleBoneSegment(*k, *k->next, h, w.sample_rest, w.translation, w.rotation);
      return;
    }
    i += (h - start) / w.sample_step;
  }
  // Samples outside the arrays are never read, whatever the keys say.
  i = i < 0 ? 0 : i > last ? last : i;
  w.translation = w.translation_values[i];
  w.rotation = w.rotation_values[i];
}
