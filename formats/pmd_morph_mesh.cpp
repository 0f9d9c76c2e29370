/*
 * Splits the vertices that the PMD base morph names into a mesh of their own and turns every later
 * morph into a shape on it. AddPmdMorphMesh collects the base entries' main-mesh vertex indices in
 * entry order and hands them to SplitMorphMesh, which sets state.morph_mesh. AddShapes then reads
 * each later morph's entries against both the base morph and that mesh's positions. A failure logs
 * with the PMD prefix and returns -1.
 */
#include "formats/pmd_morph_mesh.h"

#include <cstdint>
#include <vector>

#include "formats/morph_mesh.h"
#include "formats/pmd_read_state.h"
#include "readmodel/try_alloc.h"
#include "platform/log.h"

namespace {

constexpr const char* kPrefix = "PMD Load Error : ";

int Fail(const char* what) {
  plat::LogAdd("%s%s\n", kPrefix, what);
  return -1;
}

// One shape per morph after the base morph: entry k of a morph moves
// morph-mesh vertex k (base entry k) to the base position plus the offset.
int AddShapes(PMD_READ_STATE& state) {
  READ_MODEL& model = state.model;
  const READ_MESH& morph = *state.morph_mesh;
  const std::vector<PMD_MORPH>& morphs = state.file.morphs;
  // A later morph's entry index is a position in this base list, not a main-mesh vertex. Because
  // the base vertices lead the morph mesh in entry order, the same number is also the morph-mesh
  // vertex.
  const std::vector<PMD_MORPH_ENTRY>& base = morphs[0].entries;
  for (size_t m = 1; m < morphs.size(); ++m) {
    READ_SHAPE* shape = AddReadShape(model, morphs[m].name.c_str(), state.mesh_frame);
    if (!shape) return Fail("シェイプオブジェクトの追加に失敗しました");
    shape->target_mesh = state.morph_mesh;
    if (!TryResize(shape->vertices, morphs[m].entries.size())) {
      return Fail("シェイプ頂点データを格納するメモリ領域の確保に失敗しました");
    }
    for (size_t i = 0; i < morphs[m].entries.size(); ++i) {
      const PMD_MORPH_ENTRY& e = morphs[m].entries[i];
      const VECTOR3F& b = base[e.index].position;
      const VECTOR3F& p = morph.positions[e.index];
      READ_SHAPE_VERTEX& sv = shape->vertices[i];
      sv.position = static_cast<int32_t>(e.index);
      // The offset is measured from the morph mesh's stored position, so any gap between it and
      // the base position is folded in. Example: base x 1.0, entry x 0.5 and mesh x 1.2 give an
      // offset x of 0.3.
      sv.offset =
          VECTOR3F{b.x + e.position.x - p.x, b.y + e.position.y - p.y, b.z + e.position.z - p.z};
      // Normals are not morphed.
      sv.normal_offset = VECTOR3F{0.0f, 0.0f, 0.0f};
    }
  }
  return 0;
}

}  // namespace

int AddPmdMorphMesh(PMD_READ_STATE& state) {
  const std::vector<PMD_MORPH>& morphs = state.file.morphs;
  // Returning 0 here leaves state.morph_mesh null and adds no shapes.
  if (morphs.size() < 2 || morphs[0].entries.empty()) return 0;
  // The base morph's vertices become the morph mesh's first vertices, in
  // entry order.
  const std::vector<PMD_MORPH_ENTRY>& base = morphs[0].entries;
  std::vector<int32_t> base_vertices;
  if (!TryResize(base_vertices, base.size())) {
    return Fail("一時保存用の頂点データを格納するメモリ領域の確保に失敗しました");
  }
  // For the base morph, index is a main-mesh vertex, unlike the later morphs' entries.
  for (size_t i = 0; i < base.size(); ++i) base_vertices[i] = static_cast<int32_t>(base[i].index);
  if (SplitMorphMesh(state.model, state.mesh_frame, *state.main_mesh, base_vertices, kPrefix,
                     state.morph_mesh) != 0) {
    return -1;
  }
  // AddShapes reads state.morph_mesh, which SplitMorphMesh has just set.
  return AddShapes(state);
}
