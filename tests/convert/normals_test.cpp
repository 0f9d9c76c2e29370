/*
 * Checks how per-corner normals are made from faces. The tests cover CreateReadMeshNormals on
 * hand-built read meshes (a cube, a sphere, a non-manifold fin, a bent roof), the conversion that
 * welds corners into mesh vertices, tangents and binormals made from UVs, and
 * RecalculateModelNormals on an already converted model base. Each test builds positions and faces
 * with ReadMeshBuilder, usually triangulates first, and sets the frame's smoothing angle. It then
 * checks the normal counts, the normal_indices each corner points at, and dot products against
 * face directions. The fixture silences log echo and clears the log around each test, so a test
 * can count the lines a failure writes.
 */
#include "convert/normals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "convert/mesh_optimize.h"
#include "tests/support/mesh_test_util.h"

namespace {

using meshtest::Converted;
using meshtest::DefaultSettings;
using meshtest::Dot3;
using meshtest::ModelBaseKind;
using meshtest::ReadMeshBuilder;
using meshtest::V;

// Single-precision pi, used for the sphere's ring and segment angles and for the roof's bend in
// radians.
constexpr float kPi = 3.14159265358979f;

class NormalsTest : public ::testing::Test {
 protected:
  // Echo is off so expected failures stay quiet, and the log is emptied so LogLines() holds only
  // what this test writes.
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  // Turns echo back on for later suites and leaves an empty log behind.
  void TearDown() override {
    plat::LogClear();
    plat::LogSetEcho(true);
  }
  ModelBaseKind kind_;
};

// Unit-length copy of v; when the dot product of two such vectors is near 1, their directions
// agree, which is how these tests compare normals.
VECTOR3F Normalized(VECTOR3F v) {
  const float l = std::sqrt(Dot3(v, v));
  return {v.x / l, v.y / l, v.z / l};
}

// Unit direction of a triangle from the cross product (b − a) × (c − a) of its first three
// corners, so it follows the corner order: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1), and the
// reversed order gives (0,0,−1).
VECTOR3F FaceDirection(const std::vector<VECTOR3F>& p, const READ_FACE& f) {
  const VECTOR3F a = p[static_cast<size_t>(f.position_indices[0])];
  const VECTOR3F b = p[static_cast<size_t>(f.position_indices[1])];
  const VECTOR3F c = p[static_cast<size_t>(f.position_indices[2])];
  const VECTOR3F e1{b.x - a.x, b.y - a.y, b.z - a.z};
  const VECTOR3F e2{c.x - a.x, c.y - a.y, c.z - a.z};
  return Normalized(
      {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x});
}

// The unit cube as six outward quads (triangulated by the caller).
void Cube(ReadMeshBuilder& b) {
  // Clears the builder's positions first so the eight corners get indices 0..7; corner i has x
  // from bit 0, y from bit 1 and z from bit 2 of i, so 6 is (0, 1, 1).
  b.mesh->positions.clear();
  for (int i = 0; i < 8; ++i) {
    b.mesh->positions.push_back(V(static_cast<float>(i & 1), static_cast<float>((i >> 1) & 1),
                                  static_cast<float>((i >> 2) & 1)));
  }
  // Each quad lists its corners so its direction points out of the cube: the first, 0-4-6-2, lies
  // in x = 0 and gives (−1, 0, 0).
  b.Faces({{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}});
}

// One cube case: the smoothing angle in radians and how many normals the twelve-triangle cube
// should end with.
struct CubeCase {
  float angle;
  size_t normals;
};

// Names the case by its values: test names stay the same from run to run.
void PrintTo(const CubeCase& c, std::ostream* os) {
  *os << "angle " << c.angle << ", " << c.normals << " normals";
}

// Cube fixture: NormalsTest's log handling plus a CubeCase parameter.
class CubeNormalsTest : public NormalsTest, public ::testing::WithParamInterface<CubeCase> {};

TEST_P(CubeNormalsTest, CornersSplitAtRightAnglesUnlessTheAngleAllowsThem) {
  ReadMeshBuilder b;
  Cube(b);
  // Splits the six quads into twelve triangles, 36 corners in all, before normals are made.
  ASSERT_EQ(0, TriangulateReadMesh(b.model, *b.mesh));
  b.frame->smoothing_angle = GetParam().angle;
  ASSERT_EQ(0, CreateReadMeshNormals(b.model, *b.mesh));
  // 24 means each corner kept its own face's direction (8 positions × 3 faces meeting at each); 8
  // means one smoothed normal per position.
  ASSERT_EQ(GetParam().normals, b.mesh->normals.size());
  for (const READ_FACE& f : b.mesh->faces) {
    const VECTOR3F face = FaceDirection(b.mesh->positions, f);
    // Face normals must be unit length and wound the same way as FaceDirection, whatever the
    // smoothing angle.
    EXPECT_NEAR(1.0f, Dot3(face, f.face_normal), 1e-6f);
    for (int k = 0; k < 3; ++k) {
      // Checks that the normal index is in range before it is used to read the normals list.
      ASSERT_GE(f.normal_indices[k], 0);
      ASSERT_LT(static_cast<size_t>(f.normal_indices[k]), b.mesh->normals.size());
      const VECTOR3F n = b.mesh->normals[static_cast<size_t>(f.normal_indices[k])];
      if (GetParam().normals == 24) {
        EXPECT_NEAR(1.0f, Dot3(n, face), 1e-6f);
      } else {
        // Smoothed over the corner: leans out of the cube's centre.
        const VECTOR3F p = b.mesh->positions[static_cast<size_t>(f.position_indices[k])];
        // At corner (1,1,1) the ideal normal is (1,1,1)/√3, whose dot product with its offset from
        // the centre is 1; the bound of 0.9 accepts any normal close to that.
        EXPECT_GT(Dot3(n, Normalized({p.x - 0.5f, p.y - 0.5f, p.z - 0.5f})), 0.9f);
      }
    }
  }
}

// Angles below a right angle (π/2 ≈ 1.5708), the first only just below it, keep the cube's
// 90-degree edges split into 24 normals, and −1 also gives 24. 1.6 is above π/2, so the three
// faces at each corner smooth into one of 8 normals.
INSTANTIATE_TEST_SUITE_P(Angles, CubeNormalsTest,
                         ::testing::Values(CubeCase{1.5620697f, 24}, CubeCase{1.0f, 24},
                                           CubeCase{-1.0f, 24}, CubeCase{1.6f, 8}));

TEST_F(NormalsTest, ManyCopiesOfOneFaceKeepEveryCornerOnItsFace) {
  // A cube and 20,000 copies of its first triangle: every edge of that
  // triangle is shared by thousands of faces, which the fan walk has to pass
  // over again and again (it once took minutes here).
  ReadMeshBuilder b;
  Cube(b);
  ASSERT_EQ(0, TriangulateReadMesh(b.model, *b.mesh));
  // Copies the twelve triangles out as corner lists so the builder can take them back along with
  // the extra faces.
  std::vector<std::vector<int>> faces;
  for (const READ_FACE& f : b.mesh->faces) {
    faces.push_back({f.position_indices[0], f.position_indices[1], f.position_indices[2]});
  }
  // Adds 20,000 copies of the first triangle, 20,012 faces in all.
  faces.insert(faces.end(), 20000, faces.front());
  b.Faces(faces);
  ASSERT_EQ(0, CreateReadMeshNormals(b.model, *b.mesh));
  // The cube's faces meet at right angles, so no corner smooths over an
  // edge: each normal is its face's direction, copies included.
  for (const READ_FACE& f : b.mesh->faces) {
    const VECTOR3F face = FaceDirection(b.mesh->positions, f);
    for (int k = 0; k < 3; ++k) {
      ASSERT_GE(f.normal_indices[k], 0);
      ASSERT_LT(static_cast<size_t>(f.normal_indices[k]), b.mesh->normals.size());
      // The copies lie exactly on the first triangle, so each of their corners must carry that
      // triangle's direction too.
      ASSERT_NEAR(1.0f, Dot3(b.mesh->normals[static_cast<size_t>(f.normal_indices[k])], face),
                  1e-5f);
    }
  }
}

TEST_F(NormalsTest, ManyCopiesOfOneFaceConvertToOneVertexPerPositionAndNormal) {
  // The conversion welds equal corners into one mesh vertex; thousands of
  // corners with different normals at one position once made that search
  // quadratic too.
  ReadMeshBuilder b;
  Cube(b);
  ASSERT_EQ(0, TriangulateReadMesh(b.model, *b.mesh));
  std::vector<std::vector<int>> faces;
  for (const READ_FACE& f : b.mesh->faces) {
    faces.push_back({f.position_indices[0], f.position_indices[1], f.position_indices[2]});
  }
  faces.insert(faces.end(), 20000, faces.front());
  b.ConvertibleFaces(faces);
  b.Material("m");
  b.model.auto_normals = 1;  // normals made from the faces, as for MQO files
  // Runs the full conversion with default settings; a null base means it failed, and the last log
  // line, if any, is shown.
  Converted c(b.model, DefaultSettings());
  ASSERT_NE(nullptr, c.base) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  // Each distinct (position, normal) pair among the read corners should become exactly one welded
  // vertex, no more and no fewer.
  std::set<std::pair<int, int>> corners;
  for (const READ_FACE& f : b.mesh->faces) {
    for (int k = 0; k < 3; ++k) corners.insert({f.position_indices[k], f.normal_indices[k]});
  }
  int vertices = 0;
  // Sums over every mesh of frame 0, so the count holds however the conversion groups the faces.
  for (int32_t m = 0; m < c.base->frames[0].mesh_count; ++m)
    vertices += c.base->frames[0].meshes[m].vertex_count;
  EXPECT_EQ(corners.size(), static_cast<size_t>(vertices));
}

TEST_F(NormalsTest, SphereOfSmallFacesGetsOneNormalPerPosition) {
  ReadMeshBuilder b;
  // Eight rings of latitude give seven inner rings of 16 points plus the two poles: 1 + 7 × 16 + 1
  // = 114 positions.
  const int rings = 8;
  const int segments = 16;
  b.mesh->positions.push_back(V(0, 1, 0));
  for (int r = 1; r < rings; ++r) {
    // theta steps from the north pole by π/8 (22.5 degrees), and phi steps around the axis by
    // 2π/16, also 22.5 degrees.
    const float theta = kPi * static_cast<float>(r) / rings;
    for (int s = 0; s < segments; ++s) {
      const float phi = 2.0f * kPi * static_cast<float>(s) / segments;
      b.mesh->positions.push_back(
          V(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)));
    }
  }
  b.mesh->positions.push_back(V(0, -1, 0));
  const int south = static_cast<int>(b.mesh->positions.size()) - 1;
  // Index of segment s on inner ring r. s % segments wraps 16 back to 0, so the last face of a
  // ring closes it: ring(1, 16) = ring(1, 0) = 1.
  auto ring = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
  std::vector<std::vector<int>> faces;
  // 16 triangles round the north pole, 6 × 16 = 96 quads between neighbouring rings, and 16
  // triangles round the south pole.
  for (int s = 0; s < segments; ++s) faces.push_back({0, ring(1, s + 1), ring(1, s)});
  for (int r = 1; r + 1 < rings; ++r) {
    for (int s = 0; s < segments; ++s)
      faces.push_back({ring(r, s), ring(r, s + 1), ring(r + 1, s + 1), ring(r + 1, s)});
  }
  for (int s = 0; s < segments; ++s)
    faces.push_back({ring(rings - 1, s), ring(rings - 1, s + 1), south});
  b.Faces(faces);
  ASSERT_EQ(0, TriangulateReadMesh(b.model, *b.mesh));
  // Neighbouring faces bend by roughly 22.5 degrees, far below this angle, so every position
  // should smooth to one normal.
  b.frame->smoothing_angle = 1.5620697f;
  ASSERT_EQ(0, CreateReadMeshNormals(b.model, *b.mesh));
  ASSERT_EQ(b.mesh->positions.size(), b.mesh->normals.size());
  for (const READ_FACE& f : b.mesh->faces) {
    for (int k = 0; k < 3; ++k) {
      const VECTOR3F n = b.mesh->normals[static_cast<size_t>(f.normal_indices[k])];
      const VECTOR3F p = b.mesh->positions[static_cast<size_t>(f.position_indices[k])];
      // On a unit sphere centred at the origin, a position is its own outward direction, so a
      // smoothed normal should lie close to it.
      EXPECT_GT(Dot3(n, p), 0.95f);
      EXPECT_NEAR(1.0f, Dot3(n, n), 1e-5f);
    }
  }
}

TEST_F(NormalsTest, NonManifoldEdgeContinuesThroughTheFaceThatTurnsLeast) {
  ReadMeshBuilder b;
  // Three faces on the edge 0-1: a flat pair (0-1-2 and 1-0-4) and a fin
  // (1-0-3) standing at 60 degrees, listed between them.
  b.mesh->positions = {V(0, 0, 0), V(1, 0, 0), V(0.5f, -1, 0), V(0.5f, 0.5f, 0.8660254f),
                       V(0.5f, 1, 0)};
  // Face directions: 0-1-2 and 1-0-4 both point along −z, and the fin 1-0-3 points along (0,
  // 0.866, −0.5), 60 degrees away from them.
  b.Faces({{0, 1, 2}, {1, 0, 3}, {1, 0, 4}});
  b.frame->smoothing_angle = 3.0f;  // any bend is smooth
  ASSERT_EQ(0, CreateReadMeshNormals(b.model, *b.mesh));
  // Corner k of a face is its k-th listed position: flat_a's corner 0 and flat_b's corner 1 are
  // both position 0.
  const READ_FACE& flat_a = b.mesh->faces[0];
  const READ_FACE& fin = b.mesh->faces[1];
  const READ_FACE& flat_b = b.mesh->faces[2];
  // At position 0 and at position 1 the flat pair shares one normal.
  EXPECT_EQ(flat_a.normal_indices[0], flat_b.normal_indices[1]);
  EXPECT_EQ(flat_a.normal_indices[1], flat_b.normal_indices[0]);
  // The fin, which turns further, stays apart from the flat pair even though this angle lets any
  // single bend smooth.
  EXPECT_NE(flat_a.normal_indices[0], fin.normal_indices[1]);
  EXPECT_NE(flat_a.normal_indices[1], fin.normal_indices[0]);
  const VECTOR3F shared = b.mesh->normals[static_cast<size_t>(flat_a.normal_indices[0])];
  // The shared normal is the flat pair's exact −z, with none of the fin's tilt mixed in.
  EXPECT_NEAR(-1.0f, shared.z, 1e-6f);
  const VECTOR3F alone = b.mesh->normals[static_cast<size_t>(fin.normal_indices[1])];
  EXPECT_NEAR(1.0f, Dot3(alone, fin.face_normal), 1e-6f);
}

struct RoofCase {
  float angle;
  size_t normals;
};

// Names roof cases the same way as the cube cases, so test names stay stable.
void PrintTo(const RoofCase& c, std::ostream* os) {
  *os << "angle " << c.angle << ", " << c.normals << " normals";
}

class RoofTest : public NormalsTest, public ::testing::WithParamInterface<RoofCase> {};

TEST_P(RoofTest, NegativeAngleMeansTheDefault) {
  // Two faces bent by 70 degrees at their shared edge.
  const float bend = 70.0f * kPi / 180.0f;
  ReadMeshBuilder b;
  // Face 0-1-2 points along −z and face 1-0-3 along (0, sin 70°, −cos 70°); their dot product is
  // cos 70°, so the bend is 70 degrees, about 1.2217 radians.
  b.mesh->positions = {V(0, 0, 0), V(1, 0, 0), V(0.5f, -1, 0),
                       V(0.5f, std::cos(bend), std::sin(bend))};
  b.Faces({{0, 1, 2}, {1, 0, 3}});
  b.frame->smoothing_angle = GetParam().angle;
  ASSERT_EQ(0, CreateReadMeshNormals(b.model, *b.mesh));
  // 4 normals: each of the two shared-edge positions takes one smoothed normal, plus one for each
  // tip. 6 normals: each face keeps its own three.
  EXPECT_EQ(GetParam().normals, b.mesh->normals.size());
}

// 1.3 is above the 1.2217-radian bend and smooths; 1.0 is below it and splits; −1 smooths like
// 1.3; the value just below zero splits like 1.0.
INSTANTIATE_TEST_SUITE_P(Angles, RoofTest,
                         ::testing::Values(RoofCase{-1.0f, 4}, RoofCase{1.3f, 4}, RoofCase{1.0f, 6},
                                           RoofCase{-0.000001f, 6}));

TEST_F(NormalsTest, OtherWindingTurnsTheFaceNormals) {
  for (int reverse : {0, 1}) {
    ReadMeshBuilder b;
    // With reverse_winding set, the same corners 0-1-2 must give normals along −z instead of +z.
    b.model.reverse_winding = reverse;
    b.mesh->positions = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
    b.Faces({{0, 1, 2}});
    ASSERT_EQ(0, CreateReadMeshNormals(b.model, *b.mesh));
    ASSERT_EQ(3u, b.mesh->normals.size());  // one per lone corner
    // Compared exactly: a lone flat triangle in the xy plane gives exactly (0, 0, ±1).
    for (const VECTOR3F& n : b.mesh->normals) EXPECT_EQ(reverse ? -1.0f : 1.0f, n.z);
    EXPECT_EQ(reverse ? -1.0f : 1.0f, b.mesh->faces[0].face_normal.z);
  }
}

// Position index 3 is past the three positions, so the call must return −1 and write exactly one
// log line.
TEST_F(NormalsTest, BadPositionIndexIsRefusedWithOneLine) {
  ReadMeshBuilder b;
  b.mesh->positions = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
  b.Faces({{0, 1, 3}});
  EXPECT_EQ(-1, CreateReadMeshNormals(b.model, *b.mesh));
  EXPECT_EQ(1u, plat::LogLines().size());
}

// ------------------------------------------------------ tangents, binormals

TEST_F(NormalsTest, TangentFollowsUAndBinormalFollowsV) {
  ReadMeshBuilder b;
  b.mesh->positions = {V(0, 0, 0), V(2, 0, 0), V(2, 2, 0), V(0, 2, 0)};
  b.ConvertibleFaces({{0, 1, 2}, {0, 2, 3}});
  for (size_t i = 0; i < 4; ++i) {
    // Each UV is half its position's xy, so u grows along +x and v along +y; the corner (2,2) maps
    // to (1,1).
    b.mesh->uvs[0][i] = {b.mesh->positions[i].x * 0.5f, b.mesh->positions[i].y * 0.5f, 0, 0};
  }
  b.Material("m");
  MODEL_LOAD_SETTINGS s = DefaultSettings();
  s.recalculate_normals = 1;
  Converted c(b.model, s);
  ASSERT_NE(nullptr, c.base) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  const FRAME_BASE& frame = c.base->frames[0];
  // A flat square with recalculated normals has one normal per position, four in all.
  ASSERT_EQ(4, frame.normal_count);
  for (int i = 0; i < frame.normal_count; ++i) {
    const MESH_NORMAL& n = frame.normals[i];
    EXPECT_NEAR(1.0f, n.normal.z, 1e-6f);
    // The tangent follows +u, which is +x, and the binormal follows +v, which is +y; the index of
    // a failing normal is printed.
    EXPECT_NEAR(1.0f, n.tangent.x, 1e-6f) << i;
    EXPECT_NEAR(0.0f, n.tangent.y, 1e-6f);
    EXPECT_NEAR(1.0f, n.binormal.y, 1e-6f) << i;
    EXPECT_NEAR(0.0f, n.binormal.x, 1e-6f);
  }
}

TEST_F(NormalsTest, DegenerateUvsGiveTheTangentOneOneOne) {
  ReadMeshBuilder b;
  b.mesh->positions = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
  b.ConvertibleFaces({{0, 1, 2}});
  // All three corners share one UV, so the UV edges are zero and give no direction.
  for (READ_UV& uv : b.mesh->uvs[0]) uv = {0.25f, 0.75f, 0, 0};
  b.Material("m");
  MODEL_LOAD_SETTINGS s = DefaultSettings();
  s.recalculate_normals = 1;
  Converted c(b.model, s);
  ASSERT_NE(nullptr, c.base);
  const FRAME_BASE& frame = c.base->frames[0];
  ASSERT_EQ(3, frame.normal_count);
  // 1/√3 ≈ 0.577: with degenerate UVs the tangent is (1,1,1) normalised.
  const float third = 1.0f / std::sqrt(3.0f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(third, frame.normals[i].tangent.x, 1e-6f);
    EXPECT_NEAR(third, frame.normals[i].tangent.y, 1e-6f);
    EXPECT_NEAR(third, frame.normals[i].tangent.z, 1e-6f);
    // Only finiteness is checked for the binormal here, not its direction.
    EXPECT_TRUE(std::isfinite(frame.normals[i].binormal.x));
  }
}

// ---------------------------------------------- recalculation on a model base

TEST_F(NormalsTest, RecalculationRebuildsVerticesListsAndShapes) {
  ReadMeshBuilder b;
  Cube(b);
  std::vector<std::vector<int>> quads;
  for (const READ_FACE& f : b.mesh->faces) {
    quads.push_back({f.position_indices[0], f.position_indices[1], f.position_indices[2],
                     f.position_indices[3]});
  }
  // The quads go into the conversion with four corners each, untriangulated.
  b.ConvertibleFaces(quads);  // every normal (0, 1, 0): wrong for most faces
  b.Material("m");
  // The shape moves position 7, the cube corner (1,1,1), by an offset whose x is 0.5.
  READ_SHAPE* shape = AddReadShape(b.model, "s", b.frame);
  shape->target_mesh = b.mesh;
  shape->vertices = {{7, V(0.5f, 0.5f, 0.5f), V(0, 0, 0)}};
  Converted c(b.model, DefaultSettings());
  ASSERT_NE(nullptr, c.base) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  MODEL_BASE& base = *c.base;
  MESH_BASE& mesh = base.meshes[0];
  // With one normal everywhere, the eight positions weld into eight vertices, and the shape
  // touches only one of them.
  ASSERT_EQ(8, mesh.vertex_count);
  ASSERT_EQ(1, base.shape_meshes[0].vertex_count);

  // The negative angle is stored as given, −5, and the cube's right-angle edges still split,
  // giving 24 normals and 24 vertices.
  ASSERT_EQ(0, RecalculateModelNormals(base, -5.0f));

  const FRAME_BASE& frame = base.frames[0];
  EXPECT_EQ(-5.0f, frame.smoothing_angle);
  EXPECT_EQ(24, frame.normal_count);
  EXPECT_EQ(1, frame.normals_owned_separately);
  EXPECT_EQ(24, mesh.vertex_count);
  EXPECT_EQ(1, mesh.vertices_owned_separately);
  ASSERT_EQ(1, mesh.trilist_count);
  const TRILIST_BASE& t = mesh.trilists[0];
  EXPECT_EQ(24, t.vertex_count);
  EXPECT_EQ(1, t.map_owned_separately);
  EXPECT_EQ(24, base.trilist_vertex_total);
  // The direction of each list triangle, taken from its three vertex positions, must match the
  // normal of every vertex it uses.
  for (int i = 0; i < t.index_count; i += 3) {
    VECTOR3F p[3];
    for (int k = 0; k < 3; ++k) p[k] = meshtest::ListVertexPosition(t, t.indices[i + k]);
    const VECTOR3F e1{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
    const VECTOR3F e2{p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
    const VECTOR3F face = Normalized(
        {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x});
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(1.0f, Dot3(face, meshtest::ListVertexNormal(t, t.indices[i + k])), 1e-6f);
    }
  }
  // The moved corner now has three vertices, each with the shape's offset.
  const SHAPE_MESH_BASE& sm = base.shape_meshes[0];
  // Corner 7 touches three faces, so after the split it is three vertices, and each one needs the
  // shape's offset.
  ASSERT_EQ(3, sm.vertex_count);
  std::set<int> named;
  for (int i = 0; i < sm.vertex_count; ++i) {
    EXPECT_EQ(7, MeshVertexAt(mesh, sm.vertices[i].vertex)->position);
    EXPECT_EQ(0.5f, sm.vertices[i].offset.x);
    named.insert(sm.vertices[i].vertex);
  }
  // The three shape entries must name three different vertices, not one vertex three times.
  EXPECT_EQ(3u, named.size());
  // Tangents were made for the new normals.
  for (int i = 0; i < frame.normal_count; ++i) {
    // Unit-length tangents show that every new normal got a tangent computed.
    EXPECT_NEAR(1.0f, Dot3(frame.normals[i].tangent, frame.normals[i].tangent), 1e-5f);
  }
}

}  // namespace
