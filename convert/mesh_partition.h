#pragma once
// Face classification and partition of a read mesh: each face's kind
// (rigid, skin-4, skin-8, skin-free) by the bones of its positions, and the
// faces of each material dealt into planned triangle lists. The plan is the
// record that the triangle lists are then built from.
#include <cstdint>
#include <vector>

#include "convert/model_base.h"
#include "readmodel/read_model.h"

// A list holds fewer than 65500 indices: at most 21833 triangles.
constexpr int kTrilistMaxTriangles = (kTrilistMaxIndices - 1) / 3;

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

// Classifies the faces of a skinned mesh by the bones of their positions and
// deals the faces of each material into planned triangle lists; for an
// unskinned mesh only counts the rigid triangles and lists per material.
// Expects triangulated faces. 0, or -1 after logging.
int PartitionReadMesh(READ_MODEL& model, READ_MESH& mesh, MESH_PARTITION& partition);

// Number of triangle lists a material partition produces at most.
int PlannedTrilistCount(const MATERIAL_PARTITION& material);
