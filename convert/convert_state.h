#pragma once
// The state of one read-model conversion, shared by its steps (each group
// of steps a unit of its own: preparation, copies, frames, meshes, the
// closing passes): the settings and the read model it reads, the model base
// it builds, the work per read mesh and frame, the totals and the counters
// of the build.
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "convert/material_texture.h"
#include "convert/mesh_partition.h"
#include "convert/model_base.h"
#include "readmodel/load_param.h"
#include "readmodel/read_model.h"
#include "platform/handle.h"

#define CONVERT_ERROR "Read Model Convert Error : "

// Indices a reader left out of range; the read model cannot be converted.
inline constexpr const char* kBadIndexMessage =
    CONVERT_ERROR "メッシュのデータに範囲外のインデックスがありました\n";

namespace convert {

inline int32_t RoundedName(const char* name) {
  return static_cast<int32_t>((std::strlen(name ? name : "") + 4) / 4 * 4);
}

inline int SlotCount(const READ_MESH& mesh) {
  return mesh.materials.empty() ? 1 : static_cast<int>(mesh.materials.size());
}

inline bool InRange(int32_t i, size_t size) { return i >= 0 && static_cast<size_t>(i) < size; }

// Per read mesh: the partition and the counts taken from it.
struct MeshWork {
  READ_MESH* mesh = nullptr;
  MESH_PARTITION part;
  int32_t triangles = 0;
  int32_t planned_lists = 0;
};

// Per read frame: what the size computation needs.
struct FrameWork {
  READ_FRAME* frame = nullptr;
  bool builds_meshes = false;
  int32_t own_meshes = 0;
  int32_t positions = 0;
  int32_t normals = 0;
  int32_t skin_bones = 0;
  int32_t max_weights = 0;
  int32_t subtree_meshes = 0;
  int32_t descendants = 0;
};

}  // namespace convert

struct CONVERT_STATE {
  CONVERT_STATE(const MODEL_LOAD_SETTINGS& settings_in, READ_MODEL& model, const char* dir,
                const TEXTURE_FILE_READER* reader_in)
      : settings(settings_in), rm(model), reader(reader_in) {
    if (dir) directory = dir;
  }
  ~CONVERT_STATE() {
    if (handle >= 0) plat::DeleteHandle(handle);
  }
  CONVERT_STATE(const CONVERT_STATE&) = delete;
  CONVERT_STATE& operator=(const CONVERT_STATE&) = delete;

  const MODEL_LOAD_SETTINGS& settings;
  READ_MODEL& rm;
  const TEXTURE_FILE_READER* reader;
  std::string directory;
  int handle = -1;
  MODEL_BASE* base = nullptr;

  std::vector<convert::MeshWork> meshes;
  std::unordered_map<const READ_MESH*, size_t> mesh_index;
  std::vector<convert::FrameWork> frames;
  std::unordered_map<const READ_SHAPE*, std::vector<int32_t>> shape_tables;
  std::unordered_map<const READ_SHAPE*, int32_t> shape_base_index;
  std::vector<std::vector<SHAPE_MESH_BASE>> shape_meshes;  // per base shape

  int32_t triangle_total = 0;
  int32_t largest_positions = 0;
  int32_t largest_triangles = 0;
  int32_t mesh_total = 0;
  int32_t skin_bone_total = 0;
  int32_t position_total = 0;
  int32_t weight_total = 0;
  int32_t normal_total = 0;
  int32_t trilist_total = 0;
  int32_t shape_total = 0;
  int32_t change_a_words = 0;
  int32_t change_b_words = 0;

  // Build counters.
  int32_t bit_a = 1;
  int32_t next_position = 0;
  int32_t next_normal = 0;
  int32_t next_mesh = 0;
  int32_t next_skin_bone = 0;
  int32_t next_face = 0;
  int32_t next_shape = 0;
  int32_t change_a_next = 0;  // words handed out
  int32_t change_b_next = 0;

  // Welding buffer: per hash bucket of vertex contents the newest mesh
  // vertex in it, per mesh vertex the next older one and its list number.
  // (Buckets by position made one long chain when many corners with
  // different normals share a position: quadratic on stacked faces.)
  std::vector<int32_t> chain_head;
  std::vector<int32_t> chain_next;
  std::vector<uint16_t> chain_list;
};
