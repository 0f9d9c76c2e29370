#pragma once
// Shared value types of the whole system. Geometry keeps Direct3D conventions:
// left-handed, +y up, row vectors (p x M, translation in the fourth row).

struct VECTOR3F {
  float x, y, z;
};

struct VECTOR4F {
  float x, y, z, w;
};

struct COLOR4F {
  float r, g, b, a;
};

struct MATRIX44 {
  float m[4][4];
};

// Three rows of four floats; row r holds column r of the equivalent MATRIX44.
struct MATRIX34 {
  float m[3][4];
};

struct QUATERNION {
  float x, y, z, w;
};
