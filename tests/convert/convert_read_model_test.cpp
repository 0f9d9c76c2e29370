// The read-model conversion: what a model base holds after ConvertReadModel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "convert/convert_read_model.h"
#include "math/matrix44.h"
#include "convert/model_base.h"
#include "runtime/model_system.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "tests/support/read_model_builder.h"

namespace {

// Checks that the model base handle kind is open and silences the log. It records the live handle
// count so TearDown can tell whether a conversion leaked a base.
class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::IsHandleKindOpen(kModelBaseHandleKind));
    plat::LogSetEcho(false);
    plat::LogClear();
    settings_.smoothing_angle = 1.5620697f;
    live_before_ = plat::LiveHandleCount(kModelBaseHandleKind);
  }
  void TearDown() override {
    // Only the handle left by Convert is freed here. Tests that convert on their own delete
    // theirs, or the live count check below fails.
    if (handle_ >= 0) plat::DeleteHandle(handle_);
    EXPECT_EQ(plat::LiveHandleCount(kModelBaseHandleKind), live_before_);
    plat::LogSetEcho(true);
  }
  // Converts and returns the model base (null on failure).
  MODEL_BASE* Convert() {
    // Stores the handle so TearDown frees it, and passes a null folder.
    handle_ = ConvertReadModel(settings_, b_.rm, nullptr);
    return handle_ >= 0 ? LookupModelBase(handle_) : nullptr;
  }
  // The newest log line, or empty; tests use it as the message when a conversion fails.
  std::string LastLog() const {
    const auto& lines = plat::LogLines();
    return lines.empty() ? std::string() : lines.back();
  }

  ModelBaseTableScope table_;
  ReadModelBuilder b_;
  MODEL_LOAD_SETTINGS settings_;
  int handle_ = -1;
  int live_before_ = 0;
};

// Views a mesh vertex as raw bytes, for memcmp over vertex_stride.
const uint8_t* Bytes(const MESH_VERTEX* v) { return reinterpret_cast<const uint8_t*>(v); }

// Two meshes without materials share a single NoMaterial entry, which has no toon or sphere
// texture (-1).
TEST_F(ConvertTest, ModelWithoutMaterialsGetsNoMaterial) {
  READ_FRAME* f = b_.Frame("f");
  b_.Mesh(f, QuadPositions(), {{0, 1, 2}});
  b_.Mesh(f, QuadPositions(), {{0, 2, 3}});
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  ASSERT_EQ(base->materials.size(), 1u);
  EXPECT_STREQ(base->materials[0].name, "NoMaterial");
  ASSERT_EQ(base->meshes.size(), 2u);
  EXPECT_EQ(base->meshes[0].material, &base->materials[0]);
  EXPECT_EQ(base->meshes[1].material, &base->materials[0]);
  EXPECT_EQ(base->materials[0].toon_diffuse_texture, -1);
  EXPECT_EQ(base->materials[0].sphere_texture, -1);
}

// A material exists but the mesh names none. The mesh's material stays null, the colours become
// white bytes, one UV set is kept and back faces are culled.
TEST_F(ConvertTest, MeshWithoutMaterialUsesWhiteBytesAndOneUvSet) {
  b_.Material("unused");
  READ_FRAME* f = b_.Frame("f");
  b_.Mesh(f, QuadPositions(), {{0, 1, 2}});
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  ASSERT_EQ(base->meshes.size(), 1u);
  const MESH_BASE& m = base->meshes[0];
  EXPECT_EQ(m.material, nullptr);
  EXPECT_EQ(m.uv_set_count, 1);
  EXPECT_EQ(m.vertex_stride, 28);
  EXPECT_EQ(m.cull_back_faces, 1);
  ASSERT_EQ(m.vertex_count, 3);
  for (int v = 0; v < 3; ++v) {
    const MESH_VERTEX* mv = MeshVertexAt(m, v);
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(mv->diffuse[c], 255);
      EXPECT_EQ(mv->specular[c], 255);
    }
    EXPECT_EQ(mv->outline_scale, 0.0f);
    EXPECT_EQ(MeshVertexUv(const_cast<MESH_VERTEX*>(mv))[0], 0.0f);
  }
}

// Face {0,1,2} is red and face {0,2,3} is blue. Each material gets its own mesh with its own
// vertices, so positions 0 and 2 are stored once in each. The four positions themselves are stored
// once.
TEST_F(ConvertTest, VertexUsedByTwoMaterialsIsStoredTwice) {
  READ_MATERIAL* red = b_.Material("red", {1, 0, 0, 1});
  READ_MATERIAL* blue = b_.Material("blue", {0, 0, 1, 0.5f});
  READ_FRAME* f = b_.Frame("f");
  b_.Mesh(f, QuadPositions(), {{0, 1, 2}, {0, 2, 3}}, {red, blue}, {0, 1});
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  ASSERT_EQ(base->meshes.size(), 2u);
  const FRAME_BASE& fb = base->frames[0];
  EXPECT_EQ(fb.mesh_count, 2);
  EXPECT_EQ(fb.meshes, &base->meshes[0]);
  const MESH_BASE& m0 = base->meshes[0];
  const MESH_BASE& m1 = base->meshes[1];
  EXPECT_EQ(m0.material, &base->materials[0]);
  EXPECT_EQ(m1.material, &base->materials[1]);
  EXPECT_EQ(m0.vertex_count, 3);
  EXPECT_EQ(m1.vertex_count, 3);  // positions 0 and 2 again, in blue
  EXPECT_EQ(MeshVertexAt(m1, 0)->position, 0);
  EXPECT_EQ(MeshVertexAt(m1, 1)->position, 2);
  // Diffuse bytes are blue, green, red, alpha.
  const uint8_t red_bgra[4] = {0, 0, 255, 255};
  // Alpha 0.5 times 255 is 127.5, which truncates to 127.
  const uint8_t blue_bgra[4] = {255, 0, 0, 127};
  EXPECT_EQ(std::memcmp(MeshVertexAt(m0, 0)->diffuse, red_bgra, 4), 0);
  EXPECT_EQ(std::memcmp(MeshVertexAt(m1, 0)->diffuse, blue_bgra, 4), 0);
  EXPECT_EQ(m0.semi_transparent_vertices, 0);
  EXPECT_EQ(m1.semi_transparent_vertices, 1);
  EXPECT_EQ(base->triangle_total, 2);
  EXPECT_EQ(base->positions.size(), 4u);
}

// Face 0 uses the pairs (0,0), (1,1), (2,2) and face 1 uses (0,4), (2,2), (3,3), counted as
// position and UV. That gives five distinct corners, so five vertices. The loop at the end checks
// that no two stored vertices have the same bytes.
TEST_F(ConvertTest, CornersWithEqualBytesShareOneMeshVertex) {
  READ_FRAME* f = b_.Frame("f");
  READ_MESH* mesh = b_.Mesh(f, QuadPositions(), {{0, 1, 2}, {0, 2, 3}});
  mesh->uvs[0] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}};
  // Gives each corner the UV with the same index as its position.
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 3; ++k)
      mesh->faces[i].uv_indices[0][k] = mesh->faces[i].position_indices[k];
  }
  mesh->faces[1].uv_indices[0][0] = 4;  // corner 0 of the second face has its own UV
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  const MESH_BASE& m = base->meshes[0];
  ASSERT_EQ(m.face_count, 2);
  EXPECT_EQ(m.vertex_count, 5);
  EXPECT_EQ(m.faces[1].vertices[1], m.faces[0].vertices[2]);  // position 2, same UV
  EXPECT_NE(m.faces[1].vertices[0], m.faces[0].vertices[0]);  // position 0, other UV
  for (int v = 0; v < m.vertex_count; ++v) {
    for (int w = v + 1; w < m.vertex_count; ++w) {
      EXPECT_NE(std::memcmp(Bytes(MeshVertexAt(m, v)), Bytes(MeshVertexAt(m, w)), m.vertex_stride),
                0);
    }
  }
}

// With reverse_winding set, face {0,1,2} is stored as positions 0, 2, 1.
TEST_F(ConvertTest, OtherWindingSwapsSecondAndThirdCorner) {
  READ_FRAME* f = b_.Frame("f");
  b_.Mesh(f, QuadPositions(), {{0, 1, 2}});
  b_.rm.reverse_winding = 1;
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  const MESH_FACE& face = base->meshes[0].faces[0];
  EXPECT_EQ(MeshVertexAt(base->meshes[0], face.vertices[0])->position, 0);
  EXPECT_EQ(MeshVertexAt(base->meshes[0], face.vertices[1])->position, 2);
  EXPECT_EQ(MeshVertexAt(base->meshes[0], face.vertices[2])->position, 1);
}

TEST_F(ConvertTest, ColoursBecomeBytesByTruncation) {
  struct Case {
    float value;
    uint8_t byte;
  };
  const Case cases[] = {{1.0f, 255}, {1.5f, 255},   {-0.1f, 0},
                        {0.5f, 127}, {0.999f, 254}, {0.0f, 0}};
  for (const Case& c : cases) {
    // Uses a fresh builder for each case. Its handle is deleted at the end of the loop because
    // TearDown only frees handle_.
    ReadModelBuilder b;
    READ_MATERIAL* m = b.Material("m", {c.value, 0, 0, 1});
    m->specular = {0, c.value, 0, 0};
    b.Mesh(b.Frame("f"), QuadPositions(), {{0, 1, 2}}, {m});
    const int handle = ConvertReadModel(settings_, b.rm, nullptr);
    MODEL_BASE* base = LookupModelBase(handle);
    ASSERT_NE(base, nullptr) << LastLog();
    EXPECT_EQ(MeshVertexAt(base->meshes[0], 0)->diffuse[2], c.byte) << c.value;
    EXPECT_EQ(MeshVertexAt(base->meshes[0], 0)->specular[1], c.byte) << c.value;
    plat::DeleteHandle(handle);
  }
}

// Frames are stored depth first: root, child, top. A frame's run covers its own bit and the bits
// of its whole subtree, and a mesh gets one bit with no words.
TEST_F(ConvertTest, FrameTreeOrderCountsAndChangeRuns) {
  READ_FRAME* root = b_.Frame("root");
  READ_FRAME* child = b_.Frame("child", root);
  READ_FRAME* top = b_.Frame("top");
  READ_MATERIAL* m = b_.Material("m");
  b_.Mesh(root, QuadPositions(), {{0, 1, 2}}, {m});
  b_.Mesh(child, QuadPositions(), {{0, 1, 2}}, {m});
  (void)top;
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  ASSERT_EQ(base->frames.size(), 3u);
  const FRAME_BASE& r = base->frames[0];
  const FRAME_BASE& c = base->frames[1];
  const FRAME_BASE& t = base->frames[2];
  EXPECT_STREQ(c.name, "child");
  EXPECT_EQ(c.parent, &r);
  EXPECT_EQ(r.first_child, &c);
  EXPECT_EQ(base->top_frame_count, 2);
  EXPECT_EQ(base->first_top_frame, &r);
  EXPECT_EQ(r.next_sibling, &t);
  EXPECT_EQ(r.descendant_count, 1);
  EXPECT_EQ(r.subtree_mesh_count, 2);
  EXPECT_EQ(c.subtree_mesh_count, 1);
  EXPECT_EQ(t.mesh_count, 0);
  EXPECT_EQ(t.position_count, 0);
  EXPECT_EQ(t.positions, nullptr);
  EXPECT_EQ(t.normals, nullptr);
  // Area A bits in visit order: root 1, its mesh 2, child 3, its mesh 4, top 5.
  EXPECT_EQ(r.change_a.first_word, 0);
  EXPECT_EQ(r.change_a.word_count, 1);
  EXPECT_EQ(r.change_a.first_mask, 1u << 1);
  // Bits 1 to 4, the root and everything under it: 2+4+8+16 = 0x1E. The child covers bits 3 and 4
  // (0x18), and top only bit 5 (0x20).
  EXPECT_EQ(r.change_a.words[0], 0x1Eu);
  EXPECT_EQ(c.change_a.words[0], 0x18u);
  EXPECT_EQ(t.change_a.words[0], 0x20u);
  EXPECT_EQ(base->meshes[0].change_bit.first_mask, 1u << 2);
  EXPECT_EQ(base->meshes[0].change_bit.words, nullptr);
  EXPECT_EQ(base->meshes[1].change_bit.first_mask, 1u << 4);
  // Area B bits by frame index + 1.
  EXPECT_EQ(r.change_b.words[0], 0x6u);
  EXPECT_EQ(c.change_b.words[0], 0x4u);
  EXPECT_EQ(t.change_b.words[0], 0x8u);
  EXPECT_EQ(base->change_a_used % 16, 0);
  EXPECT_EQ(base->change_b_used % 16, 0);
}

TEST_F(ConvertTest, ChangeRunCrossingAWordBoundary) {
  std::vector<uint32_t> words(4, 0);
  // Bits 30 and 31 land in word 0 (0xC0000000) and bits 32 to 34 in word 1 (0x7), so word_count is
  // 2.
  const CHANGE_RUN run = MakeChangeRun(words.data(), 30, 5);  // bits 30..34
  EXPECT_EQ(run.first_word, 0);
  EXPECT_EQ(run.word_count, 2);
  EXPECT_EQ(run.first_mask, 1u << 30);
  EXPECT_EQ(words[0], 0xC0000000u);
  EXPECT_EQ(words[1], 0x7u);
  EXPECT_EQ(words[2], 0u);
  // The pointer names the run's first word, while bit numbers stay absolute. Bit 70 is word 2, bit
  // 6, and it is written at the pointer itself, which is words[2].
  const CHANGE_RUN later = MakeChangeRun(words.data() + 2, 70, 1);
  EXPECT_EQ(later.first_word, 2);
  EXPECT_EQ(words[2], 1u << 6);
}

// Folds Multiply44 from the identity, left to right, so the first matrix in the list is the
// leftmost factor.
MATRIX44 Product(std::initializer_list<MATRIX44> ms) {
  MATRIX44 r = Identity44();
  for (const MATRIX44& m : ms) r = Multiply44(r, m);
  return r;
}

// A tol of 0 asks for exact equality.
void ExpectVec(VECTOR3F v, float x, float y, float z, float tol = 1e-5f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

// The six frames are stored in the order they were made, so frames[0] to frames[5] follow it. A
// rotation or scale gives local_kind 2, a translation alone gives 1 and an untouched frame 0. A
// pure rotation keeps a scale of exactly 1, and a pure scale a rotation of exactly 0.
TEST_F(ConvertTest, FrameMatrixIsDecomposed) {
  READ_FRAME* turned = b_.Frame("turned");
  turned->transform = RotationY44(0.5f);
  READ_FRAME* scaled = b_.Frame("scaled");
  scaled->transform = Scaling44({2, 2, 2});
  READ_FRAME* both = b_.Frame("both");
  both->transform = Product({Scaling44({2, 2, 2}), RotationZ44(0.25f), Translation44({1, 2, 3})});
  READ_FRAME* zyx = b_.Frame("zyx");
  zyx->transform = Product({RotationZ44(0.4f), RotationY44(1.2f), RotationX44(0.3f)});
  READ_FRAME* moved = b_.Frame("moved");
  moved->translation = {0, 5, 0};
  READ_FRAME* plain = b_.Frame("plain");
  (void)plain;
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  const FRAME_BASE& t = base->frames[0];
  EXPECT_EQ(t.rotation_order, 0);
  ExpectVec(t.rotation, 0, 0.5f, 0);
  ExpectVec(t.scale, 1, 1, 1, 0);
  EXPECT_EQ(t.local_kind, 2);
  const FRAME_BASE& s = base->frames[1];
  ExpectVec(s.scale, 2, 2, 2);
  ExpectVec(s.rotation, 0, 0, 0, 0);
  EXPECT_EQ(s.local_kind, 2);
  const FRAME_BASE& bth = base->frames[2];
  ExpectVec(bth.scale, 2, 2, 2);
  ExpectVec(bth.rotation, 0, 0, 0.25f);
  ExpectVec(bth.translation, 1, 2, 3);
  // The rebuilt local matrix equals the read one.
  const MATRIX44 local = ToMatrix44(bth.local_matrix);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(local.m[i][j], both->transform.m[i][j], 1e-5);
  }
  const FRAME_BASE& z = base->frames[3];
  const MATRIX44 zl = ToMatrix44(z.local_matrix);
  for (int i = 0; i < 3; ++i) {
    // Only the upper 3x3 of the zyx frame is compared, because its source matrix has no
    // translation.
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(zl.m[i][j], zyx->transform.m[i][j], 1e-5);
  }
  EXPECT_EQ(base->frames[4].local_kind, 1);
  ExpectVec(base->frames[4].translation, 0, 5, 0, 0);
  EXPECT_EQ(base->frames[5].local_kind, 0);
}

// The child's rotation turns about its own origin, so its world origin is the parent's (1,0,0)
// plus its own (0,1,0), which is (1,1,0). Multiplying by the stored inverse must give the
// identity.
TEST_F(ConvertTest, InitialWorldIsLocalTimesParentWorld) {
  READ_FRAME* parent = b_.Frame("parent");
  parent->translation = {1, 0, 0};
  READ_FRAME* child = b_.Frame("child", parent);
  child->translation = {0, 1, 0};
  child->rotation = {0, 0, 1.5707964f};
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  const FRAME_BASE& c = base->frames[1];
  EXPECT_EQ(c.local_kind, 2);
  const MATRIX44 world = ToMatrix44(c.initial_world);
  EXPECT_NEAR(world.m[3][0], 1.0f, 1e-6);
  EXPECT_NEAR(world.m[3][1], 1.0f, 1e-6);
  const MATRIX44 check = Multiply44(world, ToMatrix44(c.inverse_initial_world));
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(check.m[i][j], i == j ? 1.0f : 0.0f, 1e-5);
  }
  // Row r of a MATRIX34 holds column r of the 4x4.
  EXPECT_EQ(c.initial_world.m[0][3], world.m[3][0]);
}

// A skinned mesh's weights are kept per position, max_weights entries for each. max_weights is 2
// because position 1 has two bones.
TEST_F(ConvertTest, SkinBonesPositionsAndUses) {
  READ_FRAME* bone0 = b_.Frame("bone0");
  READ_FRAME* bone1 = b_.Frame("bone1", bone0);
  READ_FRAME* body = b_.Frame("body");
  READ_MESH* mesh = b_.Mesh(body, QuadPositions(), {{0, 1, 2}, {0, 2, 3}});
  // Listed out of bone order on purpose: bone numbers follow the mesh's list.
  b_.Skin(mesh, bone1, {{1, 0.25f}, {2, 1.0f}}, {0, 1, 0});
  b_.Skin(mesh, bone0, {{0, 1.0f}, {1, 0.75f}, {3, 1.0f}});
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  const FRAME_BASE& f = base->frames[2];
  EXPECT_EQ(f.max_weights, 2);
  EXPECT_EQ(f.position_stride, 28);
  ASSERT_EQ(f.skin_bone_count, 2);
  ASSERT_EQ(base->skin_bones.size(), 2u);
  // Position 1: bone numbers ascending (0 = bone1, 1 = bone0) with weights.
  const MESH_WEIGHT* w1 = f.position_weights + 1 * f.max_weights;
  // Position 1 is weighted 0.25 to bone1 (number 0) and 0.75 to bone0 (number 1), listed by
  // ascending number.
  EXPECT_EQ(w1[0].bone, 0);
  EXPECT_EQ(w1[0].weight, 0.25f);
  EXPECT_EQ(w1[1].bone, 1);
  EXPECT_EQ(w1[1].weight, 0.75f);
  // Position 0 has only bone0. The unused second entry is padded with bone -1 and weight 0.
  const MESH_WEIGHT* w0 = f.position_weights;
  EXPECT_EQ(w0[0].bone, 1);
  EXPECT_EQ(w0[1].bone, -1);  // the list ends early
  EXPECT_EQ(w0[1].weight, 0.0f);
  int found = 0;
  for (const SKIN_BONE_BASE& bone : base->skin_bones) {
    ASSERT_EQ(bone.use_count, 1);
    EXPECT_EQ(bone.uses[0].frame_index, 2);
    EXPECT_EQ(f.skin_bones[bone.uses[0].slot], &bone);
    // target_frame 1 is bone1, the frame whose Skin call passed {0, 1, 0}.
    if (bone.target_frame == 1) {
      ++found;
      EXPECT_EQ(bone.plain, 1);
      EXPECT_EQ(bone.inverse_bind.m[1][3], -1.0f);  // translation y
    }
  }
  EXPECT_EQ(found, 1);
  EXPECT_EQ(f.has_skinned_lists, 1);
  EXPECT_EQ(base->frames[0].targeting_bone_count, 1);
}

// The same bone skins meshes in frames a (1) and c (2). It becomes one skin bone with a use for
// each frame, in frame order, and both frames point at the same entry.
TEST_F(ConvertTest, SameBoneOfTwoMeshesMergesIntoOne) {
  READ_FRAME* bone = b_.Frame("bone");
  READ_FRAME* a = b_.Frame("a");
  READ_FRAME* c = b_.Frame("c");
  b_.Skin(b_.Mesh(a, QuadPositions(), {{0, 1, 2}}), bone, {{0, 1}, {1, 1}, {2, 1}}, {0, 2, 0});
  b_.Skin(b_.Mesh(c, QuadPositions(), {{0, 1, 2}}), bone, {{0, 1}, {1, 1}, {2, 1}}, {0, 2, 0});
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  ASSERT_EQ(base->skin_bones.size(), 1u);
  const SKIN_BONE_BASE& kept = base->skin_bones[0];
  ASSERT_EQ(kept.use_count, 2);
  EXPECT_EQ(kept.uses[0].frame_index, 1);
  EXPECT_EQ(kept.uses[1].frame_index, 2);
  EXPECT_EQ(base->frames[1].skin_bones[0], &kept);
  EXPECT_EQ(base->frames[2].skin_bones[0], &kept);
  EXPECT_EQ(base->frames[0].first_targeting_bone, &kept);
}

// Without skins, a model has no weight lists and no skinned vertices, and its single face goes
// into one rigid triangle list.
TEST_F(ConvertTest, RigidModelHasNoSkinData) {
  b_.Mesh(b_.Frame("f"), QuadPositions(), {{0, 1, 2}});
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  EXPECT_TRUE(base->skin_bones.empty());
  EXPECT_TRUE(base->skin4_vertices.empty());
  EXPECT_TRUE(base->skin8_vertices.empty());
  EXPECT_EQ(base->frames[0].max_weights, 0);
  EXPECT_EQ(base->frames[0].position_weights, nullptr);
  EXPECT_EQ(base->frames[0].has_skinned_lists, 0);
  ASSERT_EQ(base->trilists.size(), 1u);
  EXPECT_EQ(base->trilists[0].kind, kTrilistRigid);
  EXPECT_EQ(base->trilist_vertex_total, 3);
  EXPECT_EQ(base->frames[0].triangle_count, 1);
}

// Skinning with a null bone fails. The conversion returns -1 with exactly one log line. The
// frame's name is then overwritten with raw bytes through AddReadString, so the expected message
// tests how the stored name is logged.
TEST_F(ConvertTest, BoneOfNoFrameFailsWithItsMessage) {
  READ_FRAME* f = b_.Frame("ボディ");  // CP932 names are logged as UTF-8
  b_.Skin(b_.Mesh(f, QuadPositions(), {{0, 1, 2}}), nullptr, {{0, 1}});
  b_.rm.frames.first->name = AddReadString(b_.rm, "\x83\x7B\x83\x66\x83\x42");
  EXPECT_EQ(Convert(), nullptr);
  EXPECT_EQ(handle_, -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(LastLog(),
            "Read Model Convert Error : フレーム ボディ のスキニングメッシュのスキンウエイト情報で"
            "一致するノードの無いリンク情報がありました\n");
}

// Each case spoils one index of a one-face, one-material model: position 4 of the four quad
// positions, -1, normal 9, slot 1, four corners, or UV index 2 in a set of two. Conversion must
// return -1 and log one line.
TEST_F(ConvertTest, IndexOutOfRangeFailsCleanly) {
  struct Case {
    const char* what;
    void (*spoil)(READ_MESH&);
  };
  const Case cases[] = {
      {"position", [](READ_MESH& m) { m.faces[0].position_indices[1] = 4; }},
      {"negative position", [](READ_MESH& m) { m.faces[0].position_indices[1] = -1; }},
      {"normal", [](READ_MESH& m) { m.faces[0].normal_indices[2] = 9; }},
      {"slot", [](READ_MESH& m) { m.faces[0].material_slot = 1; }},
      {"corner count", [](READ_MESH& m) { m.faces[0].index_count = 4; }},
      {"uv",
       [](READ_MESH& m) {
         m.uvs[1].resize(2);
         m.faces[0].uv_indices[1][0] = 2;
       }},
  };
  for (const Case& c : cases) {
    ReadModelBuilder b;
    READ_MESH* mesh = b.Mesh(b.Frame("f"), QuadPositions(), {{0, 1, 2}}, {b.Material("m")});
    c.spoil(*mesh);
    // Cleared for each case so the count covers this conversion only.
    plat::LogClear();
    EXPECT_EQ(ConvertReadModel(settings_, b.rm, nullptr), -1) << c.what;
    EXPECT_EQ(plat::LogLines().size(), 1u) << c.what;
  }
}

// Position 2 is in both material meshes and position 3 only in the second. So smile gets two shape
// meshes, with one and two vertices. The empty shape gets none but still counts toward its frame.
// The six target vertices are all three vertices of each shaped mesh.
TEST_F(ConvertTest, ShapesMoveTheMeshVerticesOfTheirPositions) {
  READ_MATERIAL* m0 = b_.Material("m0");
  READ_MATERIAL* m1 = b_.Material("m1");
  READ_FRAME* f = b_.Frame("f");
  READ_MESH* mesh = b_.Mesh(f, QuadPositions(), {{0, 1, 2}, {0, 2, 3}}, {m0, m1}, {0, 1});
  READ_SHAPE* smile = AddReadShape(b_.rm, "smile", f);
  smile->target_mesh = mesh;
  smile->vertices = {{2, {0, 0.5f, 0}, {}}, {3, {0, 0, 1}, {}}};
  READ_SHAPE* none = AddReadShape(b_.rm, "none", f);
  none->target_mesh = mesh;
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  ASSERT_EQ(base->shapes.size(), 2u);
  const SHAPE_BASE& s = base->shapes[0];
  EXPECT_STREQ(s.name, "smile");
  EXPECT_EQ(s.frame, &base->frames[0]);
  EXPECT_EQ(base->frames[0].shape_count, 2);
  ASSERT_EQ(s.shape_mesh_count, 2);  // position 2 is in both material meshes
  const SHAPE_MESH_BASE& first = s.shape_meshes[0];
  EXPECT_EQ(first.mesh, &base->meshes[0]);
  ASSERT_EQ(first.vertex_count, 1);
  EXPECT_EQ(MeshVertexAt(base->meshes[0], first.vertices[0].vertex)->position, 2);
  EXPECT_EQ(first.vertices[0].offset.y, 0.5f);
  const SHAPE_MESH_BASE& second = s.shape_meshes[1];
  EXPECT_EQ(second.mesh, &base->meshes[1]);
  ASSERT_EQ(second.vertex_count, 2);
  EXPECT_EQ(MeshVertexAt(base->meshes[1], second.vertices[0].vertex)->position, 2);
  EXPECT_EQ(MeshVertexAt(base->meshes[1], second.vertices[1].vertex)->position, 3);
  EXPECT_EQ(second.vertices[1].offset.z, 1.0f);
  EXPECT_EQ(base->shapes[1].shape_mesh_count, 0);
  EXPECT_EQ(base->meshes[0].shaped, 1);
  EXPECT_EQ(base->meshes[1].shaped, 1);
  EXPECT_EQ(base->shape_meshes.size(), 2u);
  EXPECT_EQ(base->shape_target_vertex_total, 6);
  EXPECT_EQ(base->shape_trilist_vertex_totals[kTrilistRigid], 6);
}

// Rigid bodies are linked to their frames in both directions and numbered in the order they were
// added. A joint's body indices become pointers into rigid_bodies, and on_center_bone arrives as
// center_body.
TEST_F(ConvertTest, RigidBodiesAndJointsAreCopied) {
  READ_FRAME* center = b_.Frame("center");
  READ_FRAME* hair = b_.Frame("hair", center);
  READ_RIGIDBODY* r0 = AddReadRigidBody(b_.rm, "body0", center);
  r0->group = 3;
  r0->mask = 0xFFF7;
  r0->shape = 2;
  r0->size = {1, 2, 3};
  r0->position = {0.5f, 0, 0};
  r0->rotation = {0, 0.1f, 0};
  r0->mass = 4;
  r0->linear_damping = 0.5f;
  r0->angular_damping = 0.6f;
  r0->restitution = 0.1f;
  r0->friction = 0.7f;
  r0->mode = 0;
  r0->on_center_bone = 1;
  READ_RIGIDBODY* r1 = AddReadRigidBody(b_.rm, "body1", hair);
  r1->mode = 2;
  READ_JOINT* j = AddReadJoint(b_.rm, "joint");
  j->body_a = 0;
  j->body_b = 1;
  j->position = {1, 1, 1};
  j->rotation_max = {0.5f, 0.5f, 0.5f};
  j->spring_rotation = {0, 0, 0.1f};
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  ASSERT_EQ(base->rigid_bodies.size(), 2u);
  const RIGIDBODY_BASE& b0 = base->rigid_bodies[0];
  EXPECT_STREQ(b0.name, "body0");
  EXPECT_EQ(b0.frame, &base->frames[0]);
  EXPECT_EQ(base->frames[0].rigid_body, &b0);
  EXPECT_EQ(b0.group, 3);
  EXPECT_EQ(b0.mask, 0xFFF7);
  EXPECT_EQ(b0.shape, 2);
  EXPECT_EQ(b0.size.z, 3.0f);
  EXPECT_EQ(b0.rotation.y, 0.1f);
  EXPECT_EQ(b0.mass, 4.0f);
  EXPECT_EQ(b0.friction, 0.7f);
  EXPECT_EQ(b0.center_body, 1);
  EXPECT_EQ(base->rigid_bodies[1].mode, 2);
  EXPECT_EQ(base->rigid_bodies[1].index, 1);
  ASSERT_EQ(base->joints.size(), 1u);
  const JOINT_BASE& jb = base->joints[0];
  EXPECT_EQ(jb.body_a, &b0);
  EXPECT_EQ(jb.body_b, &base->rigid_bodies[1]);
  EXPECT_EQ(jb.position.x, 1.0f);
  EXPECT_EQ(jb.rotation_max.y, 0.5f);
  EXPECT_EQ(jb.spring_rotation.z, 0.1f);
}

// Only key_count times are used, even when the times array is longer. Equal-step keys keep start
// and step but no times array, and their time_type reads back as 0. Animation lookup is indexed by
// frame, with null for the unanimated frame 0.
TEST_F(ConvertTest, AnimationsKeySetsAndLookup) {
  b_.Frame("f0");
  b_.Frame("f1");
  READ_ANIMSET* set = AddReadAnimSet(b_.rm, "Anim000");
  set->total_time = 10;
  READ_ANIM* anim = AddReadAnim(b_.rm, set);
  anim->target_frame_index = 1;
  anim->max_time = 10;
  READ_KEYSET* moves = AddReadKeySet(b_.rm, anim);
  moves->key_type = kKeyTypeVector;
  moves->data_type = kDataTypeTranslation;
  moves->key_count = 2;
  moves->times = {0, 10, 99};  // longer than the key count
  moves->values = {1, 2, 3, 4, 5, 6};
  READ_KEYSET* turns = AddReadKeySet(b_.rm, anim);
  turns->key_type = kKeyTypeQuaternion;
  turns->data_type = kDataTypeRotation;
  turns->time_type = kTimeTypeEqualSteps;
  turns->key_count = 3;
  turns->start_time = 2;
  turns->step = 4;
  // Not on a straight line, so the key-set preparation keeps all three.
  turns->values = {0, 0, 0, 1, 0.6f, 0, 0, 0.8f, 0, 0, 0, 1};
  READ_KEYSET* odd = AddReadKeySet(b_.rm, anim);
  // Type 9 stores no value bytes, so this set adds only the 4 bytes of its one time.
  odd->key_type = 9;  // no value bytes
  odd->key_count = 1;
  odd->times = {0};
  // Two vector keys take three floats plus a time each, (12+4)*2; three quaternion keys without
  // times take 16*3; the odd key takes 4.
  b_.rm.key_data_bytes = (12 + 4) * 2 + 16 * 3 + 4;
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  ASSERT_EQ(base->anim_sets.size(), 1u);
  const ANIMSET_BASE& sb = base->anim_sets[0];
  EXPECT_STREQ(sb.name, "Anim000");
  EXPECT_EQ(sb.max_time, 10.0f);
  ASSERT_EQ(sb.anim_count, 1);
  const ANIM_BASE& ab = sb.anims[0];
  EXPECT_EQ(ab.anim_set, &sb);
  EXPECT_EQ(ab.target_frame, &base->frames[1]);
  ASSERT_EQ(ab.keyset_count, 3);
  const KEYSET_BASE& k0 = ab.keysets[0];
  EXPECT_EQ(k0.key_count, 2);
  EXPECT_EQ(k0.values[3], 4.0f);
  EXPECT_EQ(k0.times[0], 0.0f);
  EXPECT_EQ(k0.times[1], 10.0f);
  const KEYSET_BASE& k1 = ab.keysets[1];
  EXPECT_EQ(k1.time_type, 0);
  EXPECT_EQ(k1.start_time, 2.0f);
  EXPECT_EQ(k1.step, 4.0f);
  EXPECT_EQ(k1.times, nullptr);
  EXPECT_EQ(k1.values[11], 1.0f);
  EXPECT_EQ(ab.keysets[2].times[0], 0.0f);
  EXPECT_EQ(sb.key_data_bytes, b_.rm.key_data_bytes);
  EXPECT_EQ(base->key_data_bytes, b_.rm.key_data_bytes);
  ASSERT_EQ(base->anim_lookup.size(), 2u);
  EXPECT_EQ(base->anim_lookup[0], nullptr);
  EXPECT_EQ(base->anim_lookup[1], &ab);
}

// Two vector keys need six values but get three, so conversion fails with one log line.
TEST_F(ConvertTest, MissingKeyValuesFail) {
  b_.Frame("f");
  READ_ANIM* anim = AddReadAnim(b_.rm, AddReadAnimSet(b_.rm, "Anim000"));
  READ_KEYSET* k = AddReadKeySet(b_.rm, anim);
  k->key_type = kKeyTypeVector;
  k->key_count = 2;
  k->times = {0, 1};
  k->values = {1, 2, 3};
  EXPECT_EQ(Convert(), nullptr);
  EXPECT_EQ(plat::LogLines().size(), 1u);
}

TEST_F(ConvertTest, NamesSettingsAndAlphaCulling) {
  READ_MATERIAL* glass = b_.Material("glass", {1, 1, 1, 0.5f});
  READ_MATERIAL* cloth = b_.Material("cloth");
  cloth->two_sided = 1;
  READ_MATERIAL* solid = b_.Material("solid");
  b_.Mesh(b_.Frame("f"), QuadPositions(), {{0, 1, 2}, {0, 2, 3}, {1, 2, 3}}, {glass, cloth, solid},
          {0, 1, 2});
  b_.rm.alpha_culling = 1;
  b_.rm.pmx_family = 1;
  // A folder is passed this time, and it comes back with a trailing slash.
  handle_ = ConvertReadModel(settings_, b_.rm, "/models/dir");
  MODEL_BASE* base = LookupModelBase(handle_);
  ASSERT_NE(base, nullptr) << LastLog();
  EXPECT_EQ(base->name, "test");
  EXPECT_EQ(base->file_name, "models/test.pmx");
  EXPECT_EQ(base->directory, "/models/dir/");
  EXPECT_EQ(base->pmx_family, 1);
  EXPECT_EQ(base->gravity, -122.5f);
  // Alpha below 1 turns off back-face culling only because alpha_culling is set on the read model.
  EXPECT_EQ(base->meshes[0].cull_back_faces, 0);  // alpha below 1
  EXPECT_EQ(base->meshes[1].cull_back_faces, 0);  // two-sided
  EXPECT_EQ(base->meshes[2].cull_back_faces, 1);
  EXPECT_EQ(base->string_bytes, base->string_used);
}

// A new base starts with no holders. AddRef and Release return the new count, and reaching 0 frees
// the base, after which both calls return -1.
TEST_F(ConvertTest, ReleaseCountsHoldersAndFreesAtZero) {
  b_.Mesh(b_.Frame("f"), QuadPositions(), {{0, 1, 2}});
  ASSERT_NE(Convert(), nullptr) << LastLog();
  const int handle = handle_;
  EXPECT_EQ(LookupModelBase(handle)->ref_count, 0);
  EXPECT_EQ(AddRefModelBase(handle), 1);
  EXPECT_EQ(AddRefModelBase(handle), 2);
  EXPECT_EQ(ReleaseModelBase(handle), 1);
  EXPECT_NE(LookupModelBase(handle), nullptr);
  EXPECT_EQ(ReleaseModelBase(handle), 0);
  EXPECT_EQ(LookupModelBase(handle), nullptr);
  EXPECT_EQ(ReleaseModelBase(handle), -1);
  EXPECT_EQ(AddRefModelBase(handle), -1);
  EXPECT_EQ(AddRefModelBase(-1), -1);
  // The base is already freed, so TearDown must not delete the handle again.
  handle_ = -1;
}

// Freeing the data twice leaves the containers empty. The base itself is still freed by TearDown
// through handle_.
TEST_F(ConvertTest, FreeingTwiceIsHarmless) {
  b_.Mesh(b_.Frame("f"), QuadPositions(), {{0, 1, 2}});
  MODEL_BASE* base = Convert();
  ASSERT_NE(base, nullptr) << LastLog();
  FreeModelBaseData(*base);
  FreeModelBaseData(*base);
  EXPECT_TRUE(base->frames.empty());
  EXPECT_TRUE(base->trilists.empty());
}

}  // namespace
