#pragma once
// Frame transforms: a read frame's local matrix split into translation,
// scale and Euler rotation (with the first rotation order that rebuilds it),
// and the local matrix built back from such fields.
#include "platform/math_types.h"

// The rotation of Euler angles applied in a rotation order: 0 XYZ, 1 XZY,
// 2 YZX, 3 YXZ, 4 ZXY, 5 ZYX (the first letter turns first); the identity
// for an unknown order.
MATRIX44 RotationOrderMatrix(VECTOR3F rotation, int order);

// Updates translation, scale, rotation and rotation order from a local
// matrix: a non-zero translation row replaces the translation; a rotation
// part other than the identity sets the first order (XYZ, XZY, YXZ, YZX, ZXY,
// ZYX) whose angles rebuild it within 0.00001 (XYZ when none does); the
// scale is replaced when the matrix times the inverse rebuilt rotation has a
// diagonal element outside 0.99999..1.00001.
void DecomposeFrameMatrix(const MATRIX44& m, VECTOR3F& translation, VECTOR3F& scale,
                          VECTOR3F& rotation, int& rotation_order);

// The Euler angles of a pure rotation matrix for a rotation order.
VECTOR3F EulerAnglesForOrder(const MATRIX44& rotation, int order);

// S x P x R x Q x T; post (P) and pre (Q) rotations are skipped when null.
MATRIX44 FrameFieldsMatrix(VECTOR3F scale, const VECTOR3F* post_rotation, VECTOR3F rotation,
                           const VECTOR3F* pre_rotation, VECTOR3F translation, int order);
