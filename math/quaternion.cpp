/*
 * Converts between quaternions and rotation matrices, and provides slerp, normalised blends and
 * Euler matrices built from the shared sine table. Table-based Euler rotations are built in
 * anonymous helpers as 3x3 arrays of MATRIX44 rows. The arrays are multiplied in turn order and
 * then transposed into MATRIX34 form by FromRows. Both matrix-to-quaternion functions pick a
 * branch from the trace or the largest diagonal term. They return the identity quaternion when the
 * result is not finite, so callers always get a usable pose.
 */
#include "math/quaternion.h"

#include <cmath>

#include "math/matrix34.h"
#include "math/sine_table.h"

namespace {

// Axis indices for each rotation order (0 is x, 1 is y, 2 is z), first turn first. For example,
// order 3 (YXZ) is {1, 0, 2}.
constexpr int kOrderAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
constexpr float kHalfPi = 1.5707964f;

// MATRIX44 rows of a rotation about one axis by a table angle.
void AxisRows(int axis, float angle, float rows[3][3]) {
  const float* table = SineTable();
  // Converts radians to table steps at 65536 / (2 pi) steps per radian, rounded to the nearest
  // step.
  const long step = std::lround(static_cast<double>(angle) * 10430.378);
  // The mask wraps any step into one turn. A step of -1 becomes entry 65535, which is the same
  // angle.
  const unsigned i = static_cast<unsigned>(step) & 0xFFFFu;
  const float s = table[i];
  // A quarter turn (16384 steps) further on, the sine table gives the cosine.
  const float c = table[(i + 16384u) & 0xFFFFu];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) rows[r][k] = r == k ? 1.0f : 0.0f;
  // These are the two axes other than the rotation axis, in cyclic order. For axis 1 (y), a = 2
  // and b = 0, which gives the same layout as RotationY44.
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  rows[a][a] = c;
  rows[a][b] = s;
  rows[b][a] = -s;
  rows[b][b] = c;
}

void MultiplyRows(const float a[3][3], const float b[3][3], float out[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

MATRIX34 FromRows(const float rows[3][3]) {
  MATRIX34 m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[c][r] = rows[r][c];
  return m;
}

}  // namespace

QUATERNION QuaternionFromRotationRows(const float rows[3][3]) {
  const double m00 = rows[0][0], m01 = rows[0][1], m02 = rows[0][2];
  const double m10 = rows[1][0], m11 = rows[1][1], m12 = rows[1][2];
  const double m20 = rows[2][0], m21 = rows[2][1], m22 = rows[2][2];
  const double trace = m00 + m11 + m22;
  double x, y, z, w;
  // The trace branch is taken only when trace > 0, which keeps w at 0.5 or more so the factor 0.25
  // / w stays bounded.
  if (trace > 0.0) {
    w = std::sqrt(trace + 1.0) * 0.5;
    const double f = 0.25 / w;
    x = (m12 - m21) * f;
    y = (m20 - m02) * f;
    z = (m01 - m10) * f;
  } else if (m00 >= m11 && m00 >= m22) {
    // fmax clamps a sum that rounding pushed slightly negative. A zero component then gives f = 0,
    // so the other terms are zero and the length check below catches the result.
    x = std::sqrt(std::fmax(1.0 + m00 - m11 - m22, 0.0)) * 0.5;
    const double f = x > 0.0 ? 0.25 / x : 0.0;
    w = (m12 - m21) * f;
    y = (m01 + m10) * f;
    z = (m02 + m20) * f;
  } else if (m11 >= m22) {
    y = std::sqrt(std::fmax(1.0 - m00 + m11 - m22, 0.0)) * 0.5;
    const double f = y > 0.0 ? 0.25 / y : 0.0;
    w = (m20 - m02) * f;
    x = (m01 + m10) * f;
    z = (m12 + m21) * f;
  } else {
    z = std::sqrt(std::fmax(1.0 - m00 - m11 + m22, 0.0)) * 0.5;
    const double f = z > 0.0 ? 0.25 / z : 0.0;
    w = (m01 - m10) * f;
    x = (m02 + m20) * f;
    y = (m12 + m21) * f;
  }
  const double length = std::sqrt(x * x + y * y + z * z + w * w);
  // A zero, NaN or infinite length gives the identity quaternion instead of a division.
  if (!(length > 0.0) || !std::isfinite(length)) return QUATERNION{0.0f, 0.0f, 0.0f, 1.0f};
  return QUATERNION{static_cast<float>(x / length), static_cast<float>(y / length),
                    static_cast<float>(z / length), static_cast<float>(w / length)};
}

QUATERNION SlerpQuaternion(QUATERNION q0, QUATERNION q1, float t) {
  if (t == 0.0f) return q0;  // at a key's own time, the key unchanged
  const float d = q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w;
  // When |d| reaches 1, the keys are the same or opposite quaternions, which is the same rotation,
  // and sin(a) would be zero, so q0 is returned.
  if (1.0f - d * d <= 0.0f || d >= 1.0f) return q0;
  const float a = std::acos(d);
  float k0, k1;
  // acos(-d) is pi - a, the smaller arc to -q1. Negating k1 makes the weights blend towards -q1.
  if (d < 0.0f && a > kHalfPi) {
    // The keys lie on opposite hemispheres: turn towards -q1, the same
    // rotation the shorter way round.
    const float a2 = std::acos(-d);
    const float s = std::sin(a2);
    k0 = std::sin((1.0f - t) * a2) / s;
    k1 = -std::sin(t * a2) / s;
  } else {
    const float s = std::sin(a);
    k0 = std::sin((1.0f - t) * a) / s;
    k1 = std::sin(t * a) / s;
  }
  // For unit inputs the result is close to unit length.
  return QUATERNION{q0.x * k0 + q1.x * k1, q0.y * k0 + q1.y * k1, q0.z * k0 + q1.z * k1,
                    q0.w * k0 + q1.w * k1};
}

MATRIX34 QuaternionMatrix34(QUATERNION q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const float rows[3][3] = {
      {1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y + 2.0f * w * z,
       2.0f * x * z - 2.0f * w * y},
      {2.0f * x * y - 2.0f * w * z, 1.0f - 2.0f * x * x - 2.0f * z * z,
       2.0f * y * z + 2.0f * w * x},
      {2.0f * x * z + 2.0f * w * y, 2.0f * y * z - 2.0f * w * x,
       1.0f - 2.0f * x * x - 2.0f * y * y},
  };
  return FromRows(rows);
}

MATRIX34 EulerOrderMatrix34(VECTOR3F angles, int order) {
  if (order == 0) return EulerRotationMatrix34(angles);
  if (order < 0 || order > 5) return IdentityMatrix34();
  const float a[3] = {angles.x, angles.y, angles.z};
  const int* axes = kOrderAxes[order];
  float first[3][3], second[3][3], third[3][3], both[3][3], all[3][3];
  // Each axis uses its own angle component. For example, order 2 (YZX) turns by angles.y about y
  // first, then by angles.z, then by angles.x.
  AxisRows(axes[0], a[axes[0]], first);
  AxisRows(axes[1], a[axes[1]], second);
  AxisRows(axes[2], a[axes[2]], third);
  MultiplyRows(first, second, both);
  // (first x second) x third turns by the first axis first, in the row-vector sense.
  MultiplyRows(both, third, all);
  return FromRows(all);
}

QUATERNION IdentityQuaternion() { return QUATERNION{0.0f, 0.0f, 0.0f, 1.0f}; }

QUATERNION MultiplyQuaternion(const QUATERNION& a, const QUATERNION& b) {
  // Hamilton product. The rotation of a * b applies b first and then a.
  return QUATERNION{
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

float DotQuaternion(const QUATERNION& a, const QUATERNION& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

QUATERNION NormalizeQuaternion(const QUATERNION& q) {
  const float length = std::sqrt(DotQuaternion(q, q));
  if (!(length > 0.0f) || !std::isfinite(length)) return IdentityQuaternion();
  const float inv = 1.0f / length;
  return QUATERNION{q.x * inv, q.y * inv, q.z * inv, q.w * inv};
}

QUATERNION AxisHalfAngleQuaternion(VECTOR3F axis, float half_angle) {
  const float s = std::sin(half_angle);
  // The axis is not normalised, so the result is a unit quaternion only when the axis is unit
  // length.
  return QUATERNION{axis.x * s, axis.y * s, axis.z * s, std::cos(half_angle)};
}

void SetQuaternionRotation(MATRIX44& m, const QUATERNION& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  m.m[0][0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
  m.m[0][1] = 2.0f * x * y + 2.0f * z * w;
  m.m[0][2] = 2.0f * x * z - 2.0f * y * w;
  m.m[1][0] = 2.0f * x * y - 2.0f * z * w;
  m.m[1][1] = 1.0f - 2.0f * x * x - 2.0f * z * z;
  m.m[1][2] = 2.0f * y * z + 2.0f * x * w;
  m.m[2][0] = 2.0f * x * z + 2.0f * y * w;
  m.m[2][1] = 2.0f * y * z - 2.0f * x * w;
  m.m[2][2] = 1.0f - 2.0f * x * x - 2.0f * y * y;
}

MATRIX44 QuaternionMatrix(const QUATERNION& q, VECTOR3F t) {
  // All 16 entries are set below, so m needs no initialiser.
  MATRIX44 m;
  SetQuaternionRotation(m, q);
  m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
  m.m[3][0] = t.x;
  m.m[3][1] = t.y;
  m.m[3][2] = t.z;
  m.m[3][3] = 1.0f;
  return m;
}

QUATERNION MatrixQuaternion(const MATRIX44& mm) {
  const float(&m)[4][4] = mm.m;
  const float trace = m[0][0] + m[1][1] + m[2][2];
  QUATERNION q;
  // This tests trace >= 0, written as trace + 1 >= 1. A slightly negative trace that rounds away
  // still takes this branch, with w close to 0.5.
  if (trace + 1.0f >= 1.0f) {
    const float w = std::sqrt(trace + 1.0f) * 0.5f;
    const float f = 0.25f / w;
    q = QUATERNION{(m[1][2] - m[2][1]) * f, (m[2][0] - m[0][2]) * f, (m[0][1] - m[1][0]) * f, w};
  } else if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) {
    const float x = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 0.5f;
    // These branches have no clamp. A matrix that is not a rotation can give a negative sqrt
    // argument or a zero divisor, and the finite check below turns the resulting NaN or infinity
    // into the identity.
    const float f = 0.25f / x;
    q = QUATERNION{x, (m[0][1] + m[1][0]) * f, (m[0][2] + m[2][0]) * f, (m[1][2] - m[2][1]) * f};
  } else if (m[1][1] >= m[2][2]) {
    const float y = std::sqrt(1.0f - m[0][0] + m[1][1] - m[2][2]) * 0.5f;
    const float f = 0.25f / y;
    q = QUATERNION{(m[0][1] + m[1][0]) * f, y, (m[1][2] + m[2][1]) * f, (m[2][0] - m[0][2]) * f};
  } else {
    const float z = std::sqrt(1.0f - m[0][0] - m[1][1] + m[2][2]) * 0.5f;
    const float f = 0.25f / z;
    q = QUATERNION{(m[0][2] + m[2][0]) * f, (m[1][2] + m[2][1]) * f, z, (m[0][1] - m[1][0]) * f};
  }
  // A matrix that is not a rotation (or holds no finite values) has no
  // quaternion; the identity keeps the caller's pose usable.
  return IsFiniteQuaternion(q) ? q : IdentityQuaternion();
}

QUATERNION BlendQuaternion(const QUATERNION& q0, const QUATERNION& q1, float s) {
  const float a = 1.0f - s;
  // When the dot product is negative, q1 gets weight -s, so the blend takes the shorter way. For
  // example, s = 0.5 with a negative dot averages q0 and -q1 before normalising.
  const float b = DotQuaternion(q0, q1) < 0.0f ? -s : s;
  return NormalizeQuaternion(QUATERNION{q0.x * a + q1.x * b, q0.y * a + q1.y * b,
                                        q0.z * a + q1.z * b, q0.w * a + q1.w * b});
}

bool IsFiniteQuaternion(const QUATERNION& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
