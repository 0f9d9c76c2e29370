#pragma once
// The spherical blend of a vertex on two bones (PMX SDEF), on the CPU: the
// drawing's software path and tests use it; the skin-4 spherical vertex
// program does the same on the GPU. The two bones' rotations are
// interpolated on the sphere by the second bone's weight and turn the vertex
// about C; C itself moves with the weighted mean of cr0 and cr1 carried by
// their bones. With both bones turned alike, or one bone weighing 1, this is
// the linear blend.
#include "convert/model_base.h"
#include "platform/math_types.h"

// p blended by skin matrices m0 (weight w0, carries cr0) and m1 (w1, cr1).
VECTOR3F SdefPoint(const MATRIX34& m0, const MATRIX34& m1, float w0, float w1, const SDEF_BASE& s,
                   VECTOR3F p);
// A direction (normal, tangent) under the same blend: the interpolated turn.
VECTOR3F SdefDirection(const MATRIX34& m0, const MATRIX34& m1, float w1, VECTOR3F n);
