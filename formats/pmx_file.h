#pragma once
// The PMX file (versions 2.0 and 2.1) as records: every section is read
// with bounds checks into these records, all text converted to CP932, and
// checked for consistency (indices in range, counts that the file can hold)
// before the model reader builds anything from it. Files outside the
// versions read here (a later version, other text encodings, weight types,
// morph types or index sizes, more than 63 IK links) are refused with one
// line. What 2.1 adds is read: QDEF weights (drawn as BDEF4), flip and
// impulse morphs, and soft bodies (counted and skipped).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "readmodel/model_rig.h"
#include "platform/math_types.h"

constexpr uint32_t kPmxVersion20 = 0x40000000;  // bit pattern of 2.0f
constexpr uint32_t kPmxVersion21 = 0x40066666;  // bit pattern of 2.1f
constexpr int kPmxGlobalCount = 8;
constexpr int kPmxMaxAdditionalUvs = 4;
constexpr int kPmxMaxIkLinks = 63;
constexpr size_t kPmxMaxBones = 1024;
constexpr size_t kPmxMaxMaterialsWithFaces = 4096;
// Text limits: at most this many UTF-16 units or UTF-8 bytes are converted,
// the CP932 result is at most kPmxTextBytes long; names are kept in fields
// of kPmxNameBytes + 1 bytes, texture paths in fields of kPmxPathBytes + 1.
constexpr size_t kPmxTextUnits = 1023;
constexpr size_t kPmxTextBytes = 511;
constexpr size_t kPmxNameBytes = 127;
constexpr size_t kPmxPathBytes = 511;

// Bone flags.
constexpr uint16_t kPmxBoneTailIsBone = 0x0001;
constexpr uint16_t kPmxBoneRotatable = 0x0002;
constexpr uint16_t kPmxBoneMovable = 0x0004;
constexpr uint16_t kPmxBoneVisible = 0x0008;
constexpr uint16_t kPmxBoneOperable = 0x0010;
constexpr uint16_t kPmxBoneIk = 0x0020;
constexpr uint16_t kPmxBoneAppendRotation = 0x0100;
constexpr uint16_t kPmxBoneAppendTranslation = 0x0200;
constexpr uint16_t kPmxBoneFixedAxis = 0x0400;
constexpr uint16_t kPmxBoneLocalAxes = 0x0800;
constexpr uint16_t kPmxBoneAfterPhysics = 0x1000;
constexpr uint16_t kPmxBoneExternalParent = 0x2000;

// Material flags.
constexpr uint8_t kPmxMaterialTwoSided = 0x01;
constexpr uint8_t kPmxMaterialGroundShadow = 0x02;
constexpr uint8_t kPmxMaterialCastShadow = 0x04;
constexpr uint8_t kPmxMaterialReceiveShadow = 0x08;
constexpr uint8_t kPmxMaterialOutline = 0x10;

// Weight types.
constexpr uint8_t kPmxBdef1 = 0;
constexpr uint8_t kPmxBdef2 = 1;
constexpr uint8_t kPmxBdef4 = 2;
constexpr uint8_t kPmxSdef = 3;
constexpr uint8_t kPmxQdef = 4;  // 2.1: four bones, read and blended as BDEF4

// Morph types.
constexpr uint8_t kPmxMorphGroup = 0;
constexpr uint8_t kPmxMorphVertex = 1;
constexpr uint8_t kPmxMorphBone = 2;
constexpr uint8_t kPmxMorphUv = 3;  // 4 to 7: additional UV 1 to 4
constexpr uint8_t kPmxMorphMaterial = 8;
constexpr uint8_t kPmxMorphFlip = 9;      // 2.1: entries as a group's
constexpr uint8_t kPmxMorphImpulse = 10;  // 2.1: rigid body impulses

struct PMX_HEADER {
  uint8_t encoding = 0;  // 0 UTF-16LE, 1 UTF-8
  uint8_t additional_uvs = 0;
  uint8_t vertex_index = 0;  // index sizes in bytes: 1, 2 or 4
  uint8_t texture_index = 0;
  uint8_t material_index = 0;
  uint8_t bone_index = 0;
  uint8_t morph_index = 0;
  uint8_t body_index = 0;
};

struct PMX_VERTEX {
  VECTOR3F position;
  VECTOR3F normal;
  float u, v;
  VECTOR4F additional[kPmxMaxAdditionalUvs];
  uint8_t weight_type;
  int32_t bone[4];  // -1: no bone in the slot
  float weight[4];
  VECTOR3F sdef_c, sdef_r0, sdef_r1;  // SDEF only
  float edge_scale;
};

struct PMX_MATERIAL {
  std::string name;  // local name, else the English one, else "Mat_%d"
  COLOR4F diffuse;
  VECTOR3F specular;
  float power;
  VECTOR3F ambient;
  uint8_t flags;
  COLOR4F outline_color;
  float outline_size;
  int32_t texture;  // texture index, negative: none
  int32_t sphere;
  uint8_t sphere_mode;  // 0 none, 1 multiplies, 2 adds, 3 sub-texture
  uint8_t shared_toon;
  int32_t toon;  // shared toon number (0 to 255) or texture index; negative: none
  uint32_t index_count;
};

struct PMX_IK_LINK {
  int32_t bone;
  uint8_t limit;  // the file's flag; limits are read when it is exactly 1
  VECTOR3F lower;
  VECTOR3F upper;
};

struct PMX_BONE {
  std::string name;
  VECTOR3F position;  // model space
  int32_t parent;     // -1: none
  int32_t deform_level;
  uint16_t flags;
  int32_t tail_bone;      // with kPmxBoneTailIsBone
  VECTOR3F tail_offset;   // otherwise
  int32_t append_parent;  // with an append flag, else -1
  float append_ratio;
  VECTOR3F fixed_axis;
  VECTOR3F local_x;
  VECTOR3F local_z;
  int32_t external_key;
  int32_t ik_target;  // with kPmxBoneIk, else -1
  int32_t ik_loops;
  float ik_limit;  // radians per iteration
  std::vector<PMX_IK_LINK> ik_links;
};

struct PMX_VERTEX_OFFSET {
  int32_t vertex;
  VECTOR3F offset;
};
struct PMX_GROUP_OFFSET {
  int32_t morph;
  float weight;
};
struct PMX_BONE_OFFSET {
  int32_t bone;
  VECTOR3F translation;
  QUATERNION rotation;
};
struct PMX_UV_OFFSET {
  int32_t vertex;
  VECTOR4F offset;
};
struct PMX_MATERIAL_OFFSET {
  int32_t material;
  uint8_t operation;
  COLOR4F diffuse;
  VECTOR3F specular;
  float power;
  VECTOR3F ambient;
  COLOR4F outline_color;
  float outline_size;
  COLOR4F texture_factor;
  COLOR4F sphere_factor;
  COLOR4F toon_factor;
};

struct PMX_IMPULSE_OFFSET {
  int32_t body;
  uint8_t local;
  VECTOR3F velocity;
  VECTOR3F torque;
};

// A morph; only the entries of its type are filled (a flip morph's in
// groups).
struct PMX_MORPH {
  std::string name;
  uint8_t panel;
  uint8_t type;
  std::vector<PMX_GROUP_OFFSET> groups;
  std::vector<PMX_IMPULSE_OFFSET> impulses;
  std::vector<PMX_VERTEX_OFFSET> vertices;
  std::vector<PMX_BONE_OFFSET> bones;
  std::vector<PMX_UV_OFFSET> uvs;
  std::vector<PMX_MATERIAL_OFFSET> materials;
};

struct PMX_RIGIDBODY : RIGIDBODY_PARAMS {
  std::string name;
  int32_t bone = -1;  // -1: the bone named "センター"; position in model space
};

struct PMX_JOINT : JOINT_PARAMS {
  std::string name;
  uint8_t type = 0;  // read, not used
  int32_t body_a = 0;
  int32_t body_b = 0;
};

struct PMX_FILE {
  PMX_HEADER header;
  std::vector<PMX_VERTEX> vertices;
  std::vector<int32_t> indices;       // three per face; a trailing partial face is dropped
  std::vector<std::string> textures;  // CP932 paths
  std::vector<PMX_MATERIAL> materials;
  std::vector<PMX_BONE> bones;
  std::vector<PMX_MORPH> morphs;
  std::vector<PMX_RIGIDBODY> bodies;
  std::vector<PMX_JOINT> joints;
  size_t vertex_morph_count = 0;
  size_t impulse_morph_count = 0;
  uint32_t soft_body_count = 0;  // 2.1: read and skipped
  int version21 = 0;             // the file is a 2.1 file
  int center_bone = -1;          // first bone named "センター", or -1

  size_t FaceCount() const { return indices.size() / 3; }
};

// True when the image starts with the PMX magic "PMX ".
bool IsPmxImage(const uint8_t* data, size_t size);

// Reads an image that starts with the PMX magic. 0, or -1 after logging one
// line.
int ParsePmxFile(const uint8_t* data, size_t size, PMX_FILE& file);

// One PMX text converted to CP932: UTF-16LE (encoding 0) or UTF-8 (1); at
// most kPmxTextUnits units are taken, the result is cut at its first zero
// and to max_bytes on a character boundary.
std::string PmxTextToCp932(const uint8_t* bytes, size_t length, int encoding, size_t max_bytes);
