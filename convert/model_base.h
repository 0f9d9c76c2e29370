#pragma once
// The model base: the converted, shared, reference-counted form of one loaded
// model, the record of a model-base handle (kind 13). ConvertReadModel builds
// it in one pass; instances point into it and never copy it.
//
// Storage: the records and arrays are standard containers owned by the
// MODEL_BASE, sized once during the build; records refer to each other by
// plain pointers into those containers (and by index where stated). Arrays
// that a later pass (normal recalculation, vertex optimisation) replaces by
// bigger ones are kept beside the pointer as an own container with the
// "owned separately" flag set. The GPU vertex layouts below are fixed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "readmodel/physics_params.h"
#include "readmodel/try_alloc.h"
#include "platform/math_types.h"

struct MODEL_BASE;
struct FRAME_BASE;
struct MESH_BASE;
struct TRILIST_BASE;
struct MATERIAL_BASE;
struct SKIN_BONE_BASE;
struct SHAPE_MESH_BASE;
struct RIGIDBODY_BASE;
struct ANIMSET_BASE;
struct ANIM_BASE;
struct KEYSET_BASE;
struct MODEL;

constexpr int kModelBaseHandleKind = 13;
constexpr int kTrilistMaxBones = 54;
constexpr int kTrilistMaxIndices = 65500;  // a list holds fewer indices
constexpr int kMaterialMaxLayers = 8;
constexpr float kDefaultGravity = -122.5f;

// Triangle-list kinds.
constexpr int kTrilistRigid = 0;
constexpr int kTrilistSkin4 = 1;
constexpr int kTrilistSkin8 = 2;
constexpr int kTrilistSkinFree = 3;

// A run of bits in a change-bit area.
struct CHANGE_RUN {
  int32_t first_word;
  uint32_t* words;  // the run's mask words for area words first_word...; null for a single bit
  int32_t word_count;
  uint32_t first_mask;
};

// ---------------------------------------------------------------- vertices

// Bone weight pair of a position or a skin-free vertex; bone -1 ends a list.
struct MESH_WEIGHT {
  int32_t bone;
  float weight;
};
static_assert(sizeof(MESH_WEIGHT) == 8);

struct MESH_NORMAL {
  VECTOR3F normal;
  VECTOR3F tangent;
  VECTOR3F binormal;
};
static_assert(sizeof(MESH_NORMAL) == 36);

// The fixed part of a mesh vertex; uv_set_count pairs of (u, v) floats follow
// directly, stride 20 + 8 x UV set count. Two mesh vertices are the same
// vertex exactly when all their stride bytes are equal.
struct MESH_VERTEX {
  int32_t position;
  int32_t normal;
  uint8_t diffuse[4];   // blue, green, red, alpha
  uint8_t specular[4];  // blue, green, red, alpha
  float outline_scale;
};
static_assert(sizeof(MESH_VERTEX) == 20);
constexpr int MeshVertexStride(int uv_set_count) { return 20 + 8 * uv_set_count; }

struct MESH_FACE {
  uint16_t kind;  // triangle-list kind
  uint16_t list;  // during the build: list number within its kind; after: list within the mesh
  int32_t vertices[3];  // mesh-vertex indices
};
static_assert(sizeof(MESH_FACE) == 16);

struct alignas(16) RIGID_VERTEX {
  VECTOR4F position;  // w = 1
  VECTOR4F normal;    // w = 0
};
static_assert(sizeof(RIGID_VERTEX) == 32);

struct alignas(16) SKIN4_VERTEX {
  float weights[4];
  VECTOR4F position;  // w = 1
  VECTOR3F normal;
  uint8_t bones[4];  // entries of the list's bone table
};
static_assert(sizeof(SKIN4_VERTEX) == 48);

struct alignas(16) SKIN8_VERTEX {
  float weights[8];
  VECTOR3F normal;
  uint8_t bones0[4];  // bone numbers 0 to 3
  VECTOR3F position;
  uint8_t bones1[4];  // bone numbers 4 to 7
};
static_assert(sizeof(SKIN8_VERTEX) == 64);

// The fixed part of a skin-free vertex; max weights MESH_WEIGHT pairs follow
// (bone an index into the frame's skin-bone list, unused pairs (-1, 0)), the
// stride being (max weights x 8 + 47) rounded down to a multiple of 16.
struct alignas(16) SKINFREE_VERTEX {
  VECTOR4F position;  // w = 1
  VECTOR4F normal;    // w = 0
};
static_assert(sizeof(SKINFREE_VERTEX) == 32);
constexpr int SkinFreeStride(int max_weights) { return (max_weights * 8 + 47) / 16 * 16; }

// 16 aligned bytes: the storage unit of skin-free vertex data.
struct alignas(16) VERTEX_BYTES16 {
  uint8_t bytes[16];
};

// The spherical blend of a two-bone position (see READ_SDEF): frame0 -1 for
// a position that blends linearly.
struct SDEF_BASE {
  int32_t frame0;
  int32_t frame1;
  VECTOR3F c;
  VECTOR3F cr0;
  VECTOR3F cr1;
};

// ------------------------------------------------------------------ records

struct FRAME_BASE {
  MODEL_BASE* model;
  const char* name;
  int32_t index;
  CHANGE_RUN change_a;
  CHANGE_RUN change_b;
  int32_t subtree_mesh_count;
  int32_t descendant_count;
  FRAME_BASE* parent;
  FRAME_BASE* first_child;
  FRAME_BASE* last_child;
  FRAME_BASE* prev_sibling;
  FRAME_BASE* next_sibling;
  MATRIX34 initial_world;
  MATRIX34 inverse_initial_world;
  int32_t local_kind;  // 0 identity, 1 translation only, 2 general
  MATRIX34 local_matrix;
  VECTOR3F translation;
  VECTOR3F scale;
  int32_t rotation_order;
  VECTOR3F rotation;
  QUATERNION quaternion;
  int32_t rotation_mode;
  VECTOR3F pre_rotation;
  VECTOR3F post_rotation;
  int32_t flags;  // 1 copied, 4 pre-rotation used, 8 post-rotation used
  VECTOR3F box_max;
  VECTOR3F box_min;
  int32_t has_skinned_lists;
  int32_t triangle_count;
  int32_t trilist_vertex_count;
  int32_t mesh_count;
  MESH_BASE* meshes;
  int32_t targeting_bone_count;
  SKIN_BONE_BASE* first_targeting_bone;
  int32_t skin_bone_count;
  SKIN_BONE_BASE** skin_bones;  // into MODEL_BASE::skin_bone_ptrs
  struct LIGHT_BASE* light;
  int32_t max_weights;
  float smoothing_angle;
  int32_t auto_normals;
  // Positions (MESH_POSITION): position i is positions[i] with the weight
  // pairs position_weights[i * max_weights ...]; stride in bytes as the
  // record would have it (12 + 8 x max weights).
  int32_t position_count;
  int32_t position_stride;
  VECTOR3F* positions;
  MESH_WEIGHT* position_weights;
  int32_t normal_count;
  MESH_NORMAL* normals;
  int32_t normals_owned_separately;
  std::vector<MESH_NORMAL> own_normals;
  int32_t shape_count;
  struct SHAPE_BASE* shapes;
  RIGIDBODY_BASE* rigid_body;
  // One per position when some position of the frame blends spherically,
  // else empty.
  std::vector<SDEF_BASE> sdef;
  // Build offsets into the model-wide position and normal arrays.
  int32_t first_position;
  int32_t first_normal;
};

struct MESH_BASE {
  FRAME_BASE* frame;
  MATERIAL_BASE* material;
  CHANGE_RUN change_bit;
  int32_t diffuse_from_vertices;
  int32_t specular_from_vertices;
  int32_t semi_transparent_vertices;
  VECTOR3F box_max;
  VECTOR3F box_min;
  int32_t trilist_count;
  TRILIST_BASE* trilists;
  uint8_t visible;
  uint8_t shaped;
  uint8_t cull_back_faces;
  int32_t uv_set_count;
  int32_t vertex_count;
  int32_t vertex_stride;
  uint8_t* vertices;  // vertex_count records of vertex_stride bytes
  int32_t vertices_owned_separately;
  std::vector<uint8_t> own_vertices;
  int32_t face_count;
  MESH_FACE* faces;
  // Build offsets into the model-wide arrays (vertex bytes, faces).
  int32_t first_vertex_byte;
  int32_t first_face;
};

struct TRILIST_BASE {
  MESH_BASE* mesh;
  uint16_t kind;
  uint16_t vertex_stride;
  int32_t vertex_count;
  int32_t max_weights;              // skin-free only
  int32_t bone_count;               // skin-4 and skin-8
  int32_t bones[kTrilistMaxBones];  // indices into the frame's skin-bone list, -1 unused
  int32_t* map;                     // per list vertex its mesh vertex
  int32_t map_owned_separately;
  std::vector<int32_t> own_map;
  void* vertex_data;  // vertex_count vertices of the kind, 16-byte aligned
  int32_t vertex_data_owned_separately;
  std::vector<VERTEX_BYTES16> own_vertex_data;
  uint16_t index_count;
  uint16_t* indices;
  int16_t outline_index_count;
  uint16_t* outline_indices;      // indices + the model's total index count
  uint32_t vertex_buffer_ref[4];  // written by the instance code
  uint8_t sdef;                   // skin-4 list with spherically blended vertices (instance code)
  // Build offsets: first vertex in the kind's array (for skin-free the
  // first byte), first map entry, first index in the index area.
  int32_t first_vertex;
  int32_t first_map;
  int32_t first_index;
};

struct MATERIAL_LAYER {
  int32_t blend;          // 0
  int32_t reserved;       // 0
  int32_t texture;        // index into the texture array
  int32_t texture_blend;  // the read texture's own blend value
};

struct MATERIAL_BASE {
  const char* name;
  int32_t material_type;
  COLOR4F diffuse;
  COLOR4F ambient;
  COLOR4F specular;
  COLOR4F emissive;
  float power;
  int32_t diffuse_layer_count;
  MATERIAL_LAYER diffuse_layers[kMaterialMaxLayers];
  int32_t specular_layer_count;
  MATERIAL_LAYER specular_layers[kMaterialMaxLayers];
  int32_t normal_layer_count;
  MATERIAL_LAYER normal_layers[kMaterialMaxLayers];
  int32_t toon_diffuse_texture;
  int32_t toon_specular_texture;
  int32_t sphere_texture;
  int32_t toon_diffuse_blend;
  int32_t toon_specular_blend;
  int32_t sphere_blend;
  float outline_width;
  float outline_dot_width;
  COLOR4F outline_color;
  int32_t blend_mode;
  int32_t blend_param;
  int32_t shadow_flags;  // kReadShadow* bits (read_model.h)
};

struct TEXTURE_BASE {
  const char* name;        // in the string area (CP932)
  std::string alpha_path;  // native path, set only when the image was read
  std::vector<uint8_t> alpha_file_image;
  std::string color_path;  // native path, set only when the image was read
  std::vector<uint8_t> color_file_image;
  int32_t width = 0;
  int32_t height = 0;
  int32_t has_alpha = 0;
  int32_t bump = 0;
  float bump_scale = 0.1f;
  int32_t texture = -1;  // platform texture handle
  int32_t placeholder_used = 0;
  int32_t address_u = 1;
  int32_t address_v = 1;
  int32_t filter_mode = 2;
  int32_t turn = 0;
  int32_t zero_alpha_opaque = 0;
};

struct LIGHT_BASE {
  const char* name;
  int32_t frame_index;
  int32_t codes[2];
  COLOR4F colors[3];
  float values[7];
};

struct SKIN_BONE_USE {
  int32_t frame_index;
  int32_t slot;
};

struct SKIN_BONE_BASE {
  MATRIX34 inverse_bind;
  int32_t plain;  // rotation-and-scale part exactly the identity
  int32_t target_frame;
  int32_t use_count;
  SKIN_BONE_USE* uses;
};

struct SHAPE_VERTEX_BASE {
  int32_t vertex;  // mesh-vertex index
  VECTOR3F offset;
  VECTOR3F normal_offset;
};
static_assert(sizeof(SHAPE_VERTEX_BASE) == 28);

struct SHAPE_MESH_BASE {
  MESH_BASE* mesh;
  int32_t vertex_count;
  SHAPE_VERTEX_BASE* vertices;
  int32_t vertices_owned_separately;
  std::vector<SHAPE_VERTEX_BASE> own_vertices;
  int32_t first_vertex;  // build offset into MODEL_BASE::shape_vertices
};

// A member of a group or flip shape: a shape of the same frame (index in
// the frame's shape list) and its factor.
struct SHAPE_MEMBER_BASE {
  int32_t shape;
  float factor;
};

// A material shape's change of one material (-1: every material):
// operation 0 multiplies, 1 adds (see READ_SHAPE_MATERIAL).
struct SHAPE_MATERIAL_BASE {
  int32_t material;
  int32_t operation;
  COLOR4F diffuse;
  COLOR4F specular;  // a = power
  COLOR4F ambient;
  COLOR4F outline_color;
  float outline_size;
  COLOR4F texture_factor;
  COLOR4F sphere_factor;
  COLOR4F toon_factor;
};

struct SHAPE_BASE {
  FRAME_BASE* frame;
  const char* name;
  int32_t shape_mesh_count;
  SHAPE_MESH_BASE* shape_meshes;
  int32_t kind;  // kShapeKind... of the read model
  // Group and flip members, material changes: ranges of MODEL_BASE's
  // shape_members and shape_materials.
  int32_t first_member;
  int32_t member_count;
  int32_t first_material;
  int32_t material_count;
};

// The body kind is RIGIDBODY_PARAMS::mode.
struct RIGIDBODY_BASE : RIGIDBODY_PARAMS {
  int32_t index = 0;
  const char* name = nullptr;
  FRAME_BASE* frame = nullptr;
  int32_t center_body = 0;
};

struct JOINT_BASE : JOINT_PARAMS {
  int32_t index = 0;
  const char* name = nullptr;
  RIGIDBODY_BASE* body_a = nullptr;
  RIGIDBODY_BASE* body_b = nullptr;
};

struct ANIMSET_BASE {
  int32_t owned_separately;  // 0 for sets made by the conversion
  const char* name;
  int32_t key_data_bytes;
  int32_t index;
  float max_time;
  int32_t anim_count;
  ANIM_BASE* anims;
  int32_t set_values[2];
  // 1 while the keys are a streamed bake's, which go when the finished keys
  // take over: only instances of this base may play the set until then.
  int32_t streaming;
};

struct ANIM_BASE {
  ANIMSET_BASE* anim_set;
  FRAME_BASE* target_frame;
  int32_t target_frame_index;
  float max_time;
  int32_t rotation_order;
  int32_t keyset_count;
  KEYSET_BASE* keysets;
};

struct KEYSET_BASE {
  uint8_t key_type;
  uint8_t data_type;
  uint8_t time_type;  // 0 equal steps, 1 explicit times
  int32_t target_index;
  int32_t key_count;
  float step;          // equal steps
  float start_time;    // equal steps
  const float* times;  // explicit times, else null
  const float* values;
};

// The vertex buffers that the instance code makes for a model base; it
// derives from this and releases them in its destructor.
struct MODEL_BASE_BUFFERS {
  virtual ~MODEL_BASE_BUFFERS() = default;
};

// An allocation made for a model base after its build (freed on release).
struct MODEL_BASE_EXTRA {
  virtual ~MODEL_BASE_EXTRA() = default;
};

struct MODEL_BASE : plat::HANDLE_HEADER {
  MODEL_BASE() = default;
  MODEL_BASE(const MODEL_BASE&) = delete;
  MODEL_BASE& operator=(const MODEL_BASE&) = delete;
  ~MODEL_BASE() override;

  // Bytes the original main block would take (accounting of the sizes).
  int32_t main_block_size = 0;
  int32_t pmx_family = 0;
  std::string name;       // the read model's file name (without extension)
  std::string file_name;  // the read model's file path
  std::string directory;  // ends in "/", empty when none was given
  int32_t ref_count = 0;

  int32_t change_a_used = 0;  // bytes handed out
  int32_t change_b_used = 0;
  std::vector<uint32_t> change_a;
  std::vector<uint32_t> change_b;

  std::vector<FRAME_BASE> frames;
  int32_t top_frame_count = 0;
  FRAME_BASE* first_top_frame = nullptr;
  FRAME_BASE* last_top_frame = nullptr;
  std::vector<SKIN_BONE_BASE*> skin_bone_ptrs;
  std::vector<MATERIAL_BASE> materials;
  std::vector<TEXTURE_BASE> textures;
  int32_t textures_owned_separately = 0;
  std::vector<MESH_BASE> meshes;
  std::vector<LIGHT_BASE> lights;
  std::vector<SKIN_BONE_BASE> skin_bones;
  std::vector<SKIN_BONE_USE> skin_bone_uses;
  std::vector<SHAPE_BASE> shapes;
  std::vector<SHAPE_MESH_BASE> shape_meshes;
  std::vector<SHAPE_VERTEX_BASE> shape_vertices;
  std::vector<SHAPE_MEMBER_BASE> shape_members;
  std::vector<SHAPE_MATERIAL_BASE> shape_materials;
  // Some shape is of another kind than a vertex shape: the weights pass
  // through the morph evaluation (morph_weights.h) before they are applied.
  int32_t derived_shapes = 0;
  int32_t shape_target_vertex_total = 0;
  // Rigid, skin-4 and skin-8 vertex counts and skin-free bytes.
  int32_t shape_trilist_vertex_totals[4] = {0, 0, 0, 0};
  std::vector<RIGIDBODY_BASE> rigid_bodies;
  std::vector<JOINT_BASE> joints;
  std::vector<TRILIST_BASE> trilists;

  // Vertex arrays (the original's vertex block).
  std::vector<RIGID_VERTEX> rigid_vertices;
  std::vector<SKIN4_VERTEX> skin4_vertices;
  std::vector<SKIN8_VERTEX> skin8_vertices;
  std::vector<VERTEX_BYTES16> skinfree_vertices;
  int32_t skinfree_vertex_bytes = 0;
  std::vector<int32_t> maps;
  std::vector<MESH_FACE> faces;
  std::vector<MESH_NORMAL> normals;
  std::vector<VECTOR3F> positions;
  std::vector<MESH_WEIGHT> position_weights;
  int32_t position_bytes = 0;  // sum of count x stride of the frames
  std::vector<uint8_t> mesh_vertex_bytes;
  int32_t vertex_block_size = 0;  // bytes of the arrays above

  VECTOR3F box_max{0, 0, 0};
  VECTOR3F box_min{0, 0, 0};
  int32_t boxes_made = 0;
  float gravity = kDefaultGravity;

  // 16-bit indices: the first half holds the lists' indices, the second
  // their outline indices (at the same offsets plus index_total).
  int32_t index_count = 0;  // handed out so far
  int32_t index_total = 0;  // size of one half
  std::vector<uint16_t> index_area;
  int32_t triangle_total = 0;
  int32_t trilist_vertex_total = 0;

  int32_t string_bytes = 0;
  std::unique_ptr<char[]> string_area;
  int32_t string_used = 0;

  int32_t key_data_bytes = 0;
  // The key sets' times and values, each array taken over from the read
  // model (KEYSET_BASE points into them).
  std::vector<KeyFloats> key_arrays;
  std::vector<KEYSET_BASE> keysets;
  std::vector<ANIM_BASE> anims;
  std::vector<ANIMSET_BASE> anim_sets;
  // anim_sets.size() x frames.size(): the animation of a set for a frame.
  std::vector<ANIM_BASE*> anim_lookup;

  std::vector<std::unique_ptr<MODEL_BASE_EXTRA>> extras;
  std::unique_ptr<MODEL_BASE_BUFFERS> buffers;
  // Instances made on this base (kept by the instance code).
  MODEL* first_instance = nullptr;
  int32_t instance_count = 0;
};

// The model base of a live handle of kind 13, or null.
MODEL_BASE* LookupModelBase(int handle);
// Adds one holder. The new count, or -1 for an invalid handle.
int AddRefModelBase(int handle);
// Drops one holder. 1 while holders remain; 0 once the data was released and
// the handle deleted; -1 for an invalid handle.
int ReleaseModelBase(int handle);
// Frees everything a model base owns, in release order: vertex buffers,
// vertex arrays, textures (their handles released), separately owned arrays,
// animation data, extra allocations, the records. Safe to call twice.
void FreeModelBaseData(MODEL_BASE& base);
// The delete action of the kind-13 table.
void DeleteModelBaseRecord(int handle, plat::HANDLE_HEADER* record);

// Points every record's array pointers (frame positions, weights and
// normals, mesh vertices and faces, list maps, vertex data and indices, shape
// vertices) at the model-wide arrays by the records' build offsets, once the
// arrays have their final sizes.
void BindModelBaseArrays(MODEL_BASE& base);

// Name storage: copies text into the string area (length + 1 rounded up to 4).
const char* StoreModelBaseString(MODEL_BASE& base, const char* text);

// Change runs: a run of count bits from bit number bit (numbered from 1 in
// the build's visiting order). words receives the run's own word_count words
// (words[0] standing for area word first_word) with the run's bits set.
CHANGE_RUN MakeChangeRun(uint32_t* words, int bit, int count);
// A run that only names bit b (no words).
CHANGE_RUN MakeChangeBit(int bit);

// MATRIX44 <-> MATRIX34 (row r of the 3x4 holds column r of the 4x4).
MATRIX34 ToMatrix34(const MATRIX44& m);
MATRIX44 ToMatrix44(const MATRIX34& m);

// Access to a mesh vertex and its UV pairs.
inline MESH_VERTEX* MeshVertexAt(const MESH_BASE& mesh, int i) {
  return reinterpret_cast<MESH_VERTEX*>(mesh.vertices +
                                        static_cast<size_t>(i) * mesh.vertex_stride);
}
inline float* MeshVertexUv(MESH_VERTEX* v) { return reinterpret_cast<float*>(v + 1); }
