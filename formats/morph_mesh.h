#pragma once
// The morph mesh of the PMD and PMX readers: the vertices that morphs move
// get a mesh of their own, holding every face that touches them, so that
// only that small mesh changes per frame. The main mesh keeps the other
// faces; skin weights follow the vertices.
#include <cstdint>
#include <vector>

#include "readmodel/read_model.h"

// Adds the morph mesh to frame and moves into it, in face order, every face
// of main that uses one of morph_vertices. morph_vertices become the morph
// mesh's vertices 0 to n - 1 in the order given; the other vertices of the
// moved faces follow in order of first use, and the faces' material slots
// are mapped to new slots in order of first use. Vertex indices must be
// valid positions of main. Failures log prefix + their message once.
// 0 or -1.
int SplitMorphMesh(READ_MODEL& model, READ_FRAME* frame, READ_MESH& main,
                   const std::vector<int32_t>& morph_vertices, const char* prefix,
                   READ_MESH*& morph_mesh);
