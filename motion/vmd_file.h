#pragma once
// VMD motion files ("Vocaloid Motion Data 0002"): the bone, morph and camera
// key records of one file parsed into named key sets whose keys are linked
// in ascending frame order.
//
// The key-set tables grow as names come (no name is dropped), names are
// found through a hash map, the keys of a set are ordered with one stable
// sort, and every count is checked against the bytes left before anything
// is allocated for it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/math_types.h"

// File layout.
constexpr size_t kVmdSignatureBytes = 26;   // "Vocaloid Motion Data 0002" and its zero
constexpr size_t kVmdBoneCountOffset = 50;  // after the 30-byte signature field and the model name
constexpr size_t kVmdNameBytes = 15;
constexpr size_t kVmdBoneKeyBytes = 111;
constexpr size_t kVmdMorphKeyBytes = 23;
constexpr size_t kVmdCameraKeyBytes = 61;
constexpr size_t kVmdLightKeyBytes = 28;

// Messages (UTF-8 here; the error log is the platform's).
#define VMD_ERROR "VMD Load Error : "
inline constexpr const char* kVmdVersionMessage = VMD_ERROR "対応していない VMD バージョンです\n";
inline constexpr const char* kVmdBoneSetMessage =
    VMD_ERROR "ノード情報格納用のメモリの確保に失敗しました\n";
inline constexpr const char* kVmdBoneKeyMessage =
    VMD_ERROR "アニメーションキーを格納するメモリの確保に失敗しました\n";
inline constexpr const char* kVmdMorphSetMessage =
    VMD_ERROR "表情キーセット情報格納用のメモリの確保に失敗しました\n";
inline constexpr const char* kVmdMorphKeyMessage =
    VMD_ERROR "表情キーを格納するメモリの確保に失敗しました\n";
inline constexpr const char* kVmdCameraSetMessage =
    VMD_ERROR "カメラキーセット情報格納用のメモリの確保に失敗しました\n";
inline constexpr const char* kVmdCameraKeyMessage =
    VMD_ERROR "カメラアニメーションキーを格納するメモリの確保に失敗しました\n";
// For a file that ends inside the bone count, or whose bone, morph or camera
// count promises more records than the bytes left hold. A file that ends
// before the morph count or before the camera count is not refused: the
// missing sections read as empty (the older short layout).
inline constexpr const char* kVmdTruncatedBoneMessage =
    VMD_ERROR "ボーンキーのデータが途中で終わっています\n";
inline constexpr const char* kVmdTruncatedMorphMessage =
    VMD_ERROR "表情キーのデータが途中で終わっています\n";
inline constexpr const char* kVmdTruncatedCameraMessage =
    VMD_ERROR "カメラキーのデータが途中で終わっています\n";
inline constexpr const char* kVmdTruncatedLightMessage =
    VMD_ERROR "照明キーのデータが途中で終わっています\n";
inline constexpr const char* kVmdLightKeyMessage =
    VMD_ERROR "照明キーを格納するメモリの確保に失敗しました\n";

struct VMD_BONE_KEY {
  uint32_t frame = 0;
  VECTOR3F translation{};  // relative to the bone's rest position
  QUATERNION rotation{0.0f, 0.0f, 0.0f, 1.0f};
  // Curves X, Y, Z, rotation: 1 when the curve is a straight line (byte x1
  // equals byte y1 and byte x2 equals byte y2).
  int32_t linear[4] = {};
  // Curves X, Y, Z, rotation; each x1, y1, x2, y2 = signed byte / 127 * 3.
  float curves[4][4] = {};
  // Set by the motion conversion: where the samples of the segment that
  // starts at this key begin in the bone's two value arrays.
  VECTOR3F* translation_samples = nullptr;
  QUATERNION* rotation_samples = nullptr;
  VMD_BONE_KEY* prev = nullptr;
  VMD_BONE_KEY* next = nullptr;
};

struct VMD_MORPH_KEY {
  uint32_t frame = 0;
  float weight = 0.0f;
  VMD_MORPH_KEY* prev = nullptr;
  VMD_MORPH_KEY* next = nullptr;
};

enum VMD_CAMERA_CURVE {
  kVmdCamX,
  kVmdCamY,
  kVmdCamZ,
  kVmdCamRotation,
  kVmdCamDistance,
  kVmdCamAngle
};

struct VMD_CAMERA_KEY {
  uint32_t frame = 0;
  float distance = 0.0f;
  VECTOR3F position{};
  VECTOR3F rotation{};  // radians
  int32_t linear[6] = {};
  float curves[6][4] = {};  // X, Y, Z, rotation, distance, view angle; x1, y1, x2, y2
  uint32_t view_angle = 0;  // degrees
  uint8_t projection = 0;
  VMD_CAMERA_KEY* prev = nullptr;
  VMD_CAMERA_KEY* next = nullptr;
};

// A light key: the light's colour (0 to 1 each) and the direction its
// light travels, as the file holds them (not checked here).
struct VMD_LIGHT_KEY {
  uint32_t frame = 0;
  VECTOR3F colour{};
  VECTOR3F direction{};
};

// One named list of keys. Only the head that fits the table is used: bone
// sets link VMD_BONE_KEYs, morph sets VMD_MORPH_KEYs, the camera set
// VMD_CAMERA_KEYs.
struct VMD_KEYSET {
  uint32_t key_count = 0;
  uint32_t last_frame = 0;
  uint32_t first_frame = 0xFFFFFFFFu;
  char name[16] = {};  // the 15 name bytes of the first record, then a zero
  VMD_BONE_KEY* first_bone_key = nullptr;
  VMD_MORPH_KEY* first_morph_key = nullptr;
  VMD_CAMERA_KEY* first_camera_key = nullptr;
};

struct VMD_DATA {
  std::vector<VMD_KEYSET> bone_sets;  // in order of first appearance
  std::vector<VMD_KEYSET> morph_sets;
  std::vector<VMD_BONE_KEY> bone_keys;  // file order (the lists link them by frame)
  std::vector<VMD_MORPH_KEY> morph_keys;
  std::vector<VMD_CAMERA_KEY> camera_keys;
  std::unique_ptr<VMD_KEYSET> camera_set;  // null when the file has no camera keys
  std::vector<VMD_LIGHT_KEY> light_keys;   // ascending frames
  uint32_t last_frame = 0;                 // largest frame of all keys, 0 when there are none
};

// True when the image starts with the VMD signature and its zero byte.
bool IsVmdImage(const uint8_t* image, size_t size);

// Parses a file image into an empty VMD_DATA. 0, or -1 after logging one
// line, the VMD_DATA then holding nothing. The keys of a set are linked in
// ascending frame order, keys of equal frame in file order.
int ParseVmd(const uint8_t* image, size_t size, VMD_DATA& vmd);

// Releases everything a VMD_DATA holds (safe on a partly filled one).
void FreeVmd(VMD_DATA& vmd);
