// The PMD reader: what a PMD file becomes in the read model (frames, meshes,
// weights, materials and textures, IK records, morph mesh and shapes,
// physics), the files it declines or refuses, and real files through
// LoadModel.
#include "tests/support/headless_suite.h"
#include "formats/pmd_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "formats/pmd_materials.h"
#include "runtime/model_loader.h"
#include "runtime/model_system.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "tests/support/testdata_files.h"
#include "tools/fixtures/file_image.h"
#include "tools/fixtures/pmd_writer.h"
#include "tests/testdata_required.h"

using fixtures::PmdModelDesc;
using fixtures::PmdSection;

namespace {

// Exercises the PMD reader on files written by fixtures::WritePmd from a PmdModelDesc, and on real
// files. Most tests start from Minimal() or fixtures::SamplePmdModel(), change one field, call
// ReadPmdModel, and then inspect both the READ_MODEL and the side records in PMD_READ_STATE (rig
// bones, IK entries, physics records, main and morph mesh). SplitPmdTextureField and ParsePmdFile
// are also called directly, and LoadPmdModel and LoadModel cover whole loads. Log output is
// captured: SetUp turns echo off and clears the log, and looping tests clear it again before each
// case, so every check can count exact error lines. Expected messages are compared whole, prefix
// and trailing newline included.
constexpr const char* kVersionMessage = "PMD Load Error : バージョン１．０以外は読み込めません\n";

// Frame names and expected names are held in code page 932, so Japanese literals written here in
// UTF-8 must be converted before they are compared with what the reader produced.
std::string Sjis(const char* utf8) { return plat::Utf8ToCp932(utf8); }

// The fixture file as the loader hands it over.
struct Image : fixtures::FileImage {
  // physics_mode reaches the reader through image.param. The tests use 0, 1 and 2; PhysicsModes
  // shows that 1 drops the physics records, while 2 also puts bodies and joints into the read
  // model.
  explicit Image(std::vector<uint8_t> file, int physics_mode = 0)
      : FileImage(std::move(file), "fixture.pmd", physics_mode) {}
};

// Fixture for reading descriptions directly. The caller owns the PMD_READ_STATE, so after the read
// it can inspect the rig, the file records and both meshes.
class PmdReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Echo off keeps the expected error lines out of the test output.
    plat::LogSetEcho(false);
    // Cleared so that LogLines() holds only what this test's reads wrote.
    plat::LogClear();
  }
  // Echo is restored for later suites, since other fixtures do not turn it back on.
  void TearDown() override { plat::LogSetEcho(true); }

  // Reads the described file; returns the reader's result.
  int Read(const PmdModelDesc& desc, PMD_READ_STATE& state, int physics_mode = 0) {
    // The description is serialised and wrapped as fixture.pmd, the path that ModelFlagsAndNames
    // expects in file_path.
    Image image(fixtures::WritePmd(desc), physics_mode);
    return ReadPmdModel(image.param, state);
  }
};

// Follows first and next, so the names come out in the order the reader linked the frames; the
// tests compare this with depth-first order.
std::vector<std::string> FrameNames(const READ_MODEL& model) {
  std::vector<std::string> names;
  for (const READ_FRAME* f = model.frames.first; f; f = f->next) names.push_back(f->name);
  return names;
}

// A linear search on the exact name. It returns null when no frame has the name, and the earlier
// frame when two share one.
const READ_FRAME* FrameNamed(const READ_MODEL& model, const std::string& name) {
  for (const READ_FRAME* f = model.frames.first; f; f = f->next) {
    if (name == f->name) return f;
  }
  return nullptr;
}

// Steps n links from the first material. An n at or past the material count gives null.
const READ_MATERIAL* Material(const READ_MODEL& model, int n) {
  const READ_MATERIAL* m = model.materials.first;
  while (m && n-- > 0) m = m->next;
  return m;
}

// The weight list of the frame with that name in a mesh, as (vertex, weight).
std::vector<std::pair<int, float>> WeightsOf(const READ_MODEL& model, const READ_MESH& mesh,
                                             const std::string& frame_name) {
  // An absent frame yields an empty list instead of failing, so such a case compares equal to {}.
  const READ_FRAME* frame = FrameNamed(model, frame_name);
  std::vector<std::pair<int, float>> out;
  if (!frame) return out;
  // Several skin-weight records can carry one frame index; all of them are concatenated in record
  // order.
  for (const READ_SKINWEIGHT* sw : mesh.skin_weights) {
    if (sw->frame_index != frame->index) continue;
    for (const READ_WEIGHT& w : sw->weights) out.emplace_back(w.position, w.weight);
  }
  return out;
}

// Flattens the position indices face by face and honours index_count, so the result shows how the
// reader renumbered the vertices.
std::vector<int> FaceIndices(const READ_MESH& mesh) {
  std::vector<int> out;
  for (const READ_FACE& f : mesh.faces) {
    for (int k = 0; k < f.index_count; ++k) out.push_back(f.position_indices[k]);
  }
  return out;
}

// A model of one triangle and one bone, nothing else: the base for cases
// that change one thing.
PmdModelDesc Minimal() {
  // Vertex 0 keeps the default position, so the triangle is (0,0,0), (1,0,0), (0,1,0). Bone "root"
  // has parent 0xFFFF, which the refusal cases accept as having no parent.
  PmdModelDesc d;
  d.vertices.resize(3);
  d.vertices[1].position = VECTOR3F{1, 0, 0};
  d.vertices[2].position = VECTOR3F{0, 1, 0};
  d.indices = {0, 1, 2};
  fixtures::PmdMaterialDesc m;
  // index_count counts indices, not faces: 3 indices make one triangle.
  m.index_count = 3;
  d.materials = {m};
  d.bones = {fixtures::PmdBoneDesc{"root", 0xFFFF, 0, 0, 0, VECTOR3F{0, 0, 0}}};
  return d;
}

// ------------------------------------------------------------ declining

TEST_F(PmdReaderTest, ForeignMagicIsDeclinedWithoutMessage) {
  // None of these begins with the PMD magic: an empty file, a two-byte prefix, other headers and a
  // lowercase variant. Each is declined with -1 and no log line, unlike the refusals below, which
  // log one line.
  const std::vector<std::vector<uint8_t>> files = {
      {},
      {'P', 'm'},
      {'P', 'M', 'X', ' ', 0, 0, 0, 0x40},
      {'p', 'm', 'd', 0, 0, 0x80, 0x3F},
      {'V', 'o', 'c', 'a', 'l', 'o', 'i', 'd'},
      {'M', 'e', 't', 'a', 's', 'e', 'q', 'u', 'o', 'i', 'a'},
  };
  for (const auto& file : files) {
    Image image(file);
    EXPECT_EQ(LoadPmdModel(image.param, BakeAndConvertReadModel), -1);
    // gtest evaluates the streamed front() only when the expectation fails, so an empty log is
    // never read through it.
    EXPECT_TRUE(plat::LogLines().empty()) << plat::LogLines().front();
  }
  // A PMX file written in full is declined the same way.
  std::vector<uint8_t> pmx = fixtures::WritePmd(Minimal());
  // Only the three magic bytes change and the rest is a well-formed body, so the file is declined
  // on the magic alone.
  pmx[0] = 'P', pmx[1] = 'M', pmx[2] = 'X';
  Image image(pmx);
  EXPECT_EQ(LoadPmdModel(image.param, BakeAndConvertReadModel), -1);
  EXPECT_TRUE(plat::LogLines().empty());
}

TEST_F(PmdReaderTest, AnyVersionButOneIsRefusedWithTheVersionMessage) {
  // The values are version floats as bit patterns; all five are refused, each with exactly one log
  // line.
  const uint32_t versions[] = {0x40000000 /* 2.0 */, 0x3F800001, 0x3F000000, 0x00000000,
                               0xBF800000 /* -1.0 */};
  for (uint32_t bits : versions) {
    // Cleared for each case so that the size check counts only this version's message.
    plat::LogClear();
    PmdModelDesc d = Minimal();
    d.version_bits = bits;
    PMD_READ_STATE state;
    EXPECT_EQ(Read(d, state), -1);
    ASSERT_EQ(plat::LogLines().size(), 1u);
    EXPECT_EQ(plat::LogLines()[0], kVersionMessage);
  }
  // The magic alone, with no room for a version.
  plat::LogClear();
  // Three magic bytes are enough to claim the file. With only two more bytes the version cannot be
  // read, and the same version message is logged instead of the file being declined.
  Image image({'P', 'm', 'd', 0x00, 0x00});
  PMD_READ_STATE state;
  EXPECT_EQ(ReadPmdModel(image.param, state), -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0], kVersionMessage);
}

// ------------------------------------------------------------ the sample model

TEST_F(PmdReaderTest, ModelFlagsAndNames) {
  PMD_READ_STATE state;
  // The sample must read with no log lines at all, not even warnings.
  ASSERT_EQ(Read(fixtures::SamplePmdModel(), state), 0);
  EXPECT_TRUE(plat::LogLines().empty());
  const READ_MODEL& m = state.model;
  EXPECT_EQ(m.file_path, "fixture.pmd");
  // file_name is the path without its directory and extension: fixture.pmd gives fixture.
  EXPECT_EQ(m.file_name, "fixture");
  // None of these values is set in the description, so the reader supplies them for the sample.
  EXPECT_EQ(m.alpha_culling, 1);
  EXPECT_EQ(m.pmx_family, 1);
  EXPECT_EQ(m.reverse_winding, 0);
  EXPECT_EQ(m.auto_normals, 0);
  EXPECT_EQ(m.final_keys, 0);
  // There are two meshes because the sample has morphs: the main mesh and the morph mesh, both
  // hung on the "Mesh" frame.
  EXPECT_EQ(m.meshes.count, 2);
  EXPECT_EQ(state.main_mesh->frame, state.mesh_frame);
  EXPECT_EQ(state.morph_mesh->frame, state.mesh_frame);
}

TEST_F(PmdReaderTest, ParentListedAfterItsChildEndsUpAboveIt) {
  PMD_READ_STATE state;
  ASSERT_EQ(Read(fixtures::SamplePmdModel(), state), 0);
  const READ_MODEL& m = state.model;
  // File order: センター, 左ひざ (parent 下半身, listed later), 下半身, 左足ＩＫ,
  // 左足首, 左つま先. Frames are depth-first after "Mesh".
  const std::vector<std::string> expected = {"Mesh",          Sjis("センター"), Sjis("下半身"),
                                             Sjis("左ひざ"),  Sjis("左足首"),   Sjis("左つま先"),
                                             Sjis("左足ＩＫ")};
  // Depth-first order lets 下半身 (file index 2) come before its child 左ひざ (file index 1), even
  // though the file lists the child first.
  EXPECT_EQ(FrameNames(m), expected);
  int i = 0;
  for (const READ_FRAME* f = m.frames.first; f; f = f->next) EXPECT_EQ(f->index, i++);

  const READ_FRAME* knee = FrameNamed(m, Sjis("左ひざ"));
  ASSERT_TRUE(knee && knee->parent);
  EXPECT_EQ(knee->parent->name, Sjis("下半身"));
  // Translation relative to the parent's head; bone position as in the file.
  EXPECT_FLOAT_EQ(knee->translation.y, 1.0f - 1.5f);
  EXPECT_FLOAT_EQ(knee->bone_position.y, 1.0f);
  const READ_FRAME* ik = FrameNamed(m, Sjis("左足ＩＫ"));
  ASSERT_TRUE(ik);
  // The IK bone has no parent in the sample, so its translation equals its head, with z 1.0.
  EXPECT_EQ(ik->parent, nullptr);
  EXPECT_FLOAT_EQ(ik->translation.z, 1.0f);
  EXPECT_EQ(FrameNamed(m, Sjis("センター"))->parent, nullptr);

  // Each bone's frame points at its baking record, in file order.
  ASSERT_EQ(state.rig.bones.size(), 6u);
  for (size_t b = 0; b < state.rig.bones.size(); ++b) {
    EXPECT_EQ(state.rig.bones[b].frame->bone_info, &state.rig.bones[b]);
    // A rest rotation with w 1 is the identity quaternion; no bone starts rotated.
    EXPECT_FLOAT_EQ(state.rig.bones[b].rest_rotation.w, 1.0f);
  }
  EXPECT_EQ(state.rig.bones[1].frame, knee);
  EXPECT_FLOAT_EQ(state.rig.bones[1].rest_translation.y, -0.5f);
  // knee is set on 左ひざ. In IkListOrderAndFlags the name 右ひざ gets the flag on a bone of another
  // file position, so the name decides it.
  EXPECT_EQ(state.rig.bones[1].knee, 1);
  EXPECT_EQ(state.rig.bones[2].knee, 0);
}

TEST_F(PmdReaderTest, BonesWhoseParentIsNeverMadeAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint16_t> parents;
  };
  // Each list leaves some bone with no parent the reader ever builds: an index past the count, a
  // two-bone cycle, or a bone that is its own parent.
  const Case cases[] = {
      {"parent beyond the bone count", {0xFFFF, 7}},
      {"two bones parent of each other", {1, 0}},
      {"own parent", {0xFFFF, 1}},
  };
  for (const Case& c : cases) {
    plat::LogClear();
    PmdModelDesc d = Minimal();
    d.bones.clear();
    // Every bone is named "b". Duplicate names do not matter here, because the refusal comes from
    // the parents.
    for (uint16_t parent : c.parents) d.bones.push_back({"b", parent, 0, 0, 0, VECTOR3F{}});
    PMD_READ_STATE state;
    EXPECT_EQ(Read(d, state), -1) << c.what;
    ASSERT_EQ(plat::LogLines().size(), 1u) << c.what;
    EXPECT_EQ(plat::LogLines()[0], "PMD Load Error : ボーンの親ボーンが見つかりません\n");
  }
}

TEST_F(PmdReaderTest, SkinWeightsPerBoneInVertexOrder) {
  PmdModelDesc d = Minimal();
  // The head of "a" at (1,2,3) is what the offset matrix below negates.
  d.bones = {{"a", 0xFFFF, 0, 0, 0, VECTOR3F{1, 2, 3}},
             {"b", 0, 0, 0, 0, VECTOR3F{0, 1, 0}},
             {"unused", 0, 0, 0, 0, VECTOR3F{}}};
  // (bone 0, bone 1, weight of bone 0)
  struct V {
    uint16_t b0, b1;
    uint8_t w;
  };
  // weight is bone0's percentage and bone1 takes the rest. Vertex 1 gives a 0.25 and b 0.75.
  // Vertex 0 names a twice, which merges into 1.0. Vertex 4 names bone 9, which does not exist, so
  // only a's 0.6 remains and the 0.4 is lost.
  const V vs[] = {{0, 0, 0}, {0, 1, 25}, {1, 0, 80}, {1, 1, 100}, {0, 9, 60}};
  d.vertices.clear();
  for (const V& v : vs) {
    fixtures::PmdVertexDesc vd;
    vd.bone0 = v.b0, vd.bone1 = v.b1, vd.weight = v.w;
    d.vertices.push_back(vd);
  }
  d.indices = {0, 1, 2, 2, 3, 4};
  d.materials[0].index_count = 6;
  PMD_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  const READ_MODEL& m = state.model;
  const READ_MESH& mesh = *state.main_mesh;
  ASSERT_EQ(mesh.skin_weights.size(), 2u);  // "unused" moves nothing
  // The lists are in vertex order, and a vertex that never names a bone has no entry for it:
  // vertex 3 has none for a, vertex 0 none for b.
  const std::vector<std::pair<int, float>> a = {{0, 1.0f}, {1, 0.25f}, {2, 0.2f}, {4, 0.6f}};
  const std::vector<std::pair<int, float>> b = {{1, 0.75f}, {2, 0.8f}, {3, 1.0f}};
  EXPECT_EQ(WeightsOf(m, mesh, "a"), a);
  EXPECT_EQ(WeightsOf(m, mesh, "b"), b);
  // Offset matrix: translation by minus the bone's head.
  const MATRIX44& offset = mesh.skin_weights[0]->offset_matrix;
  // The matrix keeps its translation in row 3, so head (1,2,3) becomes (-1,-2,-3) there while the
  // diagonal stays 1.
  EXPECT_FLOAT_EQ(offset.m[3][0], -1.0f);
  EXPECT_FLOAT_EQ(offset.m[3][1], -2.0f);
  EXPECT_FLOAT_EQ(offset.m[3][2], -3.0f);
  EXPECT_FLOAT_EQ(offset.m[0][0], 1.0f);
  EXPECT_FLOAT_EQ(offset.m[3][3], 1.0f);
}

TEST_F(PmdReaderTest, VerticesFacesAndEdges) {
  PmdModelDesc d = Minimal();
  d.vertices[0].position = VECTOR3F{1, 2, 3};
  d.vertices[0].normal = VECTOR3F{0, 0, -1};
  d.vertices[0].u = 0.25f, d.vertices[0].v = 0.75f;
  // no_edge on vertex 1 becomes an edge scale of 0, while the other vertices get 1.
  d.vertices[1].no_edge = 1;
  // The indices are rotated from 0,1,2, which shows that faces keep the file's own order instead
  // of being sorted or reversed.
  d.indices = {2, 0, 1};
  d.materials[0].edge = 1;
  PMD_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  const READ_MESH& mesh = *state.main_mesh;
  ASSERT_EQ(mesh.positions.size(), 3u);
  // Positions, normals and uv set 0 are per vertex, so normal and uv indices equal the position
  // indices below.
  EXPECT_FLOAT_EQ(mesh.positions[0].z, 3.0f);
  EXPECT_FLOAT_EQ(mesh.normals[0].z, -1.0f);
  EXPECT_FLOAT_EQ(mesh.uvs[0][0].u, 0.25f);
  EXPECT_FLOAT_EQ(mesh.uvs[0][0].v, 0.75f);
  EXPECT_EQ(mesh.edge_scales, (std::vector<float>{1.0f, 0.0f, 1.0f}));
  ASSERT_EQ(mesh.faces.size(), 1u);
  const READ_FACE& f = mesh.faces[0];
  EXPECT_EQ(f.index_count, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(f.position_indices[k], d.indices[k]);  // winding as in the file
    EXPECT_EQ(f.normal_indices[k], d.indices[k]);
    EXPECT_EQ(f.uv_indices[0][k], d.indices[k]);
  }
  const READ_MATERIAL* mat = Material(state.model, 0);
  // Only edge is set in the description; these two outline widths come from the reader.
  EXPECT_FLOAT_EQ(mat->outline_dot_width, 0.01f);
  EXPECT_FLOAT_EQ(mat->outline_width, 1.1f);
}

// ------------------------------------------------------------ materials

TEST_F(PmdReaderTest, TextureFieldForms) {
  // A field is split on '*' into a diffuse name and a sphere name. A single name is a sphere map
  // when it holds ".sph" (blend 2) or ".spa" (blend 1), matched case-sensitively. "a.sphx" shows
  // the match is on ".sph" inside the text, with the name cut right after it.
  struct Case {
    std::string field, diffuse, sphere;
    int blend;  // of the sphere map, when there is one
  };
  const Case cases[] = {
      {"", "", "", 0},
      {"skin.bmp", "skin.bmp", "", 0},
      {"metal.sph", "", "metal.sph", 2},
      {"glow.spa", "", "glow.spa", 1},
      {"skin.bmp*glow.spa", "skin.bmp", "glow.spa", 1},
      {"skin.bmp*metal.sph", "skin.bmp", "metal.sph", 2},
      {"skin.png*", "skin.png", "", 0},
      {"skin*m.sph", "skin", "m.sph", 2},
      {"shiny.SPH", "shiny.SPH", "", 0},  // letters compared exactly
      {"a.sphx", "", "a.sph", 2},         // the name ends with the three letters
      {"abcdefghijklmnop.bmp", "abcdefghijklmnop.bmp", "", 0},  // fills the field
  };
  for (const Case& c : cases) {
    const PMD_TEXTURE_NAMES n = SplitPmdTextureField(c.field);
    EXPECT_EQ(n.diffuse, c.diffuse) << c.field;
    EXPECT_EQ(n.sphere, c.sphere) << c.field;
    // Blend is checked only where a sphere map exists, because the cases store 0 for the others.
    if (!c.sphere.empty()) {
      EXPECT_EQ(n.sphere_blend, c.blend) << c.field;
    }
  }
}

TEST_F(PmdReaderTest, MaterialTexturesInTheReadModel) {
  PmdModelDesc d = Minimal();
  // Material 0 has both maps, 1 only a sphere, 2 only a diffuse and 3 none. Only material 0 gets
  // faces, through the index_count of 3 below.
  const char* fields[] = {"skin.bmp*glow.spa", "metal.sph", "cloth.bmp", ""};
  d.materials.clear();
  for (const char* field : fields) {
    fixtures::PmdMaterialDesc m;
    m.texture = field;
    d.materials.push_back(m);
  }
  d.materials[0].index_count = 3;
  PMD_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  const READ_MODEL& m = state.model;
  // All four materials enter the model, including the three that own no faces.
  ASSERT_EQ(m.materials.count, 4);

  const READ_MATERIAL* both = Material(m, 0);
  ASSERT_EQ(both->diffuse_layers.size(), 1u);
  EXPECT_STREQ(both->diffuse_layers[0]->name, "skin.bmp");
  ASSERT_TRUE(both->sphere_texture);
  EXPECT_STREQ(both->sphere_texture->name, "glow.spa");
  EXPECT_EQ(both->sphere_blend, 1);

  const READ_MATERIAL* sphere = Material(m, 1);
  EXPECT_TRUE(sphere->diffuse_layers.empty());
  ASSERT_TRUE(sphere->sphere_texture);
  EXPECT_STREQ(sphere->sphere_texture->name, "metal.sph");
  EXPECT_EQ(sphere->sphere_blend, 2);

  const READ_MATERIAL* diffuse = Material(m, 2);
  ASSERT_EQ(diffuse->diffuse_layers.size(), 1u);
  EXPECT_STREQ(diffuse->diffuse_layers[0]->name, "cloth.bmp");
  EXPECT_EQ(diffuse->sphere_texture, nullptr);

  const READ_MATERIAL* none = Material(m, 3);
  EXPECT_TRUE(none->diffuse_layers.empty());
  EXPECT_EQ(none->sphere_texture, nullptr);

  // Every texture, toon textures included, gets the same bump and alpha defaults.
  for (const READ_TEXTURE* t = m.textures.first; t; t = t->next) {
    EXPECT_FLOAT_EQ(t->bump_scale, 0.1f);
    EXPECT_EQ(t->bump, 0);
    EXPECT_EQ(t->opaque_if_no_alpha, 1);
    EXPECT_EQ(t->alpha_file, nullptr);
  }
  // Material values.
  EXPECT_STREQ(both->name, "Mat_0");
  EXPECT_STREQ(none->name, "Mat_3");
  EXPECT_EQ(both->material_type, 2);
  EXPECT_FLOAT_EQ(both->specular.a, 0.0f);
  EXPECT_FLOAT_EQ(both->ambient.a, 0.0f);
  EXPECT_FLOAT_EQ(both->ambient.r, 0.4f);
  EXPECT_FLOAT_EQ(both->diffuse.a, 1.0f);
  EXPECT_FLOAT_EQ(both->power, 5.0f);
  EXPECT_EQ(both->second_toon_number, -1);
  // Only materials with faces become slots of the mesh.
  ASSERT_EQ(state.main_mesh->materials.size(), 1u);
  EXPECT_EQ(state.main_mesh->materials[0], both);
}

TEST_F(PmdReaderTest, MaterialsShareTexturesOfTheSameFile) {
  PmdModelDesc d = Minimal();
  // Four fields name three files, and toon 255 on each material adds toon0.bmp, so there are four
  // textures, one per distinct file name.
  const char* fields[] = {"skin.bmp", "skin.bmp*glow.spa", "glow.spa", "hair.bmp"};
  d.materials.clear();
  for (const char* field : fields) {
    fixtures::PmdMaterialDesc m;
    m.texture = field;
    m.toon = 255;
    d.materials.push_back(m);
  }
  d.materials[0].index_count = 3;
  PMD_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  const READ_MODEL& m = state.model;
  // toon0.bmp, skin.bmp, glow.spa, hair.bmp
  EXPECT_EQ(m.textures.count, 4);
  // Each repeated name gives the same READ_TEXTURE pointer, whether it is used as diffuse, as
  // sphere or as toon.
  EXPECT_EQ(Material(m, 0)->diffuse_layers[0], Material(m, 1)->diffuse_layers[0]);
  EXPECT_EQ(Material(m, 1)->sphere_texture, Material(m, 2)->sphere_texture);
  EXPECT_EQ(Material(m, 0)->toon_texture, Material(m, 3)->toon_texture);
}

TEST_F(PmdReaderTest, ToonTextures) {
  struct Case {
    const char* what;
    uint8_t toon;
    PmdSection end_after;
    std::string expected;
  };
  // toon 0 to 9 picks that entry of toon_names; with the description's default names, field 0
  // reads toon01.bmp and field 9 reads toon10.bmp. The value 255, a number of 10 or more, and a
  // file without the toon-name section all fall back to toon0.bmp.
  const Case cases[] = {
      {"toon 0 names field 0", 0, PmdSection::kJoints, "toon01.bmp"},
      {"toon 9 names field 9", 9, PmdSection::kJoints, "toon10.bmp"},
      {"toon 255 is toon0.bmp", 255, PmdSection::kJoints, "toon0.bmp"},
      {"field cut at '*'", 3, PmdSection::kJoints, "ramp.bmp"},
      {"no toon table", 0, PmdSection::kEnglish, "toon0.bmp"},
      {"a number beyond the table", 10, PmdSection::kJoints, "toon0.bmp"},
  };
  for (const Case& c : cases) {
    PmdModelDesc d = Minimal();
    // Field 3 has text after '*', and only the part before '*' is kept as the toon name.
    d.toon_names[3] = "ramp.bmp*extra";
    d.materials[0].toon = c.toon;
    // kJoints keeps every section, while kEnglish ends the file just before the toon-name table.
    d.end_after = c.end_after;
    PMD_READ_STATE state;
    ASSERT_EQ(Read(d, state), 0) << c.what;
    const READ_MATERIAL* mat = Material(state.model, 0);
    ASSERT_TRUE(mat->toon_texture) << c.what;
    EXPECT_EQ(std::string(mat->toon_texture->name), c.expected) << c.what;
    // Every toon texture is flagged as toon and uses address mode 3 in both u and v.
    EXPECT_EQ(mat->toon_texture->toon, 1) << c.what;
    EXPECT_EQ(mat->toon_texture->address_u, 3) << c.what;
    EXPECT_EQ(mat->toon_texture->address_v, 3) << c.what;
    EXPECT_EQ(mat->toon_diffuse_blend, 2);
    EXPECT_EQ(mat->toon_specular_blend, 1);
  }
}

TEST_F(PmdReaderTest, MaterialsCoverFacesInOrder) {
  PmdModelDesc d = Minimal();
  d.vertices.resize(4);
  // Fifteen indices make five triangles.
  d.indices = {0, 1, 2, 1, 2, 3, 0, 2, 3, 0, 1, 3, 3, 2, 1};  // 5 faces
  d.materials.resize(4);
  // Index counts 3 (1 face), 0 (no slot), 7 ((7 - 1) / 3 + 1 = 3 faces), 3.
  d.materials[0].index_count = 3;
  d.materials[1].index_count = 0;
  // Seven is not a multiple of 3, so the count rounds up to three faces. Material 2 then covers
  // faces 1 to 3, and material 3 takes the one face left.
  d.materials[2].index_count = 7;
  d.materials[3].index_count = 3;
  PMD_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  const READ_MESH& mesh = *state.main_mesh;
  std::vector<int> slots;
  for (const READ_FACE& f : mesh.faces) slots.push_back(f.material_slot);
  // Slots are numbered over materials with faces only: material 1 gets no slot, material 2 becomes
  // slot 1 and material 3 becomes slot 2.
  EXPECT_EQ(slots, (std::vector<int>{0, 1, 1, 1, 2}));
  ASSERT_EQ(mesh.materials.size(), 3u);
  EXPECT_EQ(mesh.materials[1], Material(state.model, 2));
  EXPECT_EQ(state.model.materials.count, 4);
}

// ------------------------------------------------------------ IK

TEST_F(PmdReaderTest, IkListOrderAndFlags) {
  PmdModelDesc d = Minimal();
  d.bones.clear();
  const char* names[] = {"root", "ik", "upper", "lower", "foot", "toe", "other"};
  // root is on top, with ik, upper and other under it; the chain runs upper, lower, foot, toe.
  const uint16_t parents[] = {0xFFFF, 0, 0, 2, 3, 4, 0};
  for (int i = 0; i < 7; ++i) d.bones.push_back({names[i], parents[i], 0, 0, 0, VECTOR3F{}});
  // Renaming bone 3 to 右ひざ sets has_knee on every entry whose chain contains it, which here means
  // a and c.
  d.bones[3].name = Sjis("右ひざ");
  fixtures::PmdIkDesc a{1, 4, 10, 0.25f, {3, 2}};  // key 3
  fixtures::PmdIkDesc b{1, 6, 5, 1.0f, {2}};       // key 2
  fixtures::PmdIkDesc c{1, 5, 7, 2.0f, {3}};       // key 3: before a
  // The list runs in ascending key. For equal keys the later entry comes first, so c precedes a.
  d.iks = {a, b, c};
  PMD_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  ASSERT_EQ(state.rig.iks.size(), 3u);
  std::vector<const IK_ENTRY*> order;
  for (const IK_ENTRY* e = state.rig.ik_first; e; e = e->next) {
    if (!order.empty()) {
      // prev must mirror next, so the list is doubly linked in the same order.
      EXPECT_EQ(e->prev, order.back());
    }
    order.push_back(e);
  }
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], &state.rig.iks[1]);
  EXPECT_EQ(order[1], &state.rig.iks[2]);  // equal keys: reverse file order
  EXPECT_EQ(order[2], &state.rig.iks[0]);

  const IK_ENTRY& e = state.rig.iks[0];
  EXPECT_EQ(e.ik_bone, &state.rig.bones[1]);
  EXPECT_EQ(e.effector, &state.rig.bones[4]);
  EXPECT_EQ(e.iterations, 10);
  EXPECT_FLOAT_EQ(e.angle_unit, 0.25f);
  ASSERT_EQ(e.links.size(), 2u);
  EXPECT_EQ(e.links[0].bone, 3);
  EXPECT_EQ(e.links[1].bone, 2);
  EXPECT_EQ(e.has_knee, 1);
  EXPECT_EQ(state.rig.iks[1].has_knee, 0);
  EXPECT_EQ(state.rig.iks[2].has_knee, 1);

  // In an IK chain: effectors and links. Parent in a chain: the others
  // directly below them.
  const int in_ik[] = {0, 0, 1, 1, 1, 1, 1};
  // No bone hangs below an effector outside the chains: toe, the child of effector foot, is itself
  // the effector of c, so matrix_keys stays 0.
  const int below[] = {0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(state.rig.bones[i].full_length, in_ik[i]) << names[i];
    EXPECT_EQ(state.rig.bones[i].matrix_keys, below[i]) << names[i];
  }
}

// An IK entry that names a bone outside the file is left out with one line;
// the model loads, and nothing is flagged for the missing chain.
TEST_F(PmdReaderTest, IkEntriesNamingMissingBonesAreLeftOut) {
  // Each change points one field of the sample's first IK entry outside the bones: the IK bone,
  // the effector, or a chain link set to 0xFFFF.
  const std::function<void(PmdModelDesc&)> changes[] = {
      [](PmdModelDesc& d) { d.iks[0].ik_bone = 6; },
      [](PmdModelDesc& d) { d.iks[0].effector = 100; },
      [](PmdModelDesc& d) { d.iks[0].chain[1] = 0xFFFF; },
  };
  for (size_t c = 0; c < std::size(changes); ++c) {
    plat::LogClear();
    PmdModelDesc d = fixtures::SamplePmdModel();
    changes[c](d);
    PMD_READ_STATE state;
    ASSERT_EQ(Read(d, state), 0) << c;
    ASSERT_EQ(plat::LogLines().size(), 1u) << c;
    EXPECT_EQ(
        plat::LogLines()[0],
        "PMD Load Error : ＩＫのボーン番号がボーンの数を越えているため、そのＩＫを使いません\n");
    // Dropping the bad entry leaves no entries and no list head.
    EXPECT_TRUE(state.rig.iks.empty()) << c;
    EXPECT_EQ(state.rig.ik_first, nullptr) << c;
    // Flags come only from kept entries, so no bone is marked.
    for (const BAKE_BONE& b : state.rig.bones) {
      EXPECT_EQ(b.full_length, 0) << c;
      EXPECT_EQ(b.matrix_keys, 0) << c;
    }
  }
}

TEST_F(PmdReaderTest, BonesBelowAnIkChainGetMatrixKeys) {
  PMD_READ_STATE state;
  ASSERT_EQ(Read(fixtures::SamplePmdModel(), state), 0);
  // Chain 左ひざ, 下半身 with effector 左足首; 左つま先 hangs below the effector.
  const int in_ik[] = {0, 1, 1, 0, 1, 0};
  // Only 左つま先, the child of the effector that lies outside the chain, gets matrix_keys.
  const int below[] = {0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(state.rig.bones[i].full_length, in_ik[i]) << i;
    EXPECT_EQ(state.rig.bones[i].matrix_keys, below[i]) << i;
  }
}

// ------------------------------------------------------------ morphs

TEST_F(PmdReaderTest, MorphMeshTakesTheMovedVerticesAndTheirFaces) {
  PmdModelDesc d = fixtures::SamplePmdModel();
  // A base-morph entry pairs a vertex with a base position. Here the base position moves off
  // vertex 4's own (2,0,0).
  d.morphs[0].entries[0].second = VECTOR3F{2.5f, 0, 0};  // base position differs from vertex 4
  PMD_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  const READ_MESH& main = *state.main_mesh;
  ASSERT_TRUE(state.morph_mesh);
  const READ_MESH& morph = *state.morph_mesh;
  // Base vertices 4, 5 first, then vertex 1 of the moved face (1, 4, 5).
  ASSERT_EQ(morph.positions.size(), 3u);
  // Morph-mesh positions come from the vertices, not from the base entries: 2.0 despite the 2.5
  // written above.
  EXPECT_FLOAT_EQ(morph.positions[0].x, 2.0f);
  EXPECT_FLOAT_EQ(morph.positions[1].y, 1.0f);
  EXPECT_FLOAT_EQ(morph.positions[2].x, 1.0f);
  EXPECT_FLOAT_EQ(morph.uvs[0][2].u, 0.5f);
  EXPECT_EQ(morph.edge_scales.size(), 3u);
  // File face (1,4,5) becomes (2,0,1) because the base vertices take numbers 0 and 1 and vertex 1
  // follows them.
  EXPECT_EQ(FaceIndices(morph), (std::vector<int>{2, 0, 1}));
  ASSERT_EQ(morph.materials.size(), 1u);
  // The moved face belonged to material 1, which becomes slot 0 of the morph mesh.
  EXPECT_EQ(morph.materials[0], Material(state.model, 1));
  EXPECT_EQ(morph.faces[0].material_slot, 0);
  // The main mesh keeps its other faces, vertices and slots.
  EXPECT_EQ(FaceIndices(main), (std::vector<int>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(main.positions.size(), 6u);
  EXPECT_EQ(main.materials.size(), 2u);

  // Shapes, one per morph after the base, on "Mesh".
  const READ_MODEL& m = state.model;
  ASSERT_EQ(m.shapes.count, 2);
  const READ_SHAPE* a = m.shapes.first;
  EXPECT_EQ(std::string(a->name), Sjis("あ"));
  EXPECT_EQ(a->target_mesh, state.morph_mesh);
  EXPECT_EQ(a->frame, state.mesh_frame);
  ASSERT_EQ(a->vertices.size(), 2u);
  // Shape vertices index the base entries, which are also the first morph-mesh vertices, so 0 is
  // vertex 4.
  EXPECT_EQ(a->vertices[0].position, 0);
  // base position (2.5, 0, 0) + offset (0, 0.1, 0) - vertex position (2, 0, 0)
  EXPECT_NEAR(a->vertices[0].offset.x, 0.5f, 1e-6);
  // The worked sum gives x 2.5 + 0 - 2 = 0.5.
  EXPECT_NEAR(a->vertices[0].offset.y, 0.1f, 1e-6);
  EXPECT_NEAR(a->vertices[1].offset.x, 0.0f, 1e-6);
  EXPECT_NEAR(a->vertices[1].offset.y, 0.2f, 1e-6);
  EXPECT_FLOAT_EQ(a->vertices[1].normal_offset.x, 0.0f);
  const READ_SHAPE* i = a->next;
  ASSERT_EQ(i->vertices.size(), 1u);
  // Entry 1 of the base morph is file vertex 5, which is morph-mesh vertex 1.
  EXPECT_EQ(i->vertices[0].position, 1);
  EXPECT_NEAR(i->vertices[0].offset.x, 0.3f, 1e-6);
}

TEST_F(PmdReaderTest, MorphMeshSplitsTheSkinWeights) {
  // Vertices 0..3 make two faces; vertex 3 is the only base vertex; bone
  // "face" moves only vertex 3.
  PmdModelDesc d = Minimal();
  d.bones = {{"root", 0xFFFF, 0, 0, 0, VECTOR3F{}}, {"face", 0, 0, 0, 0, VECTOR3F{0, 1, 0}}};
  d.vertices.resize(4);
  d.vertices[3].bone0 = 1, d.vertices[3].bone1 = 1;
  d.vertices[2].bone0 = 0, d.vertices[2].bone1 = 1, d.vertices[2].weight = 40;
  d.indices = {0, 1, 2, 1, 2, 3};
  d.materials[0].index_count = 6;
  // The base morph holds vertex 3, and "smile" moves base entry 0, so the face (1,2,3) becomes the
  // only moved face.
  d.morphs = {{"base", 0, {{3, VECTOR3F{}}}}, {"smile", 1, {{0, VECTOR3F{0, 1, 0}}}}};
  PMD_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  const READ_MODEL& m = state.model;
  const READ_MESH& main = *state.main_mesh;
  const READ_MESH& morph = *state.morph_mesh;
  // Morph mesh vertices: 3, then 1 and 2 of the moved face (1, 2, 3).
  EXPECT_EQ(FaceIndices(morph), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(WeightsOf(m, morph, "root"),
            (std::vector<std::pair<int, float>>{{1, 1.0f}, {2, 0.4f}}));
  // Vertex 2 keeps both of its weights because it is used by both faces. Each list keeps file
  // vertex order, so morph vertex 2 (file 2) comes before morph vertex 0 (file 3).
  EXPECT_EQ(WeightsOf(m, morph, "face"),
            (std::vector<std::pair<int, float>>{{2, 0.6f}, {0, 1.0f}}));
  // Base vertices leave the main mesh's lists; "root" keeps its vertices.
  EXPECT_EQ(WeightsOf(m, main, "root"),
            (std::vector<std::pair<int, float>>{{0, 1.0f}, {1, 1.0f}, {2, 0.4f}}));
  // Vertex 3 leaves the main mesh's "face" list, and only vertex 2's share remains.
  EXPECT_EQ(WeightsOf(m, main, "face"), (std::vector<std::pair<int, float>>{{2, 0.6f}}));
  EXPECT_EQ(main.faces.size(), 1u);

  // A list of base vertices only keeps its last pair rather than going empty.
  d.vertices[2].bone1 = 0;
  d.vertices.push_back(d.vertices[3]);
  d.indices = {0, 1, 2, 1, 4, 3};
  d.morphs[0].entries = {{3, VECTOR3F{}}, {4, VECTOR3F{}}};
  PMD_READ_STATE state2;
  ASSERT_EQ(Read(d, state2), 0);
  EXPECT_EQ(WeightsOf(state2.model, *state2.main_mesh, "face"),
            (std::vector<std::pair<int, float>>{{4, 1.0f}}));
}

TEST_F(PmdReaderTest, FilesWithoutMorphsHaveNoMorphMeshButTheLaterSections) {
  struct Case {
    const char* what;
    std::vector<fixtures::PmdMorphDesc> morphs;
  };
  // None of these makes a shape: no morphs at all, a base morph alone, or a base with no entries.
  const Case cases[] = {
      {"no morphs", {}},
      {"only the base morph", {{"base", 0, {{0, VECTOR3F{}}}}}},
      {"an empty base morph", {{"base", 0, {}}, {"a", 1, {}}}},
  };
  for (const Case& c : cases) {
    for (bool english : {false, true}) {
      PmdModelDesc d = fixtures::SamplePmdModel();
      d.morphs = c.morphs;
      d.morph_display.clear();
      d.english = english;
      // Toon 1 names toon02.bmp, which shows the toon table is still found after the shortened
      // morph sections.
      d.materials[0].toon = 1;
      PMD_READ_STATE state;
      // Mode 2 brings the two bodies and one joint into the read model.
      ASSERT_EQ(Read(d, state, 2), 0) << c.what;
      EXPECT_EQ(state.model.meshes.count, 1) << c.what;
      EXPECT_EQ(state.morph_mesh, nullptr) << c.what;
      EXPECT_EQ(state.model.shapes.count, 0) << c.what;
      // All three faces of the sample stay in the main mesh.
      EXPECT_EQ(state.main_mesh->faces.size(), 3u) << c.what;
      EXPECT_STREQ(Material(state.model, 0)->toon_texture->name, "toon02.bmp") << c.what;
      EXPECT_EQ(state.model.rigid_bodies.count, 2) << c.what;
      EXPECT_EQ(state.model.joints.count, 1) << c.what;
    }
  }
}

// ------------------------------------------------------------ optional sections, physics

TEST_F(PmdReaderTest, FileEndingAfterTheBoneDisplayListHasNoToonsAndNoPhysics) {
  PmdModelDesc d = fixtures::SamplePmdModel();
  // Ending after the bone display list drops English, toon names and physics, and the file is
  // still accepted without a message.
  d.end_after = PmdSection::kBoneDisplay;
  for (int mode : {0, 2}) {
    PMD_READ_STATE state;
    ASSERT_EQ(Read(d, state, mode), 0);
    EXPECT_TRUE(plat::LogLines().empty());
    // Without the toon table the material falls back to toon0.bmp.
    EXPECT_STREQ(Material(state.model, 0)->toon_texture->name, "toon0.bmp");
    EXPECT_TRUE(state.rig.bodies.empty());
    EXPECT_EQ(state.model.rigid_bodies.count, 0);
    // Morphs lie before the cut, so both shapes remain.
    EXPECT_EQ(state.model.shapes.count, 2);
  }
}

TEST_F(PmdReaderTest, PhysicsModes) {
  struct Case {
    int mode;
    size_t records;                // physics records kept for the bake
    int read_bodies, read_joints;  // in the read model
  };
  // Mode 0 keeps physics records for the bake but leaves them out of the read model, mode 1 reads
  // no physics, and mode 2 does both.
  const Case cases[] = {{0, 2, 0, 0}, {1, 0, 0, 0}, {2, 2, 2, 1}};
  for (const Case& c : cases) {
    PMD_READ_STATE state;
    ASSERT_EQ(Read(fixtures::SamplePmdModel(), state, c.mode), 0) << c.mode;
    EXPECT_EQ(state.rig.bodies.size(), c.records) << c.mode;
    EXPECT_EQ(state.rig.joints.size(), c.records ? 1u : 0u) << c.mode;
    EXPECT_EQ(state.model.rigid_bodies.count, c.read_bodies) << c.mode;
    EXPECT_EQ(state.model.joints.count, c.read_joints) << c.mode;
    // The sample's bodies sit on bones 0 and 2, so those two are flagged and bone 1 never is.
    EXPECT_EQ(state.rig.bones[0].has_rigid_body, c.records ? 1 : 0);
    EXPECT_EQ(state.rig.bones[2].has_rigid_body, c.records ? 1 : 0);
    EXPECT_EQ(state.rig.bones[1].has_rigid_body, 0);
  }
  PMD_READ_STATE state;
  ASSERT_EQ(Read(fixtures::SamplePmdModel(), state, 2), 0);
  // Body 0 names no bone: it goes to "センター" and is flagged as the centre.
  EXPECT_EQ(state.rig.bodies[0].bone_index, 0);
  EXPECT_EQ(state.rig.bodies[0].on_center, 1);
  EXPECT_EQ(state.rig.bodies[1].on_center, 0);
  // Each bone with a body records the index of that body.
  EXPECT_EQ(state.rig.bones[0].rigid_body_index, 0);
  EXPECT_EQ(state.rig.bones[2].rigid_body_index, 1);
  const READ_RIGIDBODY* hip = state.model.rigid_bodies.first;
  EXPECT_STREQ(hip->name, "hip");
  // The read body points at the same frame as the bone record it belongs to.
  EXPECT_EQ(hip->frame, state.rig.bones[0].frame);
  EXPECT_EQ(hip->on_center_bone, 1);
  EXPECT_EQ(hip->shape, 1);
  const READ_RIGIDBODY* skirt = hip->next;
  EXPECT_EQ(skirt->frame, state.rig.bones[2].frame);
  EXPECT_EQ(skirt->group, 3);
  EXPECT_EQ(skirt->mask, 0xFFF7);
  EXPECT_EQ(skirt->mode, 1);
  EXPECT_EQ(skirt->shape, 2);
  const READ_JOINT* joint = state.model.joints.first;
  EXPECT_STREQ(joint->name, "hip-skirt");
  EXPECT_EQ(joint->body_a, 0);
  EXPECT_EQ(joint->body_b, 1);
  EXPECT_FLOAT_EQ(joint->spring_translation.z, 3.0f);
  // Rotation springs from degrees to radians.
  EXPECT_NEAR(joint->spring_rotation.x, 3.14159265f / 2, 1e-6);
  EXPECT_NEAR(joint->spring_rotation.y, 3.14159265f, 1e-6);
  EXPECT_NEAR(joint->spring_rotation.z, 3.14159265f / 4, 1e-6);
}

TEST_F(PmdReaderTest, RigidBodyCountsThatMeanNoPhysics) {
  // Both counts mean no physics: with mode 2 on, the file is still accepted silently with no
  // bodies. end_after kRigidBodies leaves the count as the last thing in the file.
  for (int64_t count : {int64_t{0}, int64_t{0xFDFDFDFD}}) {
    PmdModelDesc d = fixtures::SamplePmdModel();
    d.body_count_override = count;
    d.end_after = PmdSection::kRigidBodies;
    PMD_READ_STATE state;
    ASSERT_EQ(Read(d, state, 2), 0);
    EXPECT_TRUE(plat::LogLines().empty());
    EXPECT_TRUE(state.rig.bodies.empty());
    EXPECT_EQ(state.model.rigid_bodies.count, 0);
    EXPECT_EQ(state.rig.bones[0].has_rigid_body, 0);
  }
}

// ------------------------------------------------------------ bad files

// Cut the sample file after every byte: up to the bone display list the
// sections are required and a short file is refused with one message; from
// there on the file may end anywhere, except inside the records a rigid-body
// or joint count announced (when physics is read). Whether a file is taken
// is decided while its sections are read, so every cut goes through that
// stage; the whole reader runs on the cuts at and around section starts.
bool RefusedWhenCut(size_t cut, const std::vector<size_t>& at, size_t size, bool physics) {
  // at holds each section's byte offset, indexed by PmdSection.
  auto start = [&](PmdSection s) { return at[static_cast<size_t>(s)]; };
  // Body records start after the four-byte count.
  const size_t bodies = start(PmdSection::kRigidBodies) + 4;  // after the count
  const size_t joints = start(PmdSection::kJoints);
  // A cut before the bone display list falls in a required section.
  if (cut < start(PmdSection::kBoneDisplay)) return true;
  // Without physics, or for the whole file, every cut from the bone display list on is accepted.
  if (!physics || cut == size) return false;
  // A cut inside the body records, or anywhere after the joint count, is refused. A cut inside
  // either four-byte count is accepted as the file ending there. For example, with bodies at 1000,
  // cut 1002 is accepted and cut 1004 is refused, unless the joints start at 1004.
  return (cut >= bodies && cut < joints) || cut >= joints + 4;
}

TEST_F(PmdReaderTest, TruncationAtEveryByteIsRefusedOrAcceptedCleanly) {
  std::vector<size_t> at;
  const std::vector<uint8_t> full = fixtures::WritePmd(fixtures::SamplePmdModel(), &at);
  for (bool physics : {false, true}) {
    // Cuts start at 3, the length of the magic, because shorter files are declined with no
    // message.
    for (size_t cut = 3; cut <= full.size(); ++cut) {
      plat::LogClear();
      const bool refused = RefusedWhenCut(cut, at, full.size(), physics);
      PMD_FILE file;
      // ParsePmdFile takes the length directly, so each cut reads the same buffer without building
      // a new file.
      ASSERT_EQ(ParsePmdFile(full.data(), cut, physics, file), refused ? -1 : 0)
          << "cut at " << cut << ", physics " << physics;
      ASSERT_EQ(plat::LogLines().size(), refused ? 1u : 0u) << "cut at " << cut;
    }
  }
  // The whole reader on cuts at, just after and halfway into every section.
  std::vector<size_t> cuts;
  // Four cuts per section: its start, one byte in, the midpoint, and one byte before the next
  // section.
  for (int s = 0; s < fixtures::kPmdSectionCount; ++s) {
    const size_t begin = at[static_cast<size_t>(s)];
    const size_t end =
        s + 1 < fixtures::kPmdSectionCount ? at[static_cast<size_t>(s) + 1] : full.size();
    cuts.insert(cuts.end(), {begin, begin + 1, (begin + end) / 2, end - 1});
  }
  for (int mode : {0, 1, 2}) {
    for (size_t cut : cuts) {
      // For the last section begin + 1 can pass the end of the file, and such cuts are skipped.
      if (cut > full.size()) continue;
      plat::LogClear();
      // Mode 1 reads no physics, so it follows the physics-free rule. Cuts under 3 count as -1 but
      // log nothing.
      const bool refused = cut < 3 || RefusedWhenCut(cut, at, full.size(), mode != 1);
      Image image(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(cut)), mode);
      PMD_READ_STATE state;
      ASSERT_EQ(ReadPmdModel(image.param, state), refused ? -1 : 0) << "cut at " << cut;
      ASSERT_EQ(plat::LogLines().size(), refused && cut >= 3 ? 1u : 0u) << "cut at " << cut;
      if (!refused) {
        // Every accepted cut lies past the morph sections, so frames and shapes are complete.
        EXPECT_EQ(state.model.frames.count, 7);
        EXPECT_EQ(state.model.shapes.count, 2);
      }
    }
  }
}

TEST_F(PmdReaderTest, TruncationAtSectionBoundaries) {
  std::vector<size_t> at;
  const std::vector<uint8_t> full = fixtures::WritePmd(fixtures::SamplePmdModel(), &at);
  struct Case {
    PmdSection file_ends_before;
    const char* message;  // null: accepted
  };
  // Each required section logs its own name when the file ends right before it. From the bone
  // display list on, ending at a section start is accepted.
  const Case cases[] = {
      {PmdSection::kVertices, "PMD Load Error : 頂点データ がファイルの途中で終わっています\n"},
      {PmdSection::kFaces, "PMD Load Error : 面データ がファイルの途中で終わっています\n"},
      {PmdSection::kMaterials,
       "PMD Load Error : マテリアルデータ がファイルの途中で終わっています\n"},
      {PmdSection::kBones, "PMD Load Error : ボーンデータ がファイルの途中で終わっています\n"},
      {PmdSection::kIks, "PMD Load Error : ＩＫデータ がファイルの途中で終わっています\n"},
      {PmdSection::kMorphs, "PMD Load Error : 表情データ がファイルの途中で終わっています\n"},
      {PmdSection::kMorphDisplay,
       "PMD Load Error : 表情枠データ がファイルの途中で終わっています\n"},
      {PmdSection::kBoneFrameNames,
       "PMD Load Error : ボーン枠名データ がファイルの途中で終わっています\n"},
      {PmdSection::kBoneDisplay, nullptr},
      {PmdSection::kEnglish, nullptr},
      {PmdSection::kToonNames, nullptr},
      {PmdSection::kRigidBodies, nullptr},
      {PmdSection::kJoints, nullptr},
  };
  for (const Case& c : cases) {
    plat::LogClear();
    // The cut is the section's start offset, so the file keeps everything before that section.
    const size_t cut = at[static_cast<size_t>(c.file_ends_before)];
    Image image(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(cut)));
    PMD_READ_STATE state;
    const char* name = fixtures::PmdSectionName(c.file_ends_before);
    if (c.message) {
      EXPECT_EQ(ReadPmdModel(image.param, state), -1) << name;
      ASSERT_EQ(plat::LogLines().size(), 1u) << name;
      EXPECT_EQ(plat::LogLines()[0], c.message) << name;
    } else {
      EXPECT_EQ(ReadPmdModel(image.param, state), 0) << name;
      EXPECT_TRUE(plat::LogLines().empty()) << name;
    }
  }
}

TEST_F(PmdReaderTest, CountsThatTheFileCannotHoldAreRefused) {
  struct Case {
    const char* what;
    std::function<void(PmdModelDesc&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"vertex count 2^32 - 1", [](PmdModelDesc& d) { d.vertex_count_override = 0xFFFFFFFF; },
       "PMD Load Error : 頂点データ がファイルの途中で終わっています\n"},
      {"vertex count one too many", [](PmdModelDesc& d) { d.vertex_count_override = 7; }, nullptr},
      {"rigid bodies beyond the end", [](PmdModelDesc& d) { d.body_count_override = 1000000; },
       "PMD Load Error : 剛体データ がファイルの途中で終わっています\n"},
  };
  for (const Case& c : cases) {
    plat::LogClear();
    PmdModelDesc d = fixtures::SamplePmdModel();
    c.change(d);
    PMD_READ_STATE state;
    EXPECT_EQ(Read(d, state), -1) << c.what;
    ASSERT_EQ(plat::LogLines().size(), 1u) << c.what;
    if (c.message) {
      EXPECT_EQ(plat::LogLines()[0], c.message) << c.what;
    }
  }
}

// A body on a bone the file does not have belongs to the centre bone, like a
// body without bone; a joint naming a missing body is kept for the physics to
// leave out.
TEST_F(PmdReaderTest, PhysicsIndicesOutOfRangeAreKept) {
  PmdModelDesc d = fixtures::SamplePmdModel();
  // Bone 6 is past the sample's six bones, and body 2 is past its two bodies.
  d.bodies[1].bone = 6;
  d.joints[0].body_b = 2;
  PMD_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  ASSERT_EQ(state.rig.bodies.size(), 2u);
  // This is the same fallback as a body that names no bone: index 0, the centre bone, with
  // on_center set.
  EXPECT_EQ(state.rig.bodies[1].bone_index, 0);
  EXPECT_EQ(state.rig.bodies[1].bone, &state.rig.bones[0]);
  EXPECT_EQ(state.rig.bodies[1].on_center, 1);
  ASSERT_EQ(state.rig.joints.size(), 1u);
  // The joint's body index is kept as it is.
  EXPECT_EQ(state.rig.joints[0].body_b, 2);
}

TEST_F(PmdReaderTest, IndicesOutOfRangeAreRefused) {
  struct Case {
    const char* what;
    std::function<void(PmdModelDesc&)> change;
    const char* message;
  };
  // Each case is refused in modes 0 and 2 with the shared prefix. Renaming bone 0 leaves no bone
  // with the centre name, which the bone-less body needs.
  const Case cases[] = {
      {"face index", [](PmdModelDesc& d) { d.indices[4] = 6; },
       "面の頂点番号が頂点の数を越えています"},
      {"base morph vertex", [](PmdModelDesc& d) { d.morphs[0].entries[1].first = 6; },
       "表情の頂点番号が頂点の数を越えています"},
      {"morph entry beyond the base", [](PmdModelDesc& d) { d.morphs[2].entries[0].first = 2; },
       "表情の頂点番号が基本表情の頂点の数を越えています"},
      {"no centre bone for a body without bone",
       [](PmdModelDesc& d) { d.bones[0].name = "center"; },
       "剛体の関連ボーン「センター」が見つかりません"},
      {"material faces beyond the faces", [](PmdModelDesc& d) { d.materials[1].index_count = 4; },
       "マテリアルの面の数が面の総数を越えています"},
      {"faces without any material",
       [](PmdModelDesc& d) {
         // No material owns faces, so the sample's faces have no owner.
         for (auto& m : d.materials) m.index_count = 0;
       },
       "面を持つマテリアルがありません"},
      {"more than 4096 materials with faces",
       [](PmdModelDesc& d) {
         // 4097 faces, all on vertex 0, with one face per material: one material over the limit.
         d.indices.assign(4097 * 3, 0);
         d.materials.assign(4097, d.materials[0]);
         for (auto& m : d.materials) m.index_count = 3;
       },
       "面を持つマテリアルの数が 4096 を越えています"},
      {"more than 1024 bones", [](PmdModelDesc& d) { d.bones.resize(1025, d.bones[3]); },
       "ボーンの数が 1024 を越えています"},
  };
  for (const Case& c : cases) {
    for (int mode : {0, 2}) {
      plat::LogClear();
      PmdModelDesc d = fixtures::SamplePmdModel();
      c.change(d);
      PMD_READ_STATE state;
      EXPECT_EQ(Read(d, state, mode), -1) << c.what;
      ASSERT_EQ(plat::LogLines().size(), 1u) << c.what;
      EXPECT_EQ(plat::LogLines()[0], std::string("PMD Load Error : ") + c.message + "\n") << c.what;
    }
  }
  // Physics records are not looked at when physics is off.
  PmdModelDesc d = fixtures::SamplePmdModel();
  d.joints[0].body_b = 2;
  d.bodies[1].bone = 6;
  PMD_READ_STATE state;
  EXPECT_EQ(Read(d, state, 1), 0);
}

TEST_F(PmdReaderTest, VertexBonesOutOfRangeOnlyLoseTheirWeight) {
  PmdModelDesc d = Minimal();
  // Bone 5 does not exist, so vertex 0 loses its 20% share. Root keeps 0.8, and the weights are
  // not renormalised to 1.
  d.vertices[0].bone0 = 5, d.vertices[0].bone1 = 0, d.vertices[0].weight = 20;
  PMD_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  EXPECT_EQ(WeightsOf(state.model, *state.main_mesh, "root"),
            (std::vector<std::pair<int, float>>{{0, 0.8f}, {1, 1.0f}, {2, 1.0f}}));
}

// ------------------------------------------------------------ real files

std::vector<std::filesystem::path> TestdataPmdFiles() { return TestdataFiles("pmd", ".pmd"); }

TEST_F(PmdReaderTest, RealFilesReadIntoTheReadModel) {
  const auto files = TestdataPmdFiles();
  if (files.empty()) TESTDATA_MISSING() << "no PMD files under " << TANDORIA_TESTDATA_DIR << "/pmd";
  for (const auto& path : files) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(plat::ReadWholeFile(path.string(), bytes), 0) << path;
    for (int mode : {0, 2}) {
      plat::LogClear();
      Image image(bytes, mode);
      PMD_READ_STATE state;
      ASSERT_EQ(ReadPmdModel(image.param, state), 0) << path << " mode " << mode;
      EXPECT_TRUE(plat::LogLines().empty()) << path;
      const READ_MODEL& m = state.model;
      // One frame per bone, plus "Mesh".
      EXPECT_EQ(m.frames.count, static_cast<int>(state.file.bones.size()) + 1) << path;
      size_t faces = state.main_mesh->faces.size();
      if (state.morph_mesh) faces += state.morph_mesh->faces.size();
      // Main and morph faces together equal the file's face count, so the split moves faces
      // without copying or dropping any.
      EXPECT_EQ(faces, state.file.FaceCount()) << path;
      // There is one shape per morph after the base, but only when a morph mesh was made.
      EXPECT_EQ(m.shapes.count,
                state.morph_mesh ? static_cast<int>(state.file.morphs.size()) - 1 : 0)
          << path;
      if (mode == 2) {
        EXPECT_EQ(m.rigid_bodies.count, static_cast<int>(state.file.bodies.size())) << path;
        EXPECT_EQ(m.joints.count, static_cast<int>(state.file.joints.size())) << path;
      }
      for (const READ_FRAME* f = m.frames.first; f; f = f->next) {
        if (f->parent) {
          // Parents come before children in the frame list.
          EXPECT_LT(f->parent->index, f->index) << path;
        }
      }
    }
  }
}

// The lat-miku models: toon names, sphere maps and physics.
TEST_F(PmdReaderTest, RealFileWithSphereMapsToonsAndPhysics) {
  const std::filesystem::path path =
      std::filesystem::path(TANDORIA_TESTDATA_DIR) / "pmd/lat-miku/Normal.pmd";
  std::vector<uint8_t> bytes;
  if (plat::ReadWholeFile(path.string(), bytes) != 0) TESTDATA_MISSING() << path << " is absent";
  Image image(bytes, 2);
  PMD_READ_STATE state;
  ASSERT_EQ(ReadPmdModel(image.param, state), 0);
  // Both optional sections are present in this file.
  EXPECT_TRUE(state.file.has_toon_names);
  EXPECT_TRUE(state.file.has_physics);
  EXPECT_GT(state.model.rigid_bodies.count, 0);
  int spheres = 0, model_toons = 0;
  for (const READ_MATERIAL* m = state.model.materials.first; m; m = m->next) {
    if (m->sphere_texture) ++spheres;
    // Counts toons other than the fallback name, which shows that materials use the file's own
    // toon table.
    if (m->toon_texture && std::strcmp(m->toon_texture->name, "toon0.bmp") != 0) ++model_toons;
  }
  EXPECT_GT(spheres, 0);
  EXPECT_GT(model_toons, 0);
}

// The headless suite lets LoadModel and DeleteModel run, and ready_ reports whether its platform
// started.
class PmdLoadModelTest : public HeadlessModelSuite<> {};

TEST_F(PmdLoadModelTest, EveryTestdataPmdLoads) {
  const auto files = TestdataPmdFiles();
  if (files.empty()) TESTDATA_MISSING() << "no PMD files under " << TANDORIA_TESTDATA_DIR << "/pmd";
  if (!ready_) GTEST_SKIP() << "the headless platform could not start";
  // This suite's SetUp is not PmdReaderTest's, so echo is turned off here and restored at the end.
  plat::LogSetEcho(false);
  for (const auto& path : files) {
    plat::LogClear();
    const int handle = LoadModel(path.string());
    EXPECT_GE(handle, 0) << path;
    for (const std::string& line : plat::LogLines()) {
      // Other log lines are allowed; only the reader's and the converter's error prefixes fail the
      // test.
      EXPECT_EQ(line.find("PMD Load Error"), std::string::npos) << path << ": " << line;
      EXPECT_EQ(line.find("Convert Error"), std::string::npos) << path << ": " << line;
    }
    if (handle >= 0) {
      EXPECT_EQ(DeleteModel(handle), 0);
    }
  }
  plat::LogSetEcho(true);
}

TEST_F(PmdLoadModelTest, GeneratedModelLoadsThroughTheLoader) {
  if (!ready_) GTEST_SKIP() << "the headless platform could not start";
  const std::filesystem::path dir = std::filesystem::path(TANDORIA_BINARY_DIR) / "pmd_reader_test";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "sample.pmx";  // the extension plays no part
  const std::vector<uint8_t> bytes = fixtures::WritePmd(fixtures::SamplePmdModel());
  // The file is written to disk so that the loader opens it by path like a real file.
  std::FILE* fp = std::fopen(file.c_str(), "wb");
  ASSERT_TRUE(fp);
  std::fwrite(bytes.data(), 1, bytes.size(), fp);
  std::fclose(fp);
  plat::LogSetEcho(false);
  plat::LogClear();
  const int handle = LoadModel(file.string());
  EXPECT_GE(handle, 0);
  for (const std::string& line : plat::LogLines()) {
    EXPECT_EQ(line.find("PMD Load Error"), std::string::npos) << line;
  }
  if (handle >= 0) {
    EXPECT_EQ(DeleteModel(handle), 0);
  }
  plat::LogSetEcho(true);
}

}  // namespace

namespace {

// PMD has no shadow flags: every material casts a floor shadow and takes
// part in the self-shadow, but for a diffuse alpha of exactly 0.98.
TEST_F(PmdReaderTest, AnAlphaOf098KeepsAMaterialOutOfTheSelfShadowOnly) {
  const struct {
    float alpha;
    int32_t shadows;
  } cases[] = {{1.0f, kReadShadowAll}, {0.98f, kReadShadowGround}, {0.97f, kReadShadowAll}};
  for (const auto& c : cases) {
    PmdModelDesc d = fixtures::SamplePmdModel();
    d.materials[0].diffuse.a = c.alpha;
    PMD_READ_STATE state;
    ASSERT_EQ(Read(d, state), 0);
    EXPECT_EQ(Material(state.model, 0)->shadow_flags, c.shadows) << c.alpha;
  }
}

}  // namespace
