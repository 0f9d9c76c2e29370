/*
 * Plain 4x4 float matrix helpers in the row-vector convention. Multiply44(a, b) applies a first
 * and then b. The builders put translation in row 3, so a point (x, y, z, 1) times a matrix gives
 * the moved point. Inverse44 works in double precision on an augmented 4x8 array and returns the
 * identity instead of reporting a failure.
 */
#include "math/matrix44.h"

#include <cmath>
#include <utility>

MATRIX44 Identity44() {
  MATRIX44 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

MATRIX44 Multiply44(const MATRIX44& a, const MATRIX44& b) {
  MATRIX44 r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      // Entry (i, j) is row i of a dotted with column j of b, which composes a first and then b
      // for row vectors.
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
      r.m[i][j] = sum;
    }
  }
  return r;
}

MATRIX44 Translation44(VECTOR3F t) {
  MATRIX44 m = Identity44();
  m.m[3][0] = t.x;
  m.m[3][1] = t.y;
  m.m[3][2] = t.z;
  return m;
}

MATRIX44 Scaling44(VECTOR3F s) {
  MATRIX44 m = Identity44();
  m.m[0][0] = s.x;
  m.m[1][1] = s.y;
  m.m[2][2] = s.z;
  return m;
}

// With row vectors, row 1 sends y to (0, c, s), so a positive angle turns y towards z.
MATRIX44 RotationX44(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  MATRIX44 m = Identity44();
  m.m[1][1] = c;
  m.m[1][2] = s;
  m.m[2][1] = -s;
  m.m[2][2] = c;
  return m;
}

MATRIX44 RotationY44(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  MATRIX44 m = Identity44();
  m.m[0][0] = c;
  m.m[0][2] = -s;
  m.m[2][0] = s;
  m.m[2][2] = c;
  return m;
}

MATRIX44 RotationZ44(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  MATRIX44 m = Identity44();
  m.m[0][0] = c;
  m.m[0][1] = s;
  m.m[1][0] = -s;
  m.m[1][1] = c;
  return m;
}

MATRIX44 Transpose44(const MATRIX44& m) {
  MATRIX44 r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) r.m[i][j] = m.m[j][i];
  }
  return r;
}

MATRIX44 Inverse44(const MATRIX44& m) {
  // Gauss-Jordan elimination with partial pivoting, in double precision.
  double a[4][8];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      a[i][j] = m.m[i][j];
      a[i][j + 4] = (i == j) ? 1.0 : 0.0;
    }
  }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r) {
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    }
    // A pivot below 1e-30 after partial pivoting leaves no usable column, so the identity is
    // returned instead of dividing by it.
    if (std::fabs(a[pivot][col]) < 1e-30) return Identity44();
    if (pivot != col) {
      for (int j = 0; j < 8; ++j) std::swap(a[pivot][j], a[col][j]);
    }
    const double inv = 1.0 / a[col][col];
    for (int j = 0; j < 8; ++j) a[col][j] *= inv;
    for (int r = 0; r < 4; ++r) {
      // Rows already zero in this column are skipped. When the loop ends the left half is the
      // identity and the right half is the inverse.
      if (r == col || a[r][col] == 0.0) continue;
      const double f = a[r][col];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[col][j];
    }
  }
  MATRIX44 r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = static_cast<float>(a[i][j + 4]);
      // The conversion to float can overflow even when the double result is finite, so each entry
      // is checked.
      if (!std::isfinite(r.m[i][j])) return Identity44();
    }
  }
  return r;
}

bool IsIdentity44(const MATRIX44& m) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // The comparison is exact, so a matrix that is off only by rounding is not the identity.
      if (m.m[i][j] != (i == j ? 1.0f : 0.0f)) return false;
    }
  }
  return true;
}
