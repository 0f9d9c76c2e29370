#include "motion/vmd_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "readmodel/byte_reader.h"
#include "readmodel/try_alloc.h"
#include "platform/log.h"

namespace {

constexpr char kVmdSignature[] = "Vocaloid Motion Data 0002";
static_assert(sizeof(kVmdSignature) == kVmdSignatureBytes);

// A curve byte of the file: signed, scaled by 3/127 (the Bezier basis factor
// folded in).
float CurveParameter(uint8_t byte) {
  return static_cast<float>(static_cast<int8_t>(byte)) / 127.0f * 3.0f;
}

// A little-endian number or float at an offset of a record whose size has
// been checked.
uint32_t U32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
float F32At(const uint8_t* p) {
  const uint32_t bits = U32At(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
VECTOR3F Vec3At(const uint8_t* p) { return VECTOR3F{F32At(p), F32At(p + 4), F32At(p + 8)}; }

void FillBoneKey(const uint8_t* r, VMD_BONE_KEY& k) {
  k.frame = U32At(r + 15);
  k.translation = Vec3At(r + 19);
  k.rotation = QUATERNION{F32At(r + 31), F32At(r + 35), F32At(r + 39), F32At(r + 43)};
  const uint8_t* block = r + 47;
  for (int c = 0; c < 4; ++c) {
    const uint8_t* b = block + 16 * c;  // x1, y1, x2, y2 at 4 * j
    k.linear[c] = (b[0] == b[4] && b[8] == b[12]) ? 1 : 0;
    for (int j = 0; j < 4; ++j) k.curves[c][j] = CurveParameter(b[4 * j]);
  }
}

void FillMorphKey(const uint8_t* r, VMD_MORPH_KEY& k) {
  k.frame = U32At(r + 15);
  k.weight = F32At(r + 19);
}

void FillCameraKey(const uint8_t* r, VMD_CAMERA_KEY& k) {
  k.frame = U32At(r);
  k.distance = F32At(r + 4);
  k.position = Vec3At(r + 8);
  k.rotation = Vec3At(r + 20);
  for (int c = 0; c < 6; ++c) {
    const uint8_t* b = r + 32 + 4 * c;  // x1, x2, y1, y2 in the file
    const uint8_t x1 = b[0], x2 = b[1], y1 = b[2], y2 = b[3];
    k.linear[c] = (x1 == y1 && x2 == y2) ? 1 : 0;
    k.curves[c][0] = CurveParameter(x1);
    k.curves[c][1] = CurveParameter(y1);
    k.curves[c][2] = CurveParameter(x2);
    k.curves[c][3] = CurveParameter(y2);
  }
  k.view_angle = U32At(r + 56);
  k.projection = r[60];
}

VMD_BONE_KEY*& FirstKey(VMD_KEYSET& set, VMD_BONE_KEY*) { return set.first_bone_key; }
VMD_MORPH_KEY*& FirstKey(VMD_KEYSET& set, VMD_MORPH_KEY*) { return set.first_morph_key; }
VMD_CAMERA_KEY*& FirstKey(VMD_KEYSET& set, VMD_CAMERA_KEY*) { return set.first_camera_key; }

// Links keys[i] into sets[set_of[i]]: every set's keys in ascending frame
// order, keys of equal frame in file order (one stable sort per set instead
// of an insertion per key). False when the work arrays cannot be made.
template <class Key>
bool LinkKeys(std::vector<Key>& keys, const std::vector<uint32_t>& set_of,
              std::vector<VMD_KEYSET>& sets) {
  std::vector<uint32_t> start;
  std::vector<uint32_t> order;
  if (!TryAssign(start, sets.size() + 1, 0u) || !TryResize(order, keys.size())) return false;
  for (uint32_t s : set_of) ++start[s + 1];
  for (size_t s = 0; s < sets.size(); ++s) start[s + 1] += start[s];
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < keys.size(); ++i) order[fill[set_of[i]]++] = static_cast<uint32_t>(i);
  }
  for (size_t s = 0; s < sets.size(); ++s) {
    auto first = order.begin() + start[s];
    auto last = order.begin() + start[s + 1];
    std::stable_sort(first, last,
                     [&keys](uint32_t a, uint32_t b) { return keys[a].frame < keys[b].frame; });
    VMD_KEYSET& set = sets[s];
    Key* prev = nullptr;
    for (auto it = first; it != last; ++it) {
      Key* k = &keys[*it];
      k->prev = prev;
      k->next = nullptr;
      if (prev) {
        prev->next = k;
      } else {
        FirstKey(set, static_cast<Key*>(nullptr)) = k;
      }
      prev = k;
      set.last_frame = std::max(set.last_frame, k->frame);
      set.first_frame = std::min(set.first_frame, k->frame);
      ++set.key_count;
    }
  }
  return true;
}

struct SectionMessages {
  const char* sets;
  const char* keys;
  const char* truncated;
};

// Reads one named section (bone or morph keys) whose count the reader has
// just read: records, name tables, links. 0, or -1 after logging.
template <class Key, class Fill>
int ReadNamedSection(ByteReader& in, uint32_t count, size_t record_bytes, std::vector<Key>& keys,
                     std::vector<VMD_KEYSET>& sets, Fill fill, const SectionMessages& msg) {
  if (!in.CountFits(count, record_bytes)) {
    plat::LogAdd("%s", msg.truncated);
    return -1;
  }
  if (count == 0) return 0;
  std::vector<uint32_t> set_of;
  if (!TryResize(keys, count) || !TryResize(set_of, count)) {
    plat::LogAdd("%s", msg.keys);
    return -1;
  }
  try {
    std::unordered_map<std::string_view, uint32_t> index;
    index.reserve(std::min<size_t>(count, 4096));
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* r = in.View(record_bytes);  // fits: checked above
      const std::string_view name(reinterpret_cast<const char*>(r), kVmdNameBytes);
      auto [it, added] = index.try_emplace(name, static_cast<uint32_t>(sets.size()));
      if (added) {
        VMD_KEYSET& set = sets.emplace_back();
        std::memcpy(set.name, r, kVmdNameBytes);
        set.name[kVmdNameBytes] = '\0';
      }
      set_of[i] = it->second;
      fill(r, keys[i]);
    }
  } catch (const std::exception&) {  // bad_alloc or length_error of the tables
    plat::LogAdd("%s", msg.sets);
    return -1;
  }
  if (!LinkKeys(keys, set_of, sets)) {
    plat::LogAdd("%s", msg.keys);
    return -1;
  }
  return 0;
}

int ReadCameraSection(ByteReader& in, uint32_t count, VMD_DATA& vmd);
void ReadLightSection(ByteReader& in, VMD_DATA& vmd);

int ParseSections(const uint8_t* image, size_t size, VMD_DATA& vmd) {
  if (!IsVmdImage(image, size)) {
    plat::LogAdd("%s", kVmdVersionMessage);
    return -1;
  }
  ByteReader in(image, size);
  uint32_t count = 0;
  if (!in.Seek(kVmdBoneCountOffset) || !in.U32(count)) {
    plat::LogAdd("%s", kVmdTruncatedBoneMessage);
    return -1;
  }
  if (ReadNamedSection(in, count, kVmdBoneKeyBytes, vmd.bone_keys, vmd.bone_sets, FillBoneKey,
                       {kVmdBoneSetMessage, kVmdBoneKeyMessage, kVmdTruncatedBoneMessage}) != 0) {
    return -1;
  }
  // A file that ends before a count has no such section (older layout).
  if (!in.U32(count)) return 0;
  if (ReadNamedSection(in, count, kVmdMorphKeyBytes, vmd.morph_keys, vmd.morph_sets, FillMorphKey,
                       {kVmdMorphSetMessage, kVmdMorphKeyMessage, kVmdTruncatedMorphMessage}) !=
      0) {
    return -1;
  }
  if (!in.U32(count)) return 0;
  if (ReadCameraSection(in, count, vmd) != 0) return -1;
  ReadLightSection(in, vmd);
  return 0;
}

// The camera keys, count of them, linked as the one camera set.
int ReadCameraSection(ByteReader& in, uint32_t count, VMD_DATA& vmd) {
  if (!in.CountFits(count, kVmdCameraKeyBytes)) {
    plat::LogAdd("%s", kVmdTruncatedCameraMessage);
    return -1;
  }
  if (count == 0) return 0;
  std::vector<uint32_t> set_of;
  try {
    vmd.camera_set = std::make_unique<VMD_KEYSET>();
  } catch (const std::bad_alloc&) {
    plat::LogAdd("%s", kVmdCameraSetMessage);
    return -1;
  }
  if (!TryResize(vmd.camera_keys, count) || !TryAssign(set_of, count, 0u)) {
    plat::LogAdd("%s", kVmdCameraKeyMessage);
    return -1;
  }
  for (uint32_t i = 0; i < count; ++i)
    FillCameraKey(in.View(kVmdCameraKeyBytes), vmd.camera_keys[i]);
  // The camera set lives alone; link it through a one-entry table view.
  std::vector<VMD_KEYSET> one;
  if (!TryResize(one, 1) || !LinkKeys(vmd.camera_keys, set_of, one)) {
    plat::LogAdd("%s", kVmdCameraKeyMessage);
    return -1;
  }
  *vmd.camera_set = one[0];
  return 0;
}

// The light keys after the camera section, in ascending frame order (file
// order within a frame). A file that ends before the count has none; a
// count the bytes left cannot hold drops the section with one line (the
// dance itself is still good).
void ReadLightSection(ByteReader& in, VMD_DATA& vmd) {
  uint32_t count = 0;
  if (!in.U32(count)) return;
  if (!in.CountFits(count, kVmdLightKeyBytes)) {
    plat::LogAdd("%s", kVmdTruncatedLightMessage);
    return;
  }
  if (!TryResize(vmd.light_keys, count)) {
    plat::LogAdd("%s", kVmdLightKeyMessage);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = in.View(kVmdLightKeyBytes);
    VMD_LIGHT_KEY& k = vmd.light_keys[i];
    k.frame = U32At(r);
    k.colour = Vec3At(r + 4);
    k.direction = Vec3At(r + 16);
  }
  std::stable_sort(
      vmd.light_keys.begin(), vmd.light_keys.end(),
      [](const VMD_LIGHT_KEY& a, const VMD_LIGHT_KEY& b) { return a.frame < b.frame; });
}

}  // namespace

bool IsVmdImage(const uint8_t* image, size_t size) {
  return image && size >= kVmdSignatureBytes &&
         std::memcmp(image, kVmdSignature, kVmdSignatureBytes) == 0;
}

int ParseVmd(const uint8_t* image, size_t size, VMD_DATA& vmd) {
  if (ParseSections(image, size, vmd) != 0) {
    FreeVmd(vmd);
    return -1;
  }
  uint32_t last = 0;
  for (const VMD_KEYSET& s : vmd.bone_sets) last = std::max(last, s.last_frame);
  for (const VMD_KEYSET& s : vmd.morph_sets) last = std::max(last, s.last_frame);
  if (vmd.camera_set) last = std::max(last, vmd.camera_set->last_frame);
  vmd.last_frame = last;
  return 0;
}

void FreeVmd(VMD_DATA& vmd) {
  vmd.bone_sets = {};
  vmd.morph_sets = {};
  vmd.bone_keys = {};
  vmd.morph_keys = {};
  vmd.camera_keys = {};
  vmd.camera_set.reset();
  vmd.light_keys = {};
  vmd.last_frame = 0;
}
