#pragma once
// The frame matrix update of a model instance: a frame's world matrix is its
// local matrix times its parent's world matrix (row vectors, p x M).
#include "math/matrix34.h"

struct MODEL;
struct FRAME;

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
