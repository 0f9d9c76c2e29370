#pragma once
// Quaternions and table-driven rotation matrices for animation keys.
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
