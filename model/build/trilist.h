#pragma once
// Triangle lists of the model base: building the lists of one mesh from its
// classified faces, filling their vertex data and outline index lists, and
// the upkeep that the later whole-model passes (vertex optimisation, normal
// recalculation) need. BuildMeshTriangleLists and FillTriangleList are
// declared with the other mesh steps in mesh_optimize.h.
#include <cstdint>
#include <vector>

#include "model/build/mesh_optimize.h"

// A list holds fewer than 65500 indices: at most 21833 triangles.
constexpr int kTrilistMaxTriangles = (kTrilistMaxIndices - 1) / 3;

// Bytes of one list vertex of a kind (skin-free: with max_weights pairs).
int TrilistVertexStride(int kind, int max_weights);

// Rebuilds every list of a mesh from the mesh's faces (each face's list
// field names its list within the mesh) after the mesh vertices changed:
// new separately owned vertex map and vertex data, indices renumbered in
// place, vertex data and outline indices filled again. 0, or -1 after
// logging.
int RebuildMeshTrilists(MODEL_BASE& base, MESH_BASE& mesh);

// Merges the list vertices that name the same mesh vertex (the later into
// the earlier), renumbers the indices and outline indices, and compacts the
// vertex map and vertex data in place. local: one entry per mesh vertex, all
// -1, and left so. The number of list vertices removed.
int32_t CompactTrilistVertices(TRILIST_BASE& list, std::vector<int32_t>& local);

// Recomputes the per-frame triangle and list-vertex counts, the model's
// list-vertex total and the shape totals from the lists as they are now.
void RecountTrilistTotals(MODEL_BASE& base);
