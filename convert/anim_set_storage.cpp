/*
 * Builds animation-set storage from read key sets and installs it into a model base. Build counts
 * what it copies, allocates every array once, then fills them, so the pointers it hands out stay
 * valid. Streamed bones get key sets over the stream's values with no keys until
 * UpdateStreamKeyCounts raises their counts. AddAnimSetSlot adds a set within the reserved
 * capacity, and InstallAnimSetStorage points that set and its lookup row at a storage.
 */
#include "convert/anim_set_storage.h"

#include <algorithm>
#include <new>

#include "platform/log.h"

namespace {

constexpr const char* kConvertError = "Read Model Convert Error : ";

bool InRange(int32_t index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

// The floats one key set takes in the key area are its value floats per key, plus one time per key
// when times are explicit; a negative key count gives 0.
size_t KeySetFloats(const READ_KEYSET& k) {
  const size_t n = k.key_count > 0 ? static_cast<size_t>(k.key_count) : 0;
  return n * (KeyValueBytes(k.key_type) / 4 + (k.time_type == kTimeTypeExplicit ? 1 : 0));
}

// The animation record of a read animation, aimed at the model base's frame.
ANIM_BASE AnimRecord(const MODEL_BASE& base, int32_t frame_index, float max_time,
                     int32_t rotation_order) {
  ANIM_BASE a{};
  a.target_frame_index = frame_index;
  if (InRange(frame_index, base.frames.size())) {
    a.target_frame = const_cast<FRAME_BASE*>(&base.frames[static_cast<size_t>(frame_index)]);
  }
  a.max_time = max_time;
  a.rotation_order = rotation_order;
  return a;
}

// The frames the stream animates.
std::vector<uint8_t> StreamedFrames(const MODEL_BASE& base, const BAKE_STREAM* stream) {
  std::vector<uint8_t> streamed(base.frames.size(), 0);
  if (!stream) return streamed;
  for (const BAKE_STREAM_BONE& b : stream->bones) {
    if (InRange(b.frame_index, streamed.size())) streamed[static_cast<size_t>(b.frame_index)] = 1;
  }
  return streamed;
}

// An animation whose target lies outside the base's frames is always copied, since StreamedFrames
// marks only frames in range.
bool Taken(const READ_ANIM& a, const std::vector<uint8_t>& streamed) {
  return !InRange(a.target_frame_index, streamed.size()) ||
         !streamed[static_cast<size_t>(a.target_frame_index)];
}

// The read set's animations that the storage copies (all but those of
// streamed frames), then the stream's bones.
int Build(const MODEL_BASE& base, const READ_ANIMSET& set, const BAKE_STREAM* stream,
          ANIMSET_STORAGE& out) {
  const std::vector<uint8_t> streamed = StreamedFrames(base, stream);
  size_t anims = 0, keysets = 0, floats = 0;
  for (const READ_ANIM* a = set.first_anim; a; a = a->next_in_set) {
    if (!Taken(*a, streamed)) continue;
    ++anims;
    for (const READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) {
      ++keysets;
      floats += KeySetFloats(*k);
    }
  }
  const size_t stream_bones = stream ? stream->bones.size() : 0;
  try {
    // All arrays are sized here and never again: ANIM_BASE::keysets and the key-set value pointers
    // set below point into them.
    out.anims.assign(anims + stream_bones, ANIM_BASE{});
    out.keysets.assign(keysets + 2 * stream_bones, KEYSET_BASE{});
    out.key_data.resize(floats);
    out.stream_keysets.assign(2 * stream_bones, nullptr);
  } catch (const std::bad_alloc&) {
    plat::LogAdd("%sモデル基本データ保存用のメモリの確保に失敗しました\n", kConvertError);
    return -1;
  }
  out.key_data_bytes = 0;
  size_t anim_i = 0, key_i = 0, key_floats = 0;
  for (const READ_ANIM* a = set.first_anim; a; a = a->next_in_set) {
    if (!Taken(*a, streamed)) continue;
    ANIM_BASE& ab = out.anims[anim_i++];
    ab = AnimRecord(base, a->target_frame_index, a->max_time, a->rotation_order);
    ab.keysets = a->first_keyset ? &out.keysets[key_i] : nullptr;
    for (const READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) {
      if (CopyReadKeySet(*k, out.keysets[key_i++], out.key_data, key_floats, out.key_data_bytes,
                         kConvertError) != 0) {
        return -1;
      }
      ++ab.keyset_count;
    }
  }
  // Stream bones follow the copied animations, each with a translation then a rotation key set,
  // matching the two per bone counted above.
  for (size_t b = 0; b < stream_bones; ++b) {
    const BAKE_STREAM_BONE& sb = stream->bones[b];
    ANIM_BASE& ab = out.anims[anim_i++];
    ab = AnimRecord(base, sb.frame_index, static_cast<float>(stream->length), 0);
    ab.keysets = &out.keysets[key_i];
    ab.keyset_count = 2;
    KEYSET_BASE& t = out.keysets[key_i++];
    KEYSET_BASE& r = out.keysets[key_i++];
    t.key_type = kKeyTypeVector;
    t.data_type = kDataTypeTranslation;
    r.key_type = kKeyTypeQuaternion;
    r.data_type = kDataTypeRotation;
    for (KEYSET_BASE* k : {&t, &r}) {
      k->time_type = kTimeTypeEqualSteps;
      k->step = 0.5f * static_cast<float>(sb.step);
      k->start_time = 0.0f;
      k->key_count = 0;
    }
    // The values are read in place from the stream, so its values array must stay where it is for
    // as long as this storage is installed.
    t.values = stream->values.data() + sb.translations;
    r.values = stream->values.data() + sb.rotations;
    out.stream_keysets[2 * b] = &t;
    out.stream_keysets[2 * b + 1] = &r;
  }
  return 0;
}

}  // namespace

int DescribeReadKeySet(const READ_KEYSET& src, KEYSET_BASE& dst, const char* prefix) {
  const size_t value_floats = static_cast<size_t>(KeyValueBytes(src.key_type)) / 4;
  const size_t count = src.key_count > 0 ? static_cast<size_t>(src.key_count) : 0;
  const bool explicit_times = src.time_type == kTimeTypeExplicit;
  // Rejects read arrays shorter than the keys they claim; a key type of 12 value bytes with 10
  // explicit-time keys needs 30 value floats and 10 times.
  if (src.values.size() < value_floats * count || (explicit_times && src.times.size() < count)) {
    plat::LogAdd("%sキーセットのキーデータが足りません\n", prefix);
    return -1;
  }
  dst.key_type = src.key_type;
  dst.data_type = src.data_type;
  dst.time_type = src.time_type;
  dst.target_index = src.target_index;
  dst.key_count = static_cast<int32_t>(count);
  dst.step = src.step;
  dst.start_time = src.start_time;
  return 0;
}

int32_t KeySetBaseBytes(const KEYSET_BASE& k) {
  const size_t floats = static_cast<size_t>(KeyValueBytes(k.key_type)) / 4 +
                        (k.time_type == kTimeTypeExplicit ? 1 : 0);
  // For 12 value bytes, explicit times and 10 keys: (3 + 1) * 10 * 4 = 160 bytes.
  return static_cast<int32_t>(floats * static_cast<size_t>(k.key_count) * 4);
}

int CopyReadKeySet(const READ_KEYSET& src, KEYSET_BASE& dst, KeyFloats& data, size_t& key_floats,
                   int32_t& bytes, const char* prefix) {
  if (DescribeReadKeySet(src, dst, prefix) != 0) return -1;
  const size_t value_floats = static_cast<size_t>(KeyValueBytes(src.key_type)) / 4;
  const size_t count = static_cast<size_t>(dst.key_count);
  const bool explicit_times = src.time_type == kTimeTypeExplicit;
  const size_t needed = key_floats + value_floats * count + (explicit_times ? count : 0);
  // The key area never grows here, so a key set that does not fit is an error rather than a
  // reallocation that would move keys already pointed at.
  if (needed > data.size()) {
    plat::LogAdd("%sキーセットのキーデータがキーデータ領域に収まりません\n", prefix);
    return -1;
  }
  dst.values = data.data() + key_floats;
  std::copy_n(src.values.begin(), value_floats * count,
              data.begin() + static_cast<long>(key_floats));
  key_floats += value_floats * count;
  if (explicit_times) {
    dst.times = data.data() + key_floats;
    std::copy_n(src.times.begin(), count, data.begin() + static_cast<long>(key_floats));
    key_floats += count;
  }
  bytes += KeySetBaseBytes(dst);
  return 0;
}

int BuildAnimSetStorage(const MODEL_BASE& base, const READ_ANIMSET& set, ANIMSET_STORAGE& out) {
  return Build(base, set, nullptr, out);
}

int BuildStreamAnimSetStorage(const MODEL_BASE& base, const READ_ANIMSET& set,
                              const BAKE_STREAM& stream, ANIMSET_STORAGE& out) {
  return Build(base, set, &stream, out);
}

void UpdateStreamKeyCounts(ANIMSET_STORAGE& storage, const BAKE_STREAM& stream, int32_t frames) {
  // Bounded by both sizes, so a storage built without a stream, whose stream_keysets is empty, is
  // left alone; translation and rotation always get the same count.
  for (size_t b = 0; b < stream.bones.size() && 2 * b + 1 < storage.stream_keysets.size(); ++b) {
    const int32_t keys = StreamKeysWritten(stream.bones[b], frames);
    storage.stream_keysets[2 * b]->key_count = keys;
    storage.stream_keysets[2 * b + 1]->key_count = keys;
  }
}

int AddAnimSetSlot(MODEL_BASE& base, const char* name, float max_time) {
  // At capacity, push_back would reallocate and move the sets that animations point to through
  // anim_set, so the new set is refused instead.
  if (base.anim_sets.size() >= base.anim_sets.capacity()) return -1;
  const size_t frames = base.frames.size();
  std::vector<ANIM_BASE*> lookup;
  try {
    // The new lookup is built on the side and moved in only after the set is added, so running out
    // of memory leaves the base unchanged. Rows are one per set, each frames wide: set s's row
    // starts at s * frames.
    lookup.reserve((base.anim_sets.size() + 1) * frames);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  lookup.assign(base.anim_lookup.begin(), base.anim_lookup.end());
  lookup.resize((base.anim_sets.size() + 1) * frames, nullptr);
  ANIMSET_BASE set{};
  set.name = name;
  set.index = static_cast<int32_t>(base.anim_sets.size());
  set.max_time = max_time;
  base.anim_sets.push_back(set);  // within the room kept: no set moves
  base.anim_lookup = std::move(lookup);
  return set.index;
}

void InstallAnimSetStorage(MODEL_BASE& base, int32_t set_index, ANIMSET_STORAGE& storage) {
  if (!InRange(set_index, base.anim_sets.size())) return;
  ANIMSET_BASE& sb = base.anim_sets[static_cast<size_t>(set_index)];
  sb.anims = storage.anims.empty() ? nullptr : storage.anims.data();
  sb.anim_count = static_cast<int32_t>(storage.anims.size());
  sb.key_data_bytes = storage.key_data_bytes;
  const size_t frames = base.frames.size();
  ANIM_BASE** row = base.anim_lookup.data() + static_cast<size_t>(set_index) * frames;
  // The row is cleared first, so frames that the previous storage animated and this one does not
  // lose their stale entries.
  std::fill(row, row + frames, nullptr);
  for (ANIM_BASE& a : storage.anims) {
    a.anim_set = &sb;
    if (InRange(a.target_frame_index, frames)) row[a.target_frame_index] = &a;
  }
}
