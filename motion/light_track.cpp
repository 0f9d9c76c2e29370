/*
 * Builds a light track from a motion file's light keys and samples it at any time in frames.
 * MakeLightTrack keeps one frame and one sample per key, at the same index, and LightTrackAt
 * blends the two keys around a time.
 */
#include "motion/light_track.h"

#include <algorithm>
#include <cmath>

#include "motion/vmd_file.h"

namespace {

bool IsFinite(const VECTOR3F& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

VECTOR3F Mix(const VECTOR3F& a, const VECTOR3F& b, float t) {
  return VECTOR3F{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

}  // namespace

bool IsGoodLightSample(const LIGHT_SAMPLE& s) {
  if (!IsFinite(s.colour) || !IsFinite(s.direction)) return false;
  const float length = std::sqrt(Dot(s.direction, s.direction));
  // A direction of length 1e-6 or less counts as zero. A NaN anywhere fails the finite checks
  // above.
  return std::isfinite(length) && length > 1e-6f;
}

int MakeLightTrack(const VMD_LIGHT_KEY* keys, size_t count, LIGHT_TRACK& track) {
  track = LIGHT_TRACK{};
  track.frames.reserve(count);
  track.samples.reserve(count);
  LIGHT_SAMPLE previous = DefaultLightSample();
  int replaced = 0;
  for (size_t i = 0; i < count; ++i) {
    LIGHT_SAMPLE s{keys[i].colour, keys[i].direction};
    if (!IsGoodLightSample(s)) {
      // A replaced key copies the sample kept before it. So a run of bad keys all take the last
      // good key, or the default light when they start the list.
      s = previous;
      ++replaced;
    }
    track.frames.push_back(keys[i].frame);
    track.samples.push_back(s);
    previous = s;
  }
  return replaced;
}

int ReadLightMotion(const uint8_t* image, size_t size, LIGHT_TRACK& track, int* bad_keys) {
  VMD_DATA vmd;
  // On either failure the track and bad_keys are left untouched.
  if (ParseVmd(image, size, vmd) != 0) return -1;
  if (vmd.light_keys.empty()) return -1;
  const int replaced = MakeLightTrack(vmd.light_keys.data(), vmd.light_keys.size(), track);
  if (bad_keys) *bad_keys = replaced;
  return 0;
}

LIGHT_SAMPLE LightTrackAt(const LIGHT_TRACK& track, float time) {
  const size_t n = std::min(track.frames.size(), track.samples.size());
  if (n == 0) return DefaultLightSample();
  // A NaN time also fails this test and gives the first sample.
  if (!(time > static_cast<float>(track.frames[0]))) return track.samples[0];
  const auto after = std::upper_bound(track.frames.begin(), track.frames.begin() + n,
                                      static_cast<uint32_t>(std::min(time, 4.0e9f)));
  const size_t next = static_cast<size_t>(after - track.frames.begin());
  if (next >= n) return track.samples[n - 1];
  const size_t prev = next - 1;
  const float span = static_cast<float>(track.frames[next] - track.frames[prev]);
  const float t = span > 0.0f ? (time - static_cast<float>(track.frames[prev])) / span : 1.0f;
  const LIGHT_SAMPLE& a = track.samples[prev];
  const LIGHT_SAMPLE& b = track.samples[next];
  return LIGHT_SAMPLE{Mix(a.colour, b.colour, t), Mix(a.direction, b.direction, t)};
}
