#pragma once
// The curves and blends of VMD keys: the Bezier easing of one key segment,
// the rotation blend between two keys, and the bone pose sampled between two
// keys, shared by the bone, morph and camera samplers.
#include <cstdint>

#include "platform/math_types.h"

struct VMD_BONE_KEY;

// q scaled to unit length; the identity when q has no length or is not
// finite.
QUATERNION NormalizedVmdRotation(const QUATERNION& q);

// The value at normalised time t (0 to 1) of one VMD curve with the scaled
// parameters x1, y1, x2, y2 (the factor 3/127 folded in): t itself for a
// linear curve, else Y(u) with X(u) = t found by at most 32 damped
// fixed-point steps.
float EvaluateVmdCurve(float t, int linear, float x1, float y1, float x2, float y2);

// Normalised linear interpolation of q0 towards q1 by s, on the short arc
// (q1 negated when the dot product is negative). A zero result gives the
// identity.
QUATERNION BlendVmdRotation(const QUATERNION& q0, const QUATERNION& q1, float s);

// The largest coordinate a bone's translation sample may have (model units,
// rest position included). No model means a place past it (a model is about
// 20 high; the physics world holds sizes and places to the same bound), and
// keys near the float limit, finite as they are, overflow in the world
// matrices and make the model vanish. Samples past it are taken as the rest
// position, like samples that are not numbers, with one line per motion.
constexpr float kMaxBoneTranslation = 100000.0f;

// Whether a translation sample is finite and within kMaxBoneTranslation.
bool PlausibleTranslation(const VECTOR3F& t);

// The pose of a bone at half frame h in the segment from key ka to the next
// key kb (2 ka.frame <= h < 2 kb.frame): the translations moved along kb's
// curves and added to rest, the rotations blended along kb's rotation curve,
// at t = (h - 2 ka.frame) / (2 kb.frame - 2 ka.frame). A translation that
// is not plausible becomes rest, a rotation that is not finite the
// identity. True when the translation was finite but past the bound.
bool SampleBoneSegment(const VMD_BONE_KEY& ka, const VMD_BONE_KEY& kb, int64_t h,
                       const VECTOR3F& rest, VECTOR3F& translation, QUATERNION& rotation);
