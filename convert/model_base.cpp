/*
 * Frees everything a MODEL_BASE holds and counts references to its handle. It also packs strings
 * into the base's string area, builds change-bit runs, converts between 3x4 and 4x4 matrices, and
 * points records into the base's shared arrays. FreeModelBaseData runs from the destructor and
 * from DeleteModelBaseRecord. It clears extras first, then buffers, vertex arrays, textures,
 * separately owned arrays and finally the main arrays. BindModelBaseArrays stores raw pointers
 * into the shared vectors, so it must run again whenever one of them is reallocated.
 */
#include "convert/model_base.h"

#include <cstring>

#include "platform/texture.h"

namespace {

// Swapping with an empty temporary also gives back the capacity, which clear() would keep.
template <class Vector>
void FreeVector(Vector& v) {
  Vector().swap(v);
}

void ReleaseTextures(MODEL_BASE& base) {
  for (TEXTURE_BASE& t : base.textures) {
    FreeVector(t.color_file_image);
    FreeVector(t.alpha_file_image);
    std::string().swap(t.color_path);
    std::string().swap(t.alpha_path);
    // -1 marks no texture; resetting it means a second release does not free the same texture
    // handle again.
    if (t.texture >= 0) plat::ReleaseTexture(t.texture);
    t.texture = -1;
  }
  FreeVector(base.textures);
  base.textures_owned_separately = 0;
}

void ReleaseOwnedArrays(MODEL_BASE& base) {
  // This must run before ReleaseMainArrays, which frees the frames, meshes, trilists and shape
  // meshes these loops walk.
  for (SHAPE_MESH_BASE& s : base.shape_meshes) FreeVector(s.own_vertices);
  for (FRAME_BASE& f : base.frames) FreeVector(f.own_normals);
  for (MESH_BASE& m : base.meshes) FreeVector(m.own_vertices);
  for (TRILIST_BASE& t : base.trilists) {
    FreeVector(t.own_map);
    FreeVector(t.own_vertex_data);
  }
}

void ReleaseVertexArrays(MODEL_BASE& base) {
  FreeVector(base.rigid_vertices);
  FreeVector(base.skin4_vertices);
  FreeVector(base.skin8_vertices);
  FreeVector(base.skinfree_vertices);
  FreeVector(base.maps);
  FreeVector(base.faces);
  FreeVector(base.normals);
  FreeVector(base.positions);
  FreeVector(base.position_weights);
  FreeVector(base.mesh_vertex_bytes);
  FreeVector(base.shape_vertices);
}

void ReleaseMainArrays(MODEL_BASE& base) {
  FreeVector(base.change_a);
  FreeVector(base.change_b);
  FreeVector(base.frames);
  FreeVector(base.skin_bone_ptrs);
  FreeVector(base.materials);
  FreeVector(base.meshes);
  FreeVector(base.lights);
  FreeVector(base.skin_bones);
  FreeVector(base.skin_bone_uses);
  FreeVector(base.shapes);
  FreeVector(base.shape_meshes);
  FreeVector(base.shape_members);
  FreeVector(base.shape_materials);
  FreeVector(base.rigid_bodies);
  FreeVector(base.joints);
  FreeVector(base.trilists);
  FreeVector(base.index_area);
  FreeVector(base.key_arrays);
  FreeVector(base.keysets);
  FreeVector(base.anims);
  FreeVector(base.anim_sets);
  FreeVector(base.anim_lookup);
  base.string_area.reset();
  base.first_top_frame = base.last_top_frame = nullptr;
}

}  // namespace

MODEL_BASE::~MODEL_BASE() { FreeModelBaseData(*this); }

void FreeModelBaseData(MODEL_BASE& base) {
  // First the extras: a bake still running for the base is stopped before
  // anything it reads goes.
  base.extras.clear();
  base.buffers.reset();
  ReleaseVertexArrays(base);
  ReleaseTextures(base);
  ReleaseOwnedArrays(base);
  ReleaseMainArrays(base);
}

void DeleteModelBaseRecord(int /*handle*/, plat::HANDLE_HEADER* record) {
  if (record) FreeModelBaseData(*static_cast<MODEL_BASE*>(record));
}

MODEL_BASE* LookupModelBase(int handle) {
  return plat::LookupHandleAs<MODEL_BASE>(handle, kModelBaseHandleKind);
}

int AddRefModelBase(int handle) {
  MODEL_BASE* base = LookupModelBase(handle);
  if (!base) return -1;
  return ++base->ref_count;
}

// Returns 1 while references remain, 0 once the handle is deleted, and -1 for an unknown handle. A
// base whose count is already 0 is deleted on the first call.
int ReleaseModelBase(int handle) {
  MODEL_BASE* base = LookupModelBase(handle);
  if (!base) return -1;
  if (base->ref_count > 0) --base->ref_count;
  if (base->ref_count > 0) return 1;
  plat::DeleteHandle(handle);
  return 0;
}

const char* StoreModelBaseString(MODEL_BASE& base, const char* text) {
  if (!text) text = "";
  const size_t length = std::strlen(text);
  // Reserves the length plus a terminator, rounded up to a multiple of 4: "abc" takes 4 bytes and
  // "abcd" takes 8. A null text is stored as an empty string. The result is nullptr when there is
  // no area or too little room left.
  const int32_t take = static_cast<int32_t>((length + 4) / 4 * 4);
  if (!base.string_area || base.string_used + take > base.string_bytes) return nullptr;
  char* dst = base.string_area.get() + base.string_used;
  std::memcpy(dst, text, length);  // NOLINT(bugprone-not-null-terminated-result): zeroed next
  std::memset(dst + length, 0, static_cast<size_t>(take) - length);
  base.string_used += take;
  return dst;
}

CHANGE_RUN MakeChangeRun(uint32_t* words, int bit, int count) {
  CHANGE_RUN run{};
  run.first_word = bit / 32;
  run.words = words;
  // Covers the words from the start bit's word through the last bit's word: bit 30 with count 4
  // gives (30 + 4 + 31) / 32 = 2 words. words is indexed from first_word, so words[0] is word bit
  // / 32.
  run.word_count = (bit % 32 + count + 31) / 32;
  run.first_mask = 1u << (bit % 32);
  for (int b = bit; b < bit + count; ++b) words[b / 32 - run.first_word] |= 1u << (b % 32);
  return run;
}

// A single bit with no word array; first_word and first_mask locate it.
CHANGE_RUN MakeChangeBit(int bit) {
  CHANGE_RUN run{};
  run.first_word = bit / 32;
  run.words = nullptr;
  run.word_count = 1;
  run.first_mask = 1u << (bit % 32);
  return run;
}

// Each 3x4 row is a 4x4 column, so the 4x4's last column is dropped here. ToMatrix44 restores that
// column as 0, 0, 0, 1.
MATRIX34 ToMatrix34(const MATRIX44& m) {
  MATRIX34 r{};
  for (int row = 0; row < 3; ++row) {
    for (int k = 0; k < 4; ++k) r.m[row][k] = m.m[k][row];
  }
  return r;
}

MATRIX44 ToMatrix44(const MATRIX34& m) {
  MATRIX44 r{};
  for (int row = 0; row < 3; ++row) {
    for (int k = 0; k < 4; ++k) r.m[k][row] = m.m[row][k];
  }
  r.m[3][3] = 1.0f;
  return r;
}

// A pointer is null when its count is zero. Arrays flagged as owned separately keep the pointers
// they already have.
void BindModelBaseArrays(MODEL_BASE& base) {
  for (FRAME_BASE& f : base.frames) {
    const bool has_positions = f.position_count > 0;
    f.positions = has_positions ? base.positions.data() + f.first_position : nullptr;
    // Weights are stored max_weights per position, so a frame's weights start at first_position
    // times max_weights.
    f.position_weights =
        has_positions && f.max_weights > 0
            ? base.position_weights.data() + static_cast<size_t>(f.first_position) * f.max_weights
            : nullptr;
    if (!f.normals_owned_separately) {
      f.normals = f.normal_count > 0 ? base.normals.data() + f.first_normal : nullptr;
    }
  }
  for (MESH_BASE& m : base.meshes) {
    if (!m.vertices_owned_separately) {
      m.vertices =
          m.vertex_count > 0 ? base.mesh_vertex_bytes.data() + m.first_vertex_byte : nullptr;
    }
    m.faces = m.face_count > 0 ? base.faces.data() + m.first_face : nullptr;
  }
  for (TRILIST_BASE& t : base.trilists) {
    if (!t.map_owned_separately) {
      t.map = t.vertex_count > 0 ? base.maps.data() + t.first_map : nullptr;
    }
    if (!t.vertex_data_owned_separately) {
      void* data = nullptr;
      if (t.vertex_count > 0) {
        switch (t.kind) {
          case kTrilistRigid: data = base.rigid_vertices.data() + t.first_vertex; break;
          case kTrilistSkin4: data = base.skin4_vertices.data() + t.first_vertex; break;
          case kTrilistSkin8: data = base.skin8_vertices.data() + t.first_vertex; break;
          default: data = base.skinfree_vertices.data() + t.first_vertex / 16; break;
        }
      }
      t.vertex_data = data;
    }
    t.indices = base.index_area.empty() ? nullptr : base.index_area.data() + t.first_index;
    // A list's outline indices lie index_total entries after its own indices, in the same area.
    t.outline_indices = base.index_area.empty()
                            ? nullptr
                            : base.index_area.data() + t.first_index + base.index_total;
  }
  for (SHAPE_MESH_BASE& s : base.shape_meshes) {
    if (!s.vertices_owned_separately) {
      s.vertices = s.vertex_count > 0 ? base.shape_vertices.data() + s.first_vertex : nullptr;
    }
  }
}
