#pragma once
// MATRIX34 arithmetic. Matrices follow the row-vector convention (p x M);
// in MATRIX34 form row r holds column r of the MATRIX44, so transforming a
// point is one dot product per row with (x, y, z, 1).
#include "platform/math_types.h"

MATRIX34 IdentityMatrix34();
// a x b in the row-vector sense: first a, then b.
MATRIX34 MultiplyMatrix34(const MATRIX34& a, const MATRIX34& b);
// The inverse of an affine matrix; the identity when it is singular.
MATRIX34 InverseMatrix34(const MATRIX34& m);
VECTOR3F TransformPoint34(const MATRIX34& m, VECTOR3F p);
VECTOR3F TransformNormal34(const MATRIX34& m, VECTOR3F n);

// The Euler rotation of rotation order 0 (x first, then y, then z) through
// the sine table (65536 steps a turn).
MATRIX34 EulerRotationMatrix34(VECTOR3F angles);
// Scale, then rotation (Euler x, y, z), then translation.
MATRIX34 PlacementMatrix34(VECTOR3F translation, VECTOR3F euler, VECTOR3F scale);
