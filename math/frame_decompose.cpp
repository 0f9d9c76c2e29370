/*
 * Splits a local matrix into translation, per-row scale and Euler angles, and builds matrices back
 * from such fields, all with row vectors so that the left factor of a product applies first.
 * DecomposeFrameMatrix normalizes the rows, tries each order's angles until RotationOrderMatrix
 * reproduces them, then reads the scale with that rotation undone; it overwrites only those caller
 * fields the matrix shows to differ from the identity.
 */
#include "math/frame_decompose.h"

#include <cmath>

#include "math/matrix44.h"

namespace {

// The axes of each rotation order, the first applied first.
constexpr int kOrderAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
// The sequence in which the orders are tried.
constexpr int kTryOrder[6] = {0, 1, 3, 2, 4, 5};

MATRIX44 AxisRotation(int axis, VECTOR3F rotation) {
  switch (axis) {
    case 0: return RotationX44(rotation.x);
    case 1: return RotationY44(rotation.y);
    default: return RotationZ44(rotation.z);
  }
}

// Even for XYZ, YZX and ZXY and odd for the other three; e.g. {1,0,2} gives (0-1+3)%3 = 2, odd,
// which flips the signs in the angle formulas.
bool IsEvenPermutation(const int* axes) { return (axes[1] - axes[0] + 3) % 3 == 1; }

// Rounding can push a sine just past ±1, where asin would give NaN.
float Clamp1(float v) { return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v); }

// Compares only the 3x3 block, element by element; the fourth row and column are ignored.
bool Close3x3(const MATRIX44& a, const MATRIX44& b) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (std::fabs(a.m[i][j] - b.m[i][j]) > 0.00001f) return false;
    }
  }
  return true;
}

bool IsIdentity3x3(const MATRIX44& m) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (m.m[i][j] != (i == j ? 1.0f : 0.0f)) return false;
    }
  }
  return true;
}

void SetComponent(VECTOR3F& v, int axis, float value) {
  (axis == 0 ? v.x : (axis == 1 ? v.y : v.z)) = value;
}

}  // namespace

MATRIX44 RotationOrderMatrix(VECTOR3F rotation, int order) {
  if (order < 0 || order > 5) return Identity44();
  const int* axes = kOrderAxes[order];
  MATRIX44 m = AxisRotation(axes[0], rotation);
  m = Multiply44(m, AxisRotation(axes[1], rotation));
  return Multiply44(m, AxisRotation(axes[2], rotation));
}

VECTOR3F EulerAnglesForOrder(const MATRIX44& m, int order) {
  // With row vectors M = Rp(a) x Rq(b) x Rr(c); its transpose is the
  // column-vector product Rr(c) Rq(b) Rp(a), read off element by element.
  const int* axes = kOrderAxes[order];
  const int p = axes[0], q = axes[1], r = axes[2];
  const float e = IsEvenPermutation(axes) ? 1.0f : -1.0f;
  auto n = [&m](int i, int j) { return m.m[j][i]; };
  VECTOR3F angles{0, 0, 0};
  // The middle axis comes from asin and so lies within ±π/2; the outer two come from atan2 over a
  // row and a column of the transposed matrix.
  SetComponent(angles, q, std::asin(Clamp1(-e * n(r, p))));
  SetComponent(angles, p, std::atan2(e * n(r, q), n(r, r)));
  SetComponent(angles, r, std::atan2(e * n(q, p), n(p, p)));
  return angles;
}

void DecomposeFrameMatrix(const MATRIX44& m, VECTOR3F& translation, VECTOR3F& scale,
                          VECTOR3F& rotation, int& rotation_order) {
  // A zero translation row leaves the caller's translation untouched.
  if (m.m[3][0] != 0.0f || m.m[3][1] != 0.0f || m.m[3][2] != 0.0f) {
    translation = VECTOR3F{m.m[3][0], m.m[3][1], m.m[3][2]};
  }
  MATRIX44 r = Identity44();
  // Dividing each row by its length strips per-row scale; a zero-length row is kept as it is.
  for (int i = 0; i < 3; ++i) {
    const float len =
        std::sqrt(m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2]);
    for (int j = 0; j < 3; ++j) r.m[i][j] = len > 0.0f ? m.m[i][j] / len : m.m[i][j];
  }
  MATRIX44 rebuilt = Identity44();
  // An exact identity leaves rotation and rotation_order as the caller had them.
  if (!IsIdentity3x3(r)) {
    bool found = false;
    for (int order : kTryOrder) {
      const VECTOR3F angles = EulerAnglesForOrder(r, order);
      const MATRIX44 candidate = RotationOrderMatrix(angles, order);
      if (Close3x3(candidate, r)) {
        rotation = angles;
        rotation_order = order;
        rebuilt = candidate;
        found = true;
        break;
      }
    }
    // The XYZ angles are kept even though they do not rebuild the rotation within the tolerance.
    if (!found) {
      rotation = EulerAnglesForOrder(r, 0);
      rotation_order = 0;
      rebuilt = RotationOrderMatrix(rotation, 0);
    }
  }
  // The rebuilt rotation is orthonormal, so its transpose undoes it: for m = Scaling(2,1,1) with
  // no rotation, r is the identity, rest equals m and the scale becomes (2,1,1).
  const MATRIX44 rest = Multiply44(m, Transpose44(rebuilt));
  for (int i = 0; i < 3; ++i) {
    if (rest.m[i][i] < 0.99999f || rest.m[i][i] > 1.00001f) {
      scale = VECTOR3F{rest.m[0][0], rest.m[1][1], rest.m[2][2]};
      break;
    }
  }
}

// With row vectors the scale acts on a point first and the translation last.
MATRIX44 FrameFieldsMatrix(VECTOR3F scale, const VECTOR3F* post_rotation, VECTOR3F rotation,
                           const VECTOR3F* pre_rotation, VECTOR3F translation, int order) {
  MATRIX44 m = Scaling44(scale);
  if (post_rotation) m = Multiply44(m, RotationOrderMatrix(*post_rotation, order));
  m = Multiply44(m, RotationOrderMatrix(rotation, order));
  if (pre_rotation) m = Multiply44(m, RotationOrderMatrix(*pre_rotation, order));
  return Multiply44(m, Translation44(translation));
}
