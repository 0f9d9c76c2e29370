#pragma once
// The IK solvers of the bake: cyclic coordinate descent over each IK entry's
// chain, turning one link at a time so that the effector moves towards the
// IK bone. They work on the entries that PrepareBakeWork resolved, in
// solving order, on the current world matrices and IK rotations of the work
// space, and leave the solved rotations in the links' and effectors'
// current poses.
#include "motion/bake_work.h"

// PMD chains: the turn of each link is bounded by the entry's angle unit;
// knee links bend only about their parent's x axis, and only one way.
void SolvePmdIk(BAKE_WORK& work);

// PMX chains: links with angle limits turn about their one free axis in the
// first half of the iterations and have their Euler angles clamped to the
// limits after every turn.
void SolvePmxIk(BAKE_WORK& work);

// One Euler angle of a limited PMX link clamped to [lower, upper]. With
// reflect (links whose index is below half the iteration count) an angle
// past a limit is mirrored back inside at that limit when the mirror image
// fits, so that the chain keeps bending the allowed way; otherwise it stops
// at the limit.
float ClampIkAngle(float a, float lower, float upper, bool reflect);

// The most iterations an entry runs, whatever its file asks for: enough for
// any model seen, and a bound on the bake time of a file that asks for two
// billion.
constexpr int32_t kMaxIkIterations = 1000;
