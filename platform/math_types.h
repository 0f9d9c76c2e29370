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

// The few vector operations every layer needs, next to the type itself so
// that the platform's camera code and the model code share one copy.
inline VECTOR3F Add(VECTOR3F a, VECTOR3F b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline VECTOR3F Sub(VECTOR3F a, VECTOR3F b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VECTOR3F Scale(VECTOR3F a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(VECTOR3F a, VECTOR3F b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VECTOR3F Cross(VECTOR3F a, VECTOR3F b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
