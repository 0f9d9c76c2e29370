/*
 * Tests the mesh conversion steps on small hand-built read models: polygon triangulation, welding
 * of equal positions, sorting faces into rigid, skin-4, skin-8 and skin-free kinds, splitting each
 * material into triangle lists under index and bone-table limits, and model-wide vertex
 * optimisation. Most tests fill a ReadMeshBuilder, call one step directly and check the tables it
 * writes. Others run the whole conversion through Converted and inspect the resulting base. The
 * fixture silences and clears the log around each test, so a failed conversion can report its last
 * logged line.
 */
#include "convert/mesh_optimize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <vector>

#include "convert/mesh_partition.h"
#include "convert/trilist.h"
#include "convert/vertex_optimize.h"
#include "tests/support/mesh_test_util.h"

namespace {

using meshtest::Converted;
using meshtest::DefaultSettings;
using meshtest::ModelBaseKind;
using meshtest::ReadMeshBuilder;
using meshtest::V;

class MeshOptimizeTest : public ::testing::Test {
 protected:
  // Echo is turned off and the log emptied, so each test sees only its own lines, which the
  // conversion tests print when the base comes back null.
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  // Clears what the test logged, then turns echo back on, undoing SetUp.
  void TearDown() override {
    plat::LogClear();
    plat::LogSetEcho(true);
  }
  ModelBaseKind kind_;
};

// Returns n consecutive corner numbers from first, e.g. Corners(4, 10) gives {10, 11, 12, 13}; n
// must not be negative, as it sizes the vector.
std::vector<int> Corners(int n, int first) {
  std::vector<int> c(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) c[static_cast<size_t>(i)] = first + i;
  return c;
}

// ------------------------------------------------------------ triangulation

struct ZigzagCase {
  // Number of corners of the single polygon the case builds.
  int corners;
  std::vector<std::array<int, 3>> triangles;  // corner numbers, in order
};

// Names the case by its corner count: test names stay the same from run to run.
void PrintTo(const ZigzagCase& c, std::ostream* os) { *os << c.corners << " corners"; }

class ZigzagTest : public MeshOptimizeTest, public ::testing::WithParamInterface<ZigzagCase> {};

// The polygon's corners are positions 10 onward. The test expects normal, color and first uv
// indices offset by 1000, 2000 and 3000 from the position, so each triangle corner must carry
// every attribute of the same source corner, and material slot 7 must reach every piece.
TEST_P(ZigzagTest, PolygonBecomesZigzagTrianglesWithEveryCornerList) {
  const ZigzagCase& c = GetParam();
  ReadMeshBuilder b;
  // 40 positions leave room for corners 10 to 17 of the largest case.
  b.mesh->positions.assign(40, V(0, 0, 0));
  b.Faces({Corners(c.corners, 10)}, {7});
  ASSERT_EQ(0, TriangulateReadMesh(b.model, *b.mesh));
  ASSERT_EQ(c.triangles.size(), b.mesh->faces.size());
  for (size_t t = 0; t < c.triangles.size(); ++t) {
    const READ_FACE& f = b.mesh->faces[t];
    EXPECT_EQ(3, f.index_count);
    EXPECT_EQ(7, f.material_slot);
    for (int k = 0; k < 3; ++k) {
      const int corner = c.triangles[t][static_cast<size_t>(k)];
      EXPECT_EQ(10 + corner, f.position_indices[k]) << "triangle " << t << " corner " << k;
      EXPECT_EQ(1010 + corner, f.normal_indices[k]);
      EXPECT_EQ(2010 + corner, f.color_indices[k]);
      EXPECT_EQ(3010 + corner, f.uv_indices[0][k]);
    }
  }
}

// Expected triangles zigzag: after {0,1,2}, each new triangle takes the next unused corner
// alternately from the back and from the front, keeping the two newest corners. For 6 corners,
// {0,2,5} takes 5 from the back, {5,2,3} takes 3 from the front, and {5,3,4} closes with 4.
INSTANTIATE_TEST_SUITE_P(
    Polygons, ZigzagTest,
    ::testing::Values(ZigzagCase{3, {{0, 1, 2}}}, ZigzagCase{4, {{0, 1, 2}, {0, 2, 3}}},
                      ZigzagCase{5, {{0, 1, 2}, {0, 2, 4}, {4, 2, 3}}},
                      ZigzagCase{6, {{0, 1, 2}, {0, 2, 5}, {5, 2, 3}, {5, 3, 4}}},
                      ZigzagCase{
                          8, {{0, 1, 2}, {0, 2, 7}, {7, 2, 3}, {7, 3, 6}, {6, 3, 4}, {6, 4, 5}}}));

// The first triangle of each polygon replaces it at its own index, while the extra triangles come
// after all original faces, in face order.
TEST_F(MeshOptimizeTest, TriangulationKeepsFirstTrianglesInPlaceAndAppendsTheRest) {
  ReadMeshBuilder b;
  b.mesh->positions.assign(40, V(0, 0, 0));
  // A quad, a triangle, a line (draws nothing) and a pentagon.
  b.Faces({Corners(4, 0), Corners(3, 10), Corners(2, 20), Corners(5, 30)}, {1, 2, 3, 4});
  ASSERT_EQ(0, TriangulateReadMesh(b.model, *b.mesh));
  // Each row is three positions and the material slot. The quad's second triangle and the
  // pentagon's other two follow the three first triangles, and the two-corner face leaves no
  // entry.
  const std::vector<std::array<int, 4>> expected = {{0, 1, 2, 1}, {10, 11, 12, 2}, {30, 31, 32, 4},
                                                    {0, 2, 3, 1}, {30, 32, 34, 4}, {34, 32, 33, 4}};
  ASSERT_EQ(expected.size(), b.mesh->faces.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const READ_FACE& f = b.mesh->faces[i];
    EXPECT_EQ(expected[i][0], f.position_indices[0]) << i;
    EXPECT_EQ(expected[i][1], f.position_indices[1]) << i;
    EXPECT_EQ(expected[i][2], f.position_indices[2]) << i;
    EXPECT_EQ(expected[i][3], f.material_slot) << i;
  }
}

TEST_F(MeshOptimizeTest, TriangleMeshIsLeftAlone) {
  ReadMeshBuilder b;
  b.mesh->positions.assign(6, V(0, 0, 0));
  b.Faces({{0, 1, 2}, {3, 4, 5}});
  // The pointer is kept so the test can tell the face storage was not rebuilt.
  const int32_t* before = b.mesh->faces[0].position_indices;
  ASSERT_EQ(0, TriangulateReadMesh(b.model, *b.mesh));
  EXPECT_EQ(before, b.mesh->faces[0].position_indices);
  EXPECT_EQ(2u, b.mesh->faces.size());
}

// ------------------------------------------------------------------ welding

TEST_F(MeshOptimizeTest, WeldMergesCloseEquallyWeightedPositionsIntoTheFirst) {
  // Welding keeps the first position of each group and renumbers the survivors: old 0, 1, 3, 5 and
  // 7 become 0 to 4, while 2 and 6 join 0 and 4 joins 1.
  ReadMeshBuilder b;
  b.mesh->positions = {V(0, 0, 0), V(1, 0, 0), V(0.000005f, 0, 0), V(0.00003f, 0, 0),
                       V(1, 0, 0), V(1, 0, 0), V(0, 0, 0),         V(0, 0, 0)};
  // Each edge scale is distinct, so the kept list shows which positions survived.
  b.mesh->edge_scales = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
  // 2 and 6 are like 0 (2 within the tolerance); 3 lies too far; 4 is like
  // 1; 5 differs from 1 in a weight; 7 has no weights at all.
  b.Bone(0, {{0, 1.0f}, {1, 0.5f}, {2, 1.0f}, {3, 1.0f}, {4, 0.5f}, {5, 0.5f}, {6, 1.0f}});
  b.Bone(0, {{1, 0.5f}, {4, 0.5f}, {5, 0.25f}});
  b.Faces({{0, 1, 3}, {2, 4, 5}, {6, 7, 1}});
  // The shape points at positions 6 and 5, to check that its records are renumbered along with the
  // mesh.
  READ_SHAPE* shape = AddReadShape(b.model, "s", b.frame);
  shape->target_mesh = b.mesh;
  shape->vertices = {{6, V(0, 1, 0), V(0, 0, 0)}, {5, V(0, 2, 0), V(0, 0, 0)}};

  ASSERT_EQ(0, WeldReadMeshPositions(b.model, *b.mesh));

  // 8 positions, minus 2 and 6 (into 0) and 4 (into 1), leave 5.
  ASSERT_EQ(5u, b.mesh->positions.size());
  // New position 2 is old 3 with its own x, showing that 3 was not merged.
  EXPECT_FLOAT_EQ(0.00003f, b.mesh->positions[2].x);
  // Face {0,1,3} becomes {0,1,2}, {2,4,5} becomes {0,1,3}, and {6,7,1} becomes {0,4,1}.
  const std::vector<std::array<int, 3>> faces = {{0, 1, 2}, {0, 1, 3}, {0, 4, 1}};
  for (size_t i = 0; i < faces.size(); ++i) {
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(faces[i][static_cast<size_t>(k)], b.mesh->faces[i].position_indices[k]);
  }
  EXPECT_EQ((std::vector<float>{0.0f, 0.1f, 0.3f, 0.5f, 0.7f}), b.mesh->edge_scales);
  // Entries of merged positions name their keeper with weight 0.
  const auto& w0 = b.mesh->skin_weights[0]->weights;
  // The list keeps all 7 entries: the ones for old 2, 4 and 6 now name 0, 1 and 0 with weight 0,
  // and old 3 and 5 are renumbered to 2 and 3.
  const std::vector<std::pair<int, float>> expect0 = {{0, 1.0f}, {1, 0.5f}, {0, 0.0f}, {2, 1.0f},
                                                      {1, 0.0f}, {3, 0.5f}, {0, 0.0f}};
  ASSERT_EQ(expect0.size(), w0.size());
  for (size_t i = 0; i < w0.size(); ++i) {
    EXPECT_EQ(expect0[i].first, w0[i].position) << i;
    EXPECT_EQ(expect0[i].second, w0[i].weight) << i;
  }
  // Shape records follow the renumbering: 6 goes to its keeper 0, and 5 to its new index 3.
  EXPECT_EQ(0, shape->vertices[0].position);
  EXPECT_EQ(3, shape->vertices[1].position);
}

// Offsets of 0.00002 on x or y are not merged, while the test above merged 0.000005, so the
// tolerance lies between the two.
TEST_F(MeshOptimizeTest, WeldWithNothingEqualChangesNothing) {
  ReadMeshBuilder b;
  b.mesh->positions = {V(0, 0, 0), V(0.00002f, 0, 0), V(0, 0.00002f, 0)};
  b.Faces({{0, 1, 2}});
  ASSERT_EQ(0, WeldReadMeshPositions(b.model, *b.mesh));
  EXPECT_EQ(3u, b.mesh->positions.size());
  EXPECT_EQ(2, b.mesh->faces[0].position_indices[2]);
}

// ------------------------------------------------------ face classification

struct KindCase {
  const char* name;
  // Number of bones weighting each of the triangle's three positions.
  std::array<int, 3> bones_per_corner;
  bool distinct;  // corners use different bones (else the same first ones)
  // Expected face kind.
  int kind;
  int max_bones;  // of the material record
};

// Names the case after its name field, as the name generator of the suite below also does.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class FaceKindTest : public MeshOptimizeTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(FaceKindTest, KindFollowsTheMostBonesOfOnePosition) {
  const KindCase& c = GetParam();
  ReadMeshBuilder b;
  b.mesh->positions = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
  b.Faces({{0, 1, 2}});
  b.Material("m");
  // Bones 0..59; corner k uses bones k*20 .. (distinct) or 0.. (shared).
  std::vector<std::vector<READ_WEIGHT>> lists(60);
  // With distinct set, corner 1 with 4 bones uses bones 20 to 23. Without it, every corner starts
  // at bone 0, so the triangle's bones are those of its busiest corner.
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < c.bones_per_corner[static_cast<size_t>(k)]; ++j) {
      lists[static_cast<size_t>((c.distinct ? k * 20 : 0) + j)].push_back({k, 0.1f});
    }
  }
  // Bones are added only when some corner has weights, so "none" builds a mesh with no skin
  // weights at all. Otherwise all 60 lists are added, empty ones too.
  bool any = false;
  for (const auto& l : lists) any = any || !l.empty();
  if (any) {
    for (const auto& l : lists) b.Bone(1, l);
  }
  MESH_PARTITION part;
  ASSERT_EQ(0, PartitionReadMesh(b.model, *b.mesh, part));
  ASSERT_EQ(1u, part.face_kinds.size());
  EXPECT_EQ(c.kind, part.face_kinds[0]);
  ASSERT_EQ(1u, part.materials.size());
  const MATERIAL_PARTITION& mp = part.materials[0];
  EXPECT_EQ(1, mp.triangles[c.kind]);
  EXPECT_EQ(c.max_bones, mp.max_bones);
  EXPECT_EQ(*std::max_element(c.bones_per_corner.begin(), c.bones_per_corner.end()),
            part.max_weights);
  // A skinned face names list 0 of its kind, and skin-4 and skin-8 materials plan exactly one list
  // here.
  if (c.kind == kTrilistSkin4 || c.kind == kTrilistSkin8) {
    const auto& lists_of_kind = c.kind == kTrilistSkin4 ? mp.skin4_lists : mp.skin8_lists;
    ASSERT_EQ(1u, lists_of_kind.size());
    EXPECT_EQ(0, part.face_lists[0]);
  } else if (c.kind == kTrilistSkinFree) {
    EXPECT_EQ(0, part.face_lists[0]);
    EXPECT_EQ(1, mp.skinfree_list_count);
  } else {
    // Rigid faces store 0xFFFF instead of a list number, and the material counts one rigid list.
    EXPECT_EQ(0xFFFF, part.face_lists[0]);
    EXPECT_EQ(1, mp.rigid_list_count);
  }
  // Each position's bones ascending.
  for (size_t p = 0; p + 1 < part.position_weight_start.size(); ++p) {
    for (int32_t i = part.position_weight_start[p] + 1; i < part.position_weight_start[p + 1];
         ++i) {
      EXPECT_LT(part.position_weights[static_cast<size_t>(i) - 1].bone,
                part.position_weights[static_cast<size_t>(i)].bone);
    }
  }
}

// Up to 4 bones on a position give skin-4, 5 to 8 give skin-8, and 9 or more give skin-free. For
// skin-4 and skin-8 the expected max_bones is the kind's 4 or 8, even with 12 or 24 distinct
// bones. For skin-free it is the number of distinct bones: 9 in "nine", 60 in "sixty_distinct".
INSTANTIATE_TEST_SUITE_P(
    Weights, FaceKindTest,
    ::testing::Values(KindCase{"none", {0, 0, 0}, false, kTrilistRigid, 0},
                      KindCase{"one", {1, 0, 0}, false, kTrilistSkin4, 4},
                      KindCase{"four_shared", {4, 4, 4}, false, kTrilistSkin4, 4},
                      KindCase{"four_each_distinct", {4, 4, 4}, true, kTrilistSkin4, 4},
                      KindCase{"five", {5, 0, 0}, false, kTrilistSkin8, 8},
                      KindCase{"eight_each_distinct", {8, 8, 8}, true, kTrilistSkin8, 8},
                      KindCase{"nine", {9, 1, 1}, false, kTrilistSkinFree, 9},
                      KindCase{"sixty_distinct", {20, 20, 20}, true, kTrilistSkinFree, 60}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(MeshOptimizeTest, ZeroWeightsDoNotCountAsBones) {
  ReadMeshBuilder b;
  b.mesh->positions = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
  b.Faces({{0, 1, 2}});
  // Five bones reach position 0, but four of them with weight 0, so only one counts: the face is
  // skin-4 and max_weights is 1.
  for (int i = 0; i < 5; ++i) b.Bone(1, {{0, i == 0 ? 1.0f : 0.0f}});
  MESH_PARTITION part;
  ASSERT_EQ(0, PartitionReadMesh(b.model, *b.mesh, part));
  EXPECT_EQ(kTrilistSkin4, part.face_kinds[0]);
  EXPECT_EQ(1, part.max_weights);
}

// ---------------------------------------------------------------- partition

// n one-bone skin-4 triangles over the same three positions.
void OneBoneTriangles(ReadMeshBuilder& b, int n) {
  b.mesh->positions = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
  b.mesh->normals = {V(0, 0, 1)};
  // All n faces repeat corners 0, 1 and 2.
  std::vector<std::vector<int>> faces(static_cast<size_t>(n), std::vector<int>{0, 1, 2});
  b.Faces(faces);
  // Every corner shares normal 0 and uv 0, so the faces differ only in their place in the list.
  for (READ_FACE& f : b.mesh->faces) {
    for (int k = 0; k < 3; ++k) {
      f.normal_indices[k] = 0;
      f.uv_indices[0][k] = 0;
    }
  }
}

TEST_F(MeshOptimizeTest, OneBoneMaterialOf22000TrianglesMakesTwoLists) {
  ReadMeshBuilder b;
  OneBoneTriangles(b, 22000);
  b.Material("m");
  READ_FRAME* bone = b.BoneFrame("bone");
  // One bone with full weight on all three positions.
  b.Bone(bone->index, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}});
  MESH_PARTITION part;
  ASSERT_EQ(0, PartitionReadMesh(b.model, *b.mesh, part));
  const MATERIAL_PARTITION& mp = part.materials[0];
  ASSERT_EQ(2u, mp.skin4_lists.size());
  // 21833 triangles make 65499 indices, the most one list takes here; the remaining 167 triangles
  // make 501.
  EXPECT_EQ(21833, mp.skin4_lists[0].triangle_count);
  EXPECT_EQ(167, mp.skin4_lists[1].triangle_count);
  EXPECT_EQ(1, mp.skin4_lists[0].bone_count);
  // Faces through 21832 belong to list 0 and the next one to list 1, so faces fill the lists in
  // order.
  EXPECT_EQ(0, part.face_lists[21832]);
  EXPECT_EQ(1, part.face_lists[21833]);
  EXPECT_EQ(2, PlannedTrilistCount(mp));

  Converted c(b.model, DefaultSettings());
  ASSERT_NE(nullptr, c.base) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  const MESH_BASE& mesh = c.base->meshes[0];
  // The converted mesh keeps the two planned lists with the same index counts; its bone table
  // holds bone 0 followed by -1.
  ASSERT_EQ(2, mesh.trilist_count);
  EXPECT_EQ(kTrilistSkin4, mesh.trilists[0].kind);
  EXPECT_EQ(65499, mesh.trilists[0].index_count);
  EXPECT_EQ(501, mesh.trilists[1].index_count);
  EXPECT_EQ(1, mesh.trilists[0].bone_count);
  EXPECT_EQ(0, mesh.trilists[0].bones[0]);
  EXPECT_EQ(-1, mesh.trilists[0].bones[1]);
}

TEST_F(MeshOptimizeTest, RigidListsStayBelowTheIndexLimitWithNoEmptyList) {
  // 65500 triangles: 3 lists would be 196500 indices, more than 3 x 65499.
  ReadMeshBuilder b;
  // Without skin weights the faces are rigid, so only the index limit splits them.
  OneBoneTriangles(b, 65500);
  b.Material("m");
  MESH_PARTITION part;
  ASSERT_EQ(0, PartitionReadMesh(b.model, *b.mesh, part));
  // 196500 indices need four lists, since three could hold at most 196497.
  EXPECT_EQ(4, part.materials[0].rigid_list_count);

  Converted c(b.model, DefaultSettings());
  ASSERT_NE(nullptr, c.base);
  const MESH_BASE& mesh = c.base->meshes[0];
  ASSERT_EQ(4, mesh.trilist_count);
  int indices = 0;
  for (int i = 0; i < mesh.trilist_count; ++i) {
    EXPECT_EQ(kTrilistRigid, mesh.trilists[i].kind);
    // Every count stays strictly below kTrilistMaxIndices, and the first list is full at 65499.
    EXPECT_LT(mesh.trilists[i].index_count, kTrilistMaxIndices);
    EXPECT_GT(mesh.trilists[i].index_count, 0);
    indices += mesh.trilists[i].index_count;
  }
  EXPECT_EQ(65500 * 3, indices);
  EXPECT_EQ(65499, mesh.trilists[0].index_count);
}

// Faces of four random bones out of 300, each face on positions of its own.
void RandomBoneFaces(ReadMeshBuilder& b, int faces, int bones, unsigned seed) {
  // The fixed seed makes the bone picks, and so the list split, the same from run to run.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, bones - 1);
  b.mesh->positions.clear();
  std::vector<std::vector<int>> corners;
  std::vector<std::vector<READ_WEIGHT>> lists(static_cast<size_t>(bones));
  for (int f = 0; f < faces; ++f) {
    std::set<int> chosen;
    while (chosen.size() < 4) chosen.insert(pick(rng));
    std::vector<int> face;
    for (int k = 0; k < 3; ++k) {
      // Each corner gets a new position, so no two faces share positions, and each position gets
      // weight 0.25 from each of the face's four bones.
      const int p = static_cast<int>(b.mesh->positions.size());
      b.mesh->positions.push_back(V(static_cast<float>(f), static_cast<float>(k), 0));
      face.push_back(p);
      for (int bone : chosen) lists[static_cast<size_t>(bone)].push_back({p, 0.25f});
    }
    corners.push_back(face);
  }
  b.ConvertibleFaces(corners);
  std::vector<READ_FRAME*> frames;
  // One bone frame per bone number, named b0 onward, created before any weights are bound.
  for (int i = 0; i < bones; ++i) frames.push_back(b.BoneFrame(("b" + std::to_string(i)).c_str()));
  for (int i = 0; i < bones; ++i)
    b.Bone(frames[static_cast<size_t>(i)]->index, lists[static_cast<size_t>(i)]);
}

TEST_F(MeshOptimizeTest, BoneTablesNeverExceed54AndListsGrowPast128) {
  ReadMeshBuilder b;
  RandomBoneFaces(b, 3000, 300, 7u);
  b.Material("m");
  MESH_PARTITION part;
  ASSERT_EQ(0, PartitionReadMesh(b.model, *b.mesh, part));
  const auto& lists = part.materials[0].skin4_lists;
  // More than 128 lists shows the split keeps going past that count while each table stays within
  // its cap.
  EXPECT_GT(lists.size(), 128u);
  int triangles = 0;
  for (const TRILIST_PLAN& plan : lists) {
    EXPECT_LE(plan.bone_count, kTrilistMaxBones);
    EXPECT_GT(plan.triangle_count, 0);
    triangles += plan.triangle_count;
  }
  EXPECT_EQ(3000, triangles);
  // Every face's bones are in its list's table.
  for (size_t f = 0; f < b.mesh->faces.size(); ++f) {
    ASSERT_EQ(kTrilistSkin4, part.face_kinds[f]);
    const TRILIST_PLAN& plan = lists[part.face_lists[f]];
    const int p = b.mesh->faces[f].position_indices[0];
    for (int32_t i = part.position_weight_start[static_cast<size_t>(p)];
         i < part.position_weight_start[static_cast<size_t>(p) + 1]; ++i) {
      const int bone = part.position_weights[static_cast<size_t>(i)].bone;
      EXPECT_NE(plan.bones + plan.bone_count,
                std::find(plan.bones, plan.bones + plan.bone_count, bone));
    }
  }
}

TEST_F(MeshOptimizeTest, SkinnedListVerticesNameTheirPositionsBonesThroughTheTable) {
  ReadMeshBuilder b;
  RandomBoneFaces(b, 400, 300, 11u);
  b.Material("m");
  Converted c(b.model, DefaultSettings());
  ASSERT_NE(nullptr, c.base) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  const FRAME_BASE& frame = c.base->frames[0];
  // All 300 bones become skin bones of frame 0, with four weights per position.
  ASSERT_EQ(300, frame.skin_bone_count);
  ASSERT_EQ(4, frame.max_weights);
  const MESH_BASE& mesh = c.base->meshes[0];
  ASSERT_GT(mesh.trilist_count, 1);
  int vertices = 0;
  for (int l = 0; l < mesh.trilist_count; ++l) {
    const TRILIST_BASE& t = mesh.trilists[l];
    ASSERT_EQ(kTrilistSkin4, t.kind);
    ASSERT_LE(t.bone_count, kTrilistMaxBones);
    vertices += t.vertex_count;
    for (int i = 0; i < t.vertex_count; ++i) {
      // A skin-4 vertex stores indices into the list's bone table, not bone numbers; t.map leads
      // back to the mesh vertex and through it to the position.
      const auto& v = static_cast<const SKIN4_VERTEX*>(t.vertex_data)[i];
      const MESH_VERTEX* mv = MeshVertexAt(mesh, t.map[i]);
      // Frame weights sit four per position, so position p's weights start at p * 4.
      const MESH_WEIGHT* w = frame.position_weights + static_cast<size_t>(mv->position) * 4;
      for (int k = 0; k < 4; ++k) {
        ASSERT_LT(v.bones[k], t.bone_count);
        EXPECT_EQ(w[k].bone, t.bones[v.bones[k]]);
        EXPECT_EQ(0.25f, v.weights[k]);
      }
      EXPECT_EQ(frame.positions[mv->position].x, v.position.x);
      EXPECT_EQ(1.0f, v.position.w);
    }
  }
  // 400 faces of three unshared positions each give 1200 vertices.
  EXPECT_EQ(1200, vertices);
  // Skin bones come sorted by target frame; each frame finds its own.
  for (size_t i = 1; i < c.base->skin_bones.size(); ++i) {
    EXPECT_LE(c.base->skin_bones[i - 1].target_frame, c.base->skin_bones[i].target_frame);
  }
  for (const SKIN_BONE_BASE& bone : c.base->skin_bones) {
    const FRAME_BASE& target = c.base->frames[static_cast<size_t>(bone.target_frame)];
    EXPECT_EQ(1, target.targeting_bone_count);
    EXPECT_EQ(&bone, target.first_targeting_bone);
  }
}

TEST_F(MeshOptimizeTest, SkinFreeVerticesCarryEveryPairAndEndWithMinusOne) {
  ReadMeshBuilder b;
  b.mesh->positions = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
  b.ConvertibleFaces({{0, 1, 2}});
  b.Material("m");
  std::vector<READ_FRAME*> bones;
  for (int i = 0; i < 9; ++i) bones.push_back(b.BoneFrame(("b" + std::to_string(i)).c_str()));
  for (int i = 0; i < 9; ++i) {
    // Bone i gives position 0 weight 0.1 * (i + 1), so all nine weights differ; bone 3 also
    // weights position 1.
    std::vector<READ_WEIGHT> w = {{0, 0.1f * static_cast<float>(i + 1)}};
    if (i == 3) w.push_back({1, 1.0f});
    b.Bone(bones[static_cast<size_t>(i)]->index, w);
  }
  Converted c(b.model, DefaultSettings());
  ASSERT_NE(nullptr, c.base);
  const MESH_BASE& mesh = c.base->meshes[0];
  ASSERT_EQ(1, mesh.trilist_count);
  const TRILIST_BASE& t = mesh.trilists[0];
  ASSERT_EQ(kTrilistSkinFree, t.kind);
  EXPECT_EQ(9, t.max_weights);
  // The stride covers the fixed vertex part followed by nine weight pairs, as the reads below
  // assume.
  EXPECT_EQ(112, t.vertex_stride);
  ASSERT_EQ(3, t.vertex_count);
  const FRAME_BASE& frame = c.base->frames[0];
  for (int i = 0; i < 3; ++i) {
    const auto* bytes = static_cast<const uint8_t*>(t.vertex_data) + i * t.vertex_stride;
    const auto* pairs = reinterpret_cast<const MESH_WEIGHT*>(bytes + sizeof(SKINFREE_VERTEX));
    const int p = MeshVertexAt(mesh, t.map[i])->position;
    // Position 0 has all nine bones, position 1 only bone 3, and position 2 none; the unused slots
    // must hold bone -1 and weight 0.
    const int expected = p == 0 ? 9 : p == 1 ? 1 : 0;
    for (int k = 0; k < 9; ++k) {
      if (k < expected) {
        // Skin-free frame weights are laid out nine per position.
        EXPECT_EQ(frame.position_weights[p * 9 + k].bone, pairs[k].bone);
        EXPECT_GT(pairs[k].weight, 0.0f);
      } else {
        EXPECT_EQ(-1, pairs[k].bone);
        EXPECT_EQ(0.0f, pairs[k].weight);
      }
    }
  }
  EXPECT_EQ(1, frame.has_skinned_lists);
}

// ---------------------------------------------------------- mesh vertices

TEST_F(MeshOptimizeTest, ReadVertexUsedByTwoMaterialsIsStoredTwice) {
  ReadMeshBuilder b;
  b.mesh->positions = {V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0)};
  // Face 0 uses material 0 and face 1 material 1; positions 0 and 2 lie in both.
  b.ConvertibleFaces({{0, 1, 2}, {0, 2, 3}}, {0, 1});
  b.Material("a");
  b.Material("b");
  Converted c(b.model, DefaultSettings());
  ASSERT_NE(nullptr, c.base);
  ASSERT_EQ(2u, c.base->meshes.size());
  for (const MESH_BASE& mesh : c.base->meshes) {
    // Each material's mesh holds its own three vertices, so positions 0 and 2 appear once in each.
    ASSERT_EQ(3, mesh.vertex_count);
    ASSERT_EQ(1, mesh.trilist_count);
    std::set<int> positions;
    for (int v = 0; v < mesh.vertex_count; ++v) positions.insert(MeshVertexAt(mesh, v)->position);
    EXPECT_EQ(1u, positions.count(0));
    EXPECT_EQ(1u, positions.count(2));
  }
  // Meshes point at the materials in the same order.
  EXPECT_EQ(&c.base->materials[0], c.base->meshes[0].material);
  EXPECT_EQ(&c.base->materials[1], c.base->meshes[1].material);
}

TEST_F(MeshOptimizeTest, OutlineListHoldsTrianglesWhoseCornersAllHaveOutlines) {
  ReadMeshBuilder b;
  b.mesh->positions = {V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0), V(2, 2, 0)};
  // Only position 3 has scale 0, and even 0.0001 counts as an outline, so faces {0,1,2} and
  // {4,1,0} qualify and {0,2,3} does not.
  b.mesh->edge_scales = {1.0f, 0.5f, 0.0001f, 0.0f, 1.0f};
  b.ConvertibleFaces({{0, 1, 2}, {0, 2, 3}, {4, 1, 0}});
  b.Material("m");
  Converted c(b.model, DefaultSettings());
  ASSERT_NE(nullptr, c.base);
  const TRILIST_BASE& t = c.base->meshes[0].trilists[0];
  ASSERT_EQ(6, t.outline_index_count);
  // Outline indices sit in the same buffer, after the base's index_total regular indices.
  EXPECT_EQ(t.indices + c.base->index_total, t.outline_indices);
  // Outline triangle 0 copies list triangle 0 (indices 0 to 2), and outline triangle 1 copies list
  // triangle 2 (indices 6 to 8).
  EXPECT_EQ(t.indices[0], t.outline_indices[0]);
  EXPECT_EQ(t.indices[2], t.outline_indices[2]);
  EXPECT_EQ(t.indices[6], t.outline_indices[3]);
  EXPECT_EQ(t.indices[8], t.outline_indices[5]);
}

// ------------------------------------------------------- skin-bone merging

TEST_F(MeshOptimizeTest, EqualSkinBonesOfDifferentMeshesBecomeOne) {
  ReadMeshBuilder b;
  READ_FRAME* bone = b.BoneFrame("bone");
  READ_FRAME* other = b.BoneFrame("other");
  // Two more frames with a mesh each, both bound to "bone" alike.
  READ_FRAME* fa = AddReadFrame(b.model, "a", nullptr);
  READ_FRAME* fb = AddReadFrame(b.model, "b", nullptr);
  std::vector<READ_MESH*> meshes;
  for (READ_FRAME* f : {fa, fb}) {
    READ_MESH* m = AddReadMesh(b.model, f);
    m->positions = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
    m->normals = {V(0, 0, 1)};
    b.Faces(*m, {{0, 1, 2}});
    for (int k = 0; k < 3; ++k) {
      m->faces[0].normal_indices[k] = 0;
      m->faces[0].uv_indices[0][k] = 0;
    }
    m->materials.push_back(AddReadMaterial(b.model, "m"));
    meshes.push_back(m);
  }
  // Mesh a binds "other" in slot 0 and "bone" in slot 1. Mesh b binds "bone" twice: in slot 0 with
  // another offset matrix, and in slot 1.
  b.Bone(other->index, {{0, 0.5f}}, meshes[0]);
  b.Bone(bone->index, {{0, 0.5f}, {1, 1.0f}, {2, 1.0f}}, meshes[0]);
  READ_SKINWEIGHT* moved = b.Bone(bone->index, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}, meshes[1]);
  // This binding's weights differ from mesh a's "bone" binding, yet the two merge, so matching
  // here does not depend on the weight lists.
  READ_SKINWEIGHT* same = b.Bone(bone->index, {{0, 0.0f}}, meshes[1]);
  moved->offset_matrix.m[3][0] = 5.0f;  // another bind pose: kept apart
  (void)same;
  // The root frame has no mesh positions: its mesh builds nothing.
  b.mesh->positions.clear();

  Converted c(b.model, DefaultSettings());
  ASSERT_NE(nullptr, c.base) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  const MODEL_BASE& base = *c.base;
  // Four bindings become three skin bones.
  ASSERT_EQ(3u, base.skin_bones.size());
  // Sorted by target: the two "bone" bones first, "other" last.
  EXPECT_EQ(bone->index, base.skin_bones[0].target_frame);
  EXPECT_EQ(bone->index, base.skin_bones[1].target_frame);
  EXPECT_EQ(other->index, base.skin_bones[2].target_frame);
  const SKIN_BONE_BASE& merged = base.skin_bones[0];
  // The merged bone records both uses: frame a, and frame b with its binding in slot 1.
  ASSERT_EQ(2, merged.use_count);
  EXPECT_EQ(fa->index, merged.uses[0].frame_index);
  EXPECT_EQ(fb->index, merged.uses[1].frame_index);
  const FRAME_BASE& a = base.frames[static_cast<size_t>(fa->index)];
  const FRAME_BASE& bb = base.frames[static_cast<size_t>(fb->index)];
  // Each frame's skin_bones follow slot order and point into the shared table.
  EXPECT_EQ(&base.skin_bones[2], a.skin_bones[0]);
  EXPECT_EQ(&merged, a.skin_bones[1]);
  EXPECT_EQ(&base.skin_bones[1], bb.skin_bones[0]);
  EXPECT_EQ(&merged, bb.skin_bones[1]);
  EXPECT_EQ(merged.uses[1].slot, 1);
  const FRAME_BASE& target = base.frames[static_cast<size_t>(bone->index)];
  // The target frame counts its two bones, starting from the first in sorted order.
  EXPECT_EQ(2, target.targeting_bone_count);
  EXPECT_EQ(&base.skin_bones[0], target.first_targeting_bone);
}

// ------------------------------------------------ model vertex optimisation

TEST_F(MeshOptimizeTest, ModelVertexOptimisationMergesEqualPositionsVerticesAndListVertices) {
  ReadMeshBuilder b;
  // Two triangles of a quad whose shared corners were stored twice.
  b.mesh->positions = {V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 0, 0), V(1, 1, 0), V(0, 1, 0)};
  b.Faces({{0, 1, 2}, {3, 4, 5}});
  b.mesh->normals = {V(0, 0, 1)};
  for (READ_FACE& f : b.mesh->faces) {
    for (int k = 0; k < 3; ++k) {
      f.normal_indices[k] = 0;
      f.uv_indices[0][k] = 0;
    }
  }
  b.Material("m");
  READ_SHAPE* shape = AddReadShape(b.model, "s", b.frame);
  shape->target_mesh = b.mesh;
  // Both shape records move a copy of the same corner by the same offset.
  shape->vertices = {{0, V(0, 0, 1), V(0, 0, 0)}, {3, V(0, 0, 1), V(0, 0, 0)}};

  Converted c(b.model, DefaultSettings());
  ASSERT_NE(nullptr, c.base) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  MODEL_BASE& base = *c.base;
  MESH_BASE& mesh = base.meshes[0];
  // Before the optimisation, each of the 6 corners has its own vertex.
  ASSERT_EQ(6, mesh.vertex_count);
  ASSERT_EQ(6, mesh.trilists[0].vertex_count);
  ASSERT_EQ(2, base.shape_meshes[0].vertex_count);
  // The corner positions of each triangle before.
  auto corners = [&](const TRILIST_BASE& t) {
    std::vector<float> out;
    for (int i = 0; i < t.index_count; ++i) {
      const VECTOR3F p = meshtest::ListVertexPosition(t, t.indices[i]);
      out.insert(out.end(), {p.x, p.y, p.z});
    }
    return out;
  };
  // Geometry captured before the step and compared afterwards, so only the numbering may change.
  const std::vector<float> before = corners(mesh.trilists[0]);

  ASSERT_EQ(0, OptimizeModelVertices(base));
  // The list is filled again after the optimisation, before its corners are read back.
  ASSERT_EQ(0, FillTriangleList(base, mesh.trilists[0]));

  // The duplicates 3 (of 0) and 4 (of 2) go, leaving 4 positions, vertices and list vertices.
  EXPECT_EQ(4, base.frames[0].position_count);
  EXPECT_EQ(4, mesh.vertex_count);
  EXPECT_EQ(4, mesh.trilists[0].vertex_count);
  EXPECT_EQ(4, base.trilist_vertex_total);
  EXPECT_EQ(before, corners(mesh.trilists[0]));
  // Both triangles now name the same vertex for shared corners 0 and 2.
  EXPECT_EQ(mesh.faces[0].vertices[0], mesh.faces[1].vertices[0]);
  EXPECT_EQ(mesh.faces[0].vertices[2], mesh.faces[1].vertices[1]);
  // The shape moved both copies of the corner: one record stays.
  ASSERT_EQ(1, base.shape_meshes[0].vertex_count);
  EXPECT_EQ(mesh.faces[0].vertices[0], base.shape_meshes[0].vertices[0].vertex);
  EXPECT_EQ(4, base.shape_target_vertex_total);
}

TEST_F(MeshOptimizeTest, WeldingDuringConversionJoinsTheCopies) {
  ReadMeshBuilder b;
  // Position 3 differs from position 0 by 0.000001 in z, within the weld tolerance.
  b.mesh->positions = {V(0, 0, 0),         V(1, 0, 0), V(1, 1, 0),
                       V(0, 0, 0.000001f), V(1, 1, 0), V(0, 1, 0)};
  b.ConvertibleFaces({{0, 1, 2}, {3, 4, 5}});
  // Setting every u to 0 leaves the copies equal in u.
  for (READ_UV& uv : b.mesh->uvs[0]) uv.u = 0.0f;
  b.mesh->normals.clear();  // made from the faces, after welding
  b.Material("m");
  MODEL_LOAD_SETTINGS s = DefaultSettings();
  // With optimize_vertices set, the conversion welds, and the two copies merge into 4 positions
  // and 4 list vertices.
  s.optimize_vertices = 1;
  Converted c(b.model, s);
  ASSERT_NE(nullptr, c.base) << (plat::LogLines().empty() ? "" : plat::LogLines().back());
  EXPECT_EQ(4, c.base->frames[0].position_count);
  EXPECT_EQ(4, c.base->meshes[0].trilists[0].vertex_count);
}

}  // namespace
