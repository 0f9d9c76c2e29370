/*
 * Samples VMD bone keys. EvaluateVmdCurve turns a segment's normalised time into an eased
 * fraction; SampleBoneSegment applies one such fraction per translation axis and one to the
 * rotation; BlendVmdRotation mixes the two rotations and NormalizedVmdRotation rescales the
 * result. Non-finite or oversized samples are replaced by the rest pose, so they cannot spread
 * into later matrices.
 */
#include "motion/vmd_curves.h"

#include <cmath>

#include "math/quaternion.h"
#include "motion/bake_keys.h"
#include "motion/vmd_file.h"

QUATERNION NormalizedVmdRotation(const QUATERNION& q) {
  const float len2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  // !(len2 > 0) also catches NaN, and isfinite catches a sum that overflowed.
  if (!(len2 > 0.0f) || !std::isfinite(len2)) return QUATERNION{0.0f, 0.0f, 0.0f, 1.0f};
  const float inv = 1.0f / std::sqrt(len2);
  return QUATERNION{q.x * inv, q.y * inv, q.z * inv, q.w * inv};
}

float EvaluateVmdCurve(float t, int linear, float x1, float y1, float x2, float y2) {
  if (linear) return t;
  float u = t;
  // Solves X(u) = t for the Bezier with end points 0 and 1 and the factor 3 folded into x1 and x2.
  // With x1 = 1 and x2 = 2, X(u) = u, so err is 0 at once and the result is Y(t).
  for (int i = 0; i < 32; ++i) {
    const float v = 1.0f - u;
    const float err = x1 * u * v * v + x2 * u * u * v + u * u * u - t;
    if (err > -0.0001f && err < 0.0001f) break;
    // Half the error is removed at each step; after 32 steps, u is used as it stands.
    u -= err / 2.0f;
  }
  const float v = 1.0f - u;
  return y1 * u * v * v + y2 * u * u * v + u * u * u;
}

bool PlausibleTranslation(const VECTOR3F& t) {
  return std::fabs(t.x) <= kMaxBoneTranslation && std::fabs(t.y) <= kMaxBoneTranslation &&
         std::fabs(t.z) <= kMaxBoneTranslation;  // false for NaN too
}

bool SampleBoneSegment(const VMD_BONE_KEY& ka, const VMD_BONE_KEY& kb, int64_t h,
                       const VECTOR3F& rest, VECTOR3F& translation, QUATERNION& rotation) {
  // Frames are doubled into half frames in 64 bits so that 2 × frame cannot overflow. For example,
  // ka.frame 10, kb.frame 20 and h 25 give h0 = 20, span = 20 and t = 0.25.
  const int64_t h0 = 2 * static_cast<int64_t>(ka.frame);
  const double span = static_cast<double>(2 * static_cast<int64_t>(kb.frame) - h0);
  const float t = static_cast<float>(static_cast<double>(h - h0) / span);
  // All four easing curves come from the later key, kb.
  const float sx = EvaluateVmdCurve(t, kb.linear[0], kb.curves[0][0], kb.curves[0][1],
                                    kb.curves[0][2], kb.curves[0][3]);
  const float sy = EvaluateVmdCurve(t, kb.linear[1], kb.curves[1][0], kb.curves[1][1],
                                    kb.curves[1][2], kb.curves[1][3]);
  const float sz = EvaluateVmdCurve(t, kb.linear[2], kb.curves[2][0], kb.curves[2][1],
                                    kb.curves[2][2], kb.curves[2][3]);
  const float sr = EvaluateVmdCurve(t, kb.linear[3], kb.curves[3][0], kb.curves[3][1],
                                    kb.curves[3][2], kb.curves[3][3]);
  translation.x = rest.x + ka.translation.x + (kb.translation.x - ka.translation.x) * sx;
  translation.y = rest.y + ka.translation.y + (kb.translation.y - ka.translation.y) * sy;
  translation.z = rest.z + ka.translation.z + (kb.translation.z - ka.translation.z) * sz;
  rotation = BlendVmdRotation(ka.rotation, kb.rotation, sr);
  // A file can hold keys that are not numbers, or so large that they
  // overflow when interpolated or in the world matrices; they would spread
  // through the matrices and the IK into every key below. Such a pose
  // becomes the rest pose.
  const bool too_far = IsFiniteVector(translation) && !PlausibleTranslation(translation);
  // too_far is taken before this replacement, since afterwards the translation is always
  // plausible.
  if (!PlausibleTranslation(translation)) translation = rest;
  if (!IsFiniteQuaternion(rotation)) rotation = IdentityQuaternion();
  return too_far;
}

QUATERNION BlendVmdRotation(const QUATERNION& q0, const QUATERNION& q1, float s) {
  const float d = q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w;
  const float a = 1.0f - s;
  // Negating q1's weight picks the short arc. s = 0 gives q0 normalised, and s = 1 gives ±q1
  // normalised.
  const float b = d < 0.0f ? -s : s;
  return NormalizedVmdRotation(QUATERNION{q0.x * a + q1.x * b, q0.y * a + q1.y * b,
                                          q0.z * a + q1.z * b, q0.w * a + q1.w * b});
}
