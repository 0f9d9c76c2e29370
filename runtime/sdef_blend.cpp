/*
 * Blends a point on two bones spherically on the CPU. Each skin matrix's rotation becomes a
 * quaternion, and the two quaternions are slerped by the second bone's weight. That turn rotates
 * the vertex about C, while cr0 and cr1, each carried by its own bone and weighted, give where C
 * ends up.
 */
#include "runtime/sdef_blend.h"

#include <cmath>

#include "math/matrix34.h"
#include "math/quaternion.h"

namespace {

// The quaternion helper receives element m.m[c][r] at row r, column c, so the matrix is read
// transposed.
QUATERNION RotationOf(const MATRIX34& m) {
  float rows[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rows[r][c] = m.m[c][r];
  return QuaternionFromRotationRows(rows);
}

// The turn between the two bones' rotations at t.
MATRIX34 BlendedTurn(const MATRIX34& m0, const MATRIX34& m1, float t) {
  QUATERNION q = SlerpQuaternion(RotationOf(m0), RotationOf(m1), t);
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // Renormalising keeps the slerp result a pure rotation. A zero-length result is passed on as it
  // is.
  if (len > 0.0f) q = QUATERNION{q.x / len, q.y / len, q.z / len, q.w / len};
  return QuaternionMatrix34(q);
}

}  // namespace

VECTOR3F SdefPoint(const MATRIX34& m0, const MATRIX34& m1, float w0, float w1, const SDEF_BASE& s,
                   VECTOR3F p) {
  // Directions use the same turn without the C offset, as SdefDirection does.
  const VECTOR3F turned = TransformNormal34(BlendedTurn(m0, m1, w1), Sub(p, s.c));
  const VECTOR3F c0 = Scale(TransformPoint34(m0, s.cr0), w0);
  const VECTOR3F c1 = Scale(TransformPoint34(m1, s.cr1), w1);
  return Add(turned, Add(c0, c1));
}

VECTOR3F SdefDirection(const MATRIX34& m0, const MATRIX34& m1, float w1, VECTOR3F n) {
  return TransformNormal34(BlendedTurn(m0, m1, w1), n);
}
