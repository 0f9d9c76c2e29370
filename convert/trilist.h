#pragma once
// Triangle lists of the model base: building the lists of one mesh from its
// classified faces, filling their vertex data and outline index lists, and
// the upkeep that the later whole-model passes (vertex optimisation, normal
// recalculation) need.
#include <cstdint>
#include <vector>

#include "convert/mesh_partition.h"

// Builds the triangle lists of one mesh of the model base from its faces
// (MESH_FACE kind and list number within the kind already set) and mesh
// vertices. Rigid, skin-4, skin-8 then skin-free lists; the new lists are
// appended to base.trilists (whose capacity the caller reserved), their maps
// to base.maps and their vertex storage to the kind's array (counts only, the
// data is filled later by FillTriangleList); indices go into base.index_area
// from base.index_count on. Lists record their offsets (first_vertex,
// first_map, first_index); map and vertex_data pointers are bound by the
// caller once all arrays have their final size. Sets mesh.trilists,
// mesh.trilist_count and each face's list index within the mesh.
// skin_bone_offset: the frame's skin-bone count before this read mesh.
int BuildMeshTriangleLists(MODEL_BASE& base, MESH_BASE& mesh, const MESH_PARTITION& partition,
                           int material_slot, int skin_bone_offset);

// Fills a list's vertex data from its mesh vertices, positions and normals,
// and its outline index list. 0 or -1.
int FillTriangleList(MODEL_BASE& base, TRILIST_BASE& list);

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
