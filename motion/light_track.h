#pragma once
// A dance's light: the colour and direction keys of a motion file, played
// in step with the dance. Between two keys the values move in a straight
// line; before the first key the first holds, after the last the last.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/math_types.h"

struct VMD_LIGHT_KEY;

struct LIGHT_SAMPLE {
  VECTOR3F colour{154.0f / 255.0f, 154.0f / 255.0f, 154.0f / 255.0f};  // 0 to 1 each
  VECTOR3F direction{-0.5f, -1.0f, 0.5f};                              // where the light travels
};

struct LIGHT_TRACK {
  std::vector<uint32_t> frames;  // ascending
  std::vector<LIGHT_SAMPLE> samples;
};

// The light of dance files when no key says otherwise: grey 154/255, from
// above, front left.
inline LIGHT_SAMPLE DefaultLightSample() { return LIGHT_SAMPLE{}; }

// True when every value is a finite number and the direction is not zero.
bool IsGoodLightSample(const LIGHT_SAMPLE& s);

// The track of a file's light keys. A key with a value that is not a finite
// number or with a zero direction keeps the key before it (the first one
// the default light). Returns how many keys were so replaced.
int MakeLightTrack(const VMD_LIGHT_KEY* keys, size_t count, LIGHT_TRACK& track);

// Reads a motion file image for its light keys alone. 0 with the track, -1
// when it is no motion file or holds no light keys. bad_keys (optional)
// receives the count MakeLightTrack replaced.
int ReadLightMotion(const uint8_t* image, size_t size, LIGHT_TRACK& track, int* bad_keys);

// The light at a time in frames; an empty track gives the default light.
LIGHT_SAMPLE LightTrackAt(const LIGHT_TRACK& track, float time);
