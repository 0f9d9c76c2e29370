/*
 * Readies a read model for building and sizes the model base to it. The conversion runs these
 * steps in a set order. Shape tables map each target-mesh position to its shape vertex, and a
 * default material is added when the model has none. Each drawn mesh is then checked,
 * triangulated, optionally welded, given normals and partitioned, and its counts are summed into
 * the shared state. CountFrames turns those per-mesh counts into per-frame and whole-model totals,
 * so Allocate, which sizes every base array and the welding buffer from them, must come after
 * PrepareMeshes and CountFrames.
 */
#include "convert/convert_prepare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "convert/anim_set_storage.h"
#include "convert/mesh_optimize.h"
#include "convert/mesh_partition.h"
#include "convert/model_base.h"
#include "convert/normals.h"
#include "convert/trilist.h"
#include "readmodel/load_param.h"
#include "platform/log.h"
#include "platform/texture.h"
#include "platform/thread_pool.h"

namespace convert {

namespace {

// Every index a face names lies inside its array; counts fit the capacity.
bool FacesValid(const READ_MESH& mesh) {
  // A face with material_slot 0 stays valid on a mesh with no materials, because SlotCount counts
  // such a mesh as one slot.
  const int slots = SlotCount(mesh);
  for (const READ_FACE& f : mesh.faces) {
    // A face needs at least three indices and no more than the mesh's index capacity, so the inner
    // loop never reads past the per-face index arrays.
    if (f.index_count < 3 || f.index_count > mesh.index_capacity) return false;
    if (f.material_slot < 0 || f.material_slot >= slots) return false;
    for (int k = 0; k < f.index_count; ++k) {
      if (!InRange(f.position_indices[k], mesh.positions.size())) return false;
      // Normal, colour and UV indices are checked only when the mesh has that array; with an empty
      // array the face's indices there are not looked at.
      if (!mesh.normals.empty() && !InRange(f.normal_indices[k], mesh.normals.size())) return false;
      if (!mesh.colors.empty() && !InRange(f.color_indices[k], mesh.colors.size())) return false;
      for (int s = 0; s < kReadUvSetCount; ++s) {
        if (!mesh.uvs[s].empty() && !InRange(f.uv_indices[s][k], mesh.uvs[s].size())) return false;
      }
    }
  }
  return true;
}

bool WeightsValid(const READ_MESH& mesh) {
  // More weight lists than the limit, a null list, or a weight naming a position outside the mesh
  // rejects the mesh.
  if (mesh.skin_weights.size() > static_cast<size_t>(kReadMeshMaxSkinWeights)) return false;
  for (const READ_SKINWEIGHT* w : mesh.skin_weights) {
    if (!w) return false;
    for (const READ_WEIGHT& e : w->weights) {
      if (!InRange(e.position, mesh.positions.size())) return false;
    }
  }
  return true;
}

// Runs after normals are kept or created, so here every face corner must name a normal, whatever
// the mesh held before.
bool NormalsValid(const READ_MESH& mesh) {
  for (const READ_FACE& f : mesh.faces) {
    for (int k = 0; k < f.index_count; ++k) {
      if (!InRange(f.normal_indices[k], mesh.normals.size())) return false;
    }
  }
  return true;
}

bool FrameBuildsMeshes(const READ_FRAME& frame);
int PrepareMesh(CONVERT_STATE& conv, READ_MESH& mesh);
int32_t StringAreaBytes(CONVERT_STATE& conv);
int AllocateMain(CONVERT_STATE& conv);
int AllocateVertexArrays(CONVERT_STATE& conv);

// A frame's meshes are built only when its first mesh has positions.
bool FrameBuildsMeshes(const READ_FRAME& frame) {
  return frame.first_mesh && !frame.first_mesh->positions.empty();
}

int PrepareMesh(CONVERT_STATE& conv, READ_MESH& mesh) {
  if (mesh.materials.size() > static_cast<size_t>(kReadMeshMaxMaterials) || !FacesValid(mesh) ||
      !WeightsValid(mesh)) {
    plat::LogAdd("%s", kBadIndexMessage);
    return -1;
  }
  if (TriangulateReadMesh(conv.rm, mesh) != 0) return -1;
  if (conv.settings.optimize_vertices && WeldReadMeshPositions(conv.rm, mesh) != 0) return -1;
  // Read normals are kept only when present and neither the read model's auto_normals nor the
  // recalculate setting asks for new ones.
  const bool keep =
      !mesh.normals.empty() && !conv.rm.auto_normals && !conv.settings.recalculate_normals;
  if (!keep) {
    // With auto_normals set, the frame keeps its own smoothing angle; otherwise the settings'
    // angle is used for the recalculation.
    if (!conv.rm.auto_normals) mesh.frame->smoothing_angle = conv.settings.smoothing_angle;
    if (CreateReadMeshNormals(conv.rm, mesh) != 0) return -1;
  }
  if (!NormalsValid(mesh)) {
    plat::LogAdd("%s", kBadIndexMessage);
    return -1;
  }
  MeshWork work;
  work.mesh = &mesh;
  for (READ_FACE& f : mesh.faces) {
    // After triangulation a face of n indices is n - 2 triangles, e.g. a quad gives 2; these sums
    // later size the face and index arrays.
    f.triangle_count = f.index_count - 2;
    work.triangles += f.triangle_count;
  }
  conv.triangle_total += work.triangles;
  // The largest mesh counts size the welding buffer, which Allocate creates once and each mesh
  // then reuses.
  conv.largest_positions =
      std::max(conv.largest_positions, static_cast<int32_t>(mesh.positions.size()));
  conv.largest_triangles = std::max(conv.largest_triangles, work.triangles);
  if (PartitionReadMesh(conv.rm, mesh, work.part) != 0) return -1;
  // Summing the planned triangle lists over the material partitions lets Allocate reserve the
  // base's trilists up front.
  for (const MATERIAL_PARTITION& mp : work.part.materials) {
    work.planned_lists += PlannedTrilistCount(mp);
  }
  conv.trilist_total += work.planned_lists;
  // Recorded before push_back, so the stored index is the new element's position; CountFrames
  // looks the partition up through it.
  conv.mesh_index[&mesh] = conv.meshes.size();
  conv.meshes.push_back(std::move(work));
  return 0;
}

int32_t StringAreaBytes(CONVERT_STATE& conv) {
  int32_t bytes = 0;
  // Each name takes its length plus a terminator, rounded up to four bytes: 5 characters take 8, 4
  // take 8, and a null name takes 4. Shape names are reached through conv.frames, so CountFrames
  // must have run first.
  for (READ_FRAME* f = conv.rm.frames.first; f; f = f->next) bytes += RoundedName(f->name);
  for (READ_MATERIAL* m = conv.rm.materials.first; m; m = m->next) bytes += RoundedName(m->name);
  for (READ_TEXTURE* t = conv.rm.textures.first; t; t = t->next) bytes += RoundedName(t->name);
  for (READ_RIGIDBODY* b = conv.rm.rigid_bodies.first; b; b = b->next)
    bytes += RoundedName(b->name);
  for (READ_JOINT* j = conv.rm.joints.first; j; j = j->next) bytes += RoundedName(j->name);
  for (READ_ANIMSET* s = conv.rm.anim_sets.first; s; s = s->next) bytes += RoundedName(s->name);
  for (const FrameWork& fw : conv.frames) {
    for (READ_SHAPE* s = fw.frame->first_shape; s; s = s->next_in_frame)
      bytes += RoundedName(s->name);
  }
  return bytes;
}

int AllocateMain(CONVERT_STATE& conv) {
  MODEL_BASE& b = *conv.base;
  try {
    // Change areas start zeroed, trilists are only reserved because they are appended during the
    // build, and the index area holds twice index_total elements.
    b.change_a.assign(static_cast<size_t>(conv.change_a_words), 0u);
    b.change_b.assign(static_cast<size_t>(conv.change_b_words), 0u);
    b.frames.resize(conv.frames.size());
    b.skin_bone_ptrs.resize(static_cast<size_t>(conv.skin_bone_total));
    b.materials.resize(static_cast<size_t>(conv.rm.materials.count));
    b.textures.resize(static_cast<size_t>(conv.rm.textures.count));
    b.skin_bones.resize(static_cast<size_t>(conv.skin_bone_total));
    b.skin_bone_uses.resize(static_cast<size_t>(conv.skin_bone_total));
    b.shapes.resize(static_cast<size_t>(conv.shape_total));
    conv.shape_meshes.resize(static_cast<size_t>(conv.shape_total));
    b.rigid_bodies.resize(static_cast<size_t>(conv.rm.rigid_bodies.count));
    b.joints.resize(static_cast<size_t>(conv.rm.joints.count));
    b.meshes.resize(static_cast<size_t>(conv.mesh_total));
    b.trilists.reserve(static_cast<size_t>(conv.trilist_total));
    b.index_total = conv.triangle_total * 3;
    b.index_area.assign(static_cast<size_t>(b.index_total) * 2, 0);
    b.string_bytes = StringAreaBytes(conv);
    // The extra byte past the summed name bytes is zero-initialised by make_unique<char[]>.
    b.string_area = std::make_unique<char[]>(static_cast<size_t>(b.string_bytes) + 1);
  } catch (const std::exception&) {  // bad_alloc or length_error
    return -1;
  }
  return 0;
}

int AllocateVertexArrays(CONVERT_STATE& conv) {
  MODEL_BASE& b = *conv.base;
  try {
    b.positions.resize(static_cast<size_t>(conv.position_total));
    // Weight slots start as {-1, 0.0f}, so any slot a vertex leaves unset holds that value.
    b.position_weights.assign(static_cast<size_t>(conv.weight_total), MESH_WEIGHT{-1, 0.0f});
    b.normals.resize(static_cast<size_t>(conv.normal_total));
    b.faces.resize(static_cast<size_t>(conv.triangle_total));
  } catch (const std::exception&) {  // bad_alloc or length_error
    return -1;
  }
  return 0;
}

}  // namespace

int PrepareDirectory(CONVERT_STATE& conv) {
  // An empty directory stays empty; otherwise a slash is appended unless it already ends in a
  // slash or backslash, so file names can follow directly.
  if (conv.directory.empty()) return 0;
  const char last = conv.directory.back();
  if (last != '\\' && last != '/') conv.directory += '/';
  return 0;
}

int MakeShapeTables(CONVERT_STATE& conv) {
  try {
    for (READ_SHAPE* s = conv.rm.shapes.first; s; s = s->next) {
      READ_MESH* mesh = s->target_mesh;
      if (!mesh) continue;
      mesh->has_shapes = 1;
      // Each target position holds -1 unless a shape vertex names it, and then that vertex's
      // index; when two vertices name one position the later one wins.
      std::vector<int32_t>& table = conv.shape_tables[s];
      table.assign(mesh->positions.size(), -1);
      for (size_t i = 0; i < s->vertices.size(); ++i) {
        const int32_t p = s->vertices[i].position;
        // A single shape vertex naming a position outside its target mesh fails the whole
        // conversion.
        if (!InRange(p, table.size())) {
          plat::LogAdd("%s", kBadIndexMessage);
          return -1;
        }
        table[p] = static_cast<int32_t>(i);
      }
    }
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR "シェイプ対象頂点テーブル用メモリの確保に失敗しました\n");
    return -1;
  }
  return 0;
}

int AddDefaultMaterial(CONVERT_STATE& conv) {
  // A default material is added only when the model has none; it becomes every read mesh's single
  // slot, and every face is pointed at slot 0.
  if (conv.rm.materials.count > 0) return 0;
  READ_MATERIAL* material = AddReadMaterial(conv.rm, "NoMaterial");
  if (!material) {
    plat::LogAdd(CONVERT_ERROR "Material オブジェクトの追加に失敗しました\n");
    return -1;
  }
  for (READ_MESH* m = conv.rm.meshes.first; m; m = m->next) {
    m->materials.assign(1, material);
    for (READ_FACE& f : m->faces) f.material_slot = 0;
  }
  return 0;
}

int PrepareMeshes(CONVERT_STATE& conv) {
  for (READ_MESH* m = conv.rm.meshes.first; m; m = m->next) {
    // Meshes outside any frame, or of a frame that builds none, are not drawn.
    if (!m->frame || !FrameBuildsMeshes(*m->frame)) continue;
    if (PrepareMesh(conv, *m) != 0) return -1;
  }
  return 0;
}

void CountFrames(CONVERT_STATE& conv) {
  std::vector<int32_t> subtree, descendants;
  for (READ_FRAME* f = conv.rm.frames.first; f; f = f->next) {
    FrameWork fw;
    fw.frame = f;
    fw.builds_meshes = FrameBuildsMeshes(*f);
    // A frame that builds no meshes adds no counts; for the others each mesh's MeshWork is found
    // through the index PrepareMesh recorded.
    for (READ_MESH* m = f->first_mesh; fw.builds_meshes && m; m = m->next_in_frame) {
      const MeshWork& w = conv.meshes[conv.mesh_index.at(m)];
      fw.own_meshes += SlotCount(*m);
      fw.positions += static_cast<int32_t>(m->positions.size());
      fw.normals += static_cast<int32_t>(m->normals.size());
      fw.skin_bones += static_cast<int32_t>(m->skin_weights.size());
      fw.max_weights = std::max(fw.max_weights, w.part.max_weights);
    }
    f->max_weights = fw.max_weights;
    conv.mesh_total += fw.own_meshes;
    conv.skin_bone_total += fw.skin_bones;
    conv.position_total += fw.positions;
    // Every position of the frame gets max_weights slots, the largest count among its meshes: 100
    // positions with a maximum of 4 reserve 400.
    conv.weight_total += fw.positions * fw.max_weights;
    conv.normal_total += fw.normals;
    conv.shape_total += f->shape_count;
    conv.frames.push_back(fw);
  }
  // Subtree mesh counts and descendant counts, accumulated into ancestors.
  subtree.assign(conv.frames.size(), 0);
  descendants.assign(conv.frames.size(), 0);
  for (const FrameWork& fw : conv.frames) {
    // The counts are indexed by frame->index but read back by position in conv.frames, so a
    // frame's index must match its place in the list; each frame adds its meshes to itself and to
    // every ancestor.
    subtree[fw.frame->index] += fw.own_meshes;
    for (READ_FRAME* p = fw.frame->parent; p; p = p->parent) {
      subtree[p->index] += fw.own_meshes;
      ++descendants[p->index];
    }
  }
  for (size_t i = 0; i < conv.frames.size(); ++i) {
    conv.frames[i].subtree_meshes = subtree[i];
    conv.frames[i].descendants = descendants[i];
    // bits_a has one bit per subtree mesh, one per descendant and one for the frame itself; words
    // are (bits + 32) / 32 + 1, so 40 bits take 3.
    const int32_t bits_a = subtree[i] + descendants[i] + 1;
    const int32_t bits_b = descendants[i] + 1;
    conv.change_a_words += (bits_a + 32) / 32 + 1;
    conv.change_b_words += (bits_b + 32) / 32 + 1;
  }
  // The totals are rounded up to a multiple of four words, so 13 becomes 16.
  conv.change_a_words = (conv.change_a_words + 3) / 4 * 4;
  conv.change_b_words = (conv.change_b_words + 3) / 4 * 4;
}

int Allocate(CONVERT_STATE& conv) {
  // Once NewHandle succeeds the handle owns the base, and conv.base stays a raw pointer into it;
  // the state's destructor deletes the handle on any later failure.
  auto record = std::make_unique<MODEL_BASE>();
  conv.base = record.get();
  conv.handle = plat::NewHandle(kModelBaseHandleKind, std::move(record));
  if (conv.handle < 0) {
    conv.base = nullptr;
    plat::LogAdd(CONVERT_ERROR "モデル基本データハンドルの取得に失敗しました\n");
    return -1;
  }
  if (AllocateMain(conv) != 0) {
    plat::LogAdd(CONVERT_ERROR "モデル基本データ保存用のメモリの確保に失敗しました\n");
    return -1;
  }
  try {
    size_t buckets = 16;
    while (buckets < static_cast<size_t>(conv.largest_triangles) * 6) buckets *= 2;
    conv.chain_head.assign(buckets, -1);
    conv.chain_next.resize(static_cast<size_t>(conv.largest_triangles) * 3);
    conv.chain_list.resize(static_cast<size_t>(conv.largest_triangles) * 3);
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR
                 "モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n");
    return -1;
  }
  if (AllocateVertexArrays(conv) != 0) {
    plat::LogAdd(CONVERT_ERROR
                 "頂点座標と頂点法線を一時的に格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  return 0;
}

}  // namespace convert
