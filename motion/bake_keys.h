#pragma once
// The keys the bake makes: what one key of each kind counts in the read
// model's key-data total, finiteness checks of what is recorded, and the
// two ways a bone's per-frame local matrices become its keys (a matrix
// animation of its own, or its animation turned into translation and
// rotation-matrix keys). The bake loop (matrix-keys bones) and the physics
// bake (bones driven by bodies) both use them.
#include <cstdint>

#include "readmodel/read_model.h"
#include "platform/math_types.h"

// Bytes one key adds to the key-data total (value + explicit time).
constexpr int64_t kBoneSampleBytes = 36;         // a translation (12 + 4) and a rotation (16 + 4)
constexpr int64_t kMatrixKeyBytes = 52;          // 48 + 4
constexpr int64_t kTranslationKeyBytes = 16;     // 12 + 4
constexpr int64_t kRotationMatrixKeyBytes = 40;  // 36 + 4

// The longest motion a model with bones can bake: a bone posed over the
// whole motion holds a sample on every one of its L + 1 frames, and those
// must fit in the key-data total (about 59.6 million frames, 23 days).
constexpr int64_t kMaxBakedFrames = kReadMaxKeyDataBytes / kBoneSampleBytes - 1;

// Whether bytes more key data fit in the read model's key-data total.
bool KeyDataFits(const READ_MODEL& model, int64_t bytes);

// Logs the one line of a motion whose keys would pass the key-data limit
// (prefix: the reader's; last_frame: the motion's) and returns -1.
int FailKeyDataLimit(const char* prefix, uint32_t last_frame);

bool IsFiniteVector(const VECTOR3F& v);
bool IsFiniteMatrix(const MATRIX44& m);

// The key arrays of one bone's per-frame keys, L + 1 keys at times 0, 1,
// ..., L. A bone without keys of its own gets 4x3 matrices (12 floats a
// key: the rotation rows, then the translation row) in matrices; a bone
// with keys gets 3x3 rotations there and its translations in translations.
struct MATRIX_KEY_ARRAYS {
  KeyFloats matrices;
  KeyFloats matrix_times;
  KeyFloats translations;
  KeyFloats translation_times;
};

// Sizes the arrays for length + 1 keys: with_translations picks the layout
// of a bone with keys of its own. false when memory ran out (nothing
// logged).
bool SizeMatrixKeyArrays(MATRIX_KEY_ARRAYS& arrays, uint32_t length, bool with_translations);

// Key f of the arrays from a local matrix (rows 0 to 2 the rotation, row 3
// the translation), in the layout they were sized for.
void StoreMatrixKey(MATRIX_KEY_ARRAYS& arrays, size_t f, const MATRIX44& m);

// A new animation on the frame (its name copied) with one key set of L + 1
// 4x3 matrix keys, which takes over the arrays' matrices and times; the
// animation is the set's last. 0, or -1 after one log line (prefix
// first); nothing changes in the set when the key-data total cannot take
// the keys.
int AddMatrixAnimation(READ_MODEL& model, READ_ANIMSET& anim_set, const READ_FRAME& frame,
                       uint32_t length, MATRIX_KEY_ARRAYS& arrays, const char* prefix);

// A bone's own animation (translation key set, then rotation key set)
// becomes L + 1 translation keys and L + 1 rotation-matrix keys, taking
// over the arrays; the animation then runs to L. An animation without the
// two key sets is left alone (0). 0, or -1 after one log line; nothing
// changes when the key-data total cannot take the keys.
int ConvertToMatrixKeys(READ_MODEL& model, READ_ANIM& anim, uint32_t length,
                        MATRIX_KEY_ARRAYS& arrays, const char* prefix);
