/*
 * Builds the arrays a bone's per-frame local matrices are recorded into, then hands them to the
 * read model's key sets, charging each key against the model's key-data total. SizeMatrixKeyArrays
 * runs first and picks the layout: 12-float 4x3 matrices, or 9-float rotations plus 3-float
 * translations. StoreMatrixKey fills key f in that layout. AddMatrixAnimation or
 * ConvertToMatrixKeys then swaps the arrays into key sets and empties them.
 */
#include "motion/bake_keys.h"

#include <cmath>

#include "readmodel/try_alloc.h"
#include "platform/log.h"
#include "platform/messages.h"

namespace {

// Times are the frame indices 0 to count - 1; a count of 0 writes nothing.
void FillTimes(KeyFloats& times, size_t count) {
  for (size_t k = 0; k < count; ++k) times[k] = static_cast<float>(k);
}

// Assigning a fresh struct drops the contents of all four arrays.
void ReleaseArrays(MATRIX_KEY_ARRAYS& arrays) { arrays = MATRIX_KEY_ARRAYS(); }

}  // namespace

bool KeyDataFits(const READ_MODEL& model, int64_t bytes) {
  // Compares against the room left rather than adding to the total, so the sum cannot overflow; a
  // negative byte count is refused.
  return bytes >= 0 && bytes <= kReadMaxKeyDataBytes - static_cast<int64_t>(model.key_data_bytes);
}

int FailKeyDataLimit(const char* prefix, uint32_t last_frame) {
  plat::LogAdd(plat::Msg(plat::kMsgMotionTooLong), prefix, last_frame);
  return -1;
}

bool IsFiniteVector(const VECTOR3F& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool IsFiniteMatrix(const MATRIX44& m) {
  for (const auto& row : m.m) {
    for (float v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

bool SizeMatrixKeyArrays(MATRIX_KEY_ARRAYS& arrays, uint32_t length, bool with_translations) {
  // n is length + 1 keys (length 30 gives 31); widening to size_t first keeps a length of
  // UINT32_MAX from wrapping to 0.
  const size_t n = static_cast<size_t>(length) + 1;
  // In the matrix layout the translation arrays are sized 0, and StoreMatrixKey reads that empty
  // translations array as the 4x3 layout. Any failed resize empties all four arrays, which leaves
  // matrix_times empty for callers to test.
  if (!TryResizeForOverwrite(arrays.matrices, (with_translations ? 9 : 12) * n) ||
      !TryResizeForOverwrite(arrays.matrix_times, n) ||
      !TryResizeForOverwrite(arrays.translations, with_translations ? 3 * n : 0) ||
      !TryResizeForOverwrite(arrays.translation_times, with_translations ? n : 0)) {
    ReleaseArrays(arrays);
    return false;
  }
  FillTimes(arrays.matrix_times, n);
  FillTimes(arrays.translation_times, with_translations ? n : 0);
  return true;
}

void StoreMatrixKey(MATRIX_KEY_ARRAYS& arrays, size_t f, const MATRIX44& m) {
  // A key index past the sized count is ignored.
  if (f >= arrays.matrix_times.size()) return;
  if (arrays.translations.empty()) {
    // Key f starts at 12 * f: rows 0 to 2 (the rotation), then row 3 (the translation), each
    // taking columns 0 to 2; column 3 is dropped.
    float* v = arrays.matrices.data() + 12 * f;
    for (int row = 0; row < 4; ++row) {
      for (int col = 0; col < 3; ++col) v[3 * row + col] = m.m[row][col];
    }
    return;
  }
  float* t = arrays.translations.data() + 3 * f;
  t[0] = m.m[3][0];
  t[1] = m.m[3][1];
  t[2] = m.m[3][2];
  float* r = arrays.matrices.data() + 9 * f;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) r[3 * row + col] = m.m[row][col];
  }
}

int AddMatrixAnimation(READ_MODEL& model, READ_ANIMSET& anim_set, const READ_FRAME& frame,
                       uint32_t length, MATRIX_KEY_ARRAYS& arrays, const char* prefix) {
  const size_t n = static_cast<size_t>(length) + 1;
  // Only the 4x3 layout passes here; the split layout holds 9 floats a key and fails the size
  // test.
  if (arrays.matrix_times.size() < n || arrays.matrices.size() < 12 * n) {
    plat::LogAdd("%s行列アニメーションキーを格納するメモリ領域の確保に失敗しました\n", prefix);
    return -1;
  }
  // The keys are charged before anything is added, so a limit failure leaves the set unchanged.
  if (!AddReadKeyDataBytes(model, kMatrixKeyBytes * static_cast<int64_t>(n))) {
    return FailKeyDataLimit(prefix, length);
  }
  READ_ANIM* anim = AddReadAnim(model, &anim_set);
  if (anim) anim->target_name = AddReadString(model, frame.name);
  if (!anim || !anim->target_name) {
    // Refunds the charge made above.
    AddReadKeyDataBytes(model, -kMatrixKeyBytes * static_cast<int64_t>(n));
    plat::LogAdd("%s行列アニメーションの追加に失敗しました\n", prefix);
    return -1;
  }
  anim->target_frame_index = frame.index;
  anim->max_time = static_cast<float>(length);
  READ_KEYSET* keys = AddReadKeySet(model, anim);
  if (!keys) {
    AddReadKeyDataBytes(model, -kMatrixKeyBytes * static_cast<int64_t>(n));
    plat::LogAdd("%s行列アニメーションキーセットの追加に失敗しました\n", prefix);
    return -1;
  }
  keys->key_type = kKeyTypeMatrix4x3;
  keys->data_type = kDataTypeMatrix;
  keys->time_type = kTimeTypeExplicit;
  keys->total_time = static_cast<float>(length);
  // swap moves the buffers without copying; the key set's old arrays land in the struct and are
  // released below.
  keys->values.swap(arrays.matrices);
  keys->times.swap(arrays.matrix_times);
  keys->values.resize(12 * n);  // never grows: the size was checked
  keys->times.resize(n);
  keys->key_count = static_cast<int32_t>(n);
  ReleaseArrays(arrays);
  return 0;
}

int ConvertToMatrixKeys(READ_MODEL& model, READ_ANIM& anim, uint32_t length,
                        MATRIX_KEY_ARRAYS& arrays, const char* prefix) {
  READ_KEYSET* translation = anim.first_keyset;
  READ_KEYSET* rotation = translation ? translation->next_in_anim : nullptr;
  if (!rotation) return 0;  // not the two key sets of a bone: left alone
  const size_t n = static_cast<size_t>(length) + 1;
  if (arrays.matrix_times.size() < n || arrays.matrices.size() < 9 * n ||
      arrays.translation_times.size() < n || arrays.translations.size() < 3 * n) {
    plat::LogAdd("%s行列アニメーションキーを格納するメモリ領域の確保に失敗しました\n", prefix);
    return -1;
  }
  // Only the difference is charged: for length 10, 11 keys cost 11 * 56 = 616 bytes, less what the
  // two old key sets held, so a negative difference lowers the total.
  const int64_t old_bytes = ReadKeySetBytes(*translation) + ReadKeySetBytes(*rotation);
  const int64_t new_bytes =
      (kTranslationKeyBytes + kRotationMatrixKeyBytes) * static_cast<int64_t>(n);
  if (!AddReadKeyDataBytes(model, new_bytes - old_bytes)) return FailKeyDataLimit(prefix, length);
  translation->values.swap(arrays.translations);
  translation->times.swap(arrays.translation_times);
  rotation->values.swap(arrays.matrices);
  rotation->times.swap(arrays.matrix_times);
  ReleaseArrays(arrays);
  translation->values.resize(3 * n);  // never grows: the sizes were checked
  translation->times.resize(n);
  rotation->values.resize(9 * n);
  rotation->times.resize(n);
  translation->key_type = kKeyTypeVector;
  translation->data_type = kDataTypeTranslation;
  translation->time_type = rotation->time_type = kTimeTypeExplicit;
  translation->key_count = rotation->key_count = static_cast<int32_t>(n);
  rotation->key_type = kKeyTypeMatrix3x3;
  rotation->data_type = kDataTypeRotationMatrix;
  anim.max_time = static_cast<float>(length);
  return 0;
}
