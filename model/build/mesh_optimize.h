#pragma once
// Mesh optimisation and triangle lists: the steps that make a read mesh
// drawable (triangulation, position welding, face classification, partition
// into triangle lists) and the whole-model passes that run on a built model
// base (skin-bone merging, vertex optimisation, filling the list vertices).
// ConvertReadModel calls them in its fixed order.
#include <cstdint>
#include <vector>

#include "model/build/model_base.h"
#include "model/read/read_model.h"

// One planned skin-4 or skin-8 list of a material.
struct TRILIST_PLAN {
  int32_t bone_count;
  uint16_t bones[kTrilistMaxBones];  // positions in the read mesh's skin-weight list
  int32_t triangle_count;
};

// The partition of the faces of one material slot of a read mesh.
struct MATERIAL_PARTITION {
  int32_t triangles[4];  // per triangle-list kind
  // 4 with skin-4 faces, 8 with skin-8 faces, for skin-free the largest
  // number of distinct bones of one face (the largest of these).
  int32_t max_bones;
  int32_t rigid_list_count;     // ceil(3 x rigid triangles / 65500)
  int32_t skinfree_list_count;  // ceil(3 x skin-free triangles / 65500)
  std::vector<TRILIST_PLAN> skin4_lists;
  std::vector<TRILIST_PLAN> skin8_lists;
};

// What the classification and partition of one read mesh hand to the build.
struct MESH_PARTITION {
  int32_t skinned = 0;     // the mesh has bone weights
  int32_t bone_count = 0;  // entries of the mesh's skin-weight list
  // Per position its bones with a weight above 0, ascending by bone (the
  // bone being the position in the mesh's skin-weight list): the pairs
  // position_weights[position_weight_start[p] .. position_weight_start[p + 1]).
  std::vector<int32_t> position_weight_start;
  std::vector<MESH_WEIGHT> position_weights;
  int32_t max_weights = 0;  // largest number of pairs of one position
  // Per face: its kind (0 rigid, 1 skin-4, 2 skin-8, 3 skin-free) and its
  // list number within its kind and material (skin-free faces 0).
  std::vector<uint8_t> face_kinds;
  std::vector<uint16_t> face_lists;
  // One record per material slot of the mesh (one when it has none).
  std::vector<MATERIAL_PARTITION> materials;
};

// Turns every polygon of more than three corners into triangles (zigzag
// order, winding kept). 0, or -1 after logging.
int TriangulateReadMesh(READ_MODEL& model, READ_MESH& mesh);

// Merges positions that are equal within 0.00001 and carry the same weights
// (the load settings' vertex optimisation). 0, or -1 after logging.
int WeldReadMeshPositions(READ_MODEL& model, READ_MESH& mesh);

// Classifies the faces of a skinned mesh by the bones of their positions and
// deals the faces of each material into planned triangle lists; for an
// unskinned mesh only counts the rigid triangles and lists per material.
// Expects triangulated faces. 0, or -1 after logging.
int PartitionReadMesh(READ_MODEL& model, READ_MESH& mesh, MESH_PARTITION& partition);

// Number of triangle lists a material partition produces at most.
int PlannedTrilistCount(const MATERIAL_PARTITION& material);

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

// Merges duplicate skin bones, sorts them by target frame, rebuilds their
// uses and the frames' targeting-bone runs. A failed allocation is logged and
// the bones stay as they are; returns 0.
int OptimizeSkinBones(MODEL_BASE& base);

// The model-level vertex optimisation of the load settings. 0 or -1.
int OptimizeModelVertices(MODEL_BASE& base);

// Fills a list's vertex data from its mesh vertices, positions and normals,
// and its outline index list. 0 or -1.
int FillTriangleList(MODEL_BASE& base, TRILIST_BASE& list);
