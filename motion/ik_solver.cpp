#include "motion/ik_solver.h"

#include <algorithm>
#include <cmath>

#include "math/matrix44.h"
#include "math/quaternion.h"
#include "motion/bake_pose.h"

namespace {

constexpr float kAlignedDistance2 = 1e-7f;  // |u - v|^2 below this: the effector points at the goal
constexpr float kDegenerate2 = 1e-12f;      // squared lengths below this have no direction
constexpr float kEulerLimit = 1.535889f;    // 88 degrees: keeps the cosine of the split away from 0
constexpr float kQuarterTurn = 1.570796f;

VECTOR3F Row(const MATRIX44& m, int r) { return VECTOR3F{m.m[r][0], m.m[r][1], m.m[r][2]}; }

const MATRIX44& IdentityWorld() {
  static const MATRIX44 identity = Identity44();
  return identity;
}

const MATRIX44& ParentWorld(const BAKE_WORK& work, int32_t parent) {
  return parent < 0 ? IdentityWorld() : work.bones[static_cast<size_t>(parent)].world;
}

// v / |v|, or false when v has no usable direction (zero length or not
// finite): the caller then leaves the link as it is.
bool Normalize(VECTOR3F v, VECTOR3F& out) {
  const float length2 = Dot(v, v);
  if (!(length2 > kDegenerate2) || !std::isfinite(length2)) return false;
  out = Scale(v, 1.0f / std::sqrt(length2));
  return true;
}

void SetWorld(BAKE_WORK& work, int32_t bone, int32_t parent) {
  BAKE_BONE_WORK& w = work.bones[static_cast<size_t>(bone)];
  if (parent < 0) {
    w.world = w.ik_local;
  } else {
    MultiplyAffine(w.ik_local, work.bones[static_cast<size_t>(parent)].world, w.world);
  }
}

// The link's axis of turn in its parent's space, from the world-space
// cross product: the knee's fixed x axis (PMD), one free axis of a limited
// link in the first half of the iterations (PMX), else the cross product
// expressed in the parent's rows. False for a zero axis.
bool LinkAxis(const BAKE_IK_LINK& link, const MATRIX44& parent, VECTOR3F cross, bool first_half,
              VECTOR3F& axis) {
  int fixed = -1;
  if (link.knee) fixed = 0;
  if (link.limit && first_half) fixed = link.single_axis;
  if (fixed >= 0) {
    const float sign = Dot(cross, Row(parent, fixed)) >= 0.0f ? 1.0f : -1.0f;
    axis = VECTOR3F{0.0f, 0.0f, 0.0f};
    (fixed == 0 ? axis.x : fixed == 1 ? axis.y : axis.z) = sign;
    return true;
  }
  const VECTOR3F local{Dot(Row(parent, 0), cross), Dot(Row(parent, 1), cross),
                       Dot(Row(parent, 2), cross)};
  return Normalize(local, axis);
}

// Limited arcsine: the angle of the split whose cosine divides the others.
float SplitAngle(float sine) {
  const float a = std::asin(std::clamp(sine, -1.0f, 1.0f));
  return std::clamp(a, -kEulerLimit, kEulerLimit);
}

// Splits the link's new local rotation into Euler angles in the order its
// limits suit, clamps them and writes the rebuilt rotation back into the IK
// local matrix and the IK rotation.
void ClampToLimits(const BAKE_IK_LINK& link, bool reflect, BAKE_BONE_WORK& w) {
  const float(&m)[4][4] = w.ik_local.m;
  const VECTOR3F& lo = link.lower;
  const VECTOR3F& up = link.upper;
  MATRIX44 r;
  if (lo.x > -kQuarterTurn && up.x < kQuarterTurn) {
    const float x = SplitAngle(-m[2][1]);
    const float c = std::cos(x);
    const float y = std::atan2(m[2][0] / c, m[2][2] / c);
    const float z = std::atan2(m[0][1] / c, m[1][1] / c);
    r = Multiply44(Multiply44(RotationZ44(ClampIkAngle(z, lo.z, up.z, reflect)),
                              RotationX44(ClampIkAngle(x, lo.x, up.x, reflect))),
                   RotationY44(ClampIkAngle(y, lo.y, up.y, reflect)));
  } else if (lo.y > -kQuarterTurn && up.y < kQuarterTurn) {
    const float y = SplitAngle(-m[0][2]);
    const float c = std::cos(y);
    const float x = std::atan2(m[1][2] / c, m[2][2] / c);
    const float z = std::atan2(m[0][1] / c, m[0][0] / c);
    r = Multiply44(Multiply44(RotationX44(ClampIkAngle(x, lo.x, up.x, reflect)),
                              RotationY44(ClampIkAngle(y, lo.y, up.y, reflect))),
                   RotationZ44(ClampIkAngle(z, lo.z, up.z, reflect)));
  } else {
    const float z = SplitAngle(-m[1][0]);
    const float c = std::cos(z);
    const float x = std::atan2(m[1][2] / c, m[1][1] / c);
    const float y = std::atan2(m[2][0] / c, m[0][0] / c);
    r = Multiply44(Multiply44(RotationY44(ClampIkAngle(y, lo.y, up.y, reflect)),
                              RotationZ44(ClampIkAngle(z, lo.z, up.z, reflect))),
                   RotationX44(ClampIkAngle(x, lo.x, up.x, reflect)));
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) w.ik_local.m[i][j] = r.m[i][j];
  }
  w.ik_rotation = MatrixQuaternion(r);
}

// PMD knee: a bend to the side where atan2(m[2][1], m[2][2]) is negative is
// mirrored to the allowed side.
void KeepKneeSide(BAKE_BONE_WORK& w) {
  MATRIX44& m = w.ik_local;
  if (std::atan2(m.m[2][1], m.m[2][2]) >= 0.0f) return;
  m.m[1][2] = -m.m[1][2];
  m.m[2][1] = -m.m[2][1];
  w.ik_rotation.x = -w.ik_rotation.x;
}

// Turns link i of the entry once towards the goal; false when the effector
// already points at the goal (the iteration's link loop ends).
bool TurnLink(BAKE_WORK& work, const BAKE_IK& ik, size_t i, bool first_half, int32_t half,
              VECTOR3F goal, bool pmx) {
  const BAKE_IK_LINK& link = ik.links[i];
  BAKE_BONE_WORK& w = work.bones[static_cast<size_t>(link.bone)];
  const VECTOR3F e = Row(work.bones[static_cast<size_t>(ik.effector)].world, 3);
  const VECTOR3F p = Row(w.world, 3);
  VECTOR3F u, v;
  // Effector or goal on the link itself: no direction to turn, and no
  // turn (rather than a rotation made of NaN).
  if (!Normalize(Sub(p, e), u) || !Normalize(Sub(p, goal), v)) return true;
  const VECTOR3F d = Sub(u, v);
  if (Dot(d, d) < kAlignedDistance2) return false;

  VECTOR3F axis;
  if (!LinkAxis(link, ParentWorld(work, link.parent), Cross(u, v), first_half, axis)) {
    return true;  // u and v opposite: the cross product has no direction
  }
  // The half angle of the turn, acos(u . v) / 2 bounded by the link's
  // bound, as its sine and cosine (half-angle formulas: no arc cosine).
  const float c = std::clamp(Dot(u, v), -1.0f, 1.0f);
  float s = link.bound_sin, co = link.bound_cos;
  if (!(c < link.bound_dot)) {
    s = std::sqrt((1.0f - c) * 0.5f);
    co = std::sqrt((1.0f + c) * 0.5f);
  }
  const QUATERNION delta{axis.x * s, axis.y * s, axis.z * s, co};
  const QUATERNION turned = MultiplyQuaternion(delta, w.ik_rotation);
  if (!IsFiniteQuaternion(turned)) return true;
  w.ik_rotation = turned;
  w.ik_local = QuaternionMatrix(turned, w.translation);
  if (link.knee) KeepKneeSide(w);
  if (pmx && link.limit) ClampToLimits(link, static_cast<int32_t>(i) < half, w);

  for (size_t j = i + 1; j-- > 0;) SetWorld(work, ik.links[j].bone, ik.links[j].parent);
  SetWorld(work, ik.effector, ik.effector_parent);
  return true;
}

// The local matrices the solve rebuilds world matrices from, taken from
// each link's and the effector's pose of this solve: a link that never
// turns in it (the effector on the link) is still rebuilt when a link above
// it turns.
void RefreshLocalMatrices(BAKE_WORK& work, const BAKE_IK& ik) {
  for (const BAKE_IK_LINK& link : ik.links) {
    BAKE_BONE_WORK& w = work.bones[static_cast<size_t>(link.bone)];
    w.ik_local = QuaternionMatrix(w.ik_rotation, w.translation);
  }
  BAKE_BONE_WORK& effector = work.bones[static_cast<size_t>(ik.effector)];
  effector.ik_local = QuaternionMatrix(effector.ik_rotation, effector.translation);
}

void SolveEntry(BAKE_WORK& work, const BAKE_IK& ik, bool pmx) {
  const VECTOR3F goal = Row(work.bones[static_cast<size_t>(ik.ik_bone)].world, 3);
  BAKE_BONE_WORK& effector = work.bones[static_cast<size_t>(ik.effector)];
  RefreshLocalMatrices(work, ik);
  const int32_t iterations = std::min(ik.iterations, kMaxIkIterations);
  const int32_t half = iterations / 2;
  for (int32_t iteration = 0; iteration < iterations; ++iteration) {
    for (size_t i = 0; i < ik.links.size(); ++i) {
      if (!TurnLink(work, ik, i, iteration < half, half, goal, pmx)) break;
    }
    for (const BAKE_IK_LINK& link : ik.links) {
      BAKE_BONE_WORK& w = work.bones[static_cast<size_t>(link.bone)];
      w.rotation = w.ik_rotation;
    }
    effector.rotation = effector.ik_rotation;
  }
}

}  // namespace

float ClampIkAngle(float a, float lower, float upper, bool reflect) {
  if (a < lower) {
    const float r = 2.0f * lower - a;
    a = (r <= upper && reflect) ? r : lower;
  }
  if (a > upper) {
    const float r = 2.0f * upper - a;
    a = (r >= lower && reflect) ? r : upper;
  }
  return a;
}

void SolvePmdIk(BAKE_WORK& work) {
  for (const BAKE_IK& ik : work.iks) SolveEntry(work, ik, false);
}

void SolvePmxIk(BAKE_WORK& work) {
  for (const BAKE_IK& ik : work.iks) SolveEntry(work, ik, true);
}
