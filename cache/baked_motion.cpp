/*
 * Turns one animation set of a read model into a flat little-endian byte layout and back.
 * EncodeBakedMotion checks the set with SetFits and sizes the output. It then writes the set
 * header, each animation and each key set in list order through ByteWriter. Float arrays go
 * through PackKeyPlanes, and a key set whose times count up by one stores only its first time.
 * DecodeBakedMotion reads the same order through ByteReader, checking flags, types, counts against
 * the bytes left and the key-data limit before anything is allocated. AttachBakedMotion moves the
 * decoded arrays into new read-model objects and makes the camera frame again.
 */
#include "cache/baked_motion.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <exception>

#include "cache/key_planes.h"
#include "readmodel/byte_reader.h"
#include "readmodel/try_alloc.h"

// Floats go into the bytes as they lie in memory.
static_assert(std::endian::native == std::endian::little,
              "the baked motion bytes are little-endian");

namespace {

// Fixed bytes ahead of the animations, of one animation without its name
// and key sets, and of one key set without its keys (the layout below).
constexpr size_t kSetBytes = 4 + 4 + 4 + 4 + 8;
// Flags, name length, frame index, max time, rotation order and key-set count; the name's bytes
// come on top. Decoding uses this as the smallest possible animation when it bounds a count.
constexpr size_t kAnimBytes = 4 + 4 + 4 + 4 + 4 + 4;
// Four one-byte fields share the first 4 bytes, followed by seven 4-byte fields; this is the
// smallest possible key set during decoding.
constexpr size_t kKeySetBytes = 4 + 4 + 4 + 4 + 4 + 4 + 4 + 4;
// The same int32 limit on a read model's key-data total that the cache checks before attaching.
constexpr int64_t kMaxKeyDataBytes = 0x7FFFFFFF;

// Set flag: the key sets were prepared before they were stored.
constexpr uint32_t kPreparedSet = 1;
// Key-set flag: only the first time is written (CountingTimes).
constexpr uint8_t kCountingTimes = 1;

// Encoding and decoding share this formula, so a counting key set decodes to exactly the bits it
// was checked against; a first time of 10.0 gives 10, 11, 12, and so on.
float CountedTime(float first, size_t i) { return first + static_cast<float>(i); }

// Appends fields in native byte order, which the static_assert above pins to little-endian. It
// holds a reference, so the vector must outlive the writer.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void U32(uint32_t v) { Raw(&v, sizeof v); }
  void I32(int32_t v) { Raw(&v, sizeof v); }
  void F32(float v) { Raw(&v, sizeof v); }
  void Raw(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + bytes);
  }
  // Floats as byte planes of their differences (key_planes.h).
  void Planes(const float* values, size_t count, size_t stride) {
    const size_t at = out_.size();
    out_.resize(at + count * sizeof(float));
    PackKeyPlanes(values, count, stride, out_.data() + at);
  }

 private:
  std::vector<uint8_t>& out_;
};

// An animation counts as the camera's as soon as any one of its key sets carries camera data.
bool DrivesCamera(const READ_ANIM& anim) {
  for (const READ_KEYSET* k = anim.first_keyset; k; k = k->next_in_anim) {
    if (k->data_type == kDataTypeCamera) return true;
  }
  return false;
}

// Time i is the first time plus i, bit for bit: most baked key sets hold
// one key per whole frame, and only their first time is written.
bool CountingTimes(const KeyFloats& times) {
  // An empty array is not counting, so the encoder never reads times[0] of an empty set.
  if (times.empty()) return false;
  for (size_t i = 0; i < times.size(); ++i) {
    const float t = CountedTime(times[0], i);
    // Bits are compared rather than values, so a time equal in value but different in bits, such
    // as -0.0 for 0.0, stops the key set from counting.
    if (std::memcmp(&t, &times[i], sizeof t) != 0) return false;
  }
  return true;
}

// The floats of one key: each value is stored as its difference from the
// same value of the key before (key_planes.h); a time from the time before.
size_t ValueStride(uint8_t key_type) {
  const int bytes = KeyValueBytes(key_type);
  return bytes > 0 ? static_cast<size_t>(bytes) / sizeof(float) : 1;
}

void EncodeKeySet(const READ_KEYSET& k, ByteWriter& w) {
  // (The values that follow bound the count when it is read back.)
  const bool counting = k.times.size() <= k.values.size() && CountingTimes(k.times);
  w.U8(k.key_type);
  w.U8(k.data_type);
  w.U8(k.time_type);
  w.U8(counting ? kCountingTimes : 0);
  w.I32(k.target_index);
  w.F32(k.total_time);
  w.I32(k.key_count);
  w.F32(k.step);
  w.F32(k.start_time);
  // SetFits has already refused arrays larger than UINT32_MAX, so these casts keep their values.
  w.U32(static_cast<uint32_t>(k.times.size()));
  w.U32(static_cast<uint32_t>(k.values.size()));
  // The time count above is still the full size; only the first float follows it.
  if (counting) {
    w.F32(k.times[0]);
  } else {
    w.Planes(k.times.data(), k.times.size(), 1);
  }
  w.Planes(k.values.data(), k.values.size(), ValueStride(k.key_type));
}

// Animation flags: the camera frame's animation; a target name that is the
// target frame's own name rather than a copy (the read model counts only
// copies in its string bytes).
constexpr uint32_t kCameraAnim = 1;
constexpr uint32_t kFrameOwnName = 2;

void EncodeAnim(const READ_ANIM& a, bool camera, const std::vector<const READ_FRAME*>& frames,
                ByteWriter& w) {
  const std::string_view name = camera || !a.target_name ? "" : a.target_name;
  // at is used only after the sign test, so a negative index, which casts to a huge value, never
  // indexes frames.
  const size_t at = static_cast<size_t>(a.target_frame_index);
  const bool own = !camera && a.target_frame_index >= 0 && at < frames.size() &&
                   frames[at]->name == a.target_name;
  w.U32((camera ? kCameraAnim : 0) | (own ? kFrameOwnName : 0));
  w.U32(static_cast<uint32_t>(name.size()));
  w.Raw(name.data(), name.size());
  // A camera animation stores an empty name and index 0, because both come from the new camera
  // frame when the motion is attached.
  w.I32(camera ? 0 : a.target_frame_index);
  w.F32(a.max_time);
  w.I32(a.rotation_order);
  w.U32(static_cast<uint32_t>(a.keyset_count));
  for (const READ_KEYSET* k = a.first_keyset; k; k = k->next_in_anim) EncodeKeySet(*k, w);
}

// A key set's arrays must hold its keys (and fit the 32-bit counts).
bool KeySetFits(const READ_KEYSET& k) {
  // A key_count of 3 with a 12-byte key type needs at least 9 values, and explicit times need at
  // least 3 times; surplus floats are allowed and stored.
  const int value_bytes = KeyValueBytes(k.key_type);
  if (k.key_count < 0 || value_bytes <= 0) return false;
  if (k.times.size() > UINT32_MAX || k.values.size() > UINT32_MAX) return false;
  const size_t n = static_cast<size_t>(k.key_count);
  if (k.time_type == kTimeTypeExplicit && k.times.size() < n) return false;
  return k.values.size() >= n * static_cast<size_t>(value_bytes / 4);
}

bool SetFits(const READ_ANIMSET& set) {
  int cameras = 0;
  for (const READ_ANIM* a = set.first_anim; a; a = a->next_in_set) {
    cameras += DrivesCamera(*a) ? 1 : 0;
    int32_t keysets = 0;
    for (const READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim, ++keysets) {
      if (!KeySetFits(*k)) return false;
    }
    // The list length must equal keyset_count, because that count is written and decoding reads
    // exactly that many key sets.
    if (keysets != a->keyset_count) return false;
  }
  // At most one camera animation, since attaching makes one camera frame per motion_number.
  return cameras <= 1;
}

bool ReadPlanes(ByteReader& r, uint32_t count, size_t stride, KeyFloats& out) {
  // The count is checked against the bytes left before the resize, so a count that is too large
  // fails without allocating.
  if (!r.CountFits(count, sizeof(float)) || !TryResizeForOverwrite(out, count)) return false;
  const uint8_t* planes = r.View(static_cast<size_t>(count) * sizeof(float));
  if (!planes) return false;
  UnpackKeyPlanes(planes, count, stride, out.data());
  return true;
}

// The times of a counting key set from its first. The count is bounded by
// the bytes of its values, which follow (a key holds at least one value).
bool ReadCountingTimes(ByteReader& r, uint32_t count, KeyFloats& out) {
  float first = 0.0f;
  // A count of 0 is refused because the encoder marks only non-empty times as counting; CountFits
  // bounds the count by the bytes left, which the values must fill.
  if (count == 0 || !r.F32(first) || !r.CountFits(count, sizeof(float))) return false;
  if (!TryResizeForOverwrite(out, count)) return false;
  for (size_t i = 0; i < count; ++i) out[i] = CountedTime(first, i);
  return true;
}

bool DecodeKeySet(ByteReader& r, BAKED_KEYSET& k) {
  uint8_t flags = 0;
  uint32_t time_floats = 0, value_floats = 0;
  r.U8(k.key_type);
  r.U8(k.data_type);
  r.U8(k.time_type);
  r.U8(flags);
  r.I32(k.target_index);
  r.F32(k.total_time);
  r.I32(k.key_count);
  r.F32(k.step);
  r.F32(k.start_time);
  r.U32(time_floats);
  r.U32(value_floats);
  // Reader errors are checked once after the run of reads, and unknown flag bits reject the key
  // set.
  if (!r.Ok() || (flags & ~kCountingTimes) != 0) return false;
  const int value_bytes = KeyValueBytes(k.key_type);
  if (value_bytes <= 0 || k.key_count < 0) return false;
  if (k.time_type != kTimeTypeExplicit && k.time_type != kTimeTypeEqualSteps) return false;
  const uint64_t n = static_cast<uint64_t>(k.key_count);
  // These are the checks KeySetFits makes, so a decoded key set holds its keys just as a freshly
  // baked one does.
  if (k.time_type == kTimeTypeExplicit && time_floats < n) return false;
  // key_count is below 2^31 and the multiplier is at most int32 max / 4, so the uint64 product
  // cannot wrap.
  if (value_floats < n * static_cast<uint64_t>(value_bytes / 4)) return false;
  if (flags & kCountingTimes) {
    if (!ReadCountingTimes(r, time_floats, k.times)) return false;
  } else if (!ReadPlanes(r, time_floats, 1, k.times)) {
    return false;
  }
  return ReadPlanes(r, value_floats, ValueStride(k.key_type), k.values);
}

bool DecodeAnim(ByteReader& r, BAKED_ANIM& a) {
  uint32_t flags = 0, name_bytes = 0, keysets = 0;
  r.U32(flags);
  r.U32(name_bytes);
  // Has is checked before View so that the name's bytes are known to be there.
  if (!r.Ok() || (flags & ~(kCameraAnim | kFrameOwnName)) != 0 || !r.Has(name_bytes)) {
    return false;
  }
  a.camera = (flags & kCameraAnim) != 0;
  a.frame_own_name = (flags & kFrameOwnName) != 0;
  const uint8_t* name = r.View(name_bytes);
  if (std::memchr(name, 0, name_bytes)) return false;  // one C string
  a.target_name.assign(reinterpret_cast<const char*>(name), name_bytes);
  r.I32(a.target_frame_index);
  r.F32(a.max_time);
  r.I32(a.rotation_order);
  r.U32(keysets);
  // Bounding keysets by the smallest key set refuses a count that the bytes left could never hold.
  if (!r.Ok() || !r.CountFits(keysets, kKeySetBytes) || !TryResize(a.keysets, keysets)) {
    return false;
  }
  for (BAKED_KEYSET& k : a.keysets) {
    if (!DecodeKeySet(r, k)) return false;
  }
  return true;
}

bool DecodeSet(ByteReader& r, BAKED_MOTION& m) {
  uint32_t anims = 0, flags = 0;
  r.U32(anims);
  r.U32(flags);
  if (!r.Ok() || (flags & ~kPreparedSet) != 0) return false;
  m.keys_prepared = (flags & kPreparedSet) != 0;
  r.F32(m.start_time);
  r.F32(m.total_time);
  r.I32(m.set_values[0]);
  r.I32(m.set_values[1]);
  // The count of anims is likewise bounded by the smallest animation before m.anims is resized.
  if (!r.Ok() || !r.CountFits(anims, kAnimBytes) || !TryResize(m.anims, anims)) return false;
  int cameras = 0;
  int64_t key_bytes = 0;
  for (BAKED_ANIM& a : m.anims) {
    if (!DecodeAnim(r, a)) return false;
    cameras += a.camera ? 1 : 0;
    for (const BAKED_KEYSET& k : a.keysets) {
      // The running total is checked after each key set, so an entry whose keys alone pass the
      // int32 limit is refused here rather than during attach.
      key_bytes += KeySetDataBytes(k.key_type, k.time_type, k.key_count);
      if (key_bytes > kMaxKeyDataBytes) return false;
    }
  }
  // AtEnd makes trailing bytes a failure as well.
  return cameras <= 1 && r.AtEnd();
}

// The frame the camera animation drives: a new root frame, as the bake
// makes it.
READ_FRAME* AddCameraFrame(READ_MODEL& model, int motion_number) {
  char name[32];
  std::snprintf(name, sizeof name, "Camera%03d", motion_number);
  return AddReadFrame(model, name, nullptr);
}

// Walks the list for a matching index; an index outside the frame count returns null before the
// walk.
const READ_FRAME* FrameAt(const READ_MODEL& model, int32_t index) {
  if (index < 0 || index >= model.frames.count) return nullptr;
  const READ_FRAME* f = model.frames.first;
  while (f && f->index != index) f = f->next;
  return f;
}

bool AttachAnim(READ_MODEL& model, READ_ANIMSET& set, BAKED_ANIM& baked, int motion_number) {
  READ_ANIM* anim = AddReadAnim(model, &set);
  if (!anim) return false;
  if (baked.camera) {
    const READ_FRAME* frame = AddCameraFrame(model, motion_number);
    if (!frame) return false;
    anim->target_name = AddReadString(model, frame->name);
    anim->target_frame_index = frame->index;
  } else {
    // When the stored flag says own name, the frame's string is reused if its text still matches;
    // otherwise a copy is made, as when no such frame exists.
    const READ_FRAME* frame =
        baked.frame_own_name ? FrameAt(model, baked.target_frame_index) : nullptr;
    anim->target_name = frame && baked.target_name == frame->name
                            ? frame->name
                            : AddReadString(model, baked.target_name.c_str());
    anim->target_frame_index = baked.target_frame_index;
  }
  // Covers a failed AddReadString in either branch.
  if (!anim->target_name) return false;
  anim->max_time = baked.max_time;
  anim->rotation_order = baked.rotation_order;
  for (BAKED_KEYSET& k : baked.keysets) {
    READ_KEYSET* ks = AddReadKeySet(model, anim);
    if (!ks) return false;
    ks->key_type = k.key_type;
    ks->data_type = k.data_type;
    ks->time_type = k.time_type;
    ks->target_index = k.target_index;
    ks->total_time = k.total_time;
    ks->key_count = k.key_count;
    ks->step = k.step;
    ks->start_time = k.start_time;
    // The arrays are swapped out of the baked key set, which is left holding whatever the new key
    // set held before.
    ks->times.swap(k.times);
    ks->values.swap(k.values);
  }
  return true;
}

}  // namespace

// A 16-byte key type with explicit times and 10 keys gives (16 + 4) × 10 = 200; counts of zero or
// below give 0.
int64_t KeySetDataBytes(uint8_t key_type, uint8_t time_type, int32_t key_count) {
  if (key_count <= 0) return 0;
  const int64_t time_bytes = time_type == kTimeTypeExplicit ? 4 : 0;
  return (static_cast<int64_t>(KeyValueBytes(key_type)) + time_bytes) * key_count;
}

int EncodeBakedMotion(const READ_MODEL& model, const READ_ANIMSET& set, std::vector<uint8_t>& out) {
  // The output is cleared first, so a refused set leaves it empty.
  out.clear();
  if (!SetFits(set)) return -1;
  // Appends may throw when memory runs out; the catch empties out and returns -1.
  try {
    std::vector<const READ_FRAME*> frames;
    // Frames are collected into a vector so that EncodeAnim can index them by target_frame_index.
    for (const READ_FRAME* f = model.frames.first; f; f = f->next) frames.push_back(f);
    // The reservation is the exact size without counting, so the writes below do not reallocate;
    // counting key sets write less than is reserved.
    size_t bytes = kSetBytes;
    for (const READ_ANIM* a = set.first_anim; a; a = a->next_in_set) {
      bytes += kAnimBytes + (a->target_name ? std::strlen(a->target_name) : 0);
      for (const READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) {
        bytes += kKeySetBytes + (k->times.size() + k->values.size()) * sizeof(float);
      }
    }
    out.reserve(bytes);
    ByteWriter w(out);
    w.U32(static_cast<uint32_t>(set.anim_count));
    w.U32(set.keys_prepared ? kPreparedSet : 0);
    w.F32(set.start_time);
    w.F32(set.total_time);
    w.I32(set.set_values[0]);
    w.I32(set.set_values[1]);
    for (const READ_ANIM* a = set.first_anim; a; a = a->next_in_set) {
      EncodeAnim(*a, DrivesCamera(*a), frames, w);
    }
  } catch (const std::exception&) {
    out = {};
    return -1;
  }
  return 0;
}

int DecodeBakedMotion(const uint8_t* data, size_t size, BAKED_MOTION& out) {
  // The output is reset before decoding and after a failure, so a partial decode is never
  // returned.
  out = BAKED_MOTION();
  ByteReader r(data, size);
  if (!DecodeSet(r, out)) {
    out = BAKED_MOTION();
    return -1;
  }
  return 0;
}

// The sum DecodeSet makes, without its limit check.
int64_t BakedMotionKeyBytes(const BAKED_MOTION& motion) {
  int64_t bytes = 0;
  for (const BAKED_ANIM& a : motion.anims) {
    for (const BAKED_KEYSET& k : a.keysets) {
      bytes += KeySetDataBytes(k.key_type, k.time_type, k.key_count);
    }
  }
  return bytes;
}

READ_ANIMSET* AttachBakedMotion(READ_MODEL& model, BAKED_MOTION& motion, const char* set_name,
                                int motion_number) {
  const int64_t total = static_cast<int64_t>(model.key_data_bytes) + BakedMotionKeyBytes(motion);
  // Checked before anything is added, so this null leaves the model unchanged.
  if (total > kMaxKeyDataBytes) return nullptr;
  READ_ANIMSET* set = AddReadAnimSet(model, set_name);
  if (!set) return nullptr;
  set->keys_prepared = motion.keys_prepared ? 1 : 0;
  set->start_time = motion.start_time;
  set->total_time = motion.total_time;
  set->set_values[0] = motion.set_values[0];
  set->set_values[1] = motion.set_values[1];
  for (BAKED_ANIM& a : motion.anims) {
    // A failure here returns null with the set partly built and key_data_bytes not yet raised.
    if (!AttachAnim(model, *set, a, motion_number)) return nullptr;
  }
  // After the check above the total fits int32, so the cast keeps its value.
  model.key_data_bytes = static_cast<int32_t>(total);
  return set;
}
