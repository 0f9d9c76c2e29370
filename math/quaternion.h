#pragma once
// Quaternion arithmetic. Quaternions are (x, y, z, w); the product a * b is
// the Hamilton product, and the rotation matrix of a unit quaternion acts on
// row vectors (v' = v x M), so the matrix of a * b is M(b) x M(a): b turns
// first, then a.
#include "platform/math_types.h"

QUATERNION IdentityQuaternion();
QUATERNION MultiplyQuaternion(const QUATERNION& a, const QUATERNION& b);
float DotQuaternion(const QUATERNION& a, const QUATERNION& b);
// The unit quaternion in the same direction; the identity when q has no
// finite non-zero length.
QUATERNION NormalizeQuaternion(const QUATERNION& q);
// The rotation of angle 2 x half_angle about a unit axis.
QUATERNION AxisHalfAngleQuaternion(VECTOR3F axis, float half_angle);

// The rotation matrix of a unit quaternion with the translation t as its
// fourth row.
MATRIX44 QuaternionMatrix(const QUATERNION& q, VECTOR3F t);
// Writes only the upper 3x3 rotation part of m (the rest stays as it was).
void SetQuaternionRotation(MATRIX44& m, const QUATERNION& q);
// The unit quaternion of the pure rotation in the upper 3x3 of m: the trace
// form when the trace plus one is at least 1, otherwise the form built on
// the largest diagonal element.
QUATERNION MatrixQuaternion(const MATRIX44& m);

// Normalised linear blend of q0 towards q1 by s, through the shorter way
// (q1 is negated when the two point apart).
QUATERNION BlendQuaternion(const QUATERNION& q0, const QUATERNION& q1, float s);
// Spherical interpolation of q0 towards q1 by t. q0 itself when the two are
// equal or opposite (no plane to turn in); the shorter way when they point
// apart by more than a quarter turn. Not renormalised.
QUATERNION SlerpQuaternion(QUATERNION q0, QUATERNION q1, float t);

bool IsFiniteQuaternion(const QUATERNION& q);
