#include "math/quaternion.h"

#include <cmath>

QUATERNION IdentityQuaternion() { return QUATERNION{0.0f, 0.0f, 0.0f, 1.0f}; }

QUATERNION MultiplyQuaternion(const QUATERNION& a, const QUATERNION& b) {
  return QUATERNION{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                    a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                    a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                    a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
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
  if (trace + 1.0f >= 1.0f) {
    const float w = std::sqrt(trace + 1.0f) * 0.5f;
    const float f = 0.25f / w;
    q = QUATERNION{(m[1][2] - m[2][1]) * f, (m[2][0] - m[0][2]) * f, (m[0][1] - m[1][0]) * f, w};
  } else if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) {
    const float x = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 0.5f;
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
  const float b = DotQuaternion(q0, q1) < 0.0f ? -s : s;
  return NormalizeQuaternion(
      QUATERNION{q0.x * a + q1.x * b, q0.y * a + q1.y * b, q0.z * a + q1.z * b, q0.w * a + q1.w * b});
}

QUATERNION SlerpQuaternion(QUATERNION q0, QUATERNION q1, float t) {
  const float d = DotQuaternion(q0, q1);
  if (1.0f - d * d <= 0.0f || d >= 1.0f || !std::isfinite(d)) return q0;
  float angle = std::acos(d);
  float sign = 1.0f;
  if (d < 0.0f && angle > 1.5707963f) {
    angle = std::acos(-d);
    sign = -1.0f;
  }
  const float inv_sin = 1.0f / std::sin(angle);
  const float a = std::sin((1.0f - t) * angle) * inv_sin;
  const float b = sign * std::sin(t * angle) * inv_sin;
  return QUATERNION{q0.x * a + q1.x * b, q0.y * a + q1.y * b, q0.z * a + q1.z * b, q0.w * a + q1.w * b};
}

bool IsFiniteQuaternion(const QUATERNION& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
