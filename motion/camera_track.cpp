#include "motion/camera_track.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "motion/vmd_curves.h"
#include "motion/vmd_file.h"
#include "platform/log.h"

namespace {

// A change within one frame beyond these is a cut, not a movement.
constexpr float kCutAngle = 0.2f;     // radians in any rotation angle
constexpr float kCutDistance = 2.0f;  // units of distance or of the look-at point
// The longest camera read on its own: four hours of frames. Two keys far
// apart would otherwise ask for more memory than the file could justify.
constexpr uint32_t kMaxCameraFrames = 4 * 60 * 60 * 30;

bool IsFinite(const VECTOR3F& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float CameraCurve(const VMD_CAMERA_KEY& k, int c, float t) {
  return EvaluateVmdCurve(t, k.linear[c], k.curves[c][0], k.curves[c][1], k.curves[c][2],
                          k.curves[c][3]);
}

// The camera between keys ka and kb at t (0 .. 1) through kb's curves; ka's
// own values when kb is null.
CAMERA_SAMPLE BetweenKeys(const VMD_CAMERA_KEY& ka, const VMD_CAMERA_KEY* kb, float t) {
  CAMERA_SAMPLE s;
  s.target = ka.position;
  s.rotation = ka.rotation;
  s.distance = ka.distance;
  s.view_angle = static_cast<float>(ka.view_angle);
  s.projection = static_cast<float>(ka.projection);
  // At the key's own frame its own values: a damaged next key cannot spoil
  // them (its difference times a zero weight is still not a number).
  if (!kb || !(t > 0.0f)) return s;
  s.target.x += (kb->position.x - ka.position.x) * CameraCurve(*kb, kVmdCamX, t);
  s.target.y += (kb->position.y - ka.position.y) * CameraCurve(*kb, kVmdCamY, t);
  s.target.z += (kb->position.z - ka.position.z) * CameraCurve(*kb, kVmdCamZ, t);
  const float cr = CameraCurve(*kb, kVmdCamRotation, t);
  s.rotation.x += (kb->rotation.x - ka.rotation.x) * cr;
  s.rotation.y += (kb->rotation.y - ka.rotation.y) * cr;
  s.rotation.z += (kb->rotation.z - ka.rotation.z) * cr;
  s.distance += (kb->distance - ka.distance) * CameraCurve(*kb, kVmdCamDistance, t);
  // The difference is signed: taken unsigned, a decreasing view angle would
  // turn into about four billion degrees.
  const int64_t angle_step =
      static_cast<int64_t>(kb->view_angle) - static_cast<int64_t>(ka.view_angle);
  s.view_angle += static_cast<float>(angle_step) * CameraCurve(*kb, kVmdCamAngle, t);
  return s;
}

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

bool IsCut(const CAMERA_SAMPLE& a, const CAMERA_SAMPLE& b) {
  const auto far = [](float x, float y, float limit) { return !(std::fabs(y - x) <= limit); };
  return far(a.rotation.x, b.rotation.x, kCutAngle) || far(a.rotation.y, b.rotation.y, kCutAngle) ||
         far(a.rotation.z, b.rotation.z, kCutAngle) || far(a.distance, b.distance, kCutDistance) ||
         far(a.target.x, b.target.x, kCutDistance) || far(a.target.y, b.target.y, kCutDistance) ||
         far(a.target.z, b.target.z, kCutDistance);
}

// The size of the step between two samples: the moves of the look-at point
// and of the distance against the distance, the turns in radians, the view
// angle's change against the view angle.
float StepSize(const CAMERA_SAMPLE& a, const CAMERA_SAMPLE& b) {
  const float scale = std::max(std::fabs(a.distance), 1.0f);
  const VECTOR3F moved = Sub(b.target, a.target);
  const float turned = std::fabs(b.rotation.x - a.rotation.x) +
                       std::fabs(b.rotation.y - a.rotation.y) +
                       std::fabs(b.rotation.z - a.rotation.z);
  const float zoomed = std::fabs(b.view_angle - a.view_angle) / std::max(a.view_angle, 1.0f);
  return (std::sqrt(Dot(moved, moved)) + std::fabs(b.distance - a.distance)) / scale + turned +
         zoomed;
}

// A step counts as a jump when it is at least this large and this many
// times the larger of its neighbours.
constexpr float kJumpStep = 0.02f;
constexpr float kJumpFactor = 4.0f;

// The step into sample i (from sample i - 1).
bool IsShotChange(const std::vector<CAMERA_SAMPLE>& s, size_t i) {
  if (IsCut(s[i - 1], s[i])) return true;
  const float step = StepSize(s[i - 1], s[i]);
  if (!(step >= kJumpStep)) return false;
  const float before = i >= 2 ? StepSize(s[i - 2], s[i - 1]) : 0.0f;
  const float after = i + 1 < s.size() ? StepSize(s[i], s[i + 1]) : 0.0f;
  return step >= kJumpFactor * std::max(before, after);
}

}  // namespace

bool CameraTrackCutsBetween(const CAMERA_TRACK& track, float from, float to) {
  if (track.samples.size() < 2 || !(to > from)) return false;
  const double first = track.first_frame;
  const double begin = std::max(std::floor(static_cast<double>(from) - first) + 1.0, 1.0);
  const double end = std::min(std::floor(static_cast<double>(to) - first),
                              static_cast<double>(track.samples.size() - 1));
  for (double i = begin; i <= end; i += 1.0)
    if (IsShotChange(track.samples, static_cast<size_t>(i))) return true;
  return false;
}

bool IsFiniteCameraSample(const CAMERA_SAMPLE& s) {
  return IsFinite(s.target) && IsFinite(s.rotation) && std::isfinite(s.distance) &&
         std::isfinite(s.view_angle) && std::isfinite(s.projection);
}

void SampleVmdCamera(const VMD_KEYSET& camera_set, CAMERA_SAMPLE* out, size_t n) {
  // The keys fill frames in ascending order, so the sample before a frame is
  // written before it; frames no key pair covers (none for sorted keys) stay
  // at the rest camera.
  for (size_t i = 0; i < n; ++i) out[i] = RestCameraSample();
  const auto put = [&](uint32_t f, const CAMERA_SAMPLE& s) {
    const size_t i = static_cast<size_t>(f - camera_set.first_frame);
    if (i >= n) return;
    // Damaged copies of real camera files hold keys that are not numbers.
    if (IsFiniteCameraSample(s)) {
      out[i] = s;
    } else {
      out[i] = i > 0 ? out[i - 1] : RestCameraSample();
    }
  };
  const VMD_CAMERA_KEY* k = camera_set.first_camera_key;
  if (!k) return;
  for (; k->next; k = k->next) {
    const VMD_CAMERA_KEY& kb = *k->next;
    const double span = static_cast<double>(kb.frame) - static_cast<double>(k->frame);
    for (uint32_t f = k->frame; f < kb.frame; ++f) {
      const float t = static_cast<float>(static_cast<double>(f - k->frame) / span);
      put(f, BetweenKeys(*k, &kb, t));
    }
  }
  put(k->frame, BetweenKeys(*k, nullptr, 0.0f));
}

int ReadCameraMotion(const uint8_t* image, size_t size, CAMERA_TRACK& track) {
  track = CAMERA_TRACK{};
  VMD_DATA vmd;
  if (ParseVmd(image, size, vmd) != 0) return -1;
  int result = -1;
  if (vmd.camera_set && vmd.camera_set->key_count > 0 &&
      vmd.camera_set->last_frame - vmd.camera_set->first_frame >= kMaxCameraFrames) {
    plat::LogAdd("%s", kVmdCameraKeyMessage);
  } else if (vmd.camera_set && vmd.camera_set->key_count > 0) {
    const VMD_KEYSET& cam = *vmd.camera_set;
    const size_t n = static_cast<size_t>(cam.last_frame - cam.first_frame) + 1;
    try {
      track.samples.resize(n);
      track.first_frame = cam.first_frame;
      SampleVmdCamera(cam, track.samples.data(), n);
      result = 0;
    } catch (const std::bad_alloc&) {
      plat::LogAdd("%s", kVmdCameraKeyMessage);
      track = CAMERA_TRACK{};
    }
  }
  FreeVmd(vmd);
  return result;
}

bool IsCameraOnlyMotion(const uint8_t* image, size_t size) {
  // The counts alone decide; the keys are not needed.
  if (!IsVmdImage(image, size) || size < kVmdBoneCountOffset + 4) return false;
  const auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(image[at]) | static_cast<uint32_t>(image[at + 1]) << 8 |
           static_cast<uint32_t>(image[at + 2]) << 16 | static_cast<uint32_t>(image[at + 3]) << 24;
  };
  if (u32(kVmdBoneCountOffset) != 0) return false;  // bone keys: a dance
  size_t at = kVmdBoneCountOffset + 4;
  if (size < at + 4) return false;
  const uint64_t morphs = u32(at);
  if (morphs > (size - at - 4) / kVmdMorphKeyBytes) return false;
  at += 4 + static_cast<size_t>(morphs) * kVmdMorphKeyBytes;
  if (size < at + 4) return false;
  return u32(at) > 0;
}

CAMERA_SAMPLE CameraTrackAt(const CAMERA_TRACK& track, float time) {
  if (track.samples.empty()) return RestCameraSample();
  const double from_first = static_cast<double>(time) - static_cast<double>(track.first_frame);
  if (!(from_first > 0.0)) return track.samples.front();
  const double whole = std::floor(from_first);
  if (whole >= static_cast<double>(track.samples.size() - 1)) return track.samples.back();
  const size_t i = static_cast<size_t>(whole);
  const float t = static_cast<float>(from_first - whole);
  const CAMERA_SAMPLE& a = track.samples[i];
  const CAMERA_SAMPLE& b = track.samples[i + 1];
  if (IsCut(a, b)) return a;
  CAMERA_SAMPLE s;
  s.target = VECTOR3F{Lerp(a.target.x, b.target.x, t), Lerp(a.target.y, b.target.y, t),
                      Lerp(a.target.z, b.target.z, t)};
  s.rotation = VECTOR3F{Lerp(a.rotation.x, b.rotation.x, t), Lerp(a.rotation.y, b.rotation.y, t),
                        Lerp(a.rotation.z, b.rotation.z, t)};
  s.distance = Lerp(a.distance, b.distance, t);
  s.view_angle = Lerp(a.view_angle, b.view_angle, t);
  s.projection = a.projection;
  return s;
}
