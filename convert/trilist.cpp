// Triangle lists: one mesh's classified faces dealt into drawable lists
// (rigid, skin-4, skin-8, skin-free), each list's vertex map, indices,
// vertex data and outline index list.
#include "convert/trilist.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/log.h"

namespace {

constexpr float kOutlineMinScale = 0.0001f;

void Log(const char* line) { plat::LogAdd("%s", line); }

void LogBadList() { Log("Read Model Convert Error : トライアングルリストの構築に失敗しました\n"); }

// The entry of a skin-bone index in the list's bone table (first match), 0
// when absent.
uint8_t BoneEntry(const TRILIST_BASE& list, int32_t bone) {
  const int count = std::clamp(list.bone_count, 0, kTrilistMaxBones);
  for (int i = 0; i < count; ++i) {
    if (list.bones[i] == bone) return static_cast<uint8_t>(i);
  }
  return 0;
}

// One group of faces that becomes one list.
struct FACE_GROUP {
  uint16_t kind;
  const TRILIST_PLAN* plan;  // skin-4 and skin-8
  std::vector<int32_t> faces;
};

uint16_t OutlineCount(const TRILIST_BASE& list) {
  return static_cast<uint16_t>(list.outline_index_count);
}

}  // namespace

int TrilistVertexStride(int kind, int max_weights) {
  switch (kind) {
    case kTrilistRigid: return static_cast<int>(sizeof(RIGID_VERTEX));
    case kTrilistSkin4: return static_cast<int>(sizeof(SKIN4_VERTEX));
    case kTrilistSkin8: return static_cast<int>(sizeof(SKIN8_VERTEX));
    default: return SkinFreeStride(max_weights);
  }
}

namespace {

// The mesh's faces dealt by kind: rigid, skin-4 and skin-8 (per planned
// list) and skin-free.
struct FACE_DEAL {
  std::vector<int32_t> rigid;
  std::vector<int32_t> skinfree;
  std::vector<std::vector<int32_t>> skin4;
  std::vector<std::vector<int32_t>> skin8;
};

// Deals the faces; false (after the log line) for a face with a bad vertex,
// list or kind. Throws on allocation failure.
bool DealFaces(const MESH_BASE& mesh, const MATERIAL_PARTITION* mp, FACE_DEAL& deal) {
  deal.skin4.resize(mp ? mp->skin4_lists.size() : 0);
  deal.skin8.resize(mp ? mp->skin8_lists.size() : 0);
  for (int32_t f = 0; f < mesh.face_count; ++f) {
    const MESH_FACE& face = mesh.faces[f];
    for (int32_t v : face.vertices) {
      if (v < 0 || v >= mesh.vertex_count) {
        LogBadList();
        return false;
      }
    }
    switch (face.kind) {
      case kTrilistRigid: deal.rigid.push_back(f); break;
      case kTrilistSkin4:
      case kTrilistSkin8: {
        auto& lists = face.kind == kTrilistSkin4 ? deal.skin4 : deal.skin8;
        if (face.list >= lists.size()) {
          LogBadList();
          return false;
        }
        lists[face.list].push_back(f);
        break;
      }
      case kTrilistSkinFree:
        if (!mp) {
          LogBadList();
          return false;
        }
        deal.skinfree.push_back(f);
        break;
      default: LogBadList(); return false;
    }
  }
  return true;
}

// The dealt faces as the mesh's lists in order: rigid lists filled up to the
// index limit, the planned skin-4 and skin-8 lists, then skin-free lists;
// false (after the log line) when a planned list holds too many faces.
bool GroupFaces(FACE_DEAL& deal, const MATERIAL_PARTITION* mp, std::vector<FACE_GROUP>& groups) {
  auto chunk = [&](uint16_t kind, const std::vector<int32_t>& faces) {
    // Fill each list up to the index limit, then begin the next.
    for (size_t from = 0; from < faces.size(); from += kTrilistMaxTriangles) {
      const size_t to = std::min(faces.size(), from + kTrilistMaxTriangles);
      groups.push_back({kind, nullptr,
                        std::vector<int32_t>(faces.begin() + static_cast<ptrdiff_t>(from),
                                             faces.begin() + static_cast<ptrdiff_t>(to))});
    }
  };
  chunk(kTrilistRigid, deal.rigid);
  // Planned lists exist only with a material partition.
  for (size_t i = 0; mp && i < deal.skin4.size(); ++i) {
    if (deal.skin4[i].empty()) continue;  // a planned list that took no face
    if (deal.skin4[i].size() > static_cast<size_t>(kTrilistMaxTriangles)) {
      LogBadList();
      return false;
    }
    groups.push_back({kTrilistSkin4, &mp->skin4_lists[i], std::move(deal.skin4[i])});
  }
  for (size_t i = 0; mp && i < deal.skin8.size(); ++i) {
    if (deal.skin8[i].empty()) continue;
    if (deal.skin8[i].size() > static_cast<size_t>(kTrilistMaxTriangles)) {
      LogBadList();
      return false;
    }
    groups.push_back({kTrilistSkin8, &mp->skin8_lists[i], std::move(deal.skin8[i])});
  }
  chunk(kTrilistSkinFree, deal.skinfree);
  return true;
}

// Room for the index area and the vertex arrays of one list, which starts
// at the current ends.
void ReserveListVertices(MODEL_BASE& base, TRILIST_BASE& list, int32_t count) {
  switch (list.kind) {
    case kTrilistRigid:
      list.first_vertex = static_cast<int32_t>(base.rigid_vertices.size());
      base.rigid_vertices.resize(base.rigid_vertices.size() + static_cast<size_t>(count));
      break;
    case kTrilistSkin4:
      list.first_vertex = static_cast<int32_t>(base.skin4_vertices.size());
      base.skin4_vertices.resize(base.skin4_vertices.size() + static_cast<size_t>(count));
      break;
    case kTrilistSkin8:
      list.first_vertex = static_cast<int32_t>(base.skin8_vertices.size());
      base.skin8_vertices.resize(base.skin8_vertices.size() + static_cast<size_t>(count));
      break;
    default:
      list.first_vertex = base.skinfree_vertex_bytes;
      base.skinfree_vertex_bytes += count * list.vertex_stride;
      base.skinfree_vertices.resize(static_cast<size_t>(base.skinfree_vertex_bytes) / 16);
      break;
  }
}

// False (after the log line) when the caller did not reserve room for the
// groups' list records (records that mesh and frame pointers name must
// never move) or for the mesh's indices.
bool ListRoomReserved(const MODEL_BASE& base, const MESH_BASE& mesh, size_t group_count) {
  if (base.trilists.size() + group_count > base.trilists.capacity()) {
    LogBadList();
    return false;
  }
  const int64_t index_need = static_cast<int64_t>(mesh.face_count) * 3;
  if (base.index_count < 0 || base.index_count + index_need > base.index_total ||
      base.index_area.size() < 2 * static_cast<size_t>(base.index_total)) {
    LogBadList();
    return false;
  }
  return true;
}

// Sets up a new list of a face group: kind, vertex stride, bone table and
// where its indices and map begin.
void StartList(MODEL_BASE& base, MESH_BASE& mesh, const FACE_GROUP& group,
               const MATERIAL_PARTITION* mp, int skin_bone_offset, TRILIST_BASE& list) {
  list.mesh = &mesh;
  list.kind = group.kind;
  // Skin-free faces were dealt only with a material partition (mp).
  list.max_weights = group.kind == kTrilistSkinFree && mp ? std::max(mp->max_bones, 1) : 0;
  list.vertex_stride = static_cast<uint16_t>(TrilistVertexStride(group.kind, list.max_weights));
  std::fill(std::begin(list.bones), std::end(list.bones), -1);
  if (group.plan) {
    list.bone_count = std::clamp(group.plan->bone_count, 0, kTrilistMaxBones);
    for (int i = 0; i < list.bone_count; ++i)
      list.bones[i] = group.plan->bones[i] + skin_bone_offset;
  }
  list.first_index = base.index_count;
  list.indices = base.index_area.data() + list.first_index;
  list.outline_indices = list.indices + base.index_total;
  list.first_map = static_cast<int32_t>(base.maps.size());
}

// Per mesh vertex its list vertex in the list being built (valid while
// owner equals that list's number).
struct LIST_VERTEX_NUMBERS {
  std::vector<int32_t> owner;
  std::vector<int32_t> local;
};

// Writes the group's faces as indices of the list's own vertices (a mesh
// vertex gets one the first time a face of the list names it, and its map
// entry) and marks each face with its list. The list's vertex count.
int32_t IndexListFaces(MODEL_BASE& base, MESH_BASE& mesh, const FACE_GROUP& group,
                       int32_t list_number, TRILIST_BASE& list, LIST_VERTEX_NUMBERS& numbers) {
  uint16_t* index = list.indices;
  int32_t count = 0;
  for (int32_t f : group.faces) {
    MESH_FACE& face = mesh.faces[f];
    face.list = static_cast<uint16_t>(list_number);
    for (int32_t v : face.vertices) {
      if (numbers.owner[static_cast<size_t>(v)] != list_number) {
        numbers.owner[static_cast<size_t>(v)] = list_number;
        numbers.local[static_cast<size_t>(v)] = count++;
        base.maps.push_back(v);
      }
      *index++ = static_cast<uint16_t>(numbers.local[static_cast<size_t>(v)]);
    }
  }
  return count;
}

}  // namespace

int BuildMeshTriangleLists(MODEL_BASE& base, MESH_BASE& mesh, const MESH_PARTITION& partition,
                           int material_slot, int skin_bone_offset) {
  mesh.trilist_count = 0;
  mesh.trilists = nullptr;
  if (mesh.face_count <= 0) return 0;
  if (!mesh.faces || mesh.vertex_count <= 0 || !mesh.vertices) {
    LogBadList();
    return -1;
  }
  const MATERIAL_PARTITION* mp = nullptr;
  if (material_slot >= 0 && static_cast<size_t>(material_slot) < partition.materials.size()) {
    mp = &partition.materials[static_cast<size_t>(material_slot)];
  }
  try {
    FACE_DEAL deal;
    std::vector<FACE_GROUP> groups;
    if (!DealFaces(mesh, mp, deal) || !GroupFaces(deal, mp, groups)) return -1;
    if (!ListRoomReserved(base, mesh, groups.size())) return -1;
    LIST_VERTEX_NUMBERS numbers{std::vector<int32_t>(static_cast<size_t>(mesh.vertex_count), -1),
                                std::vector<int32_t>(static_cast<size_t>(mesh.vertex_count), 0)};
    const size_t first_list = base.trilists.size();
    for (size_t g = 0; g < groups.size(); ++g) {
      const FACE_GROUP& group = groups[g];
      TRILIST_BASE& list = base.trilists.emplace_back();
      StartList(base, mesh, group, mp, skin_bone_offset, list);
      const int32_t count =
          IndexListFaces(base, mesh, group, static_cast<int32_t>(g), list, numbers);
      list.index_count = static_cast<uint16_t>(group.faces.size() * 3);
      base.index_count += list.index_count;
      list.vertex_count = count;
      ReserveListVertices(base, list, count);
      if (group.kind != kTrilistRigid && mesh.frame) mesh.frame->has_skinned_lists = 1;
    }
    mesh.trilist_count = static_cast<int32_t>(groups.size());
    mesh.trilists = groups.empty() ? nullptr : base.trilists.data() + first_list;
  } catch (const std::exception&) {  // bad_alloc or length_error
    Log("Read Model Convert Error : "
        "各面とトライアングルリストの関係を保存するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  return 0;
}

namespace {

// False (after the log line) when the list cannot be filled: no mesh or
// frame, missing arrays, a partial triangle or a stride that is not its
// kind's.
bool ListFillable(const TRILIST_BASE& list) {
  const MESH_BASE* mesh = list.mesh;
  if (!mesh || !mesh->frame || list.vertex_count < 0 ||
      (list.vertex_count > 0 && (!list.map || !list.vertex_data || !mesh->vertices)) ||
      (list.index_count > 0 && !list.indices) || list.index_count % 3 != 0) {
    LogBadList();
    return false;
  }
  if (list.vertex_stride != TrilistVertexStride(list.kind, list.max_weights)) {
    LogBadList();
    return false;
  }
  return true;
}

// What one list vertex is made from: its position and normal, and its
// position's weight pairs (a -1 bone ends them).
struct LIST_VERTEX_SOURCE {
  VECTOR3F position;
  VECTOR3F normal;
  const MESH_WEIGHT* weights;
  int32_t weight_count;
};

// The source of list vertex i; false (after the log line) for a bad mesh
// vertex or position.
bool ReadListVertexSource(const TRILIST_BASE& list, int32_t i, LIST_VERTEX_SOURCE& src) {
  const MESH_BASE& mesh = *list.mesh;
  const FRAME_BASE& frame = *mesh.frame;
  const int32_t mv = list.map[i];
  if (mv < 0 || mv >= mesh.vertex_count) {
    LogBadList();
    return false;
  }
  const MESH_VERTEX* v = MeshVertexAt(mesh, mv);
  if (v->position < 0 || v->position >= frame.position_count || !frame.positions) {
    LogBadList();
    return false;
  }
  src.position = frame.positions[v->position];
  src.normal = {0.0f, 0.0f, 0.0f};
  if (frame.normals && v->normal >= 0 && v->normal < frame.normal_count)
    src.normal = frame.normals[v->normal].normal;
  src.weights = nullptr;
  src.weight_count = 0;
  if (frame.max_weights > 0 && frame.position_weights) {
    src.weights = frame.position_weights +
                  static_cast<size_t>(v->position) * static_cast<size_t>(frame.max_weights);
    while (src.weight_count < frame.max_weights && src.weights[src.weight_count].bone != -1)
      ++src.weight_count;
  }
  return true;
}

// Writes one list vertex in the list's vertex format (stride bytes at out).
void WriteListVertex(const TRILIST_BASE& list, const LIST_VERTEX_SOURCE& src, uint8_t* out) {
  const VECTOR3F p = src.position;
  const VECTOR3F n = src.normal;
  const MESH_WEIGHT* weights = src.weights;
  const int32_t weight_count = src.weight_count;
  std::memset(out, 0, static_cast<size_t>(list.vertex_stride));
  switch (list.kind) {
    case kTrilistRigid: {
      auto* r = reinterpret_cast<RIGID_VERTEX*>(out);
      r->position = {p.x, p.y, p.z, 1.0f};
      r->normal = {n.x, n.y, n.z, 0.0f};
      break;
    }
    case kTrilistSkin4: {
      auto* s = reinterpret_cast<SKIN4_VERTEX*>(out);
      for (int k = 0; k < 4 && k < weight_count; ++k) {
        s->weights[k] = weights[k].weight;
        s->bones[k] = BoneEntry(list, weights[k].bone);
      }
      s->position = {p.x, p.y, p.z, 1.0f};
      s->normal = n;
      break;
    }
    case kTrilistSkin8: {
      auto* s = reinterpret_cast<SKIN8_VERTEX*>(out);
      for (int k = 0; k < 8 && k < weight_count; ++k) {
        s->weights[k] = weights[k].weight;
        (k < 4 ? s->bones0[k] : s->bones1[k - 4]) = BoneEntry(list, weights[k].bone);
      }
      s->normal = n;
      s->position = p;
      break;
    }
    default: {
      auto* s = reinterpret_cast<SKINFREE_VERTEX*>(out);
      s->position = {p.x, p.y, p.z, 1.0f};
      s->normal = {n.x, n.y, n.z, 0.0f};
      auto* pairs = reinterpret_cast<MESH_WEIGHT*>(out + sizeof(SKINFREE_VERTEX));
      for (int k = 0; k < list.max_weights; ++k) {
        pairs[k] = k < weight_count ? weights[k] : MESH_WEIGHT{-1, 0.0f};
      }
      break;
    }
  }
}

// Outline: the triangles whose three corners all carry an outline. False
// (after the log line) for an index past the list's vertices.
bool FillOutlineIndices(TRILIST_BASE& list) {
  const MESH_BASE& mesh = *list.mesh;
  int32_t outline = 0;
  for (int32_t i = 0; i + 2 < list.index_count; i += 3) {
    bool drawn = true;
    for (int c = 0; c < 3 && drawn; ++c) {
      const uint16_t local = list.indices[i + c];
      if (local >= list.vertex_count) {
        LogBadList();
        return false;
      }
      drawn = MeshVertexAt(mesh, list.map[local])->outline_scale >= kOutlineMinScale;
    }
    if (!drawn) continue;
    if (list.outline_indices) {
      for (int c = 0; c < 3; ++c) list.outline_indices[outline + c] = list.indices[i + c];
    }
    outline += 3;
  }
  // Counts of up to 65499 indices keep their 16 bits.
  list.outline_index_count =
      static_cast<int16_t>(static_cast<uint16_t>(list.outline_indices ? outline : 0));
  return true;
}

}  // namespace

int FillTriangleList(MODEL_BASE& /*base*/, TRILIST_BASE& list) {
  if (!ListFillable(list)) return -1;
  const int stride = list.vertex_stride;
  uint8_t* out = static_cast<uint8_t*>(list.vertex_data);
  for (int32_t i = 0; i < list.vertex_count; ++i, out += stride) {
    LIST_VERTEX_SOURCE src;
    if (!ReadListVertexSource(list, i, src)) return -1;
    WriteListVertex(list, src, out);
  }
  return FillOutlineIndices(list) ? 0 : -1;
}

int RebuildMeshTrilists(MODEL_BASE& base, MESH_BASE& mesh) {
  if (mesh.trilist_count <= 0) return 0;
  const char* stage =
      "トライアングルリストのメッシュ頂点インデックス格納用メモリの確保に失敗しました\n";
  try {
    std::vector<std::vector<int32_t>> faces_of(static_cast<size_t>(mesh.trilist_count));
    for (int32_t f = 0; f < mesh.face_count; ++f) {
      const MESH_FACE& face = mesh.faces[f];
      if (face.list >= mesh.trilist_count) {
        LogBadList();
        return -1;
      }
      faces_of[face.list].push_back(f);
    }
    std::vector<int32_t> owner(static_cast<size_t>(std::max(mesh.vertex_count, 0)), -1);
    std::vector<int32_t> local(owner.size(), 0);
    for (int32_t l = 0; l < mesh.trilist_count; ++l) {
      TRILIST_BASE& list = mesh.trilists[l];
      const auto& faces = faces_of[static_cast<size_t>(l)];
      if (faces.size() * 3 != list.index_count || (list.index_count > 0 && !list.indices)) {
        LogBadList();
        return -1;
      }
      stage = "トライアングルリストのメッシュ頂点インデックス格納用メモリの確保に失敗しました\n";
      std::vector<int32_t> map;
      map.reserve(faces.size() * 3);
      uint16_t* index = list.indices;
      for (int32_t f : faces) {
        for (int32_t v : mesh.faces[f].vertices) {
          if (v < 0 || v >= mesh.vertex_count) {
            LogBadList();
            return -1;
          }
          if (owner[static_cast<size_t>(v)] != l) {
            owner[static_cast<size_t>(v)] = l;
            local[static_cast<size_t>(v)] = static_cast<int32_t>(map.size());
            map.push_back(v);
          }
          *index++ = static_cast<uint16_t>(local[static_cast<size_t>(v)]);
        }
      }
      stage = "トライアングルリストの座標データ格納用メモリの確保に失敗しました\n";
      const size_t units =
          map.size() * static_cast<size_t>(list.vertex_stride) / sizeof(VERTEX_BYTES16);
      std::vector<VERTEX_BYTES16> data(units);
      list.own_map.swap(map);
      list.map = list.own_map.data();
      list.map_owned_separately = 1;
      list.own_vertex_data.swap(data);
      list.vertex_data = list.own_vertex_data.data();
      list.vertex_data_owned_separately = 1;
      list.vertex_count = static_cast<int32_t>(list.own_map.size());
      if (FillTriangleList(base, list) != 0) return -1;
    }
  } catch (const std::bad_alloc&) {
    Log(stage);
    return -1;
  }
  return 0;
}

int32_t CompactTrilistVertices(TRILIST_BASE& list, std::vector<int32_t>& local) {
  if (!list.map || list.vertex_count <= 1) return 0;
  const int32_t n = list.vertex_count;
  const size_t stride = list.vertex_stride;
  auto* data = static_cast<uint8_t*>(list.vertex_data);
  std::vector<int32_t> renumber(static_cast<size_t>(n));
  int32_t out = 0;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t mv = list.map[j];
    const bool known = mv >= 0 && static_cast<size_t>(mv) < local.size();
    if (known && local[static_cast<size_t>(mv)] >= 0) {
      renumber[static_cast<size_t>(j)] = local[static_cast<size_t>(mv)];
      continue;
    }
    if (known) local[static_cast<size_t>(mv)] = out;
    renumber[static_cast<size_t>(j)] = out;
    if (out != j) {
      list.map[out] = mv;
      if (data)
        std::memmove(data + static_cast<size_t>(out) * stride,
                     data + static_cast<size_t>(j) * stride, stride);
    }
    ++out;
  }
  for (int32_t j = 0; j < out; ++j) {
    const int32_t mv = list.map[j];
    if (mv >= 0 && static_cast<size_t>(mv) < local.size()) local[static_cast<size_t>(mv)] = -1;
  }
  if (out == n) return 0;
  auto remap = [&](uint16_t* indices, int32_t count) {
    if (!indices) return;
    for (int32_t i = 0; i < count; ++i) {
      if (indices[i] < n) indices[i] = static_cast<uint16_t>(renumber[indices[i]]);
    }
  };
  remap(list.indices, list.index_count);
  remap(list.outline_indices, OutlineCount(list));
  list.vertex_count = out;
  return n - out;
}

void RecountTrilistTotals(MODEL_BASE& base) {
  base.trilist_vertex_total = 0;
  for (FRAME_BASE& frame : base.frames) {
    frame.triangle_count = 0;
    frame.trilist_vertex_count = 0;
    for (int32_t m = 0; m < frame.mesh_count && frame.meshes; ++m) {
      const MESH_BASE& mesh = frame.meshes[m];
      for (int32_t l = 0; l < mesh.trilist_count; ++l) {
        frame.triangle_count += mesh.trilists[l].index_count / 3;
        frame.trilist_vertex_count += mesh.trilists[l].vertex_count;
      }
    }
    base.trilist_vertex_total += frame.trilist_vertex_count;
  }
  base.shape_target_vertex_total = 0;
  std::fill(std::begin(base.shape_trilist_vertex_totals),
            std::end(base.shape_trilist_vertex_totals), 0);
  for (const SHAPE_MESH_BASE& sm : base.shape_meshes) {
    if (!sm.mesh) continue;
    base.shape_target_vertex_total += sm.mesh->vertex_count;
    for (int32_t l = 0; l < sm.mesh->trilist_count; ++l) {
      const TRILIST_BASE& list = sm.mesh->trilists[l];
      if (list.kind < kTrilistSkinFree) {
        base.shape_trilist_vertex_totals[list.kind] += list.vertex_count;
      } else {
        base.shape_trilist_vertex_totals[kTrilistSkinFree] +=
            list.vertex_count * list.vertex_stride;
      }
    }
  }
}
