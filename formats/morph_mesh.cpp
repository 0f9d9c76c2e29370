/*
 * Splits the vertices that morphs move, and every face that touches them, out of a read mesh into
 * a new mesh of the same frame. MakeTables and CollectMovedFaces first build the vertex and
 * material-slot tables. FillMorphMesh then copies vertex data, materials and renumbered faces into
 * the new mesh and compacts the main mesh's faces. SplitSkinWeights copies the matching weights
 * and strips the morph vertices from the main weight lists. Failures are logged with the caller's
 * prefix and give -1.
 */
#include "formats/morph_mesh.h"

#include <new>

#include "readmodel/try_alloc.h"
#include "platform/log.h"

namespace {

// Returns -1 so that callers can return its result directly.
int Fail(const char* prefix, const char* what) {
  plat::LogAdd("%s%s\n", prefix, what);
  return -1;
}

// Copies the indices, slot and normal of one face into another face's own
// index lists (faces point into their mesh's index storage).
void CopyFace(READ_FACE& dst, const READ_FACE& src, int capacity) {
  dst.index_count = src.index_count;
  dst.triangle_count = src.triangle_count;
  // The whole capacity is copied, not just index_count, so slots past the face's used indices move
  // along as well.
  for (int i = 0; i < capacity; ++i) {
    dst.position_indices[i] = src.position_indices[i];
    dst.normal_indices[i] = src.normal_indices[i];
    dst.color_indices[i] = src.color_indices[i];
    for (int set = 0; set < kReadUvSetCount; ++set) dst.uv_indices[set][i] = src.uv_indices[set][i];
  }
  dst.material_slot = src.material_slot;
  dst.face_normal = src.face_normal;
}

// The temporary tables of the split.
struct MorphTables {
  std::vector<int32_t> old_to_new;   // main-mesh vertex -> morph-mesh vertex, or -1
  std::vector<int32_t> new_to_old;   // morph-mesh vertex -> main-mesh vertex
  std::vector<uint8_t> in_base;      // main-mesh vertex is moved by a morph
  std::vector<int32_t> moved_faces;  // main-mesh faces that move, in order
  std::vector<int32_t> slot_map;     // main-mesh slot -> morph-mesh slot, or -1
};

// Sizes old_to_new and in_base per main-mesh position and slot_map per possible material slot; the
// reserves let the later push_backs run without reallocation. For example, morph_vertices {7, 2}
// gives old_to_new[7] = 0 and old_to_new[2] = 1, with both marked in_base.
int MakeTables(const READ_MESH& main, const std::vector<int32_t>& morph_vertices, MorphTables& t) {
  const size_t vertices = main.positions.size();
  if (!TryAssign(t.old_to_new, vertices, int32_t{-1}) ||
      !TryAssign(t.in_base, vertices, uint8_t{0}) ||
      !TryAssign(t.slot_map, static_cast<size_t>(kReadMeshMaxMaterials), int32_t{-1})) {
    return -1;
  }
  try {
    t.new_to_old.reserve(morph_vertices.size());
    t.moved_faces.reserve(main.faces.size());
  } catch (const std::exception&) {  // bad_alloc or length_error
    return -1;
  }
  // The morph vertices come first, in the order given.
  for (const int32_t v : morph_vertices) {
    t.old_to_new[static_cast<size_t>(v)] = static_cast<int32_t>(t.new_to_old.size());
    t.new_to_old.push_back(v);
    t.in_base[static_cast<size_t>(v)] = 1;
  }
  return 0;
}

// Every face touching a morph vertex moves; its other vertices follow it.
int CollectMovedFaces(const READ_MESH& main, MorphTables& t, int& slot_count) {
  // A face moves if any of its index_count positions is a morph vertex. New slots are numbered in
  // order of first use, and the face's other vertices are appended after the morph vertices. For
  // example, with morph vertex 5 first, face (5, 6, 8) in slot 2 gives slot_map[2] = 0,
  // old_to_new[6] = 1 and old_to_new[8] = 2.
  slot_count = 0;
  try {
    for (size_t f = 0; f < main.faces.size(); ++f) {
      const READ_FACE& face = main.faces[f];
      bool moves = false;
      for (int i = 0; i < face.index_count; ++i)
        moves = moves || t.in_base[face.position_indices[i]];
      if (!moves) continue;
      t.moved_faces.push_back(static_cast<int32_t>(f));
      int32_t& slot = t.slot_map[face.material_slot];
      if (slot < 0) slot = slot_count++;
      for (int i = 0; i < face.index_count; ++i) {
        const int32_t v = face.position_indices[i];
        if (t.old_to_new[v] < 0) {
          t.old_to_new[v] = static_cast<int32_t>(t.new_to_old.size());
          t.new_to_old.push_back(v);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int FillMorphMesh(READ_MODEL& model, READ_MESH& main, READ_MESH& morph, const MorphTables& t,
                  int slot_count, const char* prefix) {
  const size_t count = t.new_to_old.size();
  // The morph faces are triangles: only the first three position indices of each moved face are
  // carried over.
  if (ReserveReadFaces(model, morph, static_cast<int>(t.moved_faces.size()), 3) != 0) {
    return Fail(prefix, "表情データの面情報を保存するメモリ領域の確保に失敗しました");
  }
  if (!TryResize(morph.positions, count) || !TryResize(morph.edge_scales, count)) {
    return Fail(prefix, "表情データの頂点座標を保存するメモリ領域の確保に失敗しました");
  }
  if (!TryResize(morph.normals, count)) {
    return Fail(prefix, "表情データの頂点法線を保存するメモリ領域の確保に失敗しました");
  }
  if (!TryResize(morph.uvs[0], count)) {
    return Fail(prefix, "表情データの頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました");
  }
  if (!main.sdef.empty() && !TryResize(morph.sdef, count)) {
    return Fail(prefix, "表情データの頂点座標を保存するメモリ領域の確保に失敗しました");
  }
  for (size_t n = 0; n < count; ++n) {
    const size_t old = static_cast<size_t>(t.new_to_old[n]);
    morph.positions[n] = main.positions[old];
    // Main-mesh arrays shorter than the positions fall back to an edge scale of 1, a zero normal
    // and a zero UV.
    morph.edge_scales[n] = old < main.edge_scales.size() ? main.edge_scales[old] : 1.0f;
    morph.normals[n] = old < main.normals.size() ? main.normals[old] : VECTOR3F{0.0f, 0.0f, 0.0f};
    morph.uvs[0][n] = old < main.uvs[0].size() ? main.uvs[0][old] : READ_UV{0.0f, 0.0f, 0.0f, 0.0f};
    if (!morph.sdef.empty())
      morph.sdef[n] = old < main.sdef.size() ? main.sdef[old] : READ_SDEF{-1, -1, {}, {}, {}};
  }
  // Indexed by the new slot numbers; main slots that no moved face uses are not carried over.
  morph.materials.assign(static_cast<size_t>(slot_count), nullptr);
  for (size_t slot = 0; slot < main.materials.size(); ++slot) {
    if (t.slot_map[slot] >= 0)
      morph.materials[static_cast<size_t>(t.slot_map[slot])] = main.materials[slot];
  }
  // Each new index also serves as the normal and UV-set-0 index, since those arrays were filled in
  // the same vertex order.
  for (size_t i = 0; i < t.moved_faces.size(); ++i) {
    const READ_FACE& src = main.faces[static_cast<size_t>(t.moved_faces[i])];
    READ_FACE& dst = morph.faces[i];
    dst.index_count = 3;
    for (int k = 0; k < 3; ++k) {
      const int32_t v = t.old_to_new[src.position_indices[k]];
      dst.position_indices[k] = v;
      dst.normal_indices[k] = v;
      dst.uv_indices[0][k] = v;
    }
    dst.material_slot = t.slot_map[src.material_slot];
  }
  // The main mesh keeps the other faces, in order.
  size_t kept = 0;
  size_t next_moved = 0;
  // moved_faces is in ascending face order, so a single cursor can skip the moved faces while kept
  // faces slide down. CopyFace copies index values, so each slot keeps its own index storage.
  for (size_t f = 0; f < main.faces.size(); ++f) {
    if (next_moved < t.moved_faces.size() && static_cast<size_t>(t.moved_faces[next_moved]) == f) {
      ++next_moved;
      continue;
    }
    if (kept != f) CopyFace(main.faces[kept], main.faces[f], main.index_capacity);
    ++kept;
  }
  main.faces.resize(kept);
  return 0;
}

// Weights of the moved vertices are copied to the morph mesh; the morph
// vertices then leave the main mesh's weight lists (a list keeps its last
// pair rather than becoming empty).
int SplitSkinWeights(READ_MODEL& model, READ_MESH& main, READ_MESH& morph, const MorphTables& t,
                     const char* prefix) {
  constexpr const char* kWeightMessage =
      "表情データ用スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました";
  try {
    // Every vertex in the morph mesh gets its weights, including the followers, renumbered to
    // morph-mesh positions. Each copy keeps the source's offset matrix and frame index.
    for (READ_SKINWEIGHT* sw : main.skin_weights) {
      std::vector<READ_WEIGHT> moved;
      for (const READ_WEIGHT& w : sw->weights) {
        const int32_t v = t.old_to_new[static_cast<size_t>(w.position)];
        if (v >= 0) moved.push_back(READ_WEIGHT{v, w.weight});
      }
      if (moved.empty()) continue;
      READ_SKINWEIGHT* copy = AddReadSkinWeight(model);
      if (!copy) return Fail(prefix, kWeightMessage);
      copy->offset_matrix = sw->offset_matrix;
      copy->frame_index = sw->frame_index;
      copy->weights = std::move(moved);
      morph.skin_weights.push_back(copy);
    }
    // Only the morph vertices (in_base) are removed here, so follower vertices keep their weights
    // in both meshes.
    for (READ_SKINWEIGHT* sw : main.skin_weights) {
      std::vector<READ_WEIGHT>& weights = sw->weights;
      if (weights.empty()) continue;
      const READ_WEIGHT last = weights.back();
      size_t kept = 0;
      for (const READ_WEIGHT& w : weights) {
        if (!t.in_base[static_cast<size_t>(w.position)]) weights[kept++] = w;
      }
      if (kept == 0) weights[kept++] = last;
      weights.resize(kept);
    }
  } catch (const std::bad_alloc&) {
    return Fail(prefix, kWeightMessage);
  }
  return 0;
}

}  // namespace

// morph_mesh is set as soon as the mesh is added, so it stays set even when a later step fails.
// The steps run in order: tables, moved faces, mesh fill, then weights.
int SplitMorphMesh(READ_MODEL& model, READ_FRAME* frame, READ_MESH& main,
                   const std::vector<int32_t>& morph_vertices, const char* prefix,
                   READ_MESH*& morph_mesh) {
  morph_mesh = AddReadMesh(model, frame);
  if (!morph_mesh) return Fail(prefix, "スキンメッシュオブジェクトの追加に失敗しました");
  MorphTables tables;
  int slot_count = 0;
  if (MakeTables(main, morph_vertices, tables) != 0 ||
      CollectMovedFaces(main, tables, slot_count) != 0) {
    return Fail(prefix, "一時保存用の頂点データを格納するメモリ領域の確保に失敗しました");
  }
  if (FillMorphMesh(model, main, *morph_mesh, tables, slot_count, prefix) != 0) return -1;
  return SplitSkinWeights(model, main, *morph_mesh, tables, prefix);
}
