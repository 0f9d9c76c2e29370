/*
 * Lays out a bake stream: each added bone gets a key count, then sizing assigns the offsets and
 * allocates all values at once.
 */
#include "motion/bake_stream.h"

#include <new>

void AddStreamBone(BAKE_STREAM& stream, BAKE_STREAM_BONE bone) {
  bone.step = bone.step == 1 ? 1 : 2;
  // Example: L = 10 at step 2 gives 11 keys; at step 1, 21.
  bone.key_count = static_cast<int32_t>(2 * static_cast<int64_t>(stream.length) / bone.step + 1);
  stream.bones.push_back(bone);
}

bool SizeBakeStream(BAKE_STREAM& stream) {
  size_t floats = 0;
  for (BAKE_STREAM_BONE& bone : stream.bones) {
    const size_t keys = static_cast<size_t>(bone.key_count);
    bone.translations = floats;
    // Each bone's block holds its translations, then its rotations.
    bone.rotations = floats + 3 * keys;
    floats += 7 * keys;
  }
  try {
    stream.values.clear();
    stream.values.resize(floats);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
