#include "convert/key_sets.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "math/quaternion.h"

namespace {

constexpr float kReduceTolerance = 0.00001f;    // per value, against linear interpolation
constexpr float kSpacingTolerance = 0.000001f;  // successive time differences
constexpr float kChangeThreshold = 0.000001f;   // a vector component "changes"
constexpr float kStartTimeTolerance = 0.0000001f;
constexpr float kScaleLow = 0.999f;
constexpr float kScaleHigh = 1.0001f;

size_t KeyCount(const READ_KEYSET& k) {
  return k.key_count > 0 ? static_cast<size_t>(k.key_count) : 0;
}
size_t ValueFloats(int key_type) { return static_cast<size_t>(KeyValueBytes(key_type)) / 4; }
bool ExplicitTimes(const READ_KEYSET& k) { return k.time_type == kTimeTypeExplicit; }

// What the key set adds to the read model's key-data total.
int64_t KeySetBytes(const READ_KEYSET& k) { return ReadKeySetBytes(k); }

// What n keys of a key type with k's timing add to the total.
int64_t KeyBytes(const READ_KEYSET& k, size_t n, int key_type) {
  return static_cast<int64_t>(n) * (KeyValueBytes(key_type) + (ExplicitTimes(k) ? 4 : 0));
}

// Whether the key-data total can grow from before to after bytes; a pass
// that would push it past its limit leaves the key set as it was.
bool KeyDataFits(const READ_MODEL& model, int64_t before, int64_t after) {
  const int64_t total = static_cast<int64_t>(model.key_data_bytes) + (after - before);
  return total >= 0 && total <= kReadMaxKeyDataBytes;
}

// The passes only change key sets whose new size KeyDataFits checked, or
// shrink them.
void AdjustKeyData(READ_MODEL& model, int64_t before, int64_t after) {
  AddReadKeyDataBytes(model, after - before);
}

// The arrays hold what the key count, key type and time type promise.
bool HasKeyData(const READ_KEYSET& k) {
  if (k.time_type != kTimeTypeExplicit && k.time_type != kTimeTypeEqualSteps) return false;
  const size_t n = KeyCount(k);
  return k.values.size() >= n * ValueFloats(k.key_type) &&
         (!ExplicitTimes(k) || k.times.size() >= n);
}

float KeyTime(const READ_KEYSET& k, size_t j) {
  return ExplicitTimes(k) ? k.times[j] : k.start_time + k.step * static_cast<float>(j);
}

// The first key_count times of an explicit-time set (none for equal steps).
KeyFloats CopyTimes(const READ_KEYSET& k) {
  if (!ExplicitTimes(k)) return {};
  return KeyFloats(k.times.begin(), k.times.begin() + static_cast<ptrdiff_t>(KeyCount(k)));
}

// Gives a new key set the timing of src: time type, times, step, start and
// total time, key count.
void TakeTiming(const READ_KEYSET& src, READ_KEYSET& dst, KeyFloats&& times) {
  dst.time_type = src.time_type;
  dst.times = std::move(times);
  dst.step = src.step;
  dst.start_time = src.start_time;
  dst.total_time = src.total_time;
  dst.key_count = src.key_count;
  dst.target_index = src.target_index;
}

// ------------------------------------------------------------ pass 1

// A whole-matrix key set (three rotation rows and the translation row per
// key) keeps the translation rows; a new rotation-matrix key set of the
// same animation takes the rotation rows.
void SplitMatrixKeys(READ_MODEL& model, READ_ANIM& anim, READ_KEYSET& k) {
  if (k.data_type != kDataTypeMatrix || k.key_type != kKeyTypeMatrix4x3 || !HasKeyData(k)) return;
  const size_t n = KeyCount(k);
  if (!KeyDataFits(model, KeySetBytes(k),
                   KeyBytes(k, n, kKeyTypeVector) + KeyBytes(k, n, kKeyTypeMatrix3x3))) {
    return;
  }
  KeyFloats translation, rotation, times;
  try {
    translation.resize(n * 3);
    rotation.resize(n * 9);
    times = CopyTimes(k);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (size_t j = 0; j < n; ++j) {
    const float* m = &k.values[j * 12];
    std::memcpy(&rotation[j * 9], m, 9 * sizeof(float));
    std::memcpy(&translation[j * 3], m + 9, 3 * sizeof(float));
  }
  READ_KEYSET* r = AddReadKeySet(model, &anim);
  if (!r) return;
  const int64_t before = KeySetBytes(k);
  r->key_type = kKeyTypeMatrix3x3;
  r->data_type = kDataTypeRotationMatrix;
  TakeTiming(k, *r, std::move(times));
  r->values = std::move(rotation);
  k.key_type = kKeyTypeVector;
  k.data_type = kDataTypeTranslation;
  k.values = std::move(translation);
  AdjustKeyData(model, before, KeySetBytes(k) + KeySetBytes(*r));
}

// ------------------------------------------------------------ pass 2

// A rotation-matrix key set becomes a quaternion key set. The length of
// each matrix column is that axis's scale; when some key scales noticeably
// the lengths are kept in a new scale key set.
void RotationMatricesToQuaternions(READ_MODEL& model, READ_ANIM& anim, READ_KEYSET& k) {
  if (k.key_type != kKeyTypeMatrix3x3 || k.data_type != kDataTypeRotationMatrix || !HasKeyData(k))
    return;
  const size_t n = KeyCount(k);
  if (!KeyDataFits(model, KeySetBytes(k),
                   KeyBytes(k, n, kKeyTypeQuaternion) + KeyBytes(k, n, kKeyTypeVector))) {
    return;
  }
  KeyFloats quaternions, lengths;
  try {
    quaternions.resize(n * 4);
    lengths.resize(n * 3);
  } catch (const std::bad_alloc&) {
    return;
  }
  bool scaled = false;
  QUATERNION previous{0.0f, 0.0f, 0.0f, 1.0f};
  for (size_t j = 0; j < n; ++j) {
    float rows[3][3];
    std::memcpy(rows, &k.values[j * 9], sizeof rows);
    for (int c = 0; c < 3; ++c) {
      const float length =
          std::sqrt(rows[0][c] * rows[0][c] + rows[1][c] * rows[1][c] + rows[2][c] * rows[2][c]);
      lengths[j * 3 + static_cast<size_t>(c)] = length;
      if (length < kScaleLow || length > kScaleHigh) scaled = true;
      if (length > 0.0f) {
        for (int r = 0; r < 3; ++r) rows[r][c] /= length;
      }
    }
    QUATERNION q = QuaternionFromRotationRows(rows);
    // q and -q are the same rotation; keeping neighbours on one hemisphere
    // lets the reduction see straight stretches and keeps w's sign steady.
    if (j > 0 && q.x * previous.x + q.y * previous.y + q.z * previous.z + q.w * previous.w < 0.0f) {
      q = QUATERNION{-q.x, -q.y, -q.z, -q.w};
    }
    previous = q;
    std::memcpy(&quaternions[j * 4], &q, sizeof q);
  }
  const int64_t before = KeySetBytes(k);
  int64_t added = 0;
  if (scaled) {
    KeyFloats times;
    try {
      times = CopyTimes(k);
    } catch (const std::bad_alloc&) {
      return;
    }
    READ_KEYSET* s = AddReadKeySet(model, &anim);
    if (!s) return;
    s->key_type = kKeyTypeVector;
    s->data_type = kDataTypeScale;
    TakeTiming(k, *s, std::move(times));
    s->values = std::move(lengths);
    added = KeySetBytes(*s);
  }
  k.key_type = kKeyTypeQuaternion;
  k.data_type = kDataTypeRotation;
  k.values = std::move(quaternions);
  AdjustKeyData(model, before, KeySetBytes(k) + added);
}

// ------------------------------------------------------------ pass 4

// The first of the three scalar data types a vector data type splits into,
// or 0 when it does not split.
uint8_t SplitDataType(uint8_t vector_type) {
  switch (vector_type) {
    case kDataTypeRotation: return kDataTypeRotationX;
    case kDataTypeScale: return kDataTypeScaleX;
    case kDataTypeTranslation: return kDataTypeTranslationX;
    default: return 0;
  }
}

// Bit c is set when component c differs by more than 0.000001 between some
// pair of successive keys; stops looking once all three have changed.
int ChangedComponents(const READ_KEYSET& k) {
  const size_t n = KeyCount(k);
  int changed = 0;
  for (size_t j = 0; j + 1 < n && changed != 7; ++j) {
    for (size_t c = 0; c < 3; ++c) {
      const float d = k.values[(j + 1) * 3 + c] - k.values[j * 3 + c];
      if (d > kChangeThreshold || d < -kChangeThreshold) changed |= 1 << c;
    }
  }
  return changed;
}

// A vector key set some component of which never changes is split into
// three scalar key sets (x stays in the set, y and z are added to the
// animation), each then reduced with the full rule.
void SplitVectorKeys(READ_MODEL& model, READ_ANIM& anim, READ_KEYSET& k) {
  if (k.key_type != kKeyTypeVector || KeyCount(k) < 2 || !HasKeyData(k)) return;
  const uint8_t first_type = SplitDataType(k.data_type);
  if (first_type == 0 || ChangedComponents(k) == 7) return;
  const size_t n = KeyCount(k);
  if (!KeyDataFits(model, KeySetBytes(k), 3 * KeyBytes(k, n, kKeyTypeFloat))) return;
  KeyFloats components[3], y_times, z_times;
  try {
    for (auto& c : components) c.resize(n);
    y_times = CopyTimes(k);
    z_times = CopyTimes(k);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (size_t j = 0; j < n; ++j) {
    for (size_t c = 0; c < 3; ++c) components[c][j] = k.values[j * 3 + c];
  }
  READ_KEYSET* y = AddReadKeySet(model, &anim);
  if (!y) return;
  READ_KEYSET* z = AddReadKeySet(model, &anim);
  if (!z) {
    RemoveReadKeySet(model, &anim, y);
    return;
  }
  const int64_t before = KeySetBytes(k);
  READ_KEYSET* parts[3] = {&k, y, z};
  TakeTiming(k, *y, std::move(y_times));
  TakeTiming(k, *z, std::move(z_times));
  for (int c = 0; c < 3; ++c) {
    parts[c]->key_type = kKeyTypeFloat;
    parts[c]->data_type = static_cast<uint8_t>(first_type + c);
    parts[c]->values = std::move(components[c]);
  }
  AdjustKeyData(model, before, KeySetBytes(k) + KeySetBytes(*y) + KeySetBytes(*z));
  for (READ_KEYSET* part : parts) ReduceKeySet(model, *part, false);
}

// ------------------------------------------------------------ pass 6

// The three scalar key sets keep the same times: bit for bit with explicit
// times, equal steps and nearly equal starts otherwise.
bool TimesAgree(const READ_KEYSET& a, const READ_KEYSET& b) {
  if (ExplicitTimes(a)) {
    if (KeyCount(a) == 0) return true;
    return std::memcmp(a.times.data(), b.times.data(), KeyCount(a) * sizeof(float)) == 0;
  }
  return a.step == b.step && std::fabs(a.start_time - b.start_time) < kStartTimeTolerance;
}

// Merges the animation's last key sets of the data types first, first + 1
// and first + 2 into one vector key set of data type merged, when they line
// up; the y and z sets leave the animation and the read model.
void MergeTriple(READ_MODEL& model, READ_ANIM& anim, uint8_t first, uint8_t merged) {
  READ_KEYSET* sets[3] = {nullptr, nullptr, nullptr};
  for (READ_KEYSET* k = anim.first_keyset; k; k = k->next_in_anim) {
    const int c = k->data_type - first;
    if (c >= 0 && c < 3) sets[c] = k;
  }
  for (READ_KEYSET* s : sets) {
    if (!s || ValueFloats(s->key_type) != 1 || !HasKeyData(*s)) return;
  }
  READ_KEYSET& x = *sets[0];
  for (int c = 1; c < 3; ++c) {
    if (sets[c]->key_count != x.key_count || sets[c]->time_type != x.time_type) return;
    if (!TimesAgree(x, *sets[c])) return;
  }
  if (!TimesAgree(*sets[1], *sets[2])) return;
  const size_t n = KeyCount(x);
  KeyFloats values;
  try {
    values.resize(n * 3);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (size_t j = 0; j < n; ++j) {
    for (size_t c = 0; c < 3; ++c) values[j * 3 + c] = sets[c]->values[j];
  }
  const int64_t before = KeySetBytes(x) + KeySetBytes(*sets[1]) + KeySetBytes(*sets[2]);
  x.key_type = kKeyTypeVector;
  x.data_type = merged;
  x.values = std::move(values);
  RemoveReadKeySet(model, &anim, sets[1]);
  RemoveReadKeySet(model, &anim, sets[2]);
  AdjustKeyData(model, before, KeySetBytes(x));
}

void MergeScalarTriples(READ_MODEL& model, READ_ANIM& anim) {
  MergeTriple(model, anim, kDataTypeTranslationX, kDataTypeTranslation);
  MergeTriple(model, anim, kDataTypeScaleX, kDataTypeScale);
  MergeTriple(model, anim, kDataTypeRotationX, kDataTypeRotation);
}

// ------------------------------------------------------------ passes

using KeySetPass = void (*)(READ_MODEL&, READ_ANIM&, READ_KEYSET&);

// The animations the passes work on: those of one set, or of every set
// not prepared yet.
struct PASS_SCOPE {
  READ_ANIMSET* only = nullptr;
  bool Takes(const READ_ANIM& a) const {
    return only ? a.anim_set == only
                : !(a.anim_set && (a.anim_set->keys_prepared || a.anim_set->streamed));
  }
};

// Runs a pass over every key set of every animation in scope in list
// order; key sets a pass appends to the animation it is working on are
// visited too.
void ForEachKeySet(READ_MODEL& model, const PASS_SCOPE& scope, KeySetPass pass) {
  for (READ_ANIM* a = model.anims.first; a; a = a->next) {
    if (!scope.Takes(*a)) continue;
    for (READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) pass(model, *a, *k);
  }
}

void CollapseOnly(READ_MODEL& model, READ_ANIM&, READ_KEYSET& k) { ReduceKeySet(model, k, true); }
void FullReduction(READ_MODEL& model, READ_ANIM&, READ_KEYSET& k) { ReduceKeySet(model, k, false); }

// Number of floats in one key of the key types the reduction handles, 0 for
// the others.
size_t ReducibleFloats(int key_type) {
  switch (key_type) {
    case 0:
    case kKeyTypeQuaternion: return 4;
    case kKeyTypeVector: return 3;
    case kKeyTypeMatrix3x3: return 9;
    case kKeyTypeFloat: return 1;
    default: return 0;
  }
}

// Explicit times whose successive differences all equal the first one
// within 0.000001 (at least three keys); equal steps always are.
bool EvenlySpaced(const READ_KEYSET& k, float* step) {
  if (!ExplicitTimes(k)) return true;
  const size_t n = KeyCount(k);
  if (n < 3) return false;
  const float d = k.times[1] - k.times[0];
  for (size_t j = 1; j + 1 < n; ++j) {
    if (!(std::fabs((k.times[j + 1] - k.times[j]) - d) <= kSpacingTolerance)) return false;
  }
  *step = d;
  return true;
}

// Whether linear interpolation from key a to key b reproduces key j (a < j < b)
// within the tolerance in every component. The factor comes from the key
// times, equal-step times being start + step x index.
bool Reproduced(const READ_KEYSET& k, size_t floats, size_t a, size_t j, size_t b) {
  float f;
  if (ExplicitTimes(k)) {
    f = (k.times[j] - k.times[a]) / (k.times[b] - k.times[a]);
  } else {
    f = static_cast<float>(j - a) / static_cast<float>(b - a);
  }
  const float* va = &k.values[a * floats];
  const float* vj = &k.values[j * floats];
  const float* vb = &k.values[b * floats];
  for (size_t c = 0; c < floats; ++c) {
    const float value = va[c] + (vb[c] - va[c]) * f;
    if (!(std::fabs(value - vj[c]) <= kReduceTolerance)) return false;
  }
  return true;
}

// The indices of the keys the reduction keeps.
std::vector<size_t> KeptKeys(const READ_KEYSET& k, size_t floats) {
  const size_t n = KeyCount(k);
  std::vector<size_t> kept;
  kept.reserve(n);
  kept.push_back(0);
  for (size_t j = 1; j + 1 < n; ++j) {
    if (!Reproduced(k, floats, kept.back(), j, j + 1)) kept.push_back(j);
  }
  if (n >= 2) {
    const bool same_as_only_key =
        kept.size() == 1 &&
        std::memcmp(&k.values[(n - 1) * floats], &k.values[0], floats * sizeof(float)) == 0;
    if (!same_as_only_key) kept.push_back(n - 1);
  }
  return kept;
}

// The set becomes its kept keys with explicit times.
void TakeKeptKeys(READ_KEYSET& k, size_t floats, const std::vector<size_t>& kept) {
  KeyFloats values(kept.size() * floats), times(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    std::memcpy(&values[i * floats], &k.values[kept[i] * floats], floats * sizeof(float));
    times[i] = KeyTime(k, kept[i]);
  }
  k.values = std::move(values);
  k.times = std::move(times);
  k.time_type = kTimeTypeExplicit;
  k.key_count = static_cast<int32_t>(kept.size());
}

// The set keeps its first key alone: equal steps over its total time (an
// equal-step set keeps its start and step).
void KeepOnlyFirstKey(READ_KEYSET& k, size_t floats) {
  k.values.resize(floats);
  if (ExplicitTimes(k)) {
    k.time_type = kTimeTypeEqualSteps;
    k.start_time = 0.0f;
    k.step = k.total_time;
    KeyFloats().swap(k.times);
  }
  k.key_count = 1;
}

KEY_SET_TOTALS Totals(const READ_MODEL& model) {
  KEY_SET_TOTALS t;
  t.keysets = model.keysets.count;
  for (const READ_KEYSET* k = model.keysets.first; k; k = k->next)
    t.keys += static_cast<int64_t>(KeyCount(*k));
  t.key_data_bytes = model.key_data_bytes;
  return t;
}

}  // namespace

void ReduceKeySet(READ_MODEL& model, READ_KEYSET& k, bool collapse_only) {
  const size_t floats = ReducibleFloats(k.key_type);
  const size_t n = KeyCount(k);
  if (floats == 0 || n == 0 || !HasKeyData(k)) return;
  const int64_t value_bytes = static_cast<int64_t>(floats) * 4;
  float step = k.step;
  const bool even = EvenlySpaced(k, &step);
  try {
    const std::vector<size_t> kept = KeptKeys(k, floats);
    const size_t c = kept.size();
    const bool replace = c == 1 || (c < n && (!even || static_cast<int64_t>(c) * (value_bytes + 4) <
                                                           value_bytes * static_cast<int64_t>(n)));
    if (replace && collapse_only && c != 1) return;
    const int64_t before = KeySetBytes(k);
    if (replace && c == 1) {
      KeepOnlyFirstKey(k, floats);
    } else if (replace) {
      TakeKeptKeys(k, floats, kept);
    } else if (even && ExplicitTimes(k)) {
      k.time_type = kTimeTypeEqualSteps;
      k.start_time = k.times[0];
      k.step = step;
      KeyFloats().swap(k.times);
    }
    AdjustKeyData(model, before, KeySetBytes(k));
  } catch (const std::bad_alloc&) {
    // The set stays as it was.
  }
}

namespace {

void RunPasses(READ_MODEL& model, const PASS_SCOPE& scope, KEY_SET_PASS_TOTALS* totals) {
  const bool convert = model.final_keys == 0;
  auto done = [&](size_t pass) {
    if (totals) (*totals)[pass] = Totals(model);
  };
  done(0);
  if (convert) ForEachKeySet(model, scope, SplitMatrixKeys);
  done(1);
  if (convert) ForEachKeySet(model, scope, RotationMatricesToQuaternions);
  done(2);
  ForEachKeySet(model, scope, CollapseOnly);
  done(3);
  if (convert) ForEachKeySet(model, scope, SplitVectorKeys);
  done(4);
  ForEachKeySet(model, scope, CollapseOnly);
  done(5);
  for (READ_ANIM* a = model.anims.first; a; a = a->next) {
    if (scope.Takes(*a)) MergeScalarTriples(model, *a);
  }
  done(6);
  ForEachKeySet(model, scope, FullReduction);
  done(7);
}

}  // namespace

void PrepareKeySets(READ_MODEL& model, KEY_SET_PASS_TOTALS* totals) {
  RunPasses(model, PASS_SCOPE{}, totals);
  for (READ_ANIMSET* s = model.anim_sets.first; s; s = s->next) {
    if (!s->streamed) s->keys_prepared = 1;
  }
}

void PrepareAnimSetKeys(READ_MODEL& model, READ_ANIMSET& set) {
  if (set.keys_prepared) return;
  RunPasses(model, PASS_SCOPE{&set}, nullptr);
  set.keys_prepared = 1;
}
