/*
 * Builds and tears down a read model. Each Add function creates a value-initialised record at the
 * end of its kind's deque, so addresses never move, and links it into the model-wide list,
 * numbered by position. Most kinds are also linked into an owner's sub-list: meshes and shapes
 * into a frame, animations into a set, key sets into an animation. Frames are spliced in
 * depth-first order with parent and sibling links, which renumbers them all. Generic arena blocks
 * sit newest-first in a std::list, with a hash map from data pointer to list node for freeing. An
 * allocation failure logs one line and returns null, and TermReadModel releases every record,
 * string and block at once.
 */
#include "readmodel/read_model.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "readmodel/read_paths.h"
#include "platform/log.h"

namespace {

// The one line logged for every allocation failure here: arena blocks, records, strings, face
// storage and texture paths.
constexpr const char* kArenaMessage =
    "メモリアドレス保存データ＋実際のデータを保存するメモリ領域の確保に失敗しました\n";

void LogArenaFailure() { plat::LogAdd("%s", kArenaMessage); }

// Appends a record to the end of a model list and numbers it by the count.
template <class T>
void LinkLast(READ_LIST<T>& list, T* record) {
  // The index is the count before the append, so the first record gets 0 and the third gets 2
  // while the count becomes 3.
  record->index = list.count;
  record->prev = list.last;
  record->next = nullptr;
  if (list.last) {
    list.last->next = record;
  } else {
    list.first = record;
  }
  list.last = record;
  ++list.count;
}

// Removes the record and repairs first and last, but leaves every other record's index as it was;
// RemoveReadAnimSet follows its removals with Renumber.
template <class T>
void Unlink(READ_LIST<T>& list, T* record) {
  if (record->prev) {
    record->prev->next = record->next;
  } else {
    list.first = record->next;
  }
  if (record->next) {
    record->next->prev = record->prev;
  } else {
    list.last = record->prev;
  }
  record->prev = record->next = nullptr;
  --list.count;
}

// Numbers a list's records by their places, after a removal.
template <class T>
void Renumber(READ_LIST<T>& list) {
  int32_t index = 0;
  for (T* r = list.first; r; r = r->next) r->index = index++;
}

// A new zero-filled record in a deque, or null (logged) when memory ran out.
template <class T>
T* NewRecord(std::deque<T>& store) {
  // A deque's emplace_back moves no existing element, so pointers to earlier records stay valid;
  // value-initialisation starts plain fields at zero and pointers at null.
  try {
    return &store.emplace_back();
  } catch (const std::bad_alloc&) {
    LogArenaFailure();
    return nullptr;
  }
}

MATRIX44 IdentityMatrix() {
  MATRIX44 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Where a new frame goes in the depth-first list: after the returned frame,
// or at the head when null.
READ_FRAME* FrameInsertPoint(const READ_MODEL& model, READ_FRAME* parent) {
  // Walks the parent's last-child chain to its deepest last descendant, so the new frame follows
  // the whole subtree. Example: A with child B, and B with child C, lists A, B, C; a new child of
  // A goes after C, giving A, B, C, D. With no parent the frame is appended after the list's last
  // frame.
  if (!parent) return model.frames.last;
  READ_FRAME* p = parent;
  while (p->last_child) p = p->last_child;
  return p;
}

void InsertFrame(READ_MODEL& model, READ_FRAME* frame, READ_FRAME* parent) {
  READ_LIST<READ_FRAME>& list = model.frames;
  // An empty list takes the frame as both ends; a zero-filled record already has null prev and
  // next.
  if (!list.first) {
    list.first = list.last = frame;
  } else {
    READ_FRAME* p = FrameInsertPoint(model, parent);
    frame->prev = p;
    frame->next = p->next;
    if (p->next) p->next->prev = frame;
    p->next = frame;
    // When the insert point was the tail, the new frame becomes the tail.
    if (list.last == p) list.last = frame;
  }
  if (parent) {
    frame->parent = parent;
    frame->prev_sibling = parent->last_child;
    if (parent->last_child) {
      parent->last_child->next_sibling = frame;
    } else {
      parent->first_child = frame;
    }
    parent->last_child = frame;
  }
  // An insertion in the middle shifts every later frame, so the whole list is renumbered, one pass
  // per added frame.
  int index = 0;
  for (READ_FRAME* f = list.first; f; f = f->next) f->index = index++;
  ++list.count;
}

// Runs after the frame is linked and named; translation, rotation and the other fields keep the
// zeros of NewRecord.
void SetFrameDefaults(READ_FRAME& frame) {
  frame.transform = IdentityMatrix();
  frame.scale = VECTOR3F{1.0f, 1.0f, 1.0f};
  frame.rotation_order = 0;
  frame.quaternion = QUATERNION{0.0f, 0.0f, 0.0f, 1.0f};
  frame.visible = 1;
  frame.smoothing_angle = kReadFrameDefaultSmoothingAngle;
}

void SetMaterialDefaults(READ_MATERIAL& m) {
  m.diffuse = COLOR4F{1.0f, 1.0f, 1.0f, 1.0f};
  m.toon_number = -1;
  m.second_toon_number = -1;
  m.toon_diffuse_blend = 2;
  m.toon_specular_blend = 1;
  m.sphere_blend = 2;
  m.blend_mode = 1;
  m.blend_param = 255;
  m.shadow_flags = kReadShadowAll;
}

// Points the eleven index lists of every face at their place in the storage.
void BindFaceLists(READ_MESH& mesh) {
  const size_t c = static_cast<size_t>(mesh.index_capacity);
  int32_t* base = mesh.index_storage.data();
  for (size_t i = 0; i < mesh.faces.size(); ++i) {
    int32_t* lists = base + i * kReadFaceListCount * c;
    READ_FACE& f = mesh.faces[i];
    f.position_indices = lists;
    f.normal_indices = lists + c;
    f.color_indices = lists + 2 * c;
    for (int k = 0; k < kReadUvSetCount; ++k) f.uv_indices[k] = lists + (3 + k) * c;
  }
}

// Two nulls match; a null and a string never match.
bool SameFile(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

// The sizes are float counts times 4: a quaternion 16, a VECTOR3F 12, twelve floats 48, nine
// floats 36, one float 4.
int KeyValueBytes(int key_type) {
  switch (key_type) {
    case 0:
    case 7: return 16;
    case 1: return 12;
    case 2: return 48;
    case 3: return 36;
    case 4:
    case 5:
    case 6: return 4;
    default: return 0;
  }
}

int RemoveReadAnimSet(READ_MODEL& model, READ_ANIMSET* anim_set) {
  if (!anim_set) return -1;
  // The loop reads next_in_anim after Unlink, which clears only the model-list links, so the walk
  // through the animation continues.
  for (READ_ANIM* a = anim_set->first_anim; a; a = a->next_in_set) {
    for (READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) {
      Unlink(model.keysets, k);
      // Swapping with an empty vector releases the capacity; the records stay in their deques
      // until TermReadModel.
      KeyFloats().swap(k->values);
      KeyFloats().swap(k->times);
    }
    Unlink(model.anims, a);
  }
  Unlink(model.anim_sets, anim_set);
  anim_set->first_anim = anim_set->last_anim = nullptr;
  anim_set->anim_count = 0;
  Renumber(model.keysets);
  Renumber(model.anims);
  Renumber(model.anim_sets);
  return 0;
}

// Only a last, top-level frame without children, meshes or shapes is removed, so no child or
// sibling link dangles and no other frame's index changes.
int RemoveLastReadFrame(READ_MODEL& model, READ_FRAME* frame) {
  if (!frame || frame != model.frames.last || frame->parent || frame->first_child ||
      frame->first_mesh || frame->first_shape) {
    return -1;
  }
  Unlink(model.frames, frame);
  return 0;
}

int64_t ReadKeySetBytes(const READ_KEYSET& keyset) {
  // A negative key count counts as none. Example: 10 quaternion keys with explicit times give 10 ×
  // (16 + 4) = 200 bytes; with equal steps, 160.
  const int64_t keys = keyset.key_count > 0 ? keyset.key_count : 0;
  return keys * (KeyValueBytes(keyset.key_type) + (keyset.time_type == kTimeTypeExplicit ? 4 : 0));
}

bool AddReadKeyDataBytes(READ_MODEL& model, int64_t bytes) {
  // Summed in 64 bits so that a total past the int32 range is refused before narrowing; 0x7FFFFF00
  // plus 0x200 is refused, leaving the total unchanged.
  const int64_t total = static_cast<int64_t>(model.key_data_bytes) + bytes;
  if (total < 0 || total > kReadMaxKeyDataBytes) return false;
  model.key_data_bytes = static_cast<int32_t>(total);
  return true;
}

void* ReadModelAlloc(READ_MODEL& model, size_t size, const char* /*source*/, int /*line*/) {
  try {
    READ_MODEL::BLOCK block;
    // A zero-byte request still gets one byte, so every block has a distinct non-null address to
    // serve as its map key; size records 0.
    block.data = std::make_unique<std::byte[]>(size == 0 ? 1 : size);
    block.size = size;
    // Example: blocks of 100 and then 50 bytes get running sizes 100 and 150. Freeing a block does
    // not lower the running sizes of the blocks left.
    block.running_size = size + (model.blocks.empty() ? 0 : model.blocks.front().running_size);
    model.blocks.push_front(std::move(block));
    void* data = model.blocks.front().data.get();
    // List iterators stay valid when other nodes are erased, so the map can hold them for O(1)
    // freeing.
    model.block_index[data] = model.blocks.begin();
    return data;
  } catch (const std::bad_alloc&) {
    LogArenaFailure();
    return nullptr;
  }
}

void ReadModelFree(READ_MODEL& model, void* data) {
  // Null and pointers not from ReadModelAlloc are ignored.
  if (!data) return;
  auto it = model.block_index.find(data);
  if (it == model.block_index.end()) return;
  model.blocks.erase(it->second);
  model.block_index.erase(it);
}

void ReadModelFreeAll(READ_MODEL& model) {
  model.block_index.clear();
  model.blocks.clear();
}

size_t ReadModelArenaSize(const READ_MODEL& model) {
  return model.blocks.empty() ? 0 : model.blocks.front().running_size;
}

int InitReadModel(READ_MODEL& model) {
  // Releasing first lets a model be initialised again without keeping earlier records;
  // TermReadModel leaves the flags below alone, so they are reset here.
  TermReadModel(model);
  model.file_path.clear();
  model.file_name.clear();
  model.reverse_winding = 0;
  model.auto_normals = 0;
  model.key_data_bytes = 0;
  model.alpha_culling = 0;
  model.final_keys = 0;
  model.pmx_family = 0;
  return 0;
}

int TermReadModel(READ_MODEL& model) {
  // Every pointer handed out by this file (records, names, blocks) is invalid after this.
  ReadModelFreeAll(model);
  // Clearing (not just emptying) gives the memory back.
  model.frame_store = {};
  model.mesh_store = {};
  model.material_store = {};
  model.texture_store = {};
  model.shape_store = {};
  model.skin_weight_store = {};
  model.rigid_body_store = {};
  model.joint_store = {};
  model.anim_set_store = {};
  model.anim_store = {};
  model.keyset_store = {};
  model.string_store = {};
  model.frames = {};
  model.materials = {};
  model.textures = {};
  model.meshes = {};
  model.shapes = {};
  model.rigid_bodies = {};
  model.joints = {};
  model.light_count = 0;
  model.anim_sets = {};
  model.anims = {};
  model.keysets = {};
  model.string_bytes = 0;
  model.skin_weight_count = 0;
  std::string().swap(model.file_path);
  std::string().swap(model.file_name);
  return 0;
}

const char* AddReadString(READ_MODEL& model, const char* text) {
  // A null text is stored as an empty string.
  if (!text) text = "";
  try {
    // The strings sit in a deque and are never moved, so c_str stays valid until TermReadModel.
    const std::string& copy = model.string_store.emplace_back(text);
    // Example from 0: "abc" gives (0 + 3 + 4) / 4 × 4 = 4, and then "abcd" gives (4 + 4 + 4) / 4 ×
    // 4 = 12.
    model.string_bytes = (model.string_bytes + static_cast<int32_t>(copy.size()) + 4) / 4 * 4;
    return copy.c_str();
  } catch (const std::bad_alloc&) {
    LogArenaFailure();
    return nullptr;
  }
}

READ_FRAME* AddReadFrame(READ_MODEL& model, const char* name, READ_FRAME* parent) {
  READ_FRAME* frame = NewRecord(model.frame_store);
  if (!frame) return nullptr;
  // The frame is linked before its defaults are set; SetFrameDefaults touches no link or index
  // field.
  InsertFrame(model, frame, parent);
  frame->name = AddReadString(model, name);
  if (!frame->name) return nullptr;
  SetFrameDefaults(*frame);
  return frame;
}

READ_MESH* AddReadMesh(READ_MODEL& model, READ_FRAME* frame) {
  READ_MESH* mesh = NewRecord(model.mesh_store);
  if (!mesh) return nullptr;
  LinkLast(model.meshes, mesh);
  // A mesh without a frame is only in the model's list.
  if (frame) {
    mesh->frame = frame;
    mesh->prev_in_frame = frame->last_mesh;
    if (frame->last_mesh) {
      frame->last_mesh->next_in_frame = mesh;
    } else {
      frame->first_mesh = mesh;
    }
    frame->last_mesh = mesh;
    ++frame->mesh_count;
  }
  return mesh;
}

int ReserveReadFaces(READ_MODEL& /*model*/, READ_MESH& mesh, int n, int c) {
  if (n < 0 || c < 0) return -1;
  const size_t old_n = mesh.faces.size();
  const int old_c = mesh.index_capacity;
  // Nothing is reallocated when the faces exist and both the count and the capacity already
  // suffice.
  if (old_n > 0 && !mesh.index_storage.empty() && old_n >= static_cast<size_t>(n) && old_c >= c) {
    return 0;
  }
  // Callers only grow; never lose faces or indices when one does not.
  const size_t new_n = std::max(old_n, static_cast<size_t>(n));
  const size_t new_c = static_cast<size_t>(std::max(old_c, c));
  try {
    std::vector<READ_FACE> faces(new_n);
    std::vector<int32_t> storage(new_n * kReadFaceListCount * new_c);
    // The per-face stride changes with the capacity, so each old list is copied to its new place.
    // Example: 2 faces growing from c = 3 to 5 move face 1's list 4 from (1 × 11 + 4) × 3 = 45 to
    // 75, leaving entries 3 and 4 at zero. Faces past old_n start with index_count 0.
    for (size_t i = 0; i < old_n; ++i) {
      const READ_FACE& f = mesh.faces[i];
      faces[i].index_count = f.index_count;
      faces[i].triangle_count = f.triangle_count;
      faces[i].material_slot = f.material_slot;
      faces[i].face_normal = f.face_normal;
      for (int j = 0; j < kReadFaceListCount; ++j) {
        const int32_t* src = mesh.index_storage.data() + (i * kReadFaceListCount + j) * old_c;
        int32_t* dst = storage.data() + (i * kReadFaceListCount + j) * new_c;
        std::memcpy(dst, src, sizeof(int32_t) * static_cast<size_t>(old_c));
      }
    }
    mesh.faces.swap(faces);
    mesh.index_storage.swap(storage);
  } catch (const std::exception&) {  // bad_alloc or length_error
    LogArenaFailure();
    return -1;
  }
  mesh.index_capacity = static_cast<int32_t>(new_c);
  BindFaceLists(mesh);
  return 0;
}

int RemoveReadMesh(READ_MODEL& model, READ_FRAME* frame, READ_MESH* mesh) {
  if (!mesh) return -1;
  // The mesh record stays in mesh_store, and the remaining meshes keep their index.
  Unlink(model.meshes, mesh);
  if (frame) {
    if (mesh->prev_in_frame) {
      mesh->prev_in_frame->next_in_frame = mesh->next_in_frame;
    } else {
      frame->first_mesh = mesh->next_in_frame;
    }
    if (mesh->next_in_frame) {
      mesh->next_in_frame->prev_in_frame = mesh->prev_in_frame;
    } else {
      frame->last_mesh = mesh->prev_in_frame;
    }
    mesh->next_in_frame = mesh->prev_in_frame = nullptr;
    --frame->mesh_count;
  }
  return 0;
}

READ_MATERIAL* AddReadMaterial(READ_MODEL& model, const char* name) {
  READ_MATERIAL* material = NewRecord(model.material_store);
  if (!material) return nullptr;
  LinkLast(model.materials, material);
  material->name = AddReadString(model, name);
  if (!material->name) return nullptr;
  SetMaterialDefaults(*material);
  return material;
}

READ_MATERIAL* GetReadMaterial(READ_MODEL& model, int n) {
  READ_MATERIAL* m = model.materials.first;
  for (int i = 0; i < n && m; ++i) m = m->next;
  // A negative n gives null, and an n at or past the count runs m to null.
  return n < 0 ? nullptr : m;
}

READ_TEXTURE* AddReadTexture(READ_MODEL& model, const char* name, const char* color_file,
                             const char* alpha_file, int bump, float bump_scale, int share,
                             int toon, int opaque_if_no_alpha) {
  std::string color, alpha;
  try {
    // Paths are resolved before the sharing search, so two spellings that resolve alike share one
    // texture.
    if (color_file) color = ResolveReadTexturePath(color_file);
    if (alpha_file) alpha = ResolveReadTexturePath(alpha_file);
  } catch (const std::bad_alloc&) {
    LogArenaFailure();
    return nullptr;
  }
  // A missing file stays null rather than empty, so a texture without an alpha file matches only
  // another without one.
  const char* c = color_file ? color.c_str() : nullptr;
  const char* a = alpha_file ? alpha.c_str() : nullptr;
  if (share) {
    for (READ_TEXTURE* t = model.textures.first; t; t = t->next) {
      // Sharing compares only the files; the returned texture keeps its own name, bump, toon and
      // opacity settings.
      if (SameFile(t->color_file, c) && SameFile(t->alpha_file, a)) return t;
    }
  }
  READ_TEXTURE* texture = NewRecord(model.texture_store);
  if (!texture) return nullptr;
  texture->name = AddReadString(model, name);
  if (!texture->name) return nullptr;
  LinkLast(model.textures, texture);
  texture->address_u = 1;
  texture->address_v = 1;
  texture->filter_mode = 2;
  texture->bump = bump ? 1 : 0;
  texture->bump_scale = bump_scale;
  texture->toon = toon ? 1 : 0;
  texture->opaque_if_no_alpha = opaque_if_no_alpha ? 1 : 0;
  // The stored file names are the resolved copies.
  if (c && !(texture->color_file = AddReadString(model, c))) return nullptr;
  if (a && !(texture->alpha_file = AddReadString(model, a))) return nullptr;
  return texture;
}

READ_SHAPE* AddReadShape(READ_MODEL& model, const char* name, READ_FRAME* frame) {
  READ_SHAPE* shape = NewRecord(model.shape_store);
  if (!shape) return nullptr;
  shape->name = AddReadString(model, name);
  if (!shape->name) return nullptr;
  LinkLast(model.shapes, shape);
  if (frame) {
    shape->frame = frame;
    shape->prev_in_frame = frame->last_shape;
    if (frame->last_shape) {
      frame->last_shape->next_in_frame = shape;
    } else {
      frame->first_shape = shape;
    }
    frame->last_shape = shape;
    ++frame->shape_count;
  }
  return shape;
}

READ_RIGIDBODY* AddReadRigidBody(READ_MODEL& model, const char* name, READ_FRAME* frame) {
  READ_RIGIDBODY* body = NewRecord(model.rigid_body_store);
  if (!body) return nullptr;
  body->name = AddReadString(model, name);
  if (!body->name) return nullptr;
  LinkLast(model.rigid_bodies, body);
  body->frame = frame;
  return body;
}

READ_JOINT* AddReadJoint(READ_MODEL& model, const char* name) {
  READ_JOINT* joint = NewRecord(model.joint_store);
  if (!joint) return nullptr;
  joint->name = AddReadString(model, name);
  if (!joint->name) return nullptr;
  LinkLast(model.joints, joint);
  return joint;
}

// Skin weights join no list; only the count is raised, and the caller attaches the record to a
// mesh.
READ_SKINWEIGHT* AddReadSkinWeight(READ_MODEL& model) {
  READ_SKINWEIGHT* weight = NewRecord(model.skin_weight_store);
  if (!weight) return nullptr;
  ++model.skin_weight_count;
  return weight;
}

READ_ANIMSET* AddReadAnimSet(READ_MODEL& model, const char* name) {
  READ_ANIMSET* set = NewRecord(model.anim_set_store);
  if (!set) return nullptr;
  LinkLast(model.anim_sets, set);
  set->name = AddReadString(model, name);
  if (!set->name) return nullptr;
  return set;
}

READ_ANIM* AddReadAnim(READ_MODEL& model, READ_ANIMSET* anim_set) {
  if (!anim_set) return nullptr;
  READ_ANIM* anim = NewRecord(model.anim_store);
  if (!anim) return nullptr;
  LinkLast(model.anims, anim);
  anim->anim_set = anim_set;
  anim->prev_in_set = anim_set->last_anim;
  if (anim_set->last_anim) {
    anim_set->last_anim->next_in_set = anim;
  } else {
    anim_set->first_anim = anim;
  }
  anim_set->last_anim = anim;
  ++anim_set->anim_count;
  return anim;
}

READ_KEYSET* AddReadKeySet(READ_MODEL& model, READ_ANIM* anim) {
  if (!anim) return nullptr;
  READ_KEYSET* keyset = NewRecord(model.keyset_store);
  if (!keyset) return nullptr;
  // New key sets start with explicit times and no keys; nothing is added to the key-data total
  // here.
  keyset->time_type = kTimeTypeExplicit;
  LinkLast(model.keysets, keyset);
  keyset->prev_in_anim = anim->last_keyset;
  if (anim->last_keyset) {
    anim->last_keyset->next_in_anim = keyset;
  } else {
    anim->first_keyset = keyset;
  }
  anim->last_keyset = keyset;
  ++anim->keyset_count;
  return keyset;
}

int RemoveReadKeySet(READ_MODEL& model, READ_ANIM* anim, READ_KEYSET* keyset) {
  if (!anim || !keyset) return -1;
  // The record and its key vectors stay allocated, no index is renumbered and the key-data total
  // is left unchanged.
  Unlink(model.keysets, keyset);
  if (keyset->prev_in_anim) {
    keyset->prev_in_anim->next_in_anim = keyset->next_in_anim;
  } else {
    anim->first_keyset = keyset->next_in_anim;
  }
  if (keyset->next_in_anim) {
    keyset->next_in_anim->prev_in_anim = keyset->prev_in_anim;
  } else {
    anim->last_keyset = keyset->prev_in_anim;
  }
  keyset->next_in_anim = keyset->prev_in_anim = nullptr;
  --anim->keyset_count;
  return 0;
}
