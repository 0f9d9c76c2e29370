/*
 * Builds a frame's meshes from its read meshes. For each read mesh, its normals, its weighted
 * positions with any spherical blends, and its skin bones are appended to the frame's running
 * arrays. Its faces are then grouped by material slot, and one mesh of the model base is built per
 * slot. Each slot mesh welds byte-identical vertices of the same triangle list into one index
 * through hash chains held in the conversion state. It then gets its faces and triangle lists, and
 * shape vertices for any shape aimed at the read mesh. Offsets into the frame's positions, normals
 * and skin bones are taken before each read mesh appends, which turns its local indices into
 * frame-wide ones.
 */
#include "convert/convert_meshes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "convert/anim_set_storage.h"
#include "convert/key_sets.h"
#include "convert/mesh_partition.h"
#include "convert/model_base.h"
#include "convert/normals.h"
#include "convert/trilist.h"
#include "readmodel/load_param.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/texture.h"
#include "platform/thread_pool.h"

namespace convert {

namespace {

// Clamps to 0 to 255 and truncates; for example, 0.5 gives 127.
uint8_t ColorByte(float v) {
  if (v >= 1.0f) return 255;
  if (!(v > 0.0f)) return 0;  // negative, zero and NaN (from a broken file)
  return static_cast<uint8_t>(v * 255.0f);
}

// Stored in blue, green, red, alpha order.
void ColorBytes(const COLOR4F& c, uint8_t out[4]) {
  out[0] = ColorByte(c.b);
  out[1] = ColorByte(c.g);
  out[2] = ColorByte(c.r);
  out[3] = ColorByte(c.a);
}

// Between 1 and kReadUvSetCount; 1 when there is no material or it has no diffuse layers.
int UvSetCount(const READ_MATERIAL* material) {
  if (!material) return 1;
  const int n = static_cast<int>(material->diffuse_layers.size());
  return n < 1 ? 1 : (n > kReadUvSetCount ? kReadUvSetCount : n);
}

// A mesh's faces grouped by material slot, each group in file order: the
// faces of slot s are order[start[s]] to order[start[s + 1] - 1]. Faces of a
// slot outside 0 to slots - 1 are in no group.
struct SLOT_FACES {
  // Holds slots + 1 prefix offsets, so the last entry is the number of grouped faces.
  std::vector<size_t> start;
  std::vector<size_t> order;
};

void AppendNormals(CONVERT_STATE& conv, FRAME_BASE& fb, const READ_MESH& mesh);
void AppendPositions(CONVERT_STATE& conv, FRAME_BASE& fb, const READ_MESH& mesh,
                     const MESH_PARTITION& part, int skin_offset);
void AppendSdef(FRAME_BASE& fb, const READ_MESH& mesh);
bool IsPlain(const MATRIX44& m);
int AppendSkinBones(CONVERT_STATE& conv, FRAME_BASE& fb, const READ_MESH& mesh);
int BuildMeshBase(CONVERT_STATE& conv, FRAME_BASE& fb, READ_MESH& rmesh, const MESH_PARTITION& part,
                  const SLOT_FACES& slot_faces, int slot, int position_offset, int normal_offset,
                  int skin_offset);
SLOT_FACES SortFacesBySlot(const READ_MESH& rmesh, int slots);
size_t WeldBucket(const uint8_t* bytes, size_t size, uint16_t list, size_t buckets);
void MakeCandidate(const READ_MESH& rmesh, const READ_FACE& face, int corner,
                   const READ_MATERIAL* material, int uv_sets, int position_offset,
                   int normal_offset, uint8_t* out);
void BuildMeshVertices(CONVERT_STATE& conv, MESH_BASE& mb, const READ_MESH& rmesh,
                       const MESH_PARTITION& part, const SLOT_FACES& slot_faces, int slot,
                       int position_offset, int normal_offset);
void BuildShapeVertices(CONVERT_STATE& conv, MESH_BASE& mb, const READ_MESH& rmesh,
                        int position_offset);

// Writes at the conversion's global normal cursor with tangent and binormal zeroed;
// fb.normal_count is what BuildMeshes uses as the next mesh's offset.
void AppendNormals(CONVERT_STATE& conv, FRAME_BASE& fb, const READ_MESH& mesh) {
  for (const VECTOR3F& n : mesh.normals) {
    MESH_NORMAL& dst = conv.base->normals[static_cast<size_t>(conv.next_normal++)];
    dst.normal = n;
    dst.tangent = VECTOR3F{0, 0, 0};
    dst.binormal = VECTOR3F{0, 0, 0};
  }
  fb.normal_count += static_cast<int32_t>(mesh.normals.size());
}

// Positions go at the global cursor, and weights at global * max_weights. Each position takes at
// most max_weights entries from its range in the partition, and further entries are dropped. Bone
// numbers are shifted by skin_offset so they index the frame's skin bones. Unused weight slots are
// not written.
void AppendPositions(CONVERT_STATE& conv, FRAME_BASE& fb, const READ_MESH& mesh,
                     const MESH_PARTITION& part, int skin_offset) {
  const int max_weights = fb.max_weights;
  const bool weighted = part.skinned && !part.position_weight_start.empty();
  for (size_t p = 0; p < mesh.positions.size(); ++p) {
    const size_t global = static_cast<size_t>(conv.next_position++);
    conv.base->positions[global] = mesh.positions[p];
    if (max_weights == 0 || !weighted) continue;
    MESH_WEIGHT* dst = &conv.base->position_weights[global * static_cast<size_t>(max_weights)];
    int k = 0;
    for (int32_t i = part.position_weight_start[p]; i < part.position_weight_start[p + 1]; ++i) {
      if (k == max_weights) break;
      dst[k].bone = part.position_weights[static_cast<size_t>(i)].bone + skin_offset;
      dst[k].weight = part.position_weights[static_cast<size_t>(i)].weight;
      ++k;
    }
  }
  AppendSdef(fb, mesh);
  fb.position_count += static_cast<int32_t>(mesh.positions.size());
}

// The spherical blends of the mesh's positions, once some mesh of the frame
// has any (positions without one blend linearly). Without the memory for
// them the frame blends linearly.
void AppendSdef(FRAME_BASE& fb, const READ_MESH& mesh) {
  if (mesh.sdef.empty() && fb.sdef.empty()) return;
  constexpr SDEF_BASE kLinear{-1, -1, {}, {}, {}};
  try {
    // Pads with linear entries up to the frame's position count before this mesh, which is not yet
    // raised, so entry p lines up with frame position p. For example, a 100-position mesh without
    // blends followed by one with blends gives 100 linear entries, then the second mesh's blends.
    fb.sdef.resize(static_cast<size_t>(fb.position_count), kLinear);
    for (size_t p = 0; p < mesh.positions.size(); ++p) {
      if (p >= mesh.sdef.size()) {
        fb.sdef.push_back(kLinear);
        continue;
      }
      const READ_SDEF& s = mesh.sdef[p];
      fb.sdef.push_back(SDEF_BASE{s.frame0, s.frame1, s.c, s.cr0, s.cr1});
    }
  } catch (const std::bad_alloc&) {
    std::vector<SDEF_BASE>().swap(fb.sdef);
  }
}

// Only the upper 3×3 part is compared with the identity; the fourth row and column are ignored.
bool IsPlain(const MATRIX44& m) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (m.m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
    }
  }
  return true;
}

// Adds one skin bone per weight link, each with a single use by this frame whose slot
// FindSkinBoneSlots resolves later. skin_bones, skin_bone_uses and skin_bone_ptrs share index i.
// One link to a frame index out of range fails the frame.
int AppendSkinBones(CONVERT_STATE& conv, FRAME_BASE& fb, const READ_MESH& mesh) {
  MODEL_BASE& b = *conv.base;
  for (const READ_SKINWEIGHT* w : mesh.skin_weights) {
    if (!InRange(w->frame_index, b.frames.size())) {
      plat::LogAdd(
          CONVERT_ERROR
          "フレーム %s "
          "のスキニングメッシュのスキンウエイト情報で一致するノードの無いリンク情報がありました\n",
          plat::Cp932ToUtf8(fb.name ? fb.name : "").c_str());
      return -1;
    }
    const size_t i = static_cast<size_t>(conv.next_skin_bone++);
    SKIN_BONE_BASE& bone = b.skin_bones[i];
    bone.inverse_bind = ToMatrix34(w->offset_matrix);
    bone.plain = IsPlain(w->offset_matrix) ? 1 : 0;
    bone.target_frame = w->frame_index;
    bone.use_count = 1;
    bone.uses = &b.skin_bone_uses[i];
    bone.uses->frame_index = fb.index;
    bone.uses->slot = -1;
    b.skin_bone_ptrs[i] = &bone;
    ++fb.skin_bone_count;
  }
  return 0;
}

int BuildMeshBase(CONVERT_STATE& conv, FRAME_BASE& fb, READ_MESH& rmesh, const MESH_PARTITION& part,
                  const SLOT_FACES& slot_faces, int slot, int position_offset, int normal_offset,
                  int skin_offset) {
  MODEL_BASE& b = *conv.base;
  // A mesh is made for every slot, even one whose group has no faces.
  MESH_BASE& mb = b.meshes[static_cast<size_t>(conv.next_mesh++)];
  const READ_MATERIAL* material =
      rmesh.materials.empty() ? nullptr : rmesh.materials[static_cast<size_t>(slot)];
  ++fb.mesh_count;
  mb.frame = &fb;
  mb.material = material ? &b.materials[static_cast<size_t>(material->index)] : nullptr;
  mb.change_bit = MakeChangeBit(conv.bit_a++);
  mb.visible = 1;
  // Two-sided materials draw both sides; ApplyAlphaCulling may later clear culling for others as
  // well.
  mb.cull_back_faces = (material && material->two_sided) ? 0 : 1;
  mb.uv_set_count = UvSetCount(material);
  mb.vertex_stride = MeshVertexStride(mb.uv_set_count);
  BuildMeshVertices(conv, mb, rmesh, part, slot_faces, slot, position_offset, normal_offset);
  const TRILIST_BASE* before = b.trilists.data();
  if (BuildMeshTriangleLists(b, mb, part, slot, skin_offset) != 0) return -1;
  // Meshes hold pointers into b.trilists, so if building the lists moved that array, it is
  // reported as a memory failure.
  if (before && b.trilists.data() != before) {
    plat::LogAdd(CONVERT_ERROR "モデル基本データ保存用のメモリの確保に失敗しました\n");
    return -1;
  }
  for (int i = 0; i < mb.trilist_count; ++i) {
    if (mb.trilists[i].kind != kTrilistRigid) fb.has_skinned_lists = 1;
  }
  // Runs after the vertices exist, because shape vertices are found by reading this mesh's vertex
  // records.
  BuildShapeVertices(conv, mb, rmesh, position_offset);
  return 0;
}

// A counting sort. For example, with 2 slots and face slots 1, 0, 1, 5, the counts make start =
// [0, 1, 3] and order = [1, 0, 2], while face 3 belongs to no group.
SLOT_FACES SortFacesBySlot(const READ_MESH& rmesh, int slots) {
  SLOT_FACES g;
  const size_t n = static_cast<size_t>(std::max(slots, 0));
  g.start.assign(n + 1, 0);
  for (const READ_FACE& face : rmesh.faces) {
    if (face.material_slot >= 0 && static_cast<size_t>(face.material_slot) < n)
      ++g.start[static_cast<size_t>(face.material_slot) + 1];
  }
  for (size_t s = 0; s < n; ++s) g.start[s + 1] += g.start[s];
  g.order.resize(g.start[n]);
  // One insertion cursor per slot, copied from start without its last entry.
  std::vector<size_t> next(g.start.begin(), g.start.end() - 1);
  for (size_t fi = 0; fi < rmesh.faces.size(); ++fi) {
    const int32_t slot = rmesh.faces[fi].material_slot;
    if (slot >= 0 && static_cast<size_t>(slot) < n) g.order[next[static_cast<size_t>(slot)]++] = fi;
  }
  return g;
}

// The welding bucket of a mesh vertex's bytes and triangle list; buckets is
// a power of two. The bytes are taken eight at a time (a vertex's size is a
// multiple of four; the last four are taken alone). Only the search's speed
// depends on the bucket: a vertex is welded to an equal one whichever chain
// holds it.
size_t WeldBucket(const uint8_t* bytes, size_t size, uint16_t list, size_t buckets) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  uint64_t h = list;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + i, 8);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 29;
  }
  for (; i < size; i += 4) {
    uint32_t word = 0;
    // The tail is copied with at most four bytes at a time, zero-extended.
    std::memcpy(&word, bytes + i, std::min<size_t>(4, size - i));
    h = (h ^ word) * kMultiplier;
    h ^= h >> 29;
  }
  h *= kMultiplier;
  // Masking works because buckets is a power of two; for example, 1024 buckets keep the low 10
  // bits.
  return static_cast<size_t>(h ^ (h >> 32)) & (buckets - 1);
}

// Writes a MESH_VERTEX followed by uv_sets pairs of floats. Position and normal indices get the
// frame offsets added. Diffuse comes from vertex colors, else the material, else white, and
// specular from the material, else white.
void MakeCandidate(const READ_MESH& rmesh, const READ_FACE& face, int corner,
                   const READ_MATERIAL* material, int uv_sets, int position_offset,
                   int normal_offset, uint8_t* out) {
  MESH_VERTEX v{};
  const int32_t p = face.position_indices[corner];
  v.position = position_offset + p;
  v.normal = normal_offset + face.normal_indices[corner];
  if (!rmesh.colors.empty()) {
    ColorBytes(rmesh.colors[static_cast<size_t>(face.color_indices[corner])], v.diffuse);
  } else if (material) {
    ColorBytes(material->diffuse, v.diffuse);
  } else {
    std::memset(v.diffuse, 255, 4);
  }
  if (material) {
    ColorBytes(material->specular, v.specular);
  } else {
    std::memset(v.specular, 255, 4);
  }
  // Edge scale is looked up by the mesh-local position and is 0 when there is none.
  v.outline_scale =
      InRange(p, rmesh.edge_scales.size()) ? rmesh.edge_scales[static_cast<size_t>(p)] : 0.0f;
  std::memcpy(out, &v, sizeof(v));
  float* uv = reinterpret_cast<float*>(out + sizeof(v));
  for (int s = 0; s < uv_sets; ++s) {
    float u = 0.0f, w = 0.0f;
    // A UV set without data gives 0, 0.
    if (!rmesh.uvs[s].empty()) {
      const READ_UV& e = rmesh.uvs[s][static_cast<size_t>(face.uv_indices[s][corner])];
      u = e.u;
      w = e.v;
    }
    std::memcpy(uv + 2 * s, &u, 4);
    std::memcpy(uv + 2 * s + 1, &w, 4);
  }
}

// Vertex indices are local to this mesh, so chain_next and chain_list must hold at least as many
// entries as the mesh has vertices. chain_head must be all -1 on entry, and is left that way by
// resetting only the heads used here.
void BuildMeshVertices(CONVERT_STATE& conv, MESH_BASE& mb, const READ_MESH& rmesh,
                       const MESH_PARTITION& part, const SLOT_FACES& slot_faces, int slot,
                       int position_offset, int normal_offset) {
  MODEL_BASE& b = *conv.base;
  const READ_MATERIAL* material =
      rmesh.materials.empty() ? nullptr : rmesh.materials[static_cast<size_t>(slot)];
  const size_t stride = static_cast<size_t>(mb.vertex_stride);
  std::vector<uint8_t>& bytes = b.mesh_vertex_bytes;
  mb.first_vertex_byte = static_cast<int32_t>(bytes.size());
  mb.first_face = conv.next_face;
  std::vector<size_t> touched;
  uint8_t candidate[MeshVertexStride(kReadUvSetCount)];
  for (size_t n = slot_faces.start[static_cast<size_t>(slot)];
       n < slot_faces.start[static_cast<size_t>(slot) + 1]; ++n) {
    const size_t fi = slot_faces.order[n];
    const READ_FACE& face = rmesh.faces[fi];
    MESH_FACE& out = b.faces[static_cast<size_t>(conv.next_face++)];
    const bool skinned = part.skinned && fi < part.face_kinds.size();
    out.kind = skinned ? part.face_kinds[fi] : 0;
    // Rigid faces use 0xFFFF and skin-free faces 0; other skinned faces use their partition list.
    // Only equal lists can weld, so no vertex is shared across lists.
    out.list = skinned ? (out.kind == kTrilistSkinFree ? 0 : part.face_lists[fi]) : 0xFFFF;
    for (int k = 0; k < 3; ++k) {
      MakeCandidate(rmesh, face, k, material, mb.uv_set_count, position_offset, normal_offset,
                    candidate);
      const size_t p = WeldBucket(candidate, stride, out.list, conv.chain_head.size());
      int32_t found = -1;
      for (int32_t v = conv.chain_head[p]; v >= 0; v = conv.chain_next[static_cast<size_t>(v)]) {
        if (conv.chain_list[static_cast<size_t>(v)] == out.list &&
            std::memcmp(bytes.data() + mb.first_vertex_byte + static_cast<size_t>(v) * stride,
                        candidate, stride) == 0) {
          found = v;
          break;
        }
      }
      if (found < 0) {
        found = mb.vertex_count++;
        bytes.insert(bytes.end(), candidate, candidate + stride);
        if (conv.chain_head[p] < 0) touched.push_back(p);
        conv.chain_next[static_cast<size_t>(found)] = conv.chain_head[p];
        conv.chain_list[static_cast<size_t>(found)] = out.list;
        conv.chain_head[p] = found;
        // A diffuse alpha below 255 on any new vertex marks the mesh semi-transparent.
        if (reinterpret_cast<const MESH_VERTEX*>(candidate)->diffuse[3] < 255) {
          mb.semi_transparent_vertices = 1;
        }
      }
      out.vertices[k] = found;
    }
    // Swapped after welding, so reversing changes only the face order, not the vertices.
    if (conv.rm.reverse_winding) std::swap(out.vertices[1], out.vertices[2]);
    ++mb.face_count;
  }
  for (size_t p : touched) conv.chain_head[p] = -1;
  // Taken after all of this mesh's inserts, which may move the byte array.
  mb.vertices = mb.vertex_count > 0 ? bytes.data() + mb.first_vertex_byte : nullptr;
  mb.faces = mb.face_count > 0 ? b.faces.data() + mb.first_face : nullptr;
}

void BuildShapeVertices(CONVERT_STATE& conv, MESH_BASE& mb, const READ_MESH& rmesh,
                        int position_offset) {
  MODEL_BASE& b = *conv.base;
  const READ_FRAME* rf = rmesh.frame;
  // Covers each shape of the frame aimed at this read mesh. Every welded vertex whose local
  // position has an entry in the shape's table gets a shape vertex, so welded copies of one
  // position each get their own entry.
  for (READ_SHAPE* s = rf->first_shape; s; s = s->next_in_frame) {
    if (s->target_mesh != &rmesh) continue;
    const std::vector<int32_t>& table = conv.shape_tables.at(s);
    SHAPE_MESH_BASE sm{};
    sm.mesh = &mb;
    sm.first_vertex = static_cast<int32_t>(b.shape_vertices.size());
    for (int32_t v = 0; v < mb.vertex_count; ++v) {
      const int32_t local = MeshVertexAt(mb, v)->position - position_offset;
      const int32_t sv = InRange(local, table.size()) ? table[static_cast<size_t>(local)] : -1;
      if (sv < 0) continue;
      const READ_SHAPE_VERTEX& src = s->vertices[static_cast<size_t>(sv)];
      SHAPE_VERTEX_BASE dst{};
      dst.vertex = v;
      dst.offset = src.offset;
      if (s->has_normals) dst.normal_offset = src.normal_offset;
      b.shape_vertices.push_back(dst);
      ++sm.vertex_count;
    }
    // A shape that touches no vertex of this mesh adds no shape mesh and no totals.
    if (sm.vertex_count == 0) continue;
    mb.shaped = 1;
    b.shape_target_vertex_total += mb.vertex_count;
    for (int i = 0; i < mb.trilist_count; ++i) {
      const TRILIST_BASE& t = mb.trilists[i];
      b.shape_trilist_vertex_totals[t.kind] +=
          t.kind == kTrilistSkinFree ? t.vertex_count * t.vertex_stride : t.vertex_count;
    }
    conv.shape_meshes[static_cast<size_t>(conv.shape_base_index.at(s))].push_back(std::move(sm));
  }
}

}  // namespace

// Meshes are taken from the model's running cursor. The frame's position, normal and skin-bone
// counts are read as offsets before each read mesh appends its own. The first read mesh with a bad
// skin link fails the frame.
int BuildMeshes(CONVERT_STATE& conv, FRAME_BASE& fb, const READ_FRAME& rf) {
  fb.meshes = &conv.base->meshes[static_cast<size_t>(conv.next_mesh)];
  for (READ_MESH* m = rf.first_mesh; m; m = m->next_in_frame) {
    const MESH_PARTITION& part = conv.meshes[conv.mesh_index.at(m)].part;
    const int position_offset = fb.position_count;
    const int normal_offset = fb.normal_count;
    const int skin_offset = fb.skin_bone_count;
    AppendNormals(conv, fb, *m);
    AppendPositions(conv, fb, *m, part, skin_offset);
    if (AppendSkinBones(conv, fb, *m) != 0) return -1;
    const SLOT_FACES slot_faces = SortFacesBySlot(*m, SlotCount(*m));
    for (int slot = 0; slot < SlotCount(*m); ++slot) {
      if (BuildMeshBase(conv, fb, *m, part, slot_faces, slot, position_offset, normal_offset,
                        skin_offset) != 0) {
        return -1;
      }
    }
  }
  return 0;
}

}  // namespace convert
