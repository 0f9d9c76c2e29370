#pragma once
// Spheres that hold every drawn vertex of a model instance at its current
// pose, for measuring how near and how far the drawn model is from a camera.
//
// Each skin bone gets a sphere around the rest positions of the vertices it
// weighs (grown by the largest offset a vertex morph gives the vertex), each
// frame with rigid lists a sphere around their vertices; the current skin or
// world matrix carries it into the scene. A skinned vertex is a weighted
// blend of its bones' transforms, so its depth before any camera lies between
// the nearest and the farthest of its bones' spheres.
#include <vector>

#include "runtime/instance_records.h"

// Appends the instance's spheres at its current pose (its matrices are
// brought up to date first). The rest spheres are worked out on the first
// call for the instance. 0, or -1 for an invalid handle or a hidden model
// (nothing appended).
int AppendModelBoundSpheres(int handle, std::vector<BOUND_SPHERE>& out);
