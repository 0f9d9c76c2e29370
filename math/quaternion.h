#pragma once
// Quaternions and table-driven rotation matrices for animation keys and the
// bake. The product a * b is the Hamilton product; the matrix of a * b is
// M(b) x M(a): b turns first, then a.
// Conventions: row vectors (p x M); in MATRIX34 form row r holds column r of
// the MATRIX44. A quaternion (x, y, z, w) stands for the rotation whose
// MATRIX44 rows are (1 - 2y^2 - 2z^2, 2xy + 2wz, 2xz - 2wy),
// (2xy - 2wz, 1 - 2x^2 - 2z^2, 2yz + 2wx), (2xz + 2wy, 2yz - 2wx, 1 - 2x^2 - 2y^2).
#include "platform/math_types.h"

// The unit quaternion of a pure rotation given by its three MATRIX44 rows
// (rows[r][c]); the branch is chosen by the largest diagonal term so that
// the division stays well away from zero.
QUATERNION QuaternionFromRotationRows(const float rows[3][3]);

// Spherical interpolation of q0 towards q1 by t on the shorter arc; q0 when
// the two are (numerically) the same rotation. The result is not
// renormalised.
QUATERNION SlerpQuaternion(QUATERNION q0, QUATERNION q1, float t);

// The rotation of a quaternion in MATRIX34 form, without translation.
MATRIX34 QuaternionMatrix34(QUATERNION q);

// The Euler rotation in a rotation order (0 XYZ, 1 XZY, 2 YZX, 3 YXZ, 4 ZXY,
// 5 ZYX; the first letter turns first) through the 65536-step sine table;
// the identity for an unknown order.
MATRIX34 EulerOrderMatrix34(VECTOR3F angles, int order);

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
bool IsFiniteQuaternion(const QUATERNION& q);
