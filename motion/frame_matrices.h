#pragma once
// The frame matrix update of a model instance and the MATRIX34 arithmetic it
// needs. Matrices follow the row-vector convention (p x M): a frame's world
// matrix is its local matrix times its parent's world matrix. In MATRIX34
// form row r holds column r of the MATRIX44, so transforming a point is one
// dot product per row with (x, y, z, 1).
#include "platform/math_types.h"

struct MODEL;
struct FRAME;

MATRIX34 IdentityMatrix34();
// a x b in the row-vector sense: first a, then b.
MATRIX34 MultiplyMatrix34(const MATRIX34& a, const MATRIX34& b);
// The inverse of an affine matrix; the identity when it is singular.
MATRIX34 InverseMatrix34(const MATRIX34& m);
VECTOR3F TransformPoint34(const MATRIX34& m, VECTOR3F p);
VECTOR3F TransformNormal34(const MATRIX34& m, VECTOR3F n);

// The Euler rotation of rotation order 0 (x first, then y, then z) through
// the model system's sine table (65536 steps a turn).
MATRIX34 EulerRotationMatrix34(VECTOR3F angles);
// Scale, then rotation (Euler x, y, z), then translation.
MATRIX34 PlacementMatrix34(VECTOR3F translation, VECTOR3F euler, VECTOR3F scale);

// Called before the matrices are built when the instance's animations are
// not evaluated (MODEL::animations_evaluated is 0); the playback installs it.
using AnimationEvaluator = void (*)(MODEL& model);
void SetAnimationEvaluator(AnimationEvaluator evaluator);

// Brings every frame's world matrix and every skin matrix up to date: does
// nothing while the matrices are valid; rebuilds the placement when bit 0 of
// change area B is set; recomputes the frames whose bit is set, parents
// before children, each from its user matrix, its animated pose or its rest
// local matrix; then clears the bits and marks the matrices valid. 0, or -1
// for an instance without a model base.
int UpdateFrameMatrices(MODEL& model);
