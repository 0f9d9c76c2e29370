#pragma once
// Boxes that hold every drawn vertex of a model instance at its current
// pose, for measuring how near and how far the drawn model is from a camera.
//
// Each skin bone gets a box around the rest positions of the vertices it
// weighs (grown by the longest offset a vertex morph gives the vertex), each
// frame with rigid lists a box around their vertices; the current skin or
// world matrix carries it into the scene. A skinned vertex is a weighted
// blend of its bones' transforms of it, each inside that bone's box, so its
// depth before any camera lies between the nearest and the farthest of its
// bones' boxes.
#include <vector>

#include "runtime/instance_records.h"

// Appends the instance's boxes at its current pose (its matrices are
// brought up to date first). The rest boxes are worked out on the first
// call for the instance. 0, or -1 for an invalid handle or a hidden model
// (nothing appended).
int AppendModelBoundBoxes(int handle, std::vector<BOUND_BOX>& out);
