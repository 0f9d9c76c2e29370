// Splitting a frame matrix into translation, scale and Euler rotation.
#include <gtest/gtest.h>

#include <cmath>

#include "math/frame_decompose.h"
#include "math/matrix44.h"
#include "readmodel/read_model.h"

namespace {

bool Near3x3(const MATRIX44& a, const MATRIX44& b, float tol) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (std::fabs(a.m[i][j] - b.m[i][j]) > tol) return false;
    }
  }
  return true;
}

TEST(FrameDecompose, EulerAnglesRebuildTheirMatrixInEveryOrder) {
  const VECTOR3F angles[] = {{0.3f, -0.7f, 1.1f},
                             {-1.2f, 0.2f, 0.05f},
                             {2.5f, 1.0f, -2.9f},
                             {0, 0, 0.6f},
                             {0.1f, 0.1f, 0.1f}};
  for (int order = 0; order < 6; ++order) {
    for (const VECTOR3F& a : angles) {
      const MATRIX44 m = RotationOrderMatrix(a, order);
      const VECTOR3F back = EulerAnglesForOrder(m, order);
      EXPECT_TRUE(Near3x3(RotationOrderMatrix(back, order), m, 1e-5f))
          << "order " << order << " angles " << a.x << " " << a.y << " " << a.z;
    }
  }
}

TEST(FrameDecompose, FirstMatchingOrderWins) {
  // Every rotation has XYZ angles, and XYZ is tried first: whatever order a
  // matrix was built in, it is stored as XYZ angles that rebuild it.
  const VECTOR3F a{0.4f, 0.9f, -0.3f};
  const MATRIX44 cases[] = {
      RotationY44(0.5f),         RotationX44(-1.0f),        RotationOrderMatrix(a, 1),
      RotationOrderMatrix(a, 3), RotationOrderMatrix(a, 2), RotationOrderMatrix(a, 4),
      RotationOrderMatrix(a, 5), RotationY44(1.5707964f),
  };
  for (const MATRIX44& m : cases) {
    VECTOR3F t{7, 8, 9}, s{1, 1, 1}, r{0, 0, 0};
    int order = -1;
    DecomposeFrameMatrix(m, t, s, r, order);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(t.x, 7.0f);  // a zero translation row keeps the translation
    EXPECT_EQ(s.x, 1.0f);
    EXPECT_EQ(s.y, 1.0f);
    EXPECT_TRUE(Near3x3(RotationOrderMatrix(r, order), m, 1e-5f));
  }
}

TEST(FrameDecompose, IdentityRotationKeepsTheCopiedRotation) {
  VECTOR3F t{0, 0, 0}, s{1, 1, 1}, r{0.1f, 0.2f, 0.3f};
  int order = 4;
  MATRIX44 m = Scaling44({1, 3, 1});
  m.m[3][1] = -0.0f;
  m.m[3][2] = 2.0f;
  DecomposeFrameMatrix(m, t, s, r, order);
  EXPECT_EQ(order, 4);
  EXPECT_EQ(r.z, 0.3f);
  EXPECT_EQ(s.y, 3.0f);
  EXPECT_EQ(s.x, 1.0f);
  EXPECT_EQ(t.z, 2.0f);
}

}  // namespace
