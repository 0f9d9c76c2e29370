#pragma once
// The read model: the format-neutral intermediate form of one model file.
// Every reader fills one READ_MODEL, the motion code adds animation sets,
// animations and key sets to it, the converter (ConvertReadModel) turns it
// into a MODEL_BASE, and the reader frees it with TermReadModel.
//
// Storage: records of every kind live in deques owned by the READ_MODEL
// (stable addresses, freed together by TermReadModel); arrays inside records
// are standard vectors; names are copies made by AddReadString. Records of a
// kind are kept in a doubly linked list in creation order (frames in
// depth-first order) and carry their position in that list as index. Generic
// zero-filled blocks with the lifetime of the read model come from
// ReadModelAlloc.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "readmodel/physics_params.h"
#include "readmodel/try_alloc.h"
#include "platform/math_types.h"

struct BAKE_BONE;  // baking record of a bone (motion code)
struct READ_FRAME;
struct READ_MESH;
struct READ_MATERIAL;
struct READ_TEXTURE;
struct READ_SHAPE;
struct READ_SKINWEIGHT;
struct READ_ANIMSET;
struct READ_ANIM;
struct READ_KEYSET;

constexpr int kReadUvSetCount = 8;
// Per face: position, normal, colour and the 8 UV index lists.
constexpr int kReadFaceListCount = 11;
constexpr int kReadMeshMaxMaterials = 4096;
constexpr int kReadMeshMaxSkinWeights = 4096;
constexpr int kReadMaterialMaxLayers = 256;
constexpr float kReadFrameDefaultSmoothingAngle = 1.5207964f;  // pi/2 - 0.05

// Key types (layout of one key value) and data types (what a key set drives).
constexpr uint8_t kKeyTypeVector = 1;      // VECTOR3F
constexpr uint8_t kKeyTypeMatrix4x3 = 2;   // 12 floats
constexpr uint8_t kKeyTypeMatrix3x3 = 3;   // 9 floats
constexpr uint8_t kKeyTypeFloat4 = 4;      // one float
constexpr uint8_t kKeyTypeFloat = 5;       // one float
constexpr uint8_t kKeyTypeQuaternion = 7;  // QUATERNION
constexpr uint8_t kDataTypeRotation = 0;
constexpr uint8_t kDataTypeRotationX = 1;      // then 2 y, 3 z: one Euler angle
constexpr uint8_t kDataTypeScaleX = 6;         // then 7 y, 8 z
constexpr uint8_t kDataTypeTranslationX = 11;  // then 12 y, 13 z
constexpr uint8_t kDataTypeScale = 5;
constexpr uint8_t kDataTypeTranslation = 10;
constexpr uint8_t kDataTypeMatrix = 15;
constexpr uint8_t kDataTypeRotationMatrix = 17;
constexpr uint8_t kDataTypeShapeWeight = 18;
constexpr uint8_t kDataTypeCamera = 20;
constexpr uint8_t kTimeTypeEqualSteps = 0;
constexpr uint8_t kTimeTypeExplicit = 1;

// Bytes of one key value of a key type: 0 and 7 16, 1 12, 2 48, 3 36,
// 4 to 6 4, any other 0.
int KeyValueBytes(int key_type);

// What a key set counts in the read model's key-data total: (value bytes,
// + 4 with explicit times) x keys.
int64_t ReadKeySetBytes(const READ_KEYSET& keyset);

// One entry of a UV set: u, v and two further components.
struct READ_UV {
  float u, v, s, t;
};

// One polygon of a mesh. The eleven index lists point into the owning mesh's
// index storage (see ReserveReadFaces); each holds index_capacity entries of
// which the first index_count are used.
struct READ_FACE {
  int32_t index_count;
  int32_t triangle_count;  // filled by the converter
  int32_t* position_indices;
  int32_t* normal_indices;
  int32_t* color_indices;
  int32_t* uv_indices[kReadUvSetCount];
  int32_t material_slot;
  VECTOR3F face_normal;  // filled by the converter
};

struct READ_FRAME {
  READ_FRAME* prev;
  READ_FRAME* next;
  int32_t index;
  const char* name;
  int32_t visible;
  BAKE_BONE* bone_info;
  VECTOR3F bone_position;
  MATRIX44 world_matrix;
  MATRIX44 transform;
  VECTOR3F translation;
  VECTOR3F scale;
  VECTOR3F rotation;
  int32_t rotation_order;
  QUATERNION quaternion;
  int32_t rotation_mode;
  int32_t pre_rotation_used;
  int32_t post_rotation_used;
  VECTOR3F pre_rotation;
  VECTOR3F post_rotation;
  void* light;          // no reader adds lights
  int32_t max_weights;  // filled by the converter
  float smoothing_angle;
  int32_t mesh_count;
  READ_MESH* first_mesh;
  READ_MESH* last_mesh;
  int32_t shape_count;
  READ_SHAPE* first_shape;
  READ_SHAPE* last_shape;
  READ_FRAME* parent;
  READ_FRAME* first_child;
  READ_FRAME* last_child;
  READ_FRAME* next_sibling;
  READ_FRAME* prev_sibling;
};

// The spherical blend of a two-bone vertex (PMX SDEF): the frames of its
// two bones (-1: the vertex blends linearly), the rotation centre C and the
// two points whose bone transforms carry it, cr0 and cr1 (each halfway
// between C and the file's R0 or R1 moved by C minus the weighted mean of R0
// and R1).
struct READ_SDEF {
  int32_t frame0;
  int32_t frame1;
  VECTOR3F c;
  VECTOR3F cr0;
  VECTOR3F cr1;
};

struct READ_MESH {
  READ_MESH* prev;
  READ_MESH* next;
  int32_t index;
  // Faces and the storage of their index lists (ReserveReadFaces).
  std::vector<READ_FACE> faces;
  std::vector<int32_t> index_storage;
  int32_t index_capacity;
  std::vector<VECTOR3F> positions;
  std::vector<float> edge_scales;  // one per position when present
  std::vector<READ_SDEF> sdef;     // one per position when some vertex blends spherically
  std::vector<VECTOR3F> normals;
  std::vector<COLOR4F> colors;
  std::vector<READ_UV> uvs[kReadUvSetCount];
  // Material slots named by the faces (at most kReadMeshMaxMaterials).
  std::vector<READ_MATERIAL*> materials;
  // One entry per bone that moves vertices of this mesh (at most
  // kReadMeshMaxSkinWeights).
  std::vector<READ_SKINWEIGHT*> skin_weights;
  READ_FRAME* frame;
  READ_MESH* next_in_frame;
  READ_MESH* prev_in_frame;
  // Converter work field: some shape moves vertices of this mesh.
  int32_t has_shapes;
};

struct READ_WEIGHT {
  int32_t position;
  float weight;
};

struct READ_SKINWEIGHT {
  MATRIX44 offset_matrix;
  int32_t frame_index;
  std::vector<READ_WEIGHT> weights;  // the weight count is weights.size()
};

// The shadows a material takes part in.
constexpr int32_t kReadShadowGround = 1;   // casts a shadow on the floor
constexpr int32_t kReadShadowCast = 2;     // casts into the shadow map
constexpr int32_t kReadShadowReceive = 4;  // is darkened by the shadow map
constexpr int32_t kReadShadowAll = 7;

struct READ_MATERIAL {
  READ_MATERIAL* prev;
  READ_MATERIAL* next;
  int32_t index;
  const char* name;
  int32_t material_type;
  int32_t two_sided;
  int32_t shadow_flags;  // kReadShadow* bits
  std::vector<READ_TEXTURE*> diffuse_layers;
  std::vector<READ_TEXTURE*> specular_layers;
  std::vector<READ_TEXTURE*> normal_layers;
  COLOR4F ambient;
  COLOR4F diffuse;
  COLOR4F specular;
  COLOR4F emissive;
  float power;
  int32_t toon_number;
  int32_t second_toon_number;
  READ_TEXTURE* toon_texture;
  READ_TEXTURE* second_toon_texture;
  READ_TEXTURE* sphere_texture;
  int32_t toon_diffuse_blend;
  int32_t toon_specular_blend;
  int32_t sphere_blend;
  float outline_dot_width;
  float outline_width;
  COLOR4F outline_color;
  int32_t blend_mode;
  int32_t blend_param;
};

struct READ_TEXTURE {
  READ_TEXTURE* prev;
  READ_TEXTURE* next;
  int32_t index;
  const char* name;
  int32_t address_u;
  int32_t address_v;
  int32_t filter_mode;
  const char* color_file;  // CP932, relative as AddReadTexture resolved it
  const char* alpha_file;
  int32_t bump;
  float bump_scale;
  int32_t toon;  // also the turn flag of the texture
  int32_t opaque_if_no_alpha;
  int32_t blend;  // the texture's own blend value, copied into layers
};

// A UV shape's vertices carry the UV offset in offset (u, v, third
// component) and its fourth component in normal_offset.x.
struct READ_SHAPE_VERTEX {
  int32_t position;
  VECTOR3F offset;
  VECTOR3F normal_offset;
};

// Shape kinds. Vertex shapes (every PMD morph, PMX vertex morphs) move
// positions; the other kinds come from PMX morphs and drive other shapes
// (group, flip), bones (bone, applied in the bake), texture coordinates (UV:
// set 0 is drawn, the additional sets are kept on the read model only) or
// material values (material).
constexpr int32_t kShapeKindVertex = 0;
constexpr int32_t kShapeKindGroup = 1;
constexpr int32_t kShapeKindBone = 2;
constexpr int32_t kShapeKindUv = 3;
constexpr int32_t kShapeKindAdditionalUv1 = 4;  // to 7: additional UV 1 to 4
constexpr int32_t kShapeKindMaterial = 8;
constexpr int32_t kShapeKindFlip = 9;
constexpr int32_t kShapeKindImpulse = 10;  // read, not played
constexpr int32_t kShapeKindCount = 11;

// A member of a group or flip shape: another shape of the same frame (its
// index in the frame's shape list) and its factor.
struct READ_SHAPE_MEMBER {
  int32_t shape;
  float factor;
};

// A bone shape's offset of one bone (index in the rig's bone order), added
// at full weight to the bone's pose.
struct READ_SHAPE_BONE {
  int32_t bone;
  VECTOR3F translation;
  QUATERNION rotation;
};

// A material shape's change of one material (-1: every material):
// operation 0 multiplies, 1 adds, each value scaled by the weight.
struct READ_SHAPE_MATERIAL {
  int32_t material;
  int32_t operation;
  COLOR4F diffuse;
  COLOR4F specular;  // a = power
  COLOR4F ambient;   // a unused
  COLOR4F outline_color;
  float outline_size;
  COLOR4F texture_factor;
  COLOR4F sphere_factor;
  COLOR4F toon_factor;
};

struct READ_SHAPE {
  READ_SHAPE* prev;
  READ_SHAPE* next;
  int32_t index;
  const char* name;
  READ_MESH* target_mesh;
  std::vector<READ_SHAPE_VERTEX> vertices;
  READ_FRAME* frame;
  READ_SHAPE* next_in_frame;
  READ_SHAPE* prev_in_frame;
  int32_t has_normals;                         // normal offsets given (0 from every reader)
  int32_t kind;                                // kShapeKind...; 0 from the PMD and MQO readers
  std::vector<READ_SHAPE_MEMBER> members;      // group and flip
  std::vector<READ_SHAPE_BONE> bones;          // bone
  std::vector<READ_SHAPE_MATERIAL> materials;  // material
};

struct READ_RIGIDBODY : RIGIDBODY_PARAMS {
  READ_RIGIDBODY* prev = nullptr;
  READ_RIGIDBODY* next = nullptr;
  int32_t index = 0;
  const char* name = nullptr;
  READ_FRAME* frame = nullptr;
  int32_t on_center_bone = 0;
};

struct READ_JOINT : JOINT_PARAMS {
  READ_JOINT* prev = nullptr;
  READ_JOINT* next = nullptr;
  int32_t index = 0;
  const char* name = nullptr;
  int32_t body_a = 0;
  int32_t body_b = 0;
};

struct READ_ANIMSET {
  READ_ANIMSET* prev;
  READ_ANIMSET* next;
  int32_t index;
  const char* name;
  float start_time;
  float total_time;
  int32_t anim_count;
  READ_ANIM* first_anim;
  READ_ANIM* last_anim;
  int32_t set_values[2];  // filled by the motion conversion, carried along
  // The key sets are prepared already (key-set preparation leaves them).
  int32_t keys_prepared;
  // The motion's bake goes on after the load (a streamed bake): its bone
  // keys are not all written yet, so key-set preparation and the conversion
  // leave its animations alone until the bake has finished them.
  int32_t streamed;
};

struct READ_ANIM {
  READ_ANIMSET* anim_set;
  READ_ANIM* prev;
  READ_ANIM* next;
  int32_t index;
  const char* target_name;
  int32_t target_frame_index;
  float max_time;
  int32_t rotation_order;
  int32_t keyset_count;
  READ_KEYSET* first_keyset;
  READ_KEYSET* last_keyset;
  READ_ANIM* prev_in_set;
  READ_ANIM* next_in_set;
};

// One channel of keys. times holds key_count floats (explicit times), values
// key_count values of KeyValueBytes(key_type) each (as floats); the vectors
// may be longer than key_count after compaction.

struct READ_KEYSET {
  READ_KEYSET* prev;
  READ_KEYSET* next;
  int32_t index;
  uint8_t key_type;
  uint8_t data_type;
  uint8_t time_type;
  int32_t target_index;  // the shape of a shape-weight key set
  float total_time;
  int32_t key_count;
  float step;        // equal steps: time between keys
  float start_time;  // equal steps: time of the first key
  KeyFloats times;
  KeyFloats values;
  READ_KEYSET* prev_in_anim;
  READ_KEYSET* next_in_anim;
};

// A doubly linked list of records of one kind, with its count.
template <class T>
struct READ_LIST {
  int32_t count = 0;
  T* first = nullptr;
  T* last = nullptr;
};

struct READ_MODEL {
  // Generic zero-filled blocks (ReadModelAlloc), newest first.
  struct BLOCK {
    std::unique_ptr<std::byte[]> data;
    size_t size = 0;
    size_t running_size = 0;
  };
  std::list<BLOCK> blocks;
  std::unordered_map<const void*, std::list<BLOCK>::iterator> block_index;

  // Record storage (stable addresses).
  std::deque<READ_FRAME> frame_store;
  std::deque<READ_MESH> mesh_store;
  std::deque<READ_MATERIAL> material_store;
  std::deque<READ_TEXTURE> texture_store;
  std::deque<READ_SHAPE> shape_store;
  std::deque<READ_SKINWEIGHT> skin_weight_store;
  std::deque<READ_RIGIDBODY> rigid_body_store;
  std::deque<READ_JOINT> joint_store;
  std::deque<READ_ANIMSET> anim_set_store;
  std::deque<READ_ANIM> anim_store;
  std::deque<READ_KEYSET> keyset_store;
  std::deque<std::string> string_store;

  std::string file_path;  // as given to the loader
  std::string file_name;  // without its extension
  int32_t reverse_winding = 0;
  int32_t auto_normals = 0;
  int32_t key_data_bytes = 0;  // (value bytes + 4) x keys per explicit-time key set
  int32_t alpha_culling = 0;
  int32_t final_keys = 0;
  int32_t pmx_family = 0;  // PMD/PMX flag

  READ_LIST<READ_FRAME> frames;  // depth-first order
  READ_LIST<READ_MATERIAL> materials;
  READ_LIST<READ_TEXTURE> textures;
  READ_LIST<READ_MESH> meshes;
  READ_LIST<READ_SHAPE> shapes;
  READ_LIST<READ_RIGIDBODY> rigid_bodies;
  READ_LIST<READ_JOINT> joints;
  int32_t light_count = 0;  // always 0
  READ_LIST<READ_ANIMSET> anim_sets;
  READ_LIST<READ_ANIM> anims;
  READ_LIST<READ_KEYSET> keysets;

  int32_t string_bytes = 0;       // sum of (length + 1) rounded up to 4
  int32_t skin_weight_count = 0;  // READ_SKINWEIGHT records made
};

// Arena: a zero-filled block of size bytes living until TermReadModel (or
// ReadModelFree). Null after logging the allocation message. The source and
// line only tag the block for leak reports and may be null/0.
void* ReadModelAlloc(READ_MODEL& model, size_t size, const char* source = nullptr, int line = 0);
void ReadModelFree(READ_MODEL& model, void* data);
void ReadModelFreeAll(READ_MODEL& model);
// Running size of the newest block (its size plus that of all older blocks
// at its allocation), 0 when the arena is empty.
size_t ReadModelArenaSize(const READ_MODEL& model);

int InitReadModel(READ_MODEL& model);
int TermReadModel(READ_MODEL& model);

// A copy of text that lives as long as the read model; raises string_bytes
// by (length + 1) rounded up to 4. Null on failure.
const char* AddReadString(READ_MODEL& model, const char* text);

READ_FRAME* AddReadFrame(READ_MODEL& model, const char* name, READ_FRAME* parent);
READ_MESH* AddReadMesh(READ_MODEL& model, READ_FRAME* frame);
// Grows the mesh's face storage to n faces with room for c indices in each of
// the eleven lists of a face, keeping the old faces. 0 or -1.
int ReserveReadFaces(READ_MODEL& model, READ_MESH& mesh, int n, int c);
// Unlinks the mesh (only used on the mesh added last). 0 or -1.
int RemoveReadMesh(READ_MODEL& model, READ_FRAME* frame, READ_MESH* mesh);
READ_MATERIAL* AddReadMaterial(READ_MODEL& model, const char* name);
// The n-th material in list order, or null.
READ_MATERIAL* GetReadMaterial(READ_MODEL& model, int n);
// Paths are CP932 (backslashes allowed); see read_paths.h for how they are
// stored. With share set an existing texture of the same files is returned.
READ_TEXTURE* AddReadTexture(READ_MODEL& model, const char* name, const char* color_file,
                             const char* alpha_file, int bump, float bump_scale, int share,
                             int toon, int opaque_if_no_alpha);
READ_SHAPE* AddReadShape(READ_MODEL& model, const char* name, READ_FRAME* frame);
READ_RIGIDBODY* AddReadRigidBody(READ_MODEL& model, const char* name, READ_FRAME* frame);
READ_JOINT* AddReadJoint(READ_MODEL& model, const char* name);
READ_SKINWEIGHT* AddReadSkinWeight(READ_MODEL& model);
READ_ANIMSET* AddReadAnimSet(READ_MODEL& model, const char* name);
READ_ANIM* AddReadAnim(READ_MODEL& model, READ_ANIMSET* anim_set);
READ_KEYSET* AddReadKeySet(READ_MODEL& model, READ_ANIM* anim);
// Unlinks a key set from its animation and from the model's list, lowering
// both counts (key-set preparation merges channels this way). 0 or -1.
int RemoveReadKeySet(READ_MODEL& model, READ_ANIM* anim, READ_KEYSET* keyset);

// Removes an animation set with its animations and key sets (their key
// data freed) from the model's lists; the key-data total is the caller's
// (a motion bake that fails puts back the total it started from). 0 or -1.
int RemoveReadAnimSet(READ_MODEL& model, READ_ANIMSET* anim_set);
// Removes the model's last frame when it is a top frame without children,
// meshes or shapes (the camera frame of a motion whose bake failed). 0 or
// -1.
int RemoveLastReadFrame(READ_MODEL& model, READ_FRAME* frame);

// The most key data a read model holds: its total is an int32.
constexpr int64_t kReadMaxKeyDataBytes = 0x7FFFFFFF;
// Changes the key-data total by bytes (either sign); false, and the total
// unchanged, when the total would leave 0 ... kReadMaxKeyDataBytes.
bool AddReadKeyDataBytes(READ_MODEL& model, int64_t bytes);

// The local matrix of a frame built from its fields: S x P x R x Q x T.
MATRIX44 ReadFrameLocalMatrix(const READ_FRAME& frame);
