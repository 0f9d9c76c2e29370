// The read model: its lists, orders, indices and accounting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "math/matrix44.h"
#include "math/frame_decompose.h"
#include "readmodel/read_model.h"
#include "readmodel/read_paths.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tests/support/read_model_builder.h"

namespace {

// Walks the frame list from first through each next pointer, so the names come out in list order,
// which the tests compare against the expected depth-first order.
std::vector<std::string> FrameNames(const READ_MODEL& rm) {
  std::vector<std::string> names;
  for (READ_FRAME* f = rm.frames.first; f; f = f->next) names.emplace_back(f->name);
  return names;
}

// Checks that each frame's index equals its position in the list walk, counting from 0, and that
// frames.count equals the number of frames visited. An index left stale after an insertion in the
// middle of the list fails here.
void ExpectIndicesArePositions(const READ_MODEL& rm) {
  int i = 0;
  for (READ_FRAME* f = rm.frames.first; f; f = f->next, ++i) EXPECT_EQ(f->index, i) << f->name;
  EXPECT_EQ(rm.frames.count, i);
}

// Each name costs its length plus one, rounded up to a multiple of four. For example, "" costs 0+1
// → 4, "abcdefg" costs 7+1 → 8 and "abcdefgh" costs 8+1=9 → 12. A fresh builder per case keeps the
// totals separate.
TEST(ReadModelStrings, BytesRoundLengthPlusOneUpToFour) {
  struct Case {
    std::vector<const char*> names;
    int bytes;
  };
  const Case cases[] = {
      {{"a", "abcd"}, 12},  // 4 + 8
      {{""}, 4},           {{"abc"}, 4}, {{"abcdefg"}, 8}, {{"abcdefgh", "x", ""}, 12 + 4 + 4},
  };
  for (const Case& c : cases) {
    ReadModelBuilder b;
    for (const char* n : c.names) ASSERT_NE(AddReadString(b.rm, n), nullptr);
    EXPECT_EQ(b.rm.string_bytes, c.bytes) << c.names.size() << " names";
  }
}

// Names given to frames, materials, shapes, joints and animation sets are counted with the same
// rounding. For example, "mat01" is 5+1=6 → 8 and "f" is 1+1 → 4, so the five names total
// 4+8+4+8+8 = 32.
TEST(ReadModelStrings, NamedRecordsCountTheirNames) {
  ReadModelBuilder b;
  b.Frame("f");                      // 4
  b.Material("mat01");               // 8
  AddReadShape(b.rm, "s", nullptr);  // 4
  AddReadJoint(b.rm, "joint");       // 8
  AddReadAnimSet(b.rm, "Anim000");   // 8
  EXPECT_EQ(b.rm.string_bytes, 32);
  // The pointer returned holds the same text as the argument.
  EXPECT_STREQ(AddReadString(b.rm, "copy"), "copy");
}

// Each new record starts with no weights and frame index 0, and skin_weight_count counts all five.
TEST(ReadModelSkinWeights, CountsEveryRecordMade) {
  ReadModelBuilder b;
  for (int i = 0; i < 5; ++i) {
    READ_SKINWEIGHT* w = AddReadSkinWeight(b.rm);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->weights.empty());
    EXPECT_EQ(w->frame_index, 0);
  }
  EXPECT_EQ(b.rm.skin_weight_count, 5);
}

// A child is placed after the last frame of its parent's subtree rather than at the end of the
// list, and later frames are renumbered. A frame without a parent goes at the end.
TEST(ReadModelFrames, ListStaysDepthFirst) {
  ReadModelBuilder b;
  READ_FRAME* root = b.Frame("root");
  READ_FRAME* a = b.Frame("a", root);
  READ_FRAME* bb = b.Frame("b", root);
  b.Frame("a1", a);  // after a's subtree, before b
  b.Frame("a2", a);
  b.Frame("b1", bb);
  READ_FRAME* top = b.Frame("top");  // appended at the end
  // Although this frame is added after "top", it must land right after "a1". This shifts a2, b, b1
  // and top one index later.
  b.Frame("a11", a->first_child);
  EXPECT_EQ(FrameNames(b.rm),
            (std::vector<std::string>{"root", "a", "a1", "a11", "a2", "b", "b1", "top"}));
  ExpectIndicesArePositions(b.rm);
  EXPECT_EQ(b.rm.frames.last, top);
  EXPECT_EQ(root->first_child, a);
  EXPECT_EQ(root->last_child, bb);
  EXPECT_EQ(a->next_sibling, bb);
  EXPECT_EQ(bb->prev_sibling, a);
  EXPECT_EQ(a->last_child->parent, a);
  EXPECT_EQ(top->parent, nullptr);
}

// A new frame starts from an identity pose: identity transform, unit scale, quaternion w of 1,
// visible, rotation order 0 and no bone info, plus the fixed smoothing angle checked here.
TEST(ReadModelFrames, DefaultsOfANewFrame) {
  ReadModelBuilder b;
  READ_FRAME* f = b.Frame("f");
  EXPECT_TRUE(IsIdentity44(f->transform));
  EXPECT_EQ(f->scale.x, 1.0f);
  EXPECT_EQ(f->scale.z, 1.0f);
  EXPECT_EQ(f->quaternion.w, 1.0f);
  EXPECT_EQ(f->visible, 1);
  EXPECT_EQ(f->rotation_order, 0);
  EXPECT_FLOAT_EQ(f->smoothing_angle, 1.5207964f);
  EXPECT_EQ(f->bone_info, nullptr);
}

// Mesh indices follow the model-wide mesh count. Removing the last mesh m1 relinks the frame's
// last_mesh and in-frame chain, and lets the next mesh take index 1 again.
TEST(ReadModelMeshes, IndicesFollowCountsAndRemoval) {
  ReadModelBuilder b;
  READ_FRAME* f = b.Frame("f");
  READ_MESH* m0 = AddReadMesh(b.rm, f);
  READ_MESH* m1 = AddReadMesh(b.rm, f);
  EXPECT_EQ(m0->index, 0);
  EXPECT_EQ(m1->index, 1);
  EXPECT_EQ(f->mesh_count, 2);
  ASSERT_EQ(RemoveReadMesh(b.rm, f, m1), 0);
  EXPECT_EQ(f->mesh_count, 1);
  EXPECT_EQ(b.rm.meshes.count, 1);
  EXPECT_EQ(f->last_mesh, m0);
  READ_MESH* m2 = AddReadMesh(b.rm, f);
  EXPECT_EQ(m2->index, 1);
  EXPECT_EQ(m0->next_in_frame, m2);
  EXPECT_EQ(b.rm.meshes.last, m2);
}

// ReserveReadFaces is given a face count and a per-face index capacity. A request no larger than
// the current one (1, 2) changes nothing. A larger one (5, 4) grows both while copying each old
// face's index lists into the wider slots.
TEST(ReadModelFaces, GrowingKeepsIndicesAndShrinkingChangesNothing) {
  ReadModelBuilder b;
  READ_MESH* m = AddReadMesh(b.rm, b.Frame("f"));
  ASSERT_EQ(ReserveReadFaces(b.rm, *m, 2, 3), 0);
  for (int i = 0; i < 2; ++i) {
    m->faces[i].index_count = 3;
    m->faces[i].material_slot = 7 + i;
    for (int k = 0; k < 3; ++k) {
      m->faces[i].position_indices[k] = 10 * i + k;
      m->faces[i].normal_indices[k] = 100 + 10 * i + k;
      m->faces[i].uv_indices[7][k] = 200 + 10 * i + k;
    }
  }
  // The storage address is kept to show that the smaller request did not reallocate.
  const READ_FACE* before = m->faces.data();
  ASSERT_EQ(ReserveReadFaces(b.rm, *m, 1, 2), 0);
  EXPECT_EQ(m->faces.data(), before);
  EXPECT_EQ(m->faces.size(), 2u);
  EXPECT_EQ(m->index_capacity, 3);

  ASSERT_EQ(ReserveReadFaces(b.rm, *m, 5, 4), 0);
  ASSERT_EQ(m->faces.size(), 5u);
  EXPECT_EQ(m->index_capacity, 4);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(m->faces[i].material_slot, 7 + i);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(m->faces[i].position_indices[k], 10 * i + k);
      EXPECT_EQ(m->faces[i].normal_indices[k], 100 + 10 * i + k);
      EXPECT_EQ(m->faces[i].uv_indices[7][k], 200 + 10 * i + k);
    }
    // Widening the capacity from 3 to 4 adds a slot that starts at zero in the old faces.
    EXPECT_EQ(m->faces[i].position_indices[3], 0);
  }
  // New faces are empty and their lists do not overlap the old ones.
  m->faces[4].position_indices[3] = 99;
  m->faces[4].uv_indices[7][3] = 98;
  // Face 1's third position index must still read 10*1+2 = 12 after face 4's new slots are
  // written.
  EXPECT_EQ(m->faces[1].position_indices[2], 12);
  EXPECT_EQ(m->faces[4].index_count, 0);
  // A negative face count is rejected with -1.
  EXPECT_EQ(ReserveReadFaces(b.rm, *m, -1, 3), -1);
}

// Only indices 0 and 1 exist, so lookups at 2 and at -1 return null.
TEST(ReadModelMaterials, DefaultsAndLookup) {
  ReadModelBuilder b;
  READ_MATERIAL* m0 = AddReadMaterial(b.rm, "m0");
  READ_MATERIAL* m1 = AddReadMaterial(b.rm, "m1");
  EXPECT_EQ(m1->index, 1);
  EXPECT_EQ(m0->diffuse.a, 1.0f);
  EXPECT_EQ(m0->toon_number, -1);
  EXPECT_EQ(m0->second_toon_number, -1);
  EXPECT_EQ(m0->toon_diffuse_blend, 2);
  EXPECT_EQ(m0->toon_specular_blend, 1);
  EXPECT_EQ(m0->sphere_blend, 2);
  EXPECT_EQ(m0->blend_mode, 1);
  EXPECT_EQ(m0->blend_param, 255);
  EXPECT_EQ(GetReadMaterial(b.rm, 0), m0);
  EXPECT_EQ(GetReadMaterial(b.rm, 1), m1);
  EXPECT_EQ(GetReadMaterial(b.rm, 2), nullptr);
  EXPECT_EQ(GetReadMaterial(b.rm, -1), nullptr);
}

// Animation and key set indices count across the whole model, not per set. a2 is the third
// animation overall and gets index 2, although it is second in s0, whose chain skips a1. Removing
// k1 unlinks it from both the per-animation chain and the model-wide list.
TEST(ReadModelAnimations, SetsAnimationsAndKeySetsLinkInOrder) {
  ReadModelBuilder b;
  READ_ANIMSET* s0 = AddReadAnimSet(b.rm, "Anim000");
  READ_ANIMSET* s1 = AddReadAnimSet(b.rm, "Anim001");
  READ_ANIM* a0 = AddReadAnim(b.rm, s0);
  READ_ANIM* a1 = AddReadAnim(b.rm, s1);
  READ_ANIM* a2 = AddReadAnim(b.rm, s0);
  EXPECT_EQ(a2->index, 2);
  EXPECT_EQ(s0->anim_count, 2);
  EXPECT_EQ(s0->first_anim, a0);
  EXPECT_EQ(a0->next_in_set, a2);
  EXPECT_EQ(a1->anim_set, s1);
  READ_KEYSET* k0 = AddReadKeySet(b.rm, a0);
  READ_KEYSET* k1 = AddReadKeySet(b.rm, a0);
  READ_KEYSET* k2 = AddReadKeySet(b.rm, a0);
  EXPECT_EQ(k0->time_type, kTimeTypeExplicit);
  EXPECT_EQ(k2->index, 2);
  EXPECT_EQ(a0->keyset_count, 3);
  ASSERT_EQ(RemoveReadKeySet(b.rm, a0, k1), 0);
  EXPECT_EQ(a0->keyset_count, 2);
  EXPECT_EQ(b.rm.keysets.count, 2);
  EXPECT_EQ(k0->next_in_anim, k2);
  EXPECT_EQ(k0->next, k2);
  // Without a set, no animation is made.
  EXPECT_EQ(AddReadAnim(b.rm, nullptr), nullptr);
}

TEST(ReadModelKeys, ValueBytesByKeyType) {
  // The expected value size in bytes for key types 0 to 9; types 8 and 9 store no value bytes.
  const int expected[] = {16, 12, 48, 36, 4, 4, 4, 16, 0, 0};
  for (int type = 0; type < 10; ++type) EXPECT_EQ(KeyValueBytes(type), expected[type]) << type;
}

// Each block is zeroed and kept in rm.blocks, and the arena size is the sum of the requested
// sizes, 10+20+30 = 60.
TEST(ReadModelArena, BlocksAreZeroedChainedAndFreedSingly) {
  ReadModelBuilder b;
  auto* a = static_cast<unsigned char*>(ReadModelAlloc(b.rm, 10));
  auto* c = static_cast<unsigned char*>(ReadModelAlloc(b.rm, 20));
  auto* d = static_cast<unsigned char*>(ReadModelAlloc(b.rm, 30));
  ASSERT_TRUE(a && c && d);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(c[i], 0);
  EXPECT_EQ(ReadModelArenaSize(b.rm), 60u);
  // Freeing the middle block drops only that block, and freeing null is ignored, so two blocks
  // remain.
  ReadModelFree(b.rm, c);  // the middle block
  ReadModelFree(b.rm, nullptr);
  EXPECT_EQ(b.rm.blocks.size(), 2u);
  // Writing over the full length of both remaining blocks checks they are still usable after their
  // neighbour was freed.
  std::memset(a, 1, 10);
  std::memset(d, 1, 30);
  ReadModelFreeAll(b.rm);
  EXPECT_TRUE(b.rm.blocks.empty());
  EXPECT_EQ(ReadModelArenaSize(b.rm), 0u);
}

TEST(ReadModelLifecycle, TermFreesEverythingAndInitStartsOver) {
  ReadModelBuilder b;
  b.Frame("f");
  b.Material("m");
  AddReadSkinWeight(b.rm);
  // key_data_bytes is set by hand to check that InitReadModel, not TermReadModel, is what clears
  // it.
  b.rm.key_data_bytes = 40;
  ASSERT_EQ(TermReadModel(b.rm), 0);
  EXPECT_EQ(b.rm.frames.count, 0);
  EXPECT_EQ(b.rm.frames.first, nullptr);
  EXPECT_EQ(b.rm.string_bytes, 0);
  EXPECT_EQ(b.rm.skin_weight_count, 0);
  EXPECT_TRUE(b.rm.file_path.empty());
  ASSERT_EQ(InitReadModel(b.rm), 0);
  EXPECT_EQ(b.rm.key_data_bytes, 0);
  EXPECT_EQ(b.Frame("again")->index, 0);
}

// Orders 0 to 5 must equal the product of single-axis turns in the named order, first-named
// leftmost. For example, order 0 is X·Y·Z and order 2 is Y·Z·X. Order 6, outside that range, gives
// identity.
TEST(ReadModelRotation, OrdersMultiplyTheirAxesFirstNamedFirst) {
  const VECTOR3F r{0.3f, -0.7f, 1.1f};
  const MATRIX44 x = RotationX44(r.x), y = RotationY44(r.y), z = RotationZ44(r.z);
  const MATRIX44 expected[6] = {
      Multiply44(Multiply44(x, y), z), Multiply44(Multiply44(x, z), y),
      Multiply44(Multiply44(y, z), x), Multiply44(Multiply44(y, x), z),
      Multiply44(Multiply44(z, x), y), Multiply44(Multiply44(z, y), x),
  };
  for (int order = 0; order < 6; ++order) {
    const MATRIX44 m = RotationOrderMatrix(r, order);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.m[i][j], expected[order].m[i][j], 1e-6) << order;
    }
  }
  EXPECT_TRUE(IsIdentity44(RotationOrderMatrix(r, 6)));
  // Rx rows as the row-vector convention has them.
  EXPECT_NEAR(x.m[1][2], std::sin(r.x), 1e-7);
  EXPECT_NEAR(x.m[2][1], -std::sin(r.x), 1e-7);
}

TEST(ReadModelRotation, LocalMatrixIsScaleRotationTranslation) {
  ReadModelBuilder b;
  READ_FRAME* f = b.Frame("f");
  f->scale = {2, 2, 2};
  // A y angle of about pi/2 is a quarter turn.
  f->rotation = {0, 1.5707964f, 0};
  f->translation = {1, 2, 3};
  const MATRIX44 m = ReadFrameLocalMatrix(*f);
  // (1, 0, 0) scaled to (2, 0, 0), turned about y to (0, 0, -2), moved.
  const float p[4] = {1, 0, 0, 1};
  float out[3] = {0, 0, 0};
  for (int j = 0; j < 3; ++j) {
    // This is a row vector times a matrix: out[j] sums p[k]*m[k][j]. The w of 1 picks up row 3,
    // the translation, giving (0,0,-2)+(1,2,3) = (1,2,1).
    for (int k = 0; k < 4; ++k) out[j] += p[k] * m.m[k][j];
  }
  EXPECT_NEAR(out[0], 1.0f, 1e-5);
  EXPECT_NEAR(out[1], 2.0f, 1e-5);
  EXPECT_NEAR(out[2], 1.0f, 1e-5);
}

// Texture records and their stored paths; runs in a scratch current
// directory so that file lookups see only what the test made.
class ReadModelTextures : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX with a unique name and creates the directory, and the test then
  // changes into it. The old directory is saved so TearDown can return there.
  void SetUp() override {
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
    old_cwd_ = buffer;
    char pattern[] = "/tmp/tandoria_rm_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // Leave the scratch directory before removing it.
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Creates a one-byte file so the path lookup finds it.
  void Touch(const std::string& name) { ASSERT_EQ(plat::WriteWholeFile(name, "x", 1), 0); }

  std::string old_cwd_;
  std::string dir_;
};

TEST_F(ReadModelTextures, SharedFilesGiveOneRecord) {
  ReadModelBuilder b;
  // Calls that differ only in name, bump, bump scale and the last two arguments return the first
  // record unchanged. A different alpha file or a different seventh argument makes a new record
  // with the next index.
  READ_TEXTURE* t0 = AddReadTexture(b.rm, "a", "tex\\a.png", nullptr, 0, 0.1f, 1, 0, 1);
  READ_TEXTURE* t1 = AddReadTexture(b.rm, "other name", "tex\\a.png", nullptr, 1, 0.5f, 1, 1, 0);
  EXPECT_EQ(t0, t1);
  EXPECT_EQ(b.rm.textures.count, 1);
  EXPECT_EQ(t0->bump, 0);  // the second call's arguments are ignored
  READ_TEXTURE* t2 = AddReadTexture(b.rm, "a", "tex\\a.png", "tex\\a_alpha.png", 0, 0.1f, 1, 0, 1);
  EXPECT_NE(t2, t0);
  READ_TEXTURE* t3 = AddReadTexture(b.rm, "a", "tex\\a.png", nullptr, 0, 0.1f, 0, 0, 1);
  EXPECT_NE(t3, t0);
  EXPECT_EQ(b.rm.textures.count, 3);
  EXPECT_EQ(t3->index, 2);
  EXPECT_STREQ(t0->color_file, "tex\\a.png");
  EXPECT_EQ(t0->alpha_file, nullptr);
  EXPECT_STREQ(t2->alpha_file, "tex\\a_alpha.png");
  EXPECT_EQ(t0->address_u, 1);
  EXPECT_EQ(t0->address_v, 1);
  EXPECT_EQ(t0->filter_mode, 2);
  EXPECT_EQ(t0->opaque_if_no_alpha, 1);
}

TEST_F(ReadModelTextures, FlagsAreStoredAsZeroOrOne) {
  ReadModelBuilder b;
  // The non-zero flag values 5, 7 and 9 are each stored as 1, while the bump scale is kept as
  // given.
  READ_TEXTURE* t = AddReadTexture(b.rm, "t", "t.bmp", nullptr, 5, 0.25f, 0, 7, 9);
  EXPECT_EQ(t->bump, 1);
  EXPECT_FLOAT_EQ(t->bump_scale, 0.25f);
  EXPECT_EQ(t->toon, 1);
  EXPECT_EQ(t->opaque_if_no_alpha, 1);
}

// Stored paths use backslashes. A path that exists (case-insensitively) is kept. Otherwise the
// bare file name is used if it exists in the current directory, and failing both the path stays as
// given. "." and ".." collapse, and a full path inside the current directory becomes relative.
TEST_F(ReadModelTextures, PathsAreStoredRelativeToTheCurrentDirectory) {
  Touch("bare.bmp");
  ASSERT_EQ(plat::MakeDirectories("sub"), 0);
  Touch("sub/Here.BMP");
  struct Case {
    std::string given;
    std::string stored;
  };
  const Case cases[] = {
      {"missing\\dir\\bare.bmp", "bare.bmp"},  // only the file name exists
      {"sub\\here.bmp", "sub\\here.bmp"},      // exists (case-insensitively)
      {"missing\\none.bmp", "missing\\none.bmp"},
      {".\\sub\\..\\sub\\here.bmp", "sub\\here.bmp"},
      {dir_ + "/sub/here.bmp", "sub\\here.bmp"},  // a full path inside the current directory
      {"..\\elsewhere\\x.png", "..\\elsewhere\\x.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveReadTexturePath(c.given), c.stored) << c.given;
  }
}

TEST(ReadModelPaths, FileNamePartStepsOverDoubleByteCharacters) {
  // "表" in CP932 is 0x95 0x5C: its trail byte is a backslash.
  const std::string hyo = "\x95\x5C";
  EXPECT_EQ(Cp932FileNamePart("dir\\" + hyo + ".bmp"), hyo + ".bmp");
  // Backslash, slash and colon all end a directory part; only the text after the last one is
  // returned.
  EXPECT_EQ(Cp932FileNamePart("a/b:c.png"), "c.png");
  EXPECT_EQ(Cp932FileNamePart("plain.png"), "plain.png");
}

}  // namespace
