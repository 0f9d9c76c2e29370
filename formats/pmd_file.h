#pragma once
// The PMD file (version 1.0) as records: every section the model reader
// uses, read with bounds checks and checked for consistency (indices in
// range, counts that the file can hold) before anything is built from it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "readmodel/model_rig.h"
#include "platform/math_types.h"

constexpr size_t kPmdHeaderBytes = 283;  // magic, version, name, comment
constexpr size_t kPmdVertexBytes = 38;
constexpr size_t kPmdMaterialBytes = 70;
constexpr size_t kPmdBoneBytes = 39;
constexpr size_t kPmdIkFixedBytes = 11;     // plus 2 per chain bone
constexpr size_t kPmdMorphFixedBytes = 25;  // plus 16 per entry
constexpr size_t kPmdMorphEntryBytes = 16;
constexpr size_t kPmdMorphDisplayBytes = 2;
constexpr size_t kPmdBoneFrameNameBytes = 50;
constexpr size_t kPmdBoneDisplayBytes = 3;
constexpr size_t kPmdEnglishHeaderBytes = 20 + 256;
constexpr size_t kPmdNameBytes = 20;
constexpr size_t kPmdTextureFieldBytes = 20;
constexpr int kPmdToonNameCount = 10;
constexpr size_t kPmdToonNameBytes = 100;
constexpr size_t kPmdRigidBodyBytes = 83;
constexpr size_t kPmdJointBytes = 124;
constexpr uint32_t kPmdVersion1 = 0x3F800000;  // bit pattern of 1.0f
constexpr uint16_t kPmdNoBone = 0xFFFF;
constexpr uint8_t kPmdNoToon = 255;
constexpr size_t kPmdMaxBones = 1024;
constexpr size_t kPmdMaxMaterialsWithFaces = 4096;
// A rigid-body count of this value is the fill pattern of memory beyond a
// file's end in the tool that wrote such files: no physics.
constexpr uint32_t kPmdBogusBodyCount = 0xFDFDFDFD;

struct PMD_VERTEX {
  VECTOR3F position;
  VECTOR3F normal;
  float u, v;
  uint16_t bone[2];
  uint8_t weight;   // of bone 0, percent
  uint8_t no_edge;  // non-zero: no outline
};

struct PMD_MATERIAL {
  COLOR4F diffuse;  // r, g, b, alpha
  float power;
  VECTOR3F specular;
  VECTOR3F ambient;
  uint8_t toon;  // 0 to 9, or kPmdNoToon
  uint8_t edge;  // non-zero: outline
  uint32_t index_count;
  std::string texture;  // the texture field, cut at the first zero
};

struct PMD_BONE {
  std::string name;  // CP932
  uint16_t parent;   // kPmdNoBone for none
  uint16_t tail;
  uint8_t type;
  uint16_t ik_bone;
  VECTOR3F head;
};

struct PMD_IK {
  uint16_t ik_bone;
  uint16_t effector;
  uint16_t iterations;
  float limit;                  // angle per iteration, as stored
  std::vector<uint16_t> chain;  // from the effector's parent upwards
};

struct PMD_MORPH_ENTRY {
  uint32_t index;     // base morph: vertex index; others: base entry index
  VECTOR3F position;  // base morph: position; others: offset
};

struct PMD_MORPH {
  std::string name;
  uint8_t panel;
  std::vector<PMD_MORPH_ENTRY> entries;
};

struct PMD_RIGIDBODY : RIGIDBODY_PARAMS {
  std::string name;
  uint16_t bone = 0;  // kPmdNoBone: the bone named "センター"
};

struct PMD_JOINT : JOINT_PARAMS {
  std::string name;
  uint32_t body_a = 0;
  uint32_t body_b = 0;
};

struct PMD_FILE {
  std::vector<PMD_VERTEX> vertices;
  std::vector<uint16_t> indices;  // three per face
  std::vector<PMD_MATERIAL> materials;
  std::vector<PMD_BONE> bones;
  std::vector<PMD_IK> iks;
  std::vector<PMD_MORPH> morphs;  // morph 0 is the base morph
  // Optional sections.
  bool has_toon_names = false;
  std::string toon_names[kPmdToonNameCount];
  bool has_physics = false;  // a rigid-body section with bodies was read
  std::vector<PMD_RIGIDBODY> bodies;
  std::vector<PMD_JOINT> joints;
  int center_bone = -1;  // first bone named "センター", or -1

  size_t FaceCount() const { return indices.size() / 3; }
};

// True when the image starts with the PMD magic "Pmd".
bool IsPmdImage(const uint8_t* data, size_t size);

// Reads an image that starts with the PMD magic. The physics sections are
// read only with read_physics. 0, or -1 after logging one line.
int ParsePmdFile(const uint8_t* data, size_t size, bool read_physics, PMD_FILE& file);

// True when the CP932 name contains the CP932 text (matched on character
// boundaries only).
bool Cp932Contains(const std::string& name, const char* cp932_text);

// CP932 bytes of the names the reader looks for.
extern const char kPmdCenterBoneName[];  // "センター"
extern const char kPmdKneeText[];        // "ひざ"
