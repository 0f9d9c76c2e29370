#include "runtime/dance_camera.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "readmodel/read_model.h"
#include "runtime/anim_state.h"
#include "runtime/instance_records.h"
#include "runtime/model_table.h"

namespace {

// The longest camera read back: four hours of frames.
constexpr float kMaxCameraFrames = 4.0f * 60 * 60 * 30;

// Which camera value a key set drives. The key-set preparation may have
// split the look-at point and the angles into one key set per component
// (and appended those after the others); the distance, view angle and
// projection keep their order among the camera-value key sets.
enum class CameraValue { kNone, kTarget, kRotation, kDistance, kViewAngle, kProjection };

struct CAMERA_KEYSET {
  const KEYSET_BASE* keyset;
  CameraValue value;
  int component;  // 0 .. 2 for one component, -1 for all three
};

// The animation of the set whose key sets carry camera values; null when
// there is none.
const ANIM_BASE* CameraAnimation(const ANIMSET_BASE& set) {
  for (int a = 0; a < set.anim_count; ++a) {
    const ANIM_BASE& anim = set.anims[a];
    for (int k = 0; k < anim.keyset_count; ++k) {
      if (anim.keysets[k].data_type == kDataTypeCamera) return &anim;
    }
  }
  return nullptr;
}

CAMERA_KEYSET Classify(const KEYSET_BASE& k, int& camera_values_seen) {
  const int dt = k.data_type;
  if (dt == kDataTypeCamera) {
    const int n = camera_values_seen++;
    const CameraValue v = n == 0   ? CameraValue::kDistance
                          : n == 1 ? CameraValue::kViewAngle
                          : n == 2 ? CameraValue::kProjection
                                   : CameraValue::kNone;
    return {&k, v, 0};
  }
  if (dt == kDataTypeTranslation && k.key_type == kKeyTypeVector) {
    return {&k, CameraValue::kTarget, -1};
  }
  if (dt >= kDataTypeTranslationX && dt <= kDataTypeTranslationX + 2) {
    return {&k, CameraValue::kTarget, dt - kDataTypeTranslationX};
  }
  if (dt == kDataTypeRotation && k.key_type == kKeyTypeVector) {
    return {&k, CameraValue::kRotation, -1};
  }
  if (dt >= kDataTypeRotationX && dt <= kDataTypeRotationX + 2) {
    return {&k, CameraValue::kRotation, dt - kDataTypeRotationX};
  }
  return {&k, CameraValue::kNone, 0};
}

float KeyTime(const KEYSET_BASE& k, int i) {
  return k.time_type == kTimeTypeExplicit ? k.times[i]
                                          : k.start_time + k.step * static_cast<float>(i);
}

int ValueFloats(const KEYSET_BASE& k) { return k.key_type == kKeyTypeVector ? 3 : 1; }

// Value component c of a key set at a time: linear between its keys (the
// preparation dropped the keys that this reproduces), held before the first
// and after the last; projection keys are held, not blended.
float ValueAt(const KEYSET_BASE& k, float time, int c) {
  const int stride = ValueFloats(k);
  int i = 0;
  while (i + 1 < k.key_count && !(KeyTime(k, i + 1) > time)) ++i;
  const float a = k.values[stride * i + c];
  if (i + 1 >= k.key_count || k.key_type == kKeyTypeFloat4) return a;
  const float t0 = KeyTime(k, i), t1 = KeyTime(k, i + 1);
  if (!(t1 > t0) || !(time > t0)) return a;
  const float b = k.values[stride * (i + 1) + c];
  return a + (b - a) * ((time - t0) / (t1 - t0));
}

void SetComponent(VECTOR3F& v, int c, float value) {
  if (c == 0) v.x = value;
  if (c == 1) v.y = value;
  if (c == 2) v.z = value;
}

void ApplyKeySet(const CAMERA_KEYSET& k, float time, CAMERA_SAMPLE& s) {
  const auto vector = [&](VECTOR3F& v) {
    if (k.component >= 0) {
      SetComponent(v, k.component, ValueAt(*k.keyset, time, 0));
    } else {
      for (int c = 0; c < 3; ++c) SetComponent(v, c, ValueAt(*k.keyset, time, c));
    }
  };
  switch (k.value) {
    case CameraValue::kTarget: vector(s.target); break;
    case CameraValue::kRotation: vector(s.rotation); break;
    case CameraValue::kDistance: s.distance = ValueAt(*k.keyset, time, 0); break;
    case CameraValue::kViewAngle: s.view_angle = ValueAt(*k.keyset, time, 0); break;
    case CameraValue::kProjection: s.projection = ValueAt(*k.keyset, time, 0); break;
    case CameraValue::kNone: break;
  }
}

}  // namespace

int GetAnimationCameraTrack(int handle, int slot, CAMERA_TRACK& track) {
  track = CAMERA_TRACK{};
  MODEL* model = LookupModel(handle);
  if (!model || slot < 0 || slot >= model->attach_capacity) return -1;
  const ANIM_ATTACH& attach = model->attachments[static_cast<size_t>(slot)];
  if (!attach.used || !attach.state || !attach.state->anim_set) return -1;
  const ANIM_BASE* anim = CameraAnimation(*attach.state->anim_set);
  if (!anim) return -1;
  std::vector<CAMERA_KEYSET> sets;
  int camera_values_seen = 0;
  float first = 0.0f, last = 0.0f;
  bool any = false;
  for (int k = 0; k < anim->keyset_count; ++k) {
    const KEYSET_BASE& ks = anim->keysets[k];
    if (ks.key_count <= 0) continue;
    const CAMERA_KEYSET c = Classify(ks, camera_values_seen);
    if (c.value == CameraValue::kNone) continue;
    const float t0 = KeyTime(ks, 0), t1 = KeyTime(ks, ks.key_count - 1);
    first = any ? std::min(first, t0) : t0;
    last = any ? std::max(last, t1) : t1;
    any = true;
    sets.push_back(c);
  }
  first = std::floor(first);
  if (!any || !(first >= 0.0f) || !(last >= first) || !(last - first < kMaxCameraFrames)) return -1;
  const size_t n = static_cast<size_t>(last - first) + 1;
  try {
    track.samples.resize(n);
  } catch (const std::bad_alloc&) {
    track = CAMERA_TRACK{};
    return -1;
  }
  track.first_frame = static_cast<uint32_t>(first);
  for (size_t i = 0; i < n; ++i) {
    const float frame = first + static_cast<float>(i);
    CAMERA_SAMPLE& s = track.samples[i];
    for (const CAMERA_KEYSET& k : sets) ApplyKeySet(k, frame, s);
    // Keys stored before the bake guarded them (an older cache) are guarded
    // here the same way.
    if (!IsFiniteCameraSample(s)) s = i > 0 ? track.samples[i - 1] : RestCameraSample();
  }
  return 0;
}
