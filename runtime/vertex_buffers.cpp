/*
 * Builds the GPU vertex and index buffers that a model base shares among its instances, and the
 * per-instance buffers that carry shaped vertices. Each triangle list gets a slot from its vertex
 * format (skin kind, spherical blending, normal map, UV set count). PlaceTrilists packs the lists
 * of each slot into size-limited blocks. Each block is filled through WriteTrilistVertices and
 * created on the GPU, and each list then records its block and its place in it.
 * SetupBaseVertexBuffers must come first, since instance buffers take their size and layout from
 * the list's block. ApplyShapes then resets each changed frame's shape work to the bind pose, adds
 * the weighted shapes and rewrites those instance buffers.
 */
#include "runtime/vertex_buffers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "readmodel/read_model.h"
#include "runtime/instance_records.h"
#include "runtime/model_table.h"
#include "runtime/morph_weights.h"
#include "runtime/shaders.h"

namespace {

// Writes through memcpy, so out + offset needs no float alignment.
void PutFloats(uint8_t* out, int offset, const float* values, int count) {
  std::memcpy(out + offset, values, sizeof(float) * static_cast<size_t>(count));
}

// Position and normal of list vertex i in the frame's bind-pose space.
void ListVertexPositionNormal(const TRILIST_BASE& list, int i, float pos[3], float normal[3]) {
  // Rigid and skinned lists hold typed arrays. The default case is a skin-free list, whose
  // vertices carry a variable number of weight pairs, so it steps by list.vertex_stride and reads
  // the fixed part with memcpy.
  switch (list.kind) {
    case kTrilistRigid: {
      const RIGID_VERTEX& v = static_cast<const RIGID_VERTEX*>(list.vertex_data)[i];
      pos[0] = v.position.x, pos[1] = v.position.y, pos[2] = v.position.z;
      normal[0] = v.normal.x, normal[1] = v.normal.y, normal[2] = v.normal.z;
      break;
    }
    case kTrilistSkin4: {
      const SKIN4_VERTEX& v = static_cast<const SKIN4_VERTEX*>(list.vertex_data)[i];
      pos[0] = v.position.x, pos[1] = v.position.y, pos[2] = v.position.z;
      normal[0] = v.normal.x, normal[1] = v.normal.y, normal[2] = v.normal.z;
      break;
    }
    case kTrilistSkin8: {
      const SKIN8_VERTEX& v = static_cast<const SKIN8_VERTEX*>(list.vertex_data)[i];
      pos[0] = v.position.x, pos[1] = v.position.y, pos[2] = v.position.z;
      normal[0] = v.normal.x, normal[1] = v.normal.y, normal[2] = v.normal.z;
      break;
    }
    default: {
      const uint8_t* bytes = static_cast<const uint8_t*>(list.vertex_data) +
                             static_cast<size_t>(i) * list.vertex_stride;
      SKINFREE_VERTEX v;
      std::memcpy(&v, bytes, sizeof v);
      pos[0] = v.position.x, pos[1] = v.position.y, pos[2] = v.position.z;
      normal[0] = v.normal.x, normal[1] = v.normal.y, normal[2] = v.normal.z;
      break;
    }
  }
}

// Null when the base has no buffers object or holds one of another type; callers take null to mean
// no blocks.
MODEL_BASE_VERTEX_BUFFERS* BaseBuffers(const MODEL_BASE& base) {
  return dynamic_cast<MODEL_BASE_VERTEX_BUFFERS*>(base.buffers.get());
}

// A zero in vertex_buffer_ref[0] means the list has no block, because blocks are numbered from 1
// there (see TrilistBlock).
void ClearListReferences(MODEL_BASE& base) {
  for (TRILIST_BASE& list : base.trilists) {
    list.vertex_buffer_ref[0] = list.vertex_buffer_ref[1] = list.vertex_buffer_ref[2] =
        list.vertex_buffer_ref[3] = 0;
  }
}

// Fills one block's buffers from the lists placed in it. 0 or -1.
int FillBlock(const MODEL_BASE& base, VERTEX_BUFFER_BLOCK& block,
              const std::vector<const TRILIST_BASE*>& lists,
              const std::vector<BLOCK_PLACEMENT>& where) {
  // The whole block is built in CPU memory and uploaded once; a failed allocation or a failed
  // Create returns -1.
  std::vector<uint8_t> vertices;
  std::vector<uint16_t> indices;
  try {
    vertices.assign(
        static_cast<size_t>(block.vertex_count) * static_cast<size_t>(block.vertex_stride), 0);
    indices.assign(static_cast<size_t>(block.index_count), 0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // Each list's vertices land at its first_vertex times the stride, but its indices are copied
  // unchanged. For a list placed at vertex 100, index 5 stays 5, not 105; the list's first vertex
  // is recorded separately in vertex_buffer_ref[1].
  for (size_t k = 0; k < lists.size(); ++k) {
    const TRILIST_BASE& list = *lists[k];
    const BLOCK_PLACEMENT& at = where[k];
    WriteTrilistVertices(
        base, list, block.format, nullptr,
        vertices.data() + static_cast<size_t>(at.first_vertex) * block.vertex_stride);
    uint16_t* out = indices.data() + at.first_index;
    const int vertex_count = list.vertex_count;
    auto copy = [&](const uint16_t* src, int count) {
      for (int i = 0; i < count; ++i) {
        // An index outside the list would read another list's vertices.
        *out++ = (src && src[i] < vertex_count) ? src[i] : 0;
      }
    };
    // Triangle indices come first, then outline indices, which matches the index need that
    // MeasureTrilists counts (index_count plus TrilistOutlineCount).
    copy(list.indices, list.index_count);
    copy(list.outline_indices, TrilistOutlineCount(list));
  }
  if (block.vertex_buffer.Create(plat::kGpuVertexBuffer, vertices.size(), vertices.data(), 0) != 0)
    return -1;
  if (block.index_buffer.Create(plat::kGpuIndexBuffer, indices.size() * sizeof(uint16_t),
                                indices.data(), 0) != 0) {
    return -1;
  }
  return 0;
}

// Resets the shape work of a shaped mesh to its bind-pose positions and
// normals.
void ResetShapeWork(MODEL& model, const MESH& mesh) {
  // Shape work holds 6 floats per mesh vertex (position, then normal), and UV work holds 2.
  // Indices outside the frame's arrays reset that vertex to zeros.
  if (mesh.shape_work_first < 0) return;
  const MESH_BASE& mb = *mesh.base;
  const FRAME_BASE& frame = *mb.frame;
  float* work = model.shape_work.data() + mesh.shape_work_first;
  for (int m = 0; m < mb.vertex_count; ++m) {
    const MESH_VERTEX* mv = MeshVertexAt(mb, m);
    float* w = work + static_cast<size_t>(m) * 6;
    if (mv->position >= 0 && mv->position < frame.position_count) {
      const VECTOR3F p = frame.positions[mv->position];
      w[0] = p.x, w[1] = p.y, w[2] = p.z;
    } else {
      w[0] = w[1] = w[2] = 0.0f;
    }
    if (mv->normal >= 0 && mv->normal < frame.normal_count) {
      const VECTOR3F n = frame.normals[mv->normal].normal;
      w[3] = n.x, w[4] = n.y, w[5] = n.z;
    } else {
      w[3] = w[4] = w[5] = 0.0f;
    }
  }
  if (mesh.uv_work_first < 0) return;
  float* uv = model.uv_work.data() + mesh.uv_work_first;
  for (int m = 0; m < mb.vertex_count; ++m) {
    // Only the first bind-pose UV set is kept, since UV shapes move only that set; a mesh with no
    // UV sets gets zeros.
    const float* bind = mb.uv_set_count > 0 ? MeshVertexUv(MeshVertexAt(mb, m)) : nullptr;
    uv[2 * m] = bind ? bind[0] : 0.0f;
    uv[2 * m + 1] = bind ? bind[1] : 0.0f;
  }
}

// Adds one shape at a weight to the work of the meshes it moves: positions
// and normals for a vertex shape, the first UV set for a UV shape.
void AddShape(MODEL& model, const SHAPE_BASE& shape, float weight) {
  const MODEL_BASE& base = *model.base;
  // Only vertex and UV shapes are applied; a shape of any other kind is ignored.
  const bool uv = shape.kind == kShapeKindUv;
  if (!uv && shape.kind != kShapeKindVertex) return;
  for (int j = 0; j < shape.shape_mesh_count; ++j) {
    const SHAPE_MESH_BASE& sm = shape.shape_meshes[j];
    // The shape mesh's index in base.meshes is used to pick the instance's mesh at the same index;
    // a mesh outside the instance's range is skipped.
    const ptrdiff_t mi = sm.mesh - base.meshes.data();
    if (mi < 0 || mi >= static_cast<ptrdiff_t>(model.meshes.size())) continue;
    const MESH& mesh = model.meshes[static_cast<size_t>(mi)];
    if (uv) {
      if (mesh.uv_work_first < 0) continue;
      float* work = model.uv_work.data() + mesh.uv_work_first;
      for (int v = 0; v < sm.vertex_count; ++v) {
        const SHAPE_VERTEX_BASE& sv = sm.vertices[v];
        // Shape vertices that are out of the mesh's range are skipped rather than written past the
        // work area.
        if (sv.vertex < 0 || sv.vertex >= sm.mesh->vertex_count) continue;
        work[static_cast<size_t>(sv.vertex) * 2] += weight * sv.offset.x;
        work[static_cast<size_t>(sv.vertex) * 2 + 1] += weight * sv.offset.y;
      }
      continue;
    }
    if (mesh.shape_work_first < 0) continue;
    float* work = model.shape_work.data() + mesh.shape_work_first;
    for (int v = 0; v < sm.vertex_count; ++v) {
      const SHAPE_VERTEX_BASE& sv = sm.vertices[v];
      if (sv.vertex < 0 || sv.vertex >= sm.mesh->vertex_count) continue;
      float* w = work + static_cast<size_t>(sv.vertex) * 6;
      w[0] += weight * sv.offset.x;
      w[1] += weight * sv.offset.y;
      w[2] += weight * sv.offset.z;
      w[3] += weight * sv.normal_offset.x;
      w[4] += weight * sv.normal_offset.y;
      w[5] += weight * sv.normal_offset.z;
    }
  }
}

// Rewrites the dynamic buffers of a shaped mesh from its shape work.
void WriteShapedBuffers(MODEL& model, const MESH& mesh) {
  // Only lists with their own valid buffer and a block are rewritten. The block's format is used
  // so that the instance buffer keeps the shared block's layout. When an allocation fails, that
  // list is skipped and its buffer keeps its previous contents.
  if (mesh.trilist_buffer_first < 0 || mesh.shape_work_first < 0) return;
  std::vector<uint8_t> bytes;
  for (int k = 0; k < mesh.trilist_buffer_count; ++k) {
    TRILIST_BUFFER& tb = model.trilist_buffers[static_cast<size_t>(mesh.trilist_buffer_first) +
                                               static_cast<size_t>(k)];
    if (!tb.buffer.Valid()) continue;
    const VERTEX_BUFFER_BLOCK* block = TrilistBlock(*model.base, *tb.list);
    if (!block) continue;
    try {
      bytes.assign(static_cast<size_t>(tb.list->vertex_count) * block->vertex_stride, 0);
    } catch (const std::bad_alloc&) {
      continue;
    }
    WriteTrilistVertices(
        *model.base, *tb.list, block->format, model.shape_work.data() + mesh.shape_work_first,
        bytes.data(),
        mesh.uv_work_first >= 0 ? model.uv_work.data() + mesh.uv_work_first : nullptr);
    tb.buffer.Write(0, bytes.size(), bytes.data(), 1);
  }
}

}  // namespace

// slot_first of -1 marks a slot that has no block yet (see AddBlock).
MODEL_BASE_VERTEX_BUFFERS::MODEL_BASE_VERTEX_BUFFERS() {
  std::fill(std::begin(slot_first), std::end(slot_first), -1);
  std::fill(std::begin(slot_block_count), std::end(slot_block_count), 0);
}

// Offsets are in bytes. For kind 0 without tangents and 1 UV set, the layout is position 0, normal
// 12, diffuse 24, specular 28 and uv 32, for a stride of 48. Kind 1 puts 4 bone bytes at 12 and 4
// weights at 16, so the normal moves to 32 and the stride becomes 68. Kind 2 puts 8 bone bytes at
// 12 and 8 weights at 20, so the normal moves to 52. The spherical-blend format uses kind 1's
// layout and appends 48 bytes.
BLOCK_VERTEX_FORMAT BlockVertexFormat(int kind, int tangents, int uv_sets) {
  BLOCK_VERTEX_FORMAT f;
  f.kind = std::clamp(kind, 0, 3);
  f.tangents = tangents ? 1 : 0;
  f.uv_sets = std::clamp(uv_sets, 1, 8);
  f.position = 0;
  int at = 12;
  if (f.kind == 1 || f.kind == kFormatSkin4Sdef) {
    f.bones = 12;
    f.weights = 16;
    at = 32;
  } else if (f.kind == 2) {
    f.bones = 12;
    f.weights = 20;
    at = 52;
  }
  if (f.tangents) {
    f.tangent = at;
    f.binormal = at + 12;
    at += 24;
  }
  f.normal = at;
  f.diffuse = at + 12;
  f.specular = at + 16;
  f.uv = at + 20;
  f.stride = f.uv + 16 * f.uv_sets;
  if (f.kind == kFormatSkin4Sdef) {
    f.sdef = f.stride;
    f.stride += 48;
  }
  if (f.kind == 0 && !f.tangents) {
    // position | normal | diffuse | specular | TEXn, every set of 4 floats.
    f.fvf = 0x002 | 0x010 | 0x040 | 0x080 | (f.uv_sets << 8);
    for (int i = 0; i < f.uv_sets; ++i) f.fvf |= 2 << (i * 2 + 16);
  }
  return f;
}

// The stride reserves room for up to 8 UV sets, but only the first two get attributes. Any kind
// from 1 up, including the spherical-blend format, gets the first bone and weight set; only kind 2
// gets the second.
plat::GPU_VERTEX_LAYOUT BlockVertexLayout(const BLOCK_VERTEX_FORMAT& f) {
  plat::GPU_VERTEX_LAYOUT layout;
  layout.stride = f.stride;
  layout.Add(kAttribPosition, 3, plat::kGpuAttribFloat, f.position);
  layout.Add(kAttribNormal, 3, plat::kGpuAttribFloat, f.normal);
  layout.Add(kAttribDiffuse, 4, plat::kGpuAttribColorBgra, f.diffuse);
  layout.Add(kAttribSpecular, 4, plat::kGpuAttribColorBgra, f.specular);
  layout.Add(kAttribUv0, 4, plat::kGpuAttribFloat, f.uv);
  if (f.uv_sets >= 2) layout.Add(kAttribUv1, 4, plat::kGpuAttribFloat, f.uv + 16);
  if (f.tangents) {
    layout.Add(kAttribTangent, 3, plat::kGpuAttribFloat, f.tangent);
    layout.Add(kAttribBinormal, 3, plat::kGpuAttribFloat, f.binormal);
  }
  if (f.kind >= 1) {
    layout.Add(kAttribBones0, 4, plat::kGpuAttribUByteInt, f.bones);
    layout.Add(kAttribWeights0, 4, plat::kGpuAttribFloat, f.weights);
  }
  if (f.kind == 2) {
    layout.Add(kAttribBones1, 4, plat::kGpuAttribUByteInt, f.bones + 4);
    layout.Add(kAttribWeights1, 4, plat::kGpuAttribFloat, f.weights + 16);
  }
  if (f.kind == kFormatSkin4Sdef) {
    layout.Add(kAttribSdefC, 4, plat::kGpuAttribFloat, f.sdef);
    layout.Add(kAttribSdefR0, 3, plat::kGpuAttribFloat, f.sdef + 16);
    layout.Add(kAttribSdefR1, 3, plat::kGpuAttribFloat, f.sdef + 32);
  }
  return layout;
}

// A list whose material has a normal layer gets a format with tangents and binormals.
bool TrilistHasNormalMap(const TRILIST_BASE& list) {
  const MATERIAL_BASE* material = list.mesh ? list.mesh->material : nullptr;
  return material && material->normal_layer_count > 0;
}

// slot = kind * 18 + (9 with a normal map) + UV sets (1 to 8). For example, a skin-4 list with a
// normal map and 2 UV sets gives 18 + 9 + 2 = 29. MakeBlock decodes the slot back into the format,
// and a list with spherical blending takes that format's kind instead. The result is -1 for kinds
// past skin-8 and for a list with no mesh.
int TrilistSlot(const TRILIST_BASE& list) {
  if (list.kind > kTrilistSkin8 || !list.mesh) return -1;
  const int uv = std::clamp(list.mesh->uv_set_count, 1, 8);
  const int kind = list.sdef ? kFormatSkin4Sdef : list.kind;
  return kind * 18 + (TrilistHasNormalMap(list) ? 9 : 0) + uv;
}

// Greedy and in list order. Each slot has one open block; when a list would push it past
// kBlockMaxVertices or kBlockMaxIndices, a new block is opened and the old one is never filled
// again. Lists with an invalid slot are skipped and keep the value-initialized placement. The sums
// are done in int64_t, so they cannot overflow int.
std::vector<BLOCK_PLACEMENT> PlaceTrilists(const std::vector<BLOCK_SIZE>& lists,
                                           std::vector<BLOCK_SIZE>& blocks) {
  std::vector<BLOCK_PLACEMENT> out(lists.size());
  blocks.clear();
  int current[kVertexBufferSlots];
  std::fill(std::begin(current), std::end(current), -1);
  for (size_t i = 0; i < lists.size(); ++i) {
    const BLOCK_SIZE& l = lists[i];
    if (l.slot < 0 || l.slot >= kVertexBufferSlots) continue;
    int b = current[l.slot];
    // A list too large for any block opens a fresh block here and then another one just below. The
    // first block stays empty, and MakeBlocks drops it because it has no indices.
    if (b < 0) {
      blocks.push_back(BLOCK_SIZE{l.slot, 0, 0});
      b = current[l.slot] = static_cast<int>(blocks.size()) - 1;
    }
    if (blocks[static_cast<size_t>(b)].vertex_count + static_cast<int64_t>(l.vertex_count) >
            kBlockMaxVertices ||
        blocks[static_cast<size_t>(b)].index_count + static_cast<int64_t>(l.index_count) >
            kBlockMaxIndices) {
      blocks.push_back(BLOCK_SIZE{l.slot, 0, 0});
      b = current[l.slot] = static_cast<int>(blocks.size()) - 1;
    }
    BLOCK_SIZE& block = blocks[static_cast<size_t>(b)];
    out[i] = BLOCK_PLACEMENT{b, block.vertex_count, block.index_count};
    block.vertex_count += l.vertex_count;
    block.index_count += l.index_count;
  }
  return out;
}

// vertex_buffer_ref[0] is a 1-based block number; 0 or a number past the end yields null.
const VERTEX_BUFFER_BLOCK* TrilistBlock(const MODEL_BASE& base, const TRILIST_BASE& list) {
  const MODEL_BASE_VERTEX_BUFFERS* buffers = BaseBuffers(base);
  const uint32_t ref = list.vertex_buffer_ref[0];
  if (!buffers || ref == 0 || ref > buffers->blocks.size()) return nullptr;
  return buffers->blocks[ref - 1].get();
}

namespace {

// The target frame of a skin-4 vertex's bone slot k, -1 when none.
int Skin4SlotFrame(const TRILIST_BASE& list, const SKIN4_VERTEX& v, int k) {
  // The chain is vertex bone number, then the list's bone table, then the frame's skin bone slot,
  // then that bone's target frame. Any step out of range gives -1.
  const FRAME_BASE& frame = *list.mesh->frame;
  const int number = v.bones[k];
  if (number >= kTrilistMaxBones || number >= list.bone_count) return -1;
  const int slot = list.bones[number];
  if (slot < 0 || slot >= frame.skin_bone_count || !frame.skin_bones || !frame.skin_bones[slot])
    return -1;
  return frame.skin_bones[slot]->target_frame;
}

}  // namespace

const SDEF_BASE* TrilistVertexSdef(const MODEL_BASE& /*base*/, const TRILIST_BASE& list, int i,
                                   SDEF_BASE& ordered) {
  // The spherical-blend record is found through the mesh vertex's position index, so mesh vertices
  // that share a position share a record. A record whose frame0 is negative means no blending.
  if (list.kind != kTrilistSkin4 || !list.mesh || !list.vertex_data || i < 0 ||
      i >= list.vertex_count)
    return nullptr;
  const MESH_BASE& mesh = *list.mesh;
  const FRAME_BASE& frame = *mesh.frame;
  if (frame.sdef.empty() || !list.map) return nullptr;
  const int m = list.map[i];
  if (m < 0 || m >= mesh.vertex_count) return nullptr;
  const int p = MeshVertexAt(mesh, m)->position;
  if (p < 0 || static_cast<size_t>(p) >= frame.sdef.size()) return nullptr;
  const SDEF_BASE& s = frame.sdef[static_cast<size_t>(p)];
  if (s.frame0 < 0) return nullptr;
  // Exactly the two bones in the first two slots, in either order.
  const SKIN4_VERTEX& v = static_cast<const SKIN4_VERTEX*>(list.vertex_data)[i];
  // The !(w > 0) form also rejects NaN weights.
  if (!(v.weights[0] > 0.0f) || !(v.weights[1] > 0.0f) || v.weights[2] != 0.0f ||
      v.weights[3] != 0.0f)
    return nullptr;
  const int f0 = Skin4SlotFrame(list, v, 0), f1 = Skin4SlotFrame(list, v, 1);
  // When the vertex names the two bones in the record's reverse order, ordered gets cr0 and cr1
  // swapped to match the vertex's slots. The returned pointer is the unswapped record, so callers
  // read the swapped radii from ordered.
  ordered = s;
  if (f0 == s.frame1 && f1 == s.frame0) {
    ordered.cr0 = s.cr1;
    ordered.cr1 = s.cr0;
  } else if (f0 != s.frame0 || f1 != s.frame1) {
    return nullptr;
  }
  return &s;
}

// One qualifying vertex is enough to put the whole list in the spherical-blend slot. Vertices that
// do not qualify get zeroed blend fields there (see PutSdef).
bool TrilistHasSdef(const MODEL_BASE& base, const TRILIST_BASE& list) {
  if (list.kind != kTrilistSkin4 || !list.mesh || list.mesh->frame->sdef.empty()) return false;
  SDEF_BASE ordered;
  for (int i = 0; i < list.vertex_count; ++i) {
    if (TrilistVertexSdef(base, list, i, ordered)) return true;
  }
  return false;
}

namespace {

// The spherical blend's fields of a kind-3 vertex (zero for a vertex that
// blends linearly).
void PutSdef(const MODEL_BASE& base, const TRILIST_BASE& list, int i, const BLOCK_VERTEX_FORMAT& f,
             uint8_t* v) {
  // The center is written with w = 1, and the radii follow at +16 and +32, matching the offsets in
  // BlockVertexLayout.
  SDEF_BASE s;
  if (!TrilistVertexSdef(base, list, i, s)) return;
  const float c[4] = {s.c.x, s.c.y, s.c.z, 1.0f};
  PutFloats(v, f.sdef, c, 4);
  PutFloats(v, f.sdef + 16, &s.cr0.x, 3);
  PutFloats(v, f.sdef + 32, &s.cr1.x, 3);
}

}  // namespace

// Each vertex is zeroed first, so fields that the format lacks or the list cannot supply stay 0.
// The list's map ties vertex i to mesh vertex m; without a valid m, the shape work, tangents,
// colors and UVs fall back to defaults. With shape_work set, the position and normal come from its
// 6 floats at m instead of the bind pose.
void WriteTrilistVertices(const MODEL_BASE& base, const TRILIST_BASE& list,
                          const BLOCK_VERTEX_FORMAT& f, const float* shape_work, uint8_t* out,
                          const float* uv_work) {
  const MESH_BASE& mesh = *list.mesh;
  const FRAME_BASE& frame = *mesh.frame;
  for (int i = 0; i < list.vertex_count; ++i) {
    uint8_t* v = out + static_cast<size_t>(i) * f.stride;
    std::memset(v, 0, static_cast<size_t>(f.stride));
    const int m = list.map ? list.map[i] : -1;
    const MESH_VERTEX* mv = (m >= 0 && m < mesh.vertex_count) ? MeshVertexAt(mesh, m) : nullptr;
    float pos[3], normal[3];
    ListVertexPositionNormal(list, i, pos, normal);
    if (shape_work && mv) {
      const float* w = shape_work + static_cast<size_t>(m) * 6;
      std::memcpy(pos, w, sizeof pos);
      std::memcpy(normal, w + 3, sizeof normal);
    }
    PutFloats(v, f.position, pos, 3);
    PutFloats(v, f.normal, normal, 3);
    if (f.tangents && mv && mv->normal >= 0 && mv->normal < frame.normal_count) {
      const MESH_NORMAL& n = frame.normals[mv->normal];
      PutFloats(v, f.tangent, &n.tangent.x, 3);
      PutFloats(v, f.binormal, &n.binormal.x, 3);
    }
    if (mv) {
      std::memcpy(v + f.diffuse, mv->diffuse, 4);
      std::memcpy(v + f.specular, mv->specular, 4);
    } else {
      // Specular sits right after diffuse (diffuse + 4), so these 8 bytes set both colors to 255.
      std::memset(v + f.diffuse, 255, 8);
    }
    const float* uv = mv ? MeshVertexUv(const_cast<MESH_VERTEX*>(mv)) : nullptr;
    for (int s = 0; s < f.uv_sets; ++s) {
      // Every UV set is 4 floats and defaults to (0, 0, 1, 1). A UV shape's work replaces only set
      // 0.
      float set[4] = {0.0f, 0.0f, 1.0f, 1.0f};
      if (uv && s < mesh.uv_set_count) {
        set[0] = uv[2 * s];
        set[1] = uv[2 * s + 1];
      }
      if (s == 0 && uv_work && mv) {
        set[0] = uv_work[static_cast<size_t>(m) * 2];
        set[1] = uv_work[static_cast<size_t>(m) * 2 + 1];
      }
      // The first set carries the vertex's outline scale for the outline pass.
      if (s == 0) set[2] = mv ? mv->outline_scale : 0.0f;
      PutFloats(v, f.uv + 16 * s, set, 4);
    }
    if (f.kind >= 1) {
      // Kind 2 carries 8 bone and weight pairs and the other skinned kinds carry 4. A rigid list
      // written into a skinned format keeps all its weights at zero.
      const int n = f.kind == 2 ? 8 : 4;
      uint8_t bones[8] = {};
      float weights[8] = {};
      if (list.kind == kTrilistSkin4) {
        const SKIN4_VERTEX& sv = static_cast<const SKIN4_VERTEX*>(list.vertex_data)[i];
        for (int k = 0; k < 4; ++k) {
          bones[k] = sv.bones[k];
          weights[k] = sv.weights[k];
        }
      } else if (list.kind == kTrilistSkin8) {
        const SKIN8_VERTEX& sv = static_cast<const SKIN8_VERTEX*>(list.vertex_data)[i];
        for (int k = 0; k < 4; ++k) {
          bones[k] = sv.bones0[k];
          bones[k + 4] = sv.bones1[k];
        }
        for (int k = 0; k < 8; ++k) weights[k] = sv.weights[k];
      }
      for (int k = 0; k < n; ++k) {
        // The first of the bone's three palette rows.
        const int b = bones[k] < kTrilistMaxBones ? bones[k] : 0;
        v[f.bones + k] = static_cast<uint8_t>(b * 3);
      }
      PutFloats(v, f.weights, weights, n);
    }
    if (f.kind == kFormatSkin4Sdef) PutSdef(base, list, i, f, v);
  }
}

// Gives the same positions as ListVertexPositionNormal but skips the normal; the skin-free case
// steps by vertex_stride.
VECTOR3F TrilistVertexPosition(const TRILIST_BASE& list, int i) {
  switch (list.kind) {
    case kTrilistRigid: {
      const VECTOR4F& p = static_cast<const RIGID_VERTEX*>(list.vertex_data)[i].position;
      return VECTOR3F{p.x, p.y, p.z};
    }
    case kTrilistSkin8: {
      const auto& p = static_cast<const SKIN8_VERTEX*>(list.vertex_data)[i].position;
      return VECTOR3F{p.x, p.y, p.z};
    }
    case kTrilistSkin4: {
      const VECTOR4F& p = static_cast<const SKIN4_VERTEX*>(list.vertex_data)[i].position;
      return VECTOR3F{p.x, p.y, p.z};
    }
    default: {
      const auto* v =
          reinterpret_cast<const SKINFREE_VERTEX*>(static_cast<const uint8_t*>(list.vertex_data) +
                                                   static_cast<size_t>(i) * list.vertex_stride);
      return VECTOR3F{v->position.x, v->position.y, v->position.z};
    }
  }
}

// Each bone is returned as an index into base.skin_bones, or -1 when any step of the lookup fails.
// At most capacity entries are written, and the count is returned. Skin-4 and skin-8 lists always
// report all their slots, zero weights included. A skin-free list stops at the first negative
// bone, and a rigid list gives 0.
int TrilistVertexBones(const MODEL_BASE& base, const TRILIST_BASE& list, int i, int* skin_bones,
                       float* weights, int capacity) {
  if (!list.mesh || !list.mesh->frame || !list.vertex_data || i < 0 || i >= list.vertex_count)
    return 0;
  const FRAME_BASE& frame = *list.mesh->frame;
  auto frame_bone = [&](int slot) {
    if (slot < 0 || slot >= frame.skin_bone_count || !frame.skin_bones) return -1;
    const SKIN_BONE_BASE* bone = frame.skin_bones[slot];
    const ptrdiff_t g = bone ? bone - base.skin_bones.data() : -1;
    return (g >= 0 && g < static_cast<ptrdiff_t>(base.skin_bones.size())) ? static_cast<int>(g)
                                                                          : -1;
  };
  auto table_bone = [&](int number) {
    return number < kTrilistMaxBones ? frame_bone(list.bones[number]) : -1;
  };
  int n = 0;
  switch (list.kind) {
    case kTrilistSkin4: {
      const SKIN4_VERTEX& v = static_cast<const SKIN4_VERTEX*>(list.vertex_data)[i];
      for (int k = 0; k < 4 && n < capacity; ++k, ++n) {
        skin_bones[n] = table_bone(v.bones[k]);
        weights[n] = v.weights[k];
      }
      break;
    }
    case kTrilistSkin8: {
      const SKIN8_VERTEX& v = static_cast<const SKIN8_VERTEX*>(list.vertex_data)[i];
      for (int k = 0; k < 8 && n < capacity; ++k, ++n) {
        skin_bones[n] = table_bone(k < 4 ? v.bones0[k] : v.bones1[k - 4]);
        weights[n] = v.weights[k];
      }
      break;
    }
    case kTrilistSkinFree: {
      const uint8_t* bytes = static_cast<const uint8_t*>(list.vertex_data) +
                             static_cast<size_t>(i) * list.vertex_stride;
      // Each pair takes 8 bytes after the fixed vertex. For example, a stride of
      // sizeof(SKINFREE_VERTEX) + 24 gives at most 3 pairs, and fewer when max_weights is smaller.
      const int pairs = std::min(
          list.max_weights, (list.vertex_stride - static_cast<int>(sizeof(SKINFREE_VERTEX))) / 8);
      for (int k = 0; k < pairs && n < capacity; ++k) {
        MESH_WEIGHT w;
        std::memcpy(&w, bytes + sizeof(SKINFREE_VERTEX) + 8 * static_cast<size_t>(k), sizeof w);
        if (w.bone < 0) break;
        skin_bones[n] = frame_bone(w.bone);
        weights[n] = w.weight;
        ++n;
      }
      break;
    }
    default: break;
  }
  return n;
}

namespace {

// Marks the lists that carry spherical blending and measures each list's
// block need (slot -1 for a list with nothing to draw). Throws bad_alloc.
void MeasureTrilists(MODEL_BASE& base, std::vector<BLOCK_SIZE>& sizes) {
  sizes.reserve(base.trilists.size());
  // The sdef flags are set in a pass of their own before any slot is measured, because TrilistSlot
  // reads list.sdef.
  for (TRILIST_BASE& list : base.trilists) list.sdef = TrilistHasSdef(base, list) ? 1 : 0;
  for (const TRILIST_BASE& list : base.trilists) {
    // A list with no vertices, no indices or missing data gets slot -1, so PlaceTrilists gives it
    // no block.
    const bool usable =
        list.vertex_count > 0 && list.index_count > 0 && list.vertex_data && list.indices;
    sizes.push_back(BLOCK_SIZE{usable ? TrilistSlot(list) : -1, list.vertex_count,
                               list.index_count + TrilistOutlineCount(list)});
  }
}

// A block of a slot's vertex format and the placed size. Throws bad_alloc.
std::unique_ptr<VERTEX_BUFFER_BLOCK> MakeBlock(const BLOCK_SIZE& size) {
  const int slot = size.slot;
  auto block = std::make_unique<VERTEX_BUFFER_BLOCK>();
  // Reverses TrilistSlot; slot 29, for example, decodes to kind 1, with tangents and 2 UV sets.
  const int kind = slot / 18;
  const int tangents = (slot % 18) >= 9 ? 1 : 0;
  const int uv = slot % 18 - (tangents ? 9 : 0);
  block->format = BlockVertexFormat(kind, tangents, uv);
  block->layout = BlockVertexLayout(block->format);
  block->vertex_stride = block->format.stride;
  block->fvf = block->format.fvf;
  block->slot = slot;
  block->vertex_count = size.vertex_count;
  block->index_count = size.index_count;
  return block;
}

// Appends the block, chained after its slot's last block. Its number.
// Throws bad_alloc.
int AddBlock(MODEL_BASE_VERTEX_BUFFERS& buffers, std::unique_ptr<VERTEX_BUFFER_BLOCK> block) {
  // Blocks of one slot form a doubly linked chain through the prev and next block numbers, in
  // creation order, and slot_block_count counts them.
  const int slot = block->slot;
  const int index = static_cast<int>(buffers.blocks.size());
  if (buffers.slot_first[slot] < 0) {
    buffers.slot_first[slot] = index;
  } else {
    int last = buffers.slot_first[slot];
    while (buffers.blocks[static_cast<size_t>(last)]->next >= 0)
      last = buffers.blocks[static_cast<size_t>(last)]->next;
    buffers.blocks[static_cast<size_t>(last)]->next = index;
    block->prev = last;
  }
  ++buffers.slot_block_count[slot];
  buffers.blocks.push_back(std::move(block));
  return index;
}

// Per block its lists and their places in it.
struct BLOCK_MEMBERS {
  std::vector<std::vector<const TRILIST_BASE*>> lists;
  std::vector<std::vector<BLOCK_PLACEMENT>> places;
};

// Blocks that got no indices are dropped; the others are numbered anew and
// made, and each placed list joins its block. Throws bad_alloc.
void MakeBlocks(const MODEL_BASE& base, const std::vector<BLOCK_SIZE>& block_sizes,
                const std::vector<BLOCK_PLACEMENT>& placed, MODEL_BASE_VERTEX_BUFFERS& buffers,
                BLOCK_MEMBERS& members) {
  // renumber maps a placement block to its final block number, or to -1 when the block was
  // dropped.
  std::vector<int> renumber(block_sizes.size(), -1);
  for (size_t b = 0; b < block_sizes.size(); ++b) {
    if (block_sizes[b].index_count == 0) continue;
    renumber[b] = AddBlock(buffers, MakeBlock(block_sizes[b]));
  }
  members.lists.resize(buffers.blocks.size());
  members.places.resize(buffers.blocks.size());
  for (size_t i = 0; i < base.trilists.size(); ++i) {
    if (placed[i].block < 0) continue;
    const int b = renumber[static_cast<size_t>(placed[i].block)];
    if (b < 0) continue;
    members.lists[static_cast<size_t>(b)].push_back(&base.trilists[i]);
    members.places[static_cast<size_t>(b)].push_back(placed[i]);
  }
}

// Each list names its block, its first vertex and index there and the
// block's vertex stride.
void PointListsAtBlocks(const MODEL_BASE_VERTEX_BUFFERS& buffers, const BLOCK_MEMBERS& members) {
  for (size_t b = 0; b < buffers.blocks.size(); ++b) {
    for (size_t k = 0; k < members.lists[b].size(); ++k) {
      TRILIST_BASE* list = const_cast<TRILIST_BASE*>(members.lists[b][k]);
      // Stored 1-based so that 0 can keep meaning no block.
      list->vertex_buffer_ref[0] = static_cast<uint32_t>(b + 1);
      list->vertex_buffer_ref[1] = static_cast<uint32_t>(members.places[b][k].first_vertex);
      list->vertex_buffer_ref[2] = static_cast<uint32_t>(members.places[b][k].first_index);
      list->vertex_buffer_ref[3] = static_cast<uint32_t>(buffers.blocks[b]->vertex_stride);
    }
  }
}

}  // namespace

int SetupBaseVertexBuffers(int base_handle) {
  MODEL_BASE* base = LookupModelBase(base_handle);
  if (!base) return -1;
  // Already made: nothing is rebuilt, and the existing blocks stay.
  if (BaseBuffers(*base) && BaseBuffers(*base)->made) return 0;
  std::unique_ptr<MODEL_BASE_VERTEX_BUFFERS> buffers;
  std::vector<BLOCK_SIZE> sizes, block_sizes;
  std::vector<BLOCK_PLACEMENT> placed;
  try {
    buffers = std::make_unique<MODEL_BASE_VERTEX_BUFFERS>();
    MeasureTrilists(*base, sizes);
    placed = PlaceTrilists(sizes, block_sizes);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // References are cleared before the blocks are made, so that a failure from here on leaves no
  // list pointing at a block. The new blocks are not installed until every fill succeeds, so
  // TrilistBlock sees none of them during the fill.
  ClearListReferences(*base);
  BLOCK_MEMBERS members;
  try {
    MakeBlocks(*base, block_sizes, placed, *buffers, members);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (size_t b = 0; b < buffers->blocks.size(); ++b) {
    if (FillBlock(*base, *buffers->blocks[b], members.lists[b], members.places[b]) != 0) {
      // No blocks at all: every list is drawn from vertices made on the CPU.
      ClearListReferences(*base);
      base->buffers.reset();
      return -1;
    }
  }
  PointListsAtBlocks(*buffers, members);
  buffers->made = 1;
  base->buffers = std::move(buffers);
  // Instance buffers are made only after base->buffers is installed, because
  // SetupInstanceVertexBuffers sizes them through TrilistBlock.
  for (MODEL* m = base->first_instance; m; m = m->next_instance) SetupInstanceVertexBuffers(*m);
  return 0;
}

// Instance buffers are released first, then the list references, then the shared blocks.
int ReleaseBaseVertexBuffers(int base_handle) {
  MODEL_BASE* base = LookupModelBase(base_handle);
  if (!base) return -1;
  for (MODEL* m = base->first_instance; m; m = m->next_instance) ReleaseInstanceVertexBuffers(*m);
  ClearListReferences(*base);
  base->buffers.reset();
  return 0;
}

// Each list of a mesh that has instance buffers gets an empty buffer the size of its vertices
// times its block's stride. Lists that already have one, skin-free lists and lists with no block
// are skipped. The result is 0 even when no buffer was made.
int SetupInstanceVertexBuffers(MODEL& model) {
  if (!model.base) return -1;
  for (MESH& mesh : model.meshes) {
    if (mesh.trilist_buffer_first < 0) continue;
    bool made = false;
    for (int k = 0; k < mesh.trilist_buffer_count; ++k) {
      TRILIST_BUFFER& tb = model.trilist_buffers[static_cast<size_t>(mesh.trilist_buffer_first) +
                                                 static_cast<size_t>(k)];
      if (tb.buffer.Valid() || tb.list->kind > kTrilistSkin8) continue;
      const VERTEX_BUFFER_BLOCK* block = TrilistBlock(*model.base, *tb.list);
      if (!block) continue;
      // A buffer that cannot be made leaves the list drawn unshaped.
      if (tb.buffer.Create(plat::kGpuVertexBuffer,
                           static_cast<size_t>(tb.list->vertex_count) * block->vertex_stride,
                           nullptr, 1) == 0) {
        made = true;
      }
    }
    if (made) {
      // Filled from the shape work before the next draw.
      mesh.frame->shape_weights_changed = 1;
      model.own_buffers_present = 1;
    }
  }
  return 0;
}

void ReleaseInstanceVertexBuffers(MODEL& model) {
  // Releases every list's buffer, including buffers that were never made.
  for (TRILIST_BUFFER& tb : model.trilist_buffers) tb.buffer.Release();
}

int SetupInstanceVertexBuffers(int handle) {
  MODEL* model = LookupModel(handle);
  return model ? SetupInstanceVertexBuffers(*model) : -1;
}

int ReleaseInstanceVertexBuffers(int handle) {
  MODEL* model = LookupModel(handle);
  if (!model) return -1;
  ReleaseInstanceVertexBuffers(*model);
  return 0;
}

int ApplyShapes(MODEL& model) {
  MODEL_BASE* base = model.base;
  if (!base) return -1;
  // Returns without work unless own_buffers_present is set, and clears the flag before the work.
  if (!model.own_buffers_present) return 0;
  model.own_buffers_present = 0;
  // Derived shapes are evaluated only when some frame has changed weights.
  if (base->derived_shapes) {
    bool changed = false;
    for (const FRAME& frame : model.frames) changed = changed || frame.shape_weights_changed;
    if (changed) EvaluateMorphs(model);
  }
  const std::vector<float>& weights = AppliedShapeWeights(model);
  for (FRAME& frame : model.frames) {
    if (!frame.shape_weights_changed) continue;
    frame.shape_weights_changed = 0;
    for (int k = 0; k < frame.mesh_count; ++k) ResetShapeWork(model, frame.meshes[k]);
    if (!model.shapes_off) {
      const FRAME_BASE& fb = *frame.base;
      for (int s = 0; s < fb.shape_count; ++s) {
        const SHAPE_BASE& shape = fb.shapes[s];
        // The frame's shapes sit inside base.shapes, so the pointer difference gives the index
        // into the applied weights; a shape past their end gets weight 0.
        const size_t shape_index = static_cast<size_t>(&shape - base->shapes.data());
        const float weight = shape_index < weights.size() ? weights[shape_index] : 0.0f;
        // Negative weights are skipped like tiny ones.
        if (weight < 0.0000001f) continue;
        AddShape(model, shape, weight);
      }
    }
    // Runs even with shapes_off, so those buffers go back to the bind pose.
    for (int k = 0; k < frame.mesh_count; ++k) WriteShapedBuffers(model, frame.meshes[k]);
  }
  return 0;
}

// The handle form returns -1 for a handle that names no model.
int ApplyShapes(int handle) {
  MODEL* model = LookupModel(handle);
  return model ? ApplyShapes(*model) : -1;
}
