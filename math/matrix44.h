#pragma once
// Small 4x4 matrix helpers for the model build (row vectors: p x M, the
// translation in the fourth row).
#include "platform/math_types.h"

MATRIX44 Identity44();
MATRIX44 Multiply44(const MATRIX44& a, const MATRIX44& b);  // a then b
MATRIX44 Translation44(VECTOR3F t);
MATRIX44 Scaling44(VECTOR3F s);
MATRIX44 RotationX44(float angle);
MATRIX44 RotationY44(float angle);
MATRIX44 RotationZ44(float angle);
MATRIX44 Transpose44(const MATRIX44& m);
// The inverse; the identity when m is singular or holds no finite inverse.
MATRIX44 Inverse44(const MATRIX44& m);
bool IsIdentity44(const MATRIX44& m);
