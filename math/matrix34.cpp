/*
 * Handles 3x4 affine matrices acting on column vectors, out = A p + t, with the translation in the
 * fourth column. Products, inverses and point and normal transforms work in that form, while
 * EulerRotationMatrix34 builds a row-vector rotation from table sines and transposes it into the
 * block, and PlacementMatrix34 adds scale and translation around it.
 */
#include "math/matrix34.h"

#include <cmath>

#include "math/sine_table.h"

namespace {

// Table sine and cosine of an angle: the angle is turned into one of 65536
// steps a turn, rounded to the nearest step.
void TableSinCos(float angle, float* s, float* c) {
  const float* table = SineTable();
  // 10430.378 is 65536 / 2π; e.g. π/2 gives step 16384, so the sine reads table[16384] and the
  // cosine, a quarter turn later, table[32768]. Negative steps wrap through the unsigned cast and
  // the mask, so -16384 reads index 49152.
  const long step = std::lround(static_cast<double>(angle) * 10430.378);
  const unsigned i = static_cast<unsigned>(step) & 0xFFFFu;
  *s = table[i];
  *c = table[(i + 16384u) & 0xFFFFu];
}

}  // namespace

MATRIX34 IdentityMatrix34() {
  MATRIX34 m{};
  m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
  return m;
}

// The result applies a first and b second: its block is B times A and its translation is B times
// a's translation plus b's.
MATRIX34 MultiplyMatrix34(const MATRIX34& a, const MATRIX34& b) {
  MATRIX34 r{};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 4; ++col) {
      float sum = b.m[row][0] * a.m[0][col] + b.m[row][1] * a.m[1][col] + b.m[row][2] * a.m[2][col];
      if (col == 3) sum += b.m[row][3];
      r.m[row][col] = sum;
    }
  }
  return r;
}

MATRIX34 InverseMatrix34(const MATRIX34& m) {
  // In this form the 3x3 block acts on column vectors: out = A p + t.
  const double a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
  const double d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
  const double g = m.m[2][0], h = m.m[2][1], k = m.m[2][2];
  const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
  // A NaN determinant fails the first test too; singular or non-finite input yields the identity
  // instead of a division.
  if (!(std::fabs(det) > 1e-30) || !std::isfinite(det)) return IdentityMatrix34();
  const double inv[3][3] = {
      {(e * k - f * h) / det, (c * h - b * k) / det, (b * f - c * e) / det},
      {(f * g - d * k) / det, (a * k - c * g) / det, (c * d - a * f) / det},
      {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det},
  };
  MATRIX34 r{};
  for (int row = 0; row < 3; ++row) {
    double t = 0.0;
    for (int col = 0; col < 3; ++col) {
      r.m[row][col] = static_cast<float>(inv[row][col]);
      // The new translation is -A⁻¹ t; e.g. a pure translation by (1,2,3) inverts to one by
      // (-1,-2,-3).
      t -= inv[row][col] * m.m[col][3];
    }
    r.m[row][3] = static_cast<float>(t);
  }
  return r;
}

VECTOR3F TransformPoint34(const MATRIX34& m, VECTOR3F p) {
  return VECTOR3F{m.m[0][0] * p.x + m.m[0][1] * p.y + m.m[0][2] * p.z + m.m[0][3],
                  m.m[1][0] * p.x + m.m[1][1] * p.y + m.m[1][2] * p.z + m.m[1][3],
                  m.m[2][0] * p.x + m.m[2][1] * p.y + m.m[2][2] * p.z + m.m[2][3]};
}

// Uses the 3x3 block alone, so the translation does not move a direction.
VECTOR3F TransformNormal34(const MATRIX34& m, VECTOR3F n) {
  return VECTOR3F{m.m[0][0] * n.x + m.m[0][1] * n.y + m.m[0][2] * n.z,
                  m.m[1][0] * n.x + m.m[1][1] * n.y + m.m[1][2] * n.z,
                  m.m[2][0] * n.x + m.m[2][1] * n.y + m.m[2][2] * n.z};
}

MATRIX34 EulerRotationMatrix34(VECTOR3F angles) {
  float sa, ca, sb, cb, sg, cg;
  TableSinCos(angles.x, &sa, &ca);
  TableSinCos(angles.y, &sb, &cb);
  TableSinCos(angles.z, &sg, &cg);
  // Rows of the row-vector rotation; stored as the columns of the MATRIX34.
  const float rows[3][3] = {
      {cb * cg, cb * sg, -sb},
      {sa * sb * cg - ca * sg, sa * sb * sg + ca * cg, sa * cb},
      {ca * sb * cg + sa * sg, ca * sb * sg - sa * cg, ca * cb},
  };
  MATRIX34 m{};
  // Transposing lets TransformPoint34 with column vectors give the same result as the row-vector
  // rotation.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[c][r] = rows[r][c];
  return m;
}

MATRIX34 PlacementMatrix34(VECTOR3F translation, VECTOR3F euler, VECTOR3F scale) {
  MATRIX34 m = IdentityMatrix34();
  // All-zero angles skip the table lookup and keep the identity block.
  if (euler.x != 0.0f || euler.y != 0.0f || euler.z != 0.0f) m = EulerRotationMatrix34(euler);
  // Row r of the 4x4 rotation (column r here) scaled by scale component r.
  const float s[3] = {scale.x, scale.y, scale.z};
  // Scaling column c scales input component c before the rotation, so p maps to R(S p) + t; scale
  // (2,1,1) with no rotation gives m[0][0] = 2.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[r][c] *= s[c];
  m.m[0][3] = translation.x;
  m.m[1][3] = translation.y;
  m.m[2][3] = translation.z;
  return m;
}
