#pragma once
// The keys a bake in progress hands to playback while it runs on a helper
// thread. For every bone the finished motion animates it holds a
// translation and a rotation (quaternion) key on every key time of the
// bone's finished keys, over the whole motion: on every whole frame, or on
// every half frame for bones whose finished keys keep half frames. The
// values are the ones the finished keys hold before their compaction, so a
// streamed pose equals the finished one within the compaction's tolerance.
//
// Its layout is made before the helper starts; the helper then only writes
// values, frame after frame, and publishes how many whole frames are
// written (release); a reader that loads the count (acquire) may read every
// key of those frames and nothing past them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "readmodel/try_alloc.h"

// Where the bake takes a streamed bone's values from.
enum BakeStreamSource : uint8_t {
  kStreamFromSamples,     // the bone's sample arrays (its keys unless the bake rewrites them)
  kStreamFromMatrixKeys,  // the local matrices the recording writes for matrix-keys bones
  kStreamFromPhysics,     // the local matrices the physics records for the bones bodies drive
};

struct BAKE_STREAM_BONE {
  int32_t bone = -1;         // index into the rig's bones
  int32_t frame_index = -1;  // the read model frame the keys animate
  int32_t step = 2;          // half frames between two keys: 1 or 2
  int32_t key_count = 0;     // keys over the whole motion: 2L / step + 1
  size_t translations = 0;   // offset in values of key_count x 3 floats
  size_t rotations = 0;      // offset in values of key_count x 4 floats (x, y, z, w)
  BakeStreamSource source = kStreamFromSamples;
  int64_t sample_base = 0;  // the half frame of sample 0 (samples source)
};

struct BAKE_STREAM {
  uint32_t length = 0;  // the motion's last frame L
  std::vector<BAKE_STREAM_BONE> bones;
  // Not zeroed when sized: a frame's values are read only once written,
  // and the memory of the frames not yet baked is not touched (a long
  // dance's stream is tens of megabytes the load would otherwise fill).
  std::vector<float, DefaultInitAllocator<float>> values;
  // Whole frames 0 .. frames - 1 are written for every bone.
  std::atomic<int32_t> frames{0};
};

// Keys of the bone that a count of written whole frames covers.
inline int32_t StreamKeysWritten(const BAKE_STREAM_BONE& bone, int32_t frames) {
  if (frames <= 0) return 0;
  const int32_t keys = bone.step == 1 ? 2 * frames - 1 : frames;
  return keys < bone.key_count ? keys : bone.key_count;
}

// Adds a bone to the layout (nothing is allocated yet): its keys over a
// motion of length L at the step.
void AddStreamBone(BAKE_STREAM& stream, BAKE_STREAM_BONE bone);

// Sizes the values for the bones added; false when memory ran out.
bool SizeBakeStream(BAKE_STREAM& stream);
