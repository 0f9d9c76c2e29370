/*
 * Tests the MQO text reader. It covers whether an image starts like an MQO file, how material
 * lines become read materials and textures, and how Object chunks become frames (depth nesting,
 * visibility, smoothing angle, transform) and meshes (faces, UVs, vertex colours, mirrored
 * copies). It also covers how broken input fails with exactly one log line. Most tests build a
 * document with the MQO writer or by hand, read it through MqoReadTest::Read into a fresh
 * READ_MODEL, and then walk the frames, materials and meshes. Later tests read sample files if
 * they are present, and the last group loads files through the full model loader on a headless
 * platform.
 */
#include "formats/mqo_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "readmodel/read_model.h"
#include "runtime/model_loader.h"
#include "runtime/model_system.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "tests/support/headless_suite.h"
#include "tests/support/testdata_files.h"
#include "tools/fixtures/file_image.h"
#include "tools/fixtures/mqo_writer.h"
#include "tests/testdata_required.h"

namespace {

// Single-precision pi, used to turn facet angles given in degrees into the radians the frames
// store.
constexpr float kPi = 3.14159265358979f;

// Smallest useful header: the magic line, the format line and a blank line, joined by nl so
// LF-only files can be built too.
std::string Header(const std::string& nl = "\r\n") {
  return "Metasequoia Document" + nl + "Format Text Ver 1.0" + nl + nl;
}

// Reads MQO text the way the loader hands it over: followed by a zero byte.
class MqoReadTest : public ::testing::Test {
 protected:
  // Pairs with TermReadModel in TearDown, so a model always exists to be torn down, even in a test
  // that never reads.
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
    InitReadModel(model_);
  }
  void TearDown() override {
    TermReadModel(model_);
    plat::LogClear();
    plat::LogSetEcho(true);
  }

  // Tears down and re-creates the model before each read, so each case in a loop starts from an
  // empty model.
  int Read(const std::string& text) {
    TermReadModel(model_);
    InitReadModel(model_);
    image_.assign(text.begin(), text.end());
    // The zero byte lies past the length handed to the reader: it ends the buffer but is not part
    // of the text.
    image_.push_back(0);
    return ReadMqoModel(model_, image_.data(), text.size(), "dir/test.mqo", "test");
  }
  // Writes the document with WriteMqoText and reads the resulting text.
  int Read(const MQO_WRITER_DOCUMENT& doc) { return Read(WriteMqoText(doc)); }

  // Frame by list position, following next links from the first; null when there are fewer than
  // index + 1 frames.
  READ_FRAME* Frame(int index) {
    READ_FRAME* f = model_.frames.first;
    for (int i = 0; f && i < index; ++i) f = f->next;
    return f;
  }
  // First frame whose name equals name, or null if none does.
  READ_FRAME* FrameNamed(const std::string& name) {
    for (READ_FRAME* f = model_.frames.first; f; f = f->next) {
      if (name == f->name) return f;
    }
    return nullptr;
  }
  // Material by index through GetReadMaterial; in these tests the reader's NoMaterial entry comes
  // after the file's own materials.
  READ_MATERIAL* Material(int index) { return GetReadMaterial(model_, index); }

  READ_MODEL model_;
  std::vector<uint8_t> image_;
};

// A unit square in the xy plane, corners 0..3 counter-clockwise in the file.
MQO_WRITER_OBJECT Square(const std::string& name) {
  MQO_WRITER_OBJECT o;
  o.name = name;
  o.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  MQO_WRITER_FACE f;
  f.v = {0, 1, 2, 3};
  o.faces = {f};
  return o;
}

VECTOR3F FaceNormal(const READ_MESH& mesh, const READ_FACE& face) {
  const VECTOR3F& p0 = mesh.positions[static_cast<size_t>(face.position_indices[0])];
  const VECTOR3F& p1 = mesh.positions[static_cast<size_t>(face.position_indices[1])];
  const VECTOR3F& p2 = mesh.positions[static_cast<size_t>(face.position_indices[2])];
  // Not normalised: only the sign of its z is compared, to tell whether a copy faces the same way
  // as its source.
  return Cross(Sub(p1, p0), Sub(p2, p0));
}
// The used entries of one of a face's index lists.
std::vector<int> Corners(const READ_FACE& face, const int32_t* list) {
  // Copies the first index_count entries; entries beyond that do not belong to the face.
  return std::vector<int>(list, list + face.index_count);
}

// ------------------------------------------------------------ header

TEST(MqoHeaderTest, OnlyTheFirstHeaderLineDecides) {
  // Each case pairs a header image with whether IsMqoImage should accept it.
  const struct {
    std::string text;
    bool mqo;
  } cases[] = {
      {"Metasequoia Document\r\nFormat Text Ver 1.0\r\n", true},
      {"Metasequoia Document\r\nanything", true},
      {"Metasequoia Document\nFormat Text Ver 1.1\n", true},
      {"Metasequoia Document\r\n", true},
      {"Metasequoia Document", false},
      {"Metasequoia Document \r\n", false},
      {"metasequoia Document\r\n", false},
      {"PMX \x00\x00\x00\x40", false},
      {"Pmd", false},
      {"", false},
  };
  // The magic line counts only when it is exact and followed by CR LF or LF. With no line end, a
  // trailing space or a lowercase first letter it is refused, and whatever follows the line plays
  // no part.
  for (const auto& c : cases) {
    EXPECT_EQ(IsMqoImage(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.mqo)
        << c.text;
  }
}

TEST(MqoHeaderTest, ForeignFilesAreDeclinedWithoutAMessage) {
  // Echo off and the log emptied, so the test can confirm afterwards that nothing was written.
  plat::LogSetEcho(false);
  plat::LogClear();
  // The first string is built with an explicit length of 7 so its zero bytes stay in it; the last
  // one is a cut-off magic line.
  for (std::string text : {std::string("Pmd\0\0\x80\x3f", 7), std::string("PMX garbage"),
                           std::string("Metasequoia Doc")}) {
    fixtures::FileImage image(std::vector<uint8_t>(text.begin(), text.end()), "x.mqo");
    // −1 with an empty log: the MQO loader turns these images down without reporting an error.
    EXPECT_EQ(LoadMqoModel(image.param, BakeAndConvertReadModel), -1);
  }
  EXPECT_TRUE(plat::LogLines().empty());
  plat::LogSetEcho(true);
}

// ------------------------------------------------------------ materials

TEST_F(MqoReadTest, FileWithoutMaterialChunkUsesNoMaterial) {
  MQO_WRITER_DOCUMENT doc;
  // No Material chunk is written, and the extra triangle has no material (−1).
  doc.write_material_chunk = false;
  MQO_WRITER_OBJECT o = Square("obj");
  o.faces.push_back(MQO_WRITER_FACE{{0, 1, 2}, -1, {}, {}});
  doc.objects = {o};
  ASSERT_EQ(Read(doc), 0);
  // The reader adds a white NoMaterial entry with alpha 1. Here it is the only material, so the
  // mesh has one slot and every face uses slot 0.
  ASSERT_EQ(model_.materials.count, 1);
  EXPECT_STREQ(Material(0)->name, "NoMaterial");
  const COLOR4F d = Material(0)->diffuse;
  EXPECT_EQ(d.r, 1.0f);
  EXPECT_EQ(d.g, 1.0f);
  EXPECT_EQ(d.b, 1.0f);
  EXPECT_EQ(d.a, 1.0f);
  ASSERT_EQ(model_.meshes.count, 1);
  const READ_MESH& mesh = *model_.meshes.first;
  ASSERT_EQ(mesh.materials.size(), 1u);
  EXPECT_EQ(mesh.materials[0], Material(0));
  for (const READ_FACE& face : mesh.faces) EXPECT_EQ(face.material_slot, 0);
  // The reader sets auto_normals (normals made from the faces) and clears pmx_family and
  // alpha_culling; path and name are kept as Read passed them.
  EXPECT_EQ(model_.auto_normals, 1);
  EXPECT_EQ(model_.pmx_family, 0);
  EXPECT_EQ(model_.alpha_culling, 0);
  EXPECT_EQ(model_.file_path, "dir/test.mqo");
  EXPECT_EQ(model_.file_name, "test");
}

TEST_F(MqoReadTest, MaterialAttributesAndTheirColourRules) {
  // col(0.5 0.25 1 1) with dif(0.5) gives diffuse (0.25, 0.125, 0.5, 1), and emi(0.4) gives
  // emissive (0.2, 0.1, 0.4, 0). amb and spc give grey levels with alpha 0. power is multiplied by
  // 4 (5 → 20, 2.5 → 10) and stays 0 when absent. A line with neither col nor dif leaves diffuse
  // white.
  const struct {
    std::string line;
    COLOR4F diffuse, ambient, emissive, specular;
    float power;
  } cases[] = {
      {"col(1 0 0 0.5) dif(0.8)", {0.8f, 0, 0, 0.5f}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
      {"power(5)", {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 20.0f},
      {"col(0.5 0.25 1 1) dif(0.5) amb(0.3) emi(0.4) spc(0.2) power(2.5)",
       {0.25f, 0.125f, 0.5f, 1},
       {0.3f, 0.3f, 0.3f, 0},
       {0.2f, 0.1f, 0.4f, 0},
       {0.2f, 0.2f, 0.2f, 0},
       10.0f},
      // dif and emi use the colour known at that point of the line.
      {"dif(0.5) emi(0.5) col(0 0 0 0.25)",
       {0.5f, 0.5f, 0.5f, 0.25f},
       {0, 0, 0, 0},
       {0.5f, 0.5f, 0.5f, 0},
       {0, 0, 0, 0},
       0},
      // Unknown attributes are passed over, with whatever they hold.
      {"shader(3) uid(7) vcol(1) col(0 1 0 1) dif(1) reflect(0.5)",
       {0, 1, 0, 1},
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       0},
  };
  for (const auto& c : cases) {
    // One named material plus the appended NoMaterial makes two, checked after every case.
    ASSERT_EQ(Read(Header() + "Material 1 {\r\n\t\"m\" " + c.line + "\r\n}\r\nEof\r\n"), 0)
        << c.line;
    ASSERT_EQ(model_.materials.count, 2) << c.line;
    const READ_MATERIAL& m = *Material(0);
    // Pointer pairs let one loop compare all four colours channel by channel.
    const COLOR4F* got[4] = {&m.diffuse, &m.ambient, &m.emissive, &m.specular};
    const COLOR4F* want[4] = {&c.diffuse, &c.ambient, &c.emissive, &c.specular};
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(got[i]->r, want[i]->r) << c.line << " colour " << i;
      EXPECT_FLOAT_EQ(got[i]->g, want[i]->g) << c.line << " colour " << i;
      EXPECT_FLOAT_EQ(got[i]->b, want[i]->b) << c.line << " colour " << i;
      EXPECT_FLOAT_EQ(got[i]->a, want[i]->a) << c.line << " colour " << i;
    }
    EXPECT_FLOAT_EQ(m.power, c.power) << c.line;
    EXPECT_STREQ(Material(1)->name, "NoMaterial");
  }
}

TEST_F(MqoReadTest, TexturesOfUsedMaterialsStayAndUnusedOnesAreDropped) {
  // used has colour, alpha-plane and bump files; unused has a texture but no face uses it;
  // alpha_only has only an alpha plane.
  MQO_WRITER_DOCUMENT doc;
  MQO_WRITER_MATERIAL used;
  used.name = "used";
  used.tex = "body.png";
  used.aplane = "body_alpha.png";
  used.bump = "maps\\bump.bmp";
  MQO_WRITER_MATERIAL unused;
  unused.name = "unused";
  unused.tex = "other.png";
  MQO_WRITER_MATERIAL alpha_only;
  alpha_only.name = "alpha only";
  alpha_only.aplane = "mask.png";
  doc.materials = {used, unused, alpha_only};
  MQO_WRITER_OBJECT o = Square("obj");
  // The square uses material 0 and the added triangle uses material 2, so nothing uses material 1.
  o.faces[0].m = 0;
  o.faces.push_back(MQO_WRITER_FACE{{0, 1, 2}, 2, {}, {}});
  doc.objects = {o};
  ASSERT_EQ(Read(doc), 0);

  const READ_MATERIAL& m0 = *Material(0);
  ASSERT_EQ(m0.diffuse_layers.size(), 1u);
  // The tex file becomes the diffuse layer, with the aplane file as its alpha and
  // opaque_if_no_alpha set.
  const READ_TEXTURE& tex = *m0.diffuse_layers[0];
  EXPECT_STREQ(tex.name, "body.png");
  ASSERT_NE(tex.color_file, nullptr);
  ASSERT_NE(tex.alpha_file, nullptr);
  EXPECT_STREQ(tex.alpha_file, "body_alpha.png");
  EXPECT_EQ(tex.bump, 0);
  EXPECT_FLOAT_EQ(tex.bump_scale, 0.1f);
  EXPECT_EQ(tex.toon, 0);
  EXPECT_EQ(tex.opaque_if_no_alpha, 1);
  ASSERT_EQ(m0.normal_layers.size(), 1u);
  // The bump file becomes a separate normal layer, named by its file name without the folder part.
  const READ_TEXTURE& bump = *m0.normal_layers[0];
  EXPECT_STREQ(bump.name, "bump.bmp");
  EXPECT_EQ(bump.bump, 1);
  EXPECT_FLOAT_EQ(bump.bump_scale, 0.1f);
  ASSERT_NE(bump.color_file, nullptr);

  EXPECT_TRUE(Material(1)->diffuse_layers.empty()) << "no face uses this material";

  // With only an aplane, the diffuse layer is named after the mask and has an alpha file but no
  // colour file.
  const READ_MATERIAL& m2 = *Material(2);
  ASSERT_EQ(m2.diffuse_layers.size(), 1u);
  EXPECT_STREQ(m2.diffuse_layers[0]->name, "mask.png");
  EXPECT_EQ(m2.diffuse_layers[0]->color_file, nullptr);
  ASSERT_NE(m2.diffuse_layers[0]->alpha_file, nullptr);
  EXPECT_STREQ(m2.diffuse_layers[0]->alpha_file, "mask.png");
}

TEST_F(MqoReadTest, SameTextureFileIsSharedBetweenMaterials) {
  MQO_WRITER_DOCUMENT doc;
  MQO_WRITER_MATERIAL a, b;
  a.name = "a";
  a.tex = "skin.png";
  b.name = "b";
  b.tex = "skin.png";
  doc.materials = {a, b};
  MQO_WRITER_OBJECT o = Square("obj");
  o.faces[0].m = 0;
  o.faces.push_back(MQO_WRITER_FACE{{0, 1, 2}, 1, {}, {}});
  doc.objects = {o};
  ASSERT_EQ(Read(doc), 0);
  // Both materials name skin.png, yet the model holds one texture and both layers point at that
  // same entry.
  EXPECT_EQ(model_.textures.count, 1);
  ASSERT_EQ(Material(0)->diffuse_layers.size(), 1u);
  ASSERT_EQ(Material(1)->diffuse_layers.size(), 1u);
  EXPECT_EQ(Material(0)->diffuse_layers[0], Material(1)->diffuse_layers[0]);
}

// ------------------------------------------------------------ objects

TEST_F(MqoReadTest, VisibleAsFirstKeywordHidesATopLevelObject) {
  // Three objects with visible set to 0, 15 and 1.
  MQO_WRITER_DOCUMENT doc;
  doc.write_material_chunk = false;
  MQO_WRITER_OBJECT hidden = Square("hidden");
  hidden.visible = 0;
  MQO_WRITER_OBJECT shown = Square("shown");
  shown.visible = 15;
  MQO_WRITER_OBJECT other = Square("other");
  other.visible = 1;  // only 15 means visible
  doc.objects = {hidden, shown, other};
  const std::string text = WriteMqoText(doc);
  // Confirms the writer put visible first in the hidden object, since that placement is what this
  // test is about.
  ASSERT_NE(text.find("Object \"hidden\" {\r\n\tvisible 0"), std::string::npos);
  ASSERT_EQ(Read(text), 0);
  ASSERT_EQ(model_.frames.count, 3);
  // hidden stays a top-level frame, only marked invisible.
  EXPECT_EQ(FrameNamed("hidden")->visible, 0);
  EXPECT_EQ(FrameNamed("hidden")->parent, nullptr);
  EXPECT_EQ(FrameNamed("shown")->visible, 1);
  EXPECT_EQ(FrameNamed("other")->visible, 0);
}

TEST_F(MqoReadTest, DepthNestsObjectsUnderTheLastObjectOneLevelUp) {
  MQO_WRITER_DOCUMENT doc;
  doc.write_material_chunk = false;
  // Each object hangs under the last object seen one level up: a1x (depth 2) under a1, a2 (depth
  // 1) back under a, and b1 under b. Objects at depth 0 have no parent.
  const struct {
    const char* name;
    int depth;
  } objects[] = {{"a", 0}, {"a1", 1}, {"a1x", 2}, {"a2", 1}, {"b", 0}, {"b1", 1}};
  for (const auto& o : objects) {
    MQO_WRITER_OBJECT obj = Square(o.name);
    obj.depth = o.depth;
    doc.objects.push_back(obj);
  }
  ASSERT_EQ(Read(doc), 0);
  const char* order[] = {"a", "a1", "a1x", "a2", "b", "b1"};
  const char* parents[] = {nullptr, "a", "a1", "a", nullptr, "b"};
  for (int i = 0; i < 6; ++i) {
    READ_FRAME* f = Frame(i);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, order[i]);
    // Frames keep file order, and each index is that position.
    EXPECT_EQ(f->index, i);
    if (parents[i]) {
      ASSERT_NE(f->parent, nullptr) << order[i];
      EXPECT_STREQ(f->parent->name, parents[i]) << order[i];
    } else {
      EXPECT_EQ(f->parent, nullptr) << order[i];
    }
  }
}

TEST_F(MqoReadTest, DepthCountsOnlyAsTheFirstKeyword) {
  // late has depth 1, but only after visible, so the depth is ignored and late stays at the top
  // level.
  const std::string text = Header() +
                           "Object \"top\" {\r\n\tdepth 0\r\n}\r\n"
                           "Object \"late\" {\r\n\tvisible 15\r\n\tdepth 1\r\n}\r\nEof\r\n";
  ASSERT_EQ(Read(text), 0);
  ASSERT_EQ(model_.frames.count, 2);
  EXPECT_EQ(FrameNamed("late")->parent, nullptr);
  EXPECT_EQ(model_.meshes.count, 0) << "objects without faces keep no mesh";
}

TEST_F(MqoReadTest, ShadingAndFacetGiveTheSmoothingAngle) {
  // facet 59.5 gives 59.5 × π/180 ≈ 1.0385 radians. shading 0 gives 0 whichever keyword comes
  // first, and shading 2 also gives 0. Without facet, the frame keeps its default angle.
  const struct {
    std::string keywords;
    float angle;
  } cases[] = {
      {"shading 0\r\n\tfacet 59.5", 0.0f},
      {"facet 59.5", 59.5f * kPi / 180.0f},
      {"shading 1\r\n\tfacet 59.5", 59.5f * kPi / 180.0f},
      {"shading 1\r\n\tfacet 30", 30.0f * kPi / 180.0f},
      {"facet 59.5\r\n\tshading 0", 0.0f},
      {"shading 2\r\n\tfacet 45", 0.0f},
      {"visible 15", 1.5207964f},  // the frame's default
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Read(Header() + "Object \"o\" {\r\n\t" + c.keywords + "\r\n}\r\nEof\r\n"), 0)
        << c.keywords;
    EXPECT_FLOAT_EQ(Frame(0)->smoothing_angle, c.angle) << c.keywords;
  }
}

TEST_F(MqoReadTest, FacesOfOtherThanThreeOrFourCornersAreDropped) {
  MQO_WRITER_DOCUMENT doc;
  doc.write_material_chunk = false;
  MQO_WRITER_OBJECT o;
  o.name = "o";
  // Five vertices, so the five-cornered face has real corners to name.
  o.vertices = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}};
  // A triangle with three UVs, a pentagon, a quad with four UVs, and a two-corner line.
  o.faces = {
      {{0, 1, 2}, -1, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, {}},
      {{0, 1, 2, 3, 4}, -1, {0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f}, {}},
      {{0, 2, 3, 4}, -1, {0.7f, 0.8f, 0.9f, 1.0f, 0.25f, 0.5f, 0.75f, 0.125f}, {}},
      {{0, 1}, -1, {}, {}},
  };
  doc.objects = {o};
  ASSERT_EQ(Read(doc), 0);
  ASSERT_EQ(model_.meshes.count, 1);
  const READ_MESH& mesh = *model_.meshes.first;
  // The pentagon and the line are dropped, leaving the triangle and the quad in file order.
  ASSERT_EQ(mesh.faces.size(), 2u);
  EXPECT_EQ(mesh.faces[0].index_count, 3);
  EXPECT_EQ(mesh.faces[1].index_count, 4);
  EXPECT_EQ(Corners(mesh.faces[1], mesh.faces[1].position_indices), (std::vector<int>{0, 2, 3, 4}));
  // UV entries run on per corner of the kept faces.
  EXPECT_EQ(Corners(mesh.faces[1], mesh.faces[1].uv_indices[0]), (std::vector<int>{3, 4, 5, 6}));
  // 3 + 4 = 7 UV entries. The dropped faces add none, so the quad's UVs start at entry 3, and
  // (0.5, 0.6) is the triangle's third UV.
  ASSERT_EQ(mesh.uvs[0].size(), 7u);
  EXPECT_FLOAT_EQ(mesh.uvs[0][2].u, 0.5f);
  EXPECT_FLOAT_EQ(mesh.uvs[0][2].v, 0.6f);
  EXPECT_FLOAT_EQ(mesh.uvs[0][3].u, 0.7f);
  EXPECT_FLOAT_EQ(mesh.uvs[0][6].v, 0.125f);
}

TEST_F(MqoReadTest, VertexColoursAreScaledByTheFaceMaterial) {
  MQO_WRITER_DOCUMENT doc;
  MQO_WRITER_MATERIAL half;
  half.name = "half";
  half.col = COLOR4F{1, 0.5f, 0.25f, 0.5f};
  half.dif = 1.0f;
  doc.materials = {half};
  MQO_WRITER_OBJECT o = Square("o");
  // MqoVertexColor packs r, g, b and a bytes; 51, 102, 153 and 204 are 0.2, 0.4, 0.6 and 0.8 of
  // 255.
  const uint32_t white = MqoVertexColor(255, 255, 255, 255);
  const uint32_t red = MqoVertexColor(255, 0, 0, 255);
  const uint32_t mixed = MqoVertexColor(51, 102, 153, 204);
  o.faces = {
      {{0, 1, 2}, 0, {}, {white, red, mixed}},   // COL with M: times the diffuse colour
      {{0, 2, 3}, -1, {}, {mixed, red, white}},  // COL without M: as written
      {{1, 2, 3}, 0, {}, {}},                    // M without COL: the diffuse colour
  };
  doc.objects = {o};
  ASSERT_EQ(Read(doc), 0);
  const READ_MESH& mesh = *model_.meshes.first;
  ASSERT_EQ(mesh.faces.size(), 3u);
  // Colour at one corner of a face, looked up through the face's colour index into the mesh's
  // colour list.
  auto colour = [&](int face, int corner) {
    return mesh
        .colors[static_cast<size_t>(mesh.faces[static_cast<size_t>(face)].color_indices[corner])];
  };
  // mixed times the diffuse colour (1, 0.5, 0.25, 0.5) gives (0.2, 0.2, 0.15, 0.4) on face 0,
  // while face 1 keeps it as written, (0.2, 0.4, 0.6, 0.8).
  const struct {
    int face, corner;
    COLOR4F want;
  } cases[] = {
      {0, 0, {1, 0.5f, 0.25f, 0.5f}},
      {0, 1, {1, 0, 0, 0.5f}},
      {0, 2, {0.2f, 0.2f, 0.15f, 0.4f}},
      {1, 0, {0.2f, 0.4f, 0.6f, 0.8f}},
      {1, 1, {1, 0, 0, 1}},
      {1, 2, {1, 1, 1, 1}},
      {2, 0, {1, 0.5f, 0.25f, 0.5f}},
      {2, 2, {1, 0.5f, 0.25f, 0.5f}},
  };
  for (const auto& c : cases) {
    const COLOR4F got = colour(c.face, c.corner);
    EXPECT_NEAR(got.r, c.want.r, 1e-6) << c.face << "/" << c.corner;
    EXPECT_NEAR(got.g, c.want.g, 1e-6) << c.face << "/" << c.corner;
    EXPECT_NEAR(got.b, c.want.b, 1e-6) << c.face << "/" << c.corner;
    EXPECT_NEAR(got.a, c.want.a, 1e-6) << c.face << "/" << c.corner;
  }
  // Slots in order of first use: material 0 first, then NoMaterial.
  ASSERT_EQ(mesh.materials.size(), 2u);
  // The face without a material got NoMaterial, which is Material(1) here, after the one file
  // material.
  EXPECT_EQ(mesh.materials[0], Material(0));
  EXPECT_EQ(mesh.materials[1], Material(1));
  EXPECT_EQ(mesh.faces[0].material_slot, 0);
  EXPECT_EQ(mesh.faces[1].material_slot, 1);
  EXPECT_EQ(mesh.faces[2].material_slot, 0);
}

TEST_F(MqoReadTest, ObjectUsingOnlyAnInvisibleMaterialKeepsItsFrameButNoMesh) {
  MQO_WRITER_DOCUMENT doc;
  // clear has alpha 0 in its colour; solid keeps the writer's defaults.
  MQO_WRITER_MATERIAL clear, solid;
  clear.name = "clear";
  clear.col = COLOR4F{1, 1, 1, 0};
  solid.name = "solid";
  doc.materials = {clear, solid};
  MQO_WRITER_OBJECT ghost = Square("ghost");
  ghost.faces[0].m = 0;
  MQO_WRITER_OBJECT mixed = Square("mixed");
  mixed.faces[0].m = 0;
  mixed.faces.push_back(MQO_WRITER_FACE{{0, 1, 2}, 1, {}, {}});
  doc.objects = {ghost, mixed};
  ASSERT_EQ(Read(doc), 0);
  EXPECT_EQ(model_.frames.count, 2);
  // ghost uses only the clear material, so its frame stays with no mesh; mixed keeps one mesh, for
  // its solid triangle.
  EXPECT_EQ(FrameNamed("ghost")->mesh_count, 0);
  EXPECT_EQ(FrameNamed("mixed")->mesh_count, 1);
  ASSERT_EQ(model_.meshes.count, 1);
  EXPECT_EQ(model_.meshes.first->index, 0) << "the removed mesh's index is given again";
}

TEST_F(MqoReadTest, TransformIsStoredAndPositionsMoveIntoTheFrameSpace) {
  MQO_WRITER_DOCUMENT doc;
  doc.write_material_chunk = false;
  MQO_WRITER_OBJECT parent;
  parent.name = "parent";
  parent.depth = 0;
  parent.translation = VECTOR3F{10, 20, 30};
  parent.vertices = {{11, 22, 33}, {10, 20, 30}, {10, 21, 30}};
  parent.faces = {{{0, 1, 2}, -1, {}, {}}};
  MQO_WRITER_OBJECT child;
  child.name = "child";
  child.depth = 1;
  child.scale = VECTOR3F{2, 2, 2};
  child.translation = VECTOR3F{1, 0, 0};
  child.vertices = {{12, 20, 30}, {13, 22, 34}, {11, 20, 30}};
  child.faces = {{{0, 1, 2}, -1, {}, {}}};
  doc.objects = {parent, child};
  ASSERT_EQ(Read(doc), 0);

  READ_FRAME* p = FrameNamed("parent");
  // The frame transform holds the translation with z negated: (10, 20, 30) becomes (10, 20, −30).
  EXPECT_FLOAT_EQ(p->transform.m[3][0], 10.0f);
  EXPECT_FLOAT_EQ(p->transform.m[3][1], 20.0f);
  EXPECT_FLOAT_EQ(p->transform.m[3][2], -30.0f);
  const READ_MESH& pm = *p->first_mesh;
  // File vertices are taken as world positions and moved into frame space: (11, 22, 33) becomes
  // (11, 22, −33) after the z flip, then minus (10, 20, −30) gives (1, 2, −3).
  EXPECT_FLOAT_EQ(pm.positions[0].x, 1.0f);
  EXPECT_FLOAT_EQ(pm.positions[0].y, 2.0f);
  EXPECT_FLOAT_EQ(pm.positions[0].z, -3.0f);

  READ_FRAME* c = FrameNamed("child");
  EXPECT_EQ(c->parent, p);
  EXPECT_FLOAT_EQ(c->transform.m[0][0], 2.0f);
  EXPECT_FLOAT_EQ(c->transform.m[3][0], 1.0f);
  // World = local x parent's world: scale 2, then translation (11, 20, -30).
  EXPECT_FLOAT_EQ(c->world_matrix.m[3][0], 11.0f);
  EXPECT_FLOAT_EQ(c->world_matrix.m[3][2], -30.0f);
  const READ_MESH& cm = *c->first_mesh;
  // (12, 20, 30) becomes (12, 20, −30), minus (11, 20, −30) gives (1, 0, 0), and halving by the
  // scale gives x = 0.5. Likewise (13, 22, 34) → (2, 2, −4)/2 = (1, 1, −2).
  EXPECT_NEAR(cm.positions[0].x, 0.5f, 1e-5);
  EXPECT_NEAR(cm.positions[1].x, 1.0f, 1e-5);
  EXPECT_NEAR(cm.positions[1].y, 1.0f, 1e-5);
  EXPECT_NEAR(cm.positions[1].z, -2.0f, 1e-5);
  EXPECT_NEAR(cm.positions[2].x, 0.0f, 1e-5);

  // The separate translation, scale and rotation fields stay at identity values; the transform
  // lives only in the matrix.
  for (READ_FRAME* f : {p, c}) {
    EXPECT_EQ(f->translation.x, 0.0f);
    EXPECT_EQ(f->translation.z, 0.0f);
    EXPECT_EQ(f->scale.x, 1.0f);
    EXPECT_EQ(f->rotation.y, 0.0f);
    EXPECT_EQ(f->rotation_order, 0);
  }
}

TEST_F(MqoReadTest, RotationIsHeadingPitchBankInDegrees) {
  MQO_WRITER_DOCUMENT doc;
  doc.write_material_chunk = false;
  MQO_WRITER_OBJECT o;
  o.name = "o";
  o.rotation = VECTOR3F{90, 0, 0};  // heading
  o.vertices = {{1, 2, 3}, {0, 0, 0}, {0, 1, 0}};
  o.faces = {{{0, 1, 2}, -1, {}, {}}};
  doc.objects = {o};
  ASSERT_EQ(Read(doc), 0);
  const READ_FRAME& f = *Frame(0);
  // A heading of 90 degrees is a rotation of -90 degrees about y:
  // rows (0, 0, 1), (0, 1, 0), (-1, 0, 0).
  const float want[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) EXPECT_NEAR(f.transform.m[r][col], want[r][col], 1e-6);
  }
  // The frame's transform takes the stored position back to the file's
  // point (1, 2, -3).
  const VECTOR3F q = f.first_mesh->positions[0];
  // Row-vector product of the stored position with the upper 3×3 of the transform, x and z
  // components only.
  const float x = q.x * f.transform.m[0][0] + q.y * f.transform.m[1][0] + q.z * f.transform.m[2][0];
  const float z = q.x * f.transform.m[0][2] + q.y * f.transform.m[1][2] + q.z * f.transform.m[2][2];
  EXPECT_NEAR(x, 1.0f, 1e-5);
  EXPECT_NEAR(z, -3.0f, 1e-5);
}

// ------------------------------------------------------------ mirroring

TEST_F(MqoReadTest, MirrorOnXSharesPlaneVerticesAndReversesCorners) {
  MQO_WRITER_DOCUMENT doc;
  doc.write_material_chunk = false;
  MQO_WRITER_OBJECT o;
  o.name = "half";
  // mirror 1 turns mirroring on, and mirror_axis 1 selects x.
  o.mirror = 1;
  o.mirror_axis = 1;
  o.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  o.faces = {{{0, 1, 2}, -1, {0, 0, 1, 0, 1, 1}, {}}};
  doc.objects = {o};
  ASSERT_EQ(Read(doc), 0);
  const READ_MESH& mesh = *model_.meshes.first;
  // 3 vertices plus 3 mirrored copies (indices 3..5, x negated) make 6 positions; the triangle
  // plus its copy make 2 faces.
  ASSERT_EQ(mesh.positions.size(), 6u);
  ASSERT_EQ(mesh.faces.size(), 2u);
  EXPECT_EQ(mesh.positions[4].x, -1.0f);
  EXPECT_EQ(mesh.positions[5].x, -1.0f);
  EXPECT_EQ(mesh.positions[5].y, 1.0f);
  EXPECT_FALSE(std::signbit(mesh.positions[3].x)) << "zero stays zero, not -0";
  const READ_FACE& copy = mesh.faces[1];
  // Vertex 0 lies on x = 0, so the copy uses source vertex 0 rather than its copy 3; the other
  // corners take copies 5 and 4, in reversed order.
  EXPECT_EQ(Corners(copy, copy.position_indices), (std::vector<int>{0, 5, 4}));
  // UV indices reverse the same way but point at the source face's UV entries, since a mirror adds
  // no UVs.
  EXPECT_EQ(Corners(copy, copy.uv_indices[0]), (std::vector<int>{0, 2, 1}));
  // Reversed corners keep the copy facing the same way as its source.
  EXPECT_GT(FaceNormal(mesh, mesh.faces[0]).z * FaceNormal(mesh, copy).z, 0.0f);
}

TEST_F(MqoReadTest, MirrorOnXAndYMakesFourCopiesInSubsetOrder) {
  MQO_WRITER_DOCUMENT doc;
  doc.write_material_chunk = false;
  MQO_WRITER_OBJECT o = Square("quarter");
  o.mirror = 1;
  // mirror_axis 3 selects x and y together, giving copies for x, for y and for both.
  o.mirror_axis = 3;
  doc.objects = {o};
  ASSERT_EQ(Read(doc), 0);
  const READ_MESH& mesh = *model_.meshes.first;
  // Four vertex sets of four: source 0..3, x copy 4..7, y copy 8..11, and the copy for both
  // 12..15.
  ASSERT_EQ(mesh.positions.size(), 16u);
  ASSERT_EQ(mesh.faces.size(), 4u);
  const std::vector<int> want[4] = {
      {0, 1, 2, 3},     // source
      {3, 6, 5, 0},     // x: reversed; vertices 0 and 3 lie on x = 0
      {11, 10, 1, 0},   // y: reversed; vertices 0 and 1 lie on y = 0
      {0, 13, 14, 15},  // x and y: order kept; only vertex 0 lies on both planes
  };
  for (int j = 0; j < 4; ++j) {
    const READ_FACE& f = mesh.faces[static_cast<size_t>(j)];
    EXPECT_EQ(Corners(f, f.position_indices), want[j]) << "copy " << j;
    EXPECT_GT(FaceNormal(mesh, mesh.faces[0]).z * FaceNormal(mesh, f).z, 0.0f) << "copy " << j;
  }
  // Position 14 is vertex 2, (1, 1), mirrored on both axes; position 9 is vertex 1, (1, 0),
  // mirrored on y with its y still 0.
  EXPECT_EQ(mesh.positions[14].x, -1.0f);
  EXPECT_EQ(mesh.positions[14].y, -1.0f);
  EXPECT_EQ(mesh.positions[9].x, 1.0f);
  EXPECT_EQ(mesh.positions[9].y, 0.0f);
}

TEST_F(MqoReadTest, MirrorNeedsValueOne) {
  // Neither 0 nor 2 adds copies, even with mirror_axis 7.
  for (int mirror : {0, 2}) {
    MQO_WRITER_DOCUMENT doc;
    doc.write_material_chunk = false;
    MQO_WRITER_OBJECT o = Square("o");
    o.mirror = mirror;
    o.mirror_axis = 7;
    doc.objects = {o};
    ASSERT_EQ(Read(doc), 0);
    EXPECT_EQ(model_.meshes.first->positions.size(), 4u) << mirror;
    EXPECT_EQ(model_.meshes.first->faces.size(), 1u) << mirror;
  }
}

// ------------------------------------------------------------ line ends

TEST_F(MqoReadTest, LineFeedOnlyFilesReadLikeCrLfFiles) {
  MQO_WRITER_DOCUMENT doc;
  MQO_WRITER_MATERIAL a, b;
  a.name = "a";
  a.col = COLOR4F{1, 0, 0, 1};
  b.name = "b";
  b.col = COLOR4F{0, 1, 0, 1};
  doc.materials = {a, b};
  MQO_WRITER_OBJECT o = Square("o");
  o.faces[0].m = 1;
  o.faces[0].uv = {0, 0, 1, 0, 1, 1, 0, 1};
  doc.objects = {o};
  // The same document is written with CR LF and then with LF only, and both must read to the same
  // materials, slot and UVs.
  for (const char* nl : {"\r\n", "\n"}) {
    doc.line_end = nl;
    ASSERT_EQ(Read(doc), 0) << (nl[0] == '\r' ? "CRLF" : "LF");
    ASSERT_EQ(model_.materials.count, 3);
    // Material(1) is b, the second file material; index 2 is the NoMaterial entry.
    EXPECT_FLOAT_EQ(Material(1)->diffuse.g, 0.8f);
    const READ_MESH& mesh = *model_.meshes.first;
    ASSERT_EQ(mesh.faces.size(), 1u);
    EXPECT_EQ(mesh.materials[0], Material(1));
    EXPECT_FLOAT_EQ(mesh.uvs[0][2].u, 1.0f);
  }
}

// ------------------------------------------------------------ broken files

TEST_F(MqoReadTest, BrokenFilesReportTheirMessageOnce) {
  // Building blocks: a valid Material chunk, an object header and a valid three-vertex list, so
  // each case can break one thing after them.
  const std::string mat = "Material 1 {\r\n\t\"m\" col(1 1 1 1)\r\n}\r\n";
  const std::string obj = "Object \"obj\" {\r\n";
  const std::string tri = "\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n";
  // Prefix that every reader message starts with.
  const std::string e = "MQO Load Error : ";
  // Each case pairs a body with the single message the reader must log for it. An unreadable
  // material count is reported as −1, while −3 is reported as written.
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"Material x {\r\n}\r\n", e + "マテリアルの数( -1 )が不正です\n"},
      {"Material -3 {\r\n}\r\n", e + "マテリアルの数( -3 )が不正です\n"},
      {"Material 1\r\n\t\"m\"\r\n}\r\n", e + "Material 数の後に { がありません\n"},
      {"Material 2 {\r\n\t\"m\" col(1 1 1 1)\r\n}\r\n",
       e + "No.1 の Material 名の取得に失敗しました\n"},
      {"Material 1 {\r\n\t\"m\" dif 0.8)\r\n}\r\n",
       e + "No.0 の Material の dif の後に ( がありませんでした\n"},
      {"Material 1 {\r\n\t\"m\" col(1 1 1 1 dif(0.8)\r\n}\r\n",
       e + "No.0 の Material の col の数値の後に ) がありませんでした\n"},
      {"Material 1 {\r\n\t\"m\" tex(5)\r\n}\r\n",
       e + "No.0 の tex の文字列読み込みに失敗しました\n"},
      {"Material 1 {\r\n\t\"m\" aplane()\r\n}\r\n",
       e + "No.0 の aplane の文字列読み込みに失敗しました\n"},
      {"Material 1 {\r\n\t\"m\" bump(x)\r\n}\r\n",
       e + "No.0 の bump の文字列読み込みに失敗しました\n"},
      {"Material 1 {\r\n\t\"m\" tex(\"a.png\" \"b\")\r\n}\r\n",
       e + "No.0 の Material の tex の数値の後に ) がありませんでした\n"},
      {"Material 1 {\r\n\t\"m\" col(1 1 1 1) @\r\n}\r\n",
       e + "No.0 の Material の読み込み中にエラーが発生しました\n"},
      {"Material 1 {\r\n\t\"m\"\r\n\t\"n\"\r\n}\r\n",
       e + "Material チャンクの終端に } がありません\n"},
      {"Scene {\r\n\tpos 0 0 0 $\r\n}\r\n", e + "予期せぬ EOF です\n"},
      {mat + "Thumbnail {\r\n}\r\n#\r\n", e + "チャンク解析中に文字列解析エラーが発生しました\n"},
      {mat + "Object obj {\r\n}\r\n", e + "Object チャンクの名前の取得に失敗しました\n"},
      {mat + "Object \"obj {\r\n}\r\n", e + "Object チャンクの名前の取得に失敗しました\n"},
      {mat + "Object \"obj\"\r\n\tdepth 0\r\n}\r\n",
       e + "Object チャンク名の後に { がありません\n"},
      {mat + obj + "\t%\r\n}\r\n", e + "Object obj チャンクの解析中にエラーが発生しました\n"},
      {mat + obj + "\tvisible 15\r\n\t%\r\n}\r\n",
       e + "Object obj チャンクの解析中にエラーが発生しました\n"},
      {mat + obj + "\tvertex -1 {\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの頂点座標を保存するメモリ領域の確保に失敗しました\n"},
      {mat + obj + "\tvertex 1000000000 {\r\n\t\t0 0 0\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの頂点座標を保存するメモリ領域の確保に失敗しました\n"},
      {mat + obj + "\tvertex 1\r\n\t\t0 0 0\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの vertex 後に { がありません\n"},
      {mat + obj + "\tvertex 1 {\r\n\t\t0 0 0\r\n\t\t0 0 0\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの vertex の終端に } がありません\n"},
      {mat + obj + tri + "\tface x {\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face の数の取得に失敗しました\n"},
      {mat + obj + tri + "\tface -2 {\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face の数の取得に失敗しました\n"},
      {mat + obj + tri + "\tface 500000000 {\r\n\t\t3 V(0 1 2)\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの面情報を保存するメモリ領域の確保に失敗しました\n"},
      {mat + obj + tri + "\tface 1\r\n\t\t3 V(0 1 2)\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face 後に { がありません\n"},
      {mat + obj + tri + "\tface 1 {\r\n\t\t3 (0 1 2)\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face の頂点数の数の後に V がありません\n"},
      {mat + obj + tri + "\tface 1 {\r\n\t\t3 V 0 1 2)\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face の V の ( がありません\n"},
      {mat + obj + tri + "\tface 1 {\r\n\t\t3 V(0 -1 2)\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face の 1番目の V の頂点インデックスが不正です\n"},
      {mat + obj + tri + "\tface 1 {\r\n\t\t3 V(0 1 2 M(0)\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face の V の ) がありません\n"},
      {mat + obj + tri + "\tface 1 {\r\n\t\t3 V(0 1 2) M 0)\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face の M の ( がありません\n"},
      {mat + obj + tri + "\tface 1 {\r\n\t\t3 V(0 1 2) M(0\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face の M の ) がありません\n"},
      {mat + obj + tri + "\tface 1 {\r\n\t\t3 V(0 1 2) UV 0 0 1 0 1 1)\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face の UV の ( がありません\n"},
      {mat + obj + tri + "\tface 1 {\r\n\t\t3 V(0 1 2) UV(0 0 1 0 1 1\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face の UV の ) がありません\n"},
      {mat + obj + tri + "\tface 1 {\r\n\t\t3 V(0 1 2) COL 1 2 3)\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face の COL の ( がありません\n"},
      {mat + obj + tri + "\tface 1 {\r\n\t\t3 V(0 1 2)\r\n\t\t3 V(0 1 2)\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face の終端に } がありません\n"},
      // Beyond what the reader takes: a vertex index past the vertex list,
      // a material number past the materials, nesting past the depth table.
      {mat + obj + tri + "\tface 1 {\r\n\t\t3 V(0 1 3)\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの face の 2番目の V の頂点インデックスが不正です\n"},
      {mat + obj + tri + "\tface 1 {\r\n\t\t3 V(0 1 2) M(7)\r\n\t}\r\n}\r\n",
       e + "Object obj チャンクの解析中にエラーが発生しました\n"},
      {mat + obj + "\tdepth 300\r\n}\r\n",
       e + "Object obj チャンクの解析中にエラーが発生しました\n"},
  };
  // Each case gets a fresh log, a header in front and Eof behind; the read must fail with −1 and
  // log exactly one line, the expected one.
  for (const auto& c : cases) {
    plat::LogClear();
    EXPECT_EQ(Read(Header() + c.body + "Eof\r\n"), -1) << c.body;
    ASSERT_EQ(plat::LogLines().size(), 1u) << c.body;
    EXPECT_EQ(plat::LogLines()[0], c.message) << c.body;
  }
}

// A vertex or face list ends at its closing brace even when its count
// promised more: what was read is kept, and what follows the brace is read
// as the object's keywords and later chunks again (not as more faces).
TEST_F(MqoReadTest, ListsEndAtTheirClosingBraceBeforeTheirCount) {
  // %V and %F are placeholders, replaced with each case's vertex and face counts.
  const std::string square =
      "\tvertex %V {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t1 1 0\r\n\t\t0 1 0\r\n\t}\r\n"
      "\tface %F {\r\n\t\t3 V(0 1 2)\r\n\t\t3 V(0 2 3)\r\n\t}\r\n";
  const struct {
    const char* what;
    std::string vertices, faces;
  } cases[] = {
      {"counts as written", "4", "2"},
      {"face count too large", "4", "9"},
      {"vertex count too large", "7", "2"},
      {"both too large", "7", "5"},
  };
  for (const auto& c : cases) {
    std::string object = square;
    object.replace(object.find("%V"), 2, c.vertices);
    object.replace(object.find("%F"), 2, c.faces);
    // Object a has visible 0 after its lists and object b follows it; both hold the same lists.
    const std::string text = Header() + "Object \"a\" {\r\n" + object + "\tvisible 0\r\n}\r\n" +
                             "Object \"b\" {\r\n" + object + "}\r\nEof\r\n";
    ASSERT_EQ(Read(text), 0) << c.what;
    ASSERT_EQ(model_.meshes.count, 2) << c.what;
    for (const READ_MESH* mesh = model_.meshes.first; mesh; mesh = mesh->next) {
      // Four vertices and two faces are kept whatever the counts promise, and the second face is
      // 0-2-3 as written.
      EXPECT_EQ(mesh->positions.size(), 4u) << c.what;
      ASSERT_EQ(mesh->faces.size(), 2u) << c.what;
      EXPECT_EQ(Corners(mesh->faces[1], mesh->faces[1].position_indices),
                (std::vector<int>{0, 2, 3}))
          << c.what;
    }
    EXPECT_EQ(FrameNamed("a")->visible, 0) << c.what << ": the keyword after the lists is read";
    EXPECT_TRUE(plat::LogLines().empty()) << c.what;
  }
}

TEST_F(MqoReadTest, ObjectCountIsBounded) {
  // Every object adds a frame, and frames are renumbered on each add: the
  // number of objects a file may hold is bounded so that loading stays fast.
  std::string objects;
  // 4096 empty, unnamed objects read without error; one more must fail.
  for (int i = 0; i < 4096; ++i) objects += "Object \"\" {\r\n}\r\n";
  ASSERT_EQ(Read(Header() + objects + "Eof\r\n"), 0);
  EXPECT_EQ(model_.frames.count, 4096);
  plat::LogClear();
  // The 4097th object makes the read return −1 with exactly one log line.
  EXPECT_EQ(Read(Header() + objects + "Object \"\" {\r\n}\r\nEof\r\n"), -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0], "MQO Load Error : フレームオブジェクトの追加に失敗しました\n");
}

TEST_F(MqoReadTest, ObjectNamesAppearInMessagesAsUtf8) {
  // The name goes into the file as CP932 bytes, two per character here; the message must show it
  // converted back to UTF-8.
  const std::string name = plat::Utf8ToCp932("椅子");
  ASSERT_EQ(name.size(), 4u);
  plat::LogClear();
  // vertex 1 with no brace after it fails, and the message names the object.
  EXPECT_EQ(Read(Header() + "Object \"" + name + "\" {\r\n\tvertex 1\r\n}\r\n"), -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0],
            "MQO Load Error : Object 椅子 チャンクの vertex 後に { がありません\n");
}

TEST_F(MqoReadTest, UnknownChunksAndKeywordsAreNotErrors) {
  // Scene and BackImage chunks, unknown material attributes, and object keywords such as folding,
  // locking, color and color_type.
  const std::string text = Header() +
                           "Scene {\r\n\tpos 0 0 1500\r\n\tdirlights 1 {\r\n\t\tlight {\r\n"
                           "\t\t\tdir 0.4 0.4 0.8\r\n\t\t}\r\n\t}\r\n}\r\n"
                           "BackImage {\r\n\tpers \"a.bmp\" 0 0 1 1\r\n}\r\n"
                           "Material 1 {\r\n\t\"m\" shader(3) col(1 1 1 1) dif(1)\r\n}\r\n"
                           "Object \"o\" {\r\n\tfolding 0\r\n\tlocking 0\r\n\tcolor 0.9 0.5 0.7\r\n"
                           "\tcolor_type 0\r\n" +
                           "\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n"
                           "\tface 1 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t}\r\n}\r\nEof\r\n";
  ASSERT_EQ(Read(text), 0);
  EXPECT_TRUE(plat::LogLines().empty());
  EXPECT_EQ(model_.frames.count, 1);
  EXPECT_EQ(model_.meshes.count, 1);
}

TEST_F(MqoReadTest, Format11ExtrasAreReadOver) {
  // Exponents in coordinates, per-object blocks such as "vertexattr", and
  // face parts such as "UID(n)" appear in files of format 1.1.
  const std::string text =
      "Metasequoia Document\nFormat Text Ver 1.1\n\n"
      "Material 1 {\n\t\"m\" shader(3) uid(1) col(1 1 1 1) dif(1)\n}\n"
      "Object \"a\" {\n\tuid 1\n\tdepth 0\n\tvertex 3 {\n"
      "\t\t6.12323426e-17 0 0\n\t\t1E+2 0 0\n\t\t0 2.5e1 -1.5e-1\n\t}\n"
      "\tvertexattr {\n\t\tuid {\n\t\t\t1\n\t\t\t2\n\t\t\t3\n\t\t}\n\t}\n"
      "\tunknownblock 2 4 {\n\t\tx { 1 }\n\t}\n"
      "\tface 2 {\n\t\t3 V(0 1 2) M(0) UID(5)\n\t\t3 V(2 1 0) UID(6) CRS(1 2)\n\t}\n"
      "}\nObject \"b\" {\n\tdepth 1\n}\nEof\n";
  // Exponent forms parse: 1E+2 is 100, 2.5e1 is 25, and −1.5e-1 becomes z = 0.15 after the z flip.
  ASSERT_EQ(Read(text), 0) << (plat::LogLines().empty() ? "" : plat::LogLines()[0]);
  ASSERT_EQ(model_.frames.count, 2);
  EXPECT_EQ(FrameNamed("b")->parent, FrameNamed("a")) << "the first object ended at its own brace";
  ASSERT_EQ(model_.meshes.count, 1);
  const READ_MESH& mesh = *model_.meshes.first;
  ASSERT_EQ(mesh.positions.size(), 3u);
  EXPECT_NEAR(mesh.positions[0].x, 6.12323426e-17, 1e-20);
  EXPECT_FLOAT_EQ(mesh.positions[1].x, 100.0f);
  EXPECT_FLOAT_EQ(mesh.positions[2].y, 25.0f);
  EXPECT_FLOAT_EQ(mesh.positions[2].z, 0.15f);
  ASSERT_EQ(mesh.faces.size(), 2u);
  // The second face keeps its order 2-1-0; the UID and CRS parts are passed over without changing
  // the corners.
  EXPECT_EQ(Corners(mesh.faces[1], mesh.faces[1].position_indices), (std::vector<int>{2, 1, 0}));
}

TEST_F(MqoReadTest, ReadingNeverPassesTheEndOfTheImage) {
  // Every prefix of a valid file is read without touching bytes past its
  // end (the image is copied into an exact-size buffer without the zero).
  MQO_WRITER_DOCUMENT doc;
  MQO_WRITER_MATERIAL m;
  m.name = "m";
  m.tex = "t.png";
  doc.materials = {m};
  MQO_WRITER_OBJECT o = Square("o");
  o.faces[0].m = 0;
  o.faces[0].uv = {0, 0, 1, 0, 1, 1, 0, 1};
  o.faces[0].col = {1, 2, 3, 4};
  o.mirror = 1;
  o.mirror_axis = 1;
  doc.objects = {o};
  const std::string text = WriteMqoText(doc);
  // Prefixes start at 22 bytes, the length of the magic line with its CR LF, which is the shortest
  // image the header test accepts.
  for (size_t n = 22; n <= text.size(); ++n) {
    // exact holds n bytes and nothing after them, so no zero byte follows the text.
    std::vector<uint8_t> exact(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    READ_MODEL model;
    InitReadModel(model);
    plat::LogClear();
    const int result = ReadMqoModel(model, exact.data(), exact.size(), "p", "f");
    // A successful read logs nothing, and a failed one logs at most one line.
    EXPECT_LE(plat::LogLines().size(), result == 0 ? 0u : 1u) << n;
    TermReadModel(model);
  }
}

// ------------------------------------------------------------ real files

std::vector<std::filesystem::path> TestdataMqoFiles() { return TestdataFiles("mqo", ".mqo"); }

// Whole file as bytes, read through plat::ReadWholeFile.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  plat::ReadWholeFile(path.string(), bytes);
  return bytes;
}

TEST_F(MqoReadTest, TestdataFilesReadIntoReadModels) {
  const auto files = TestdataMqoFiles();
  if (files.empty()) TESTDATA_MISSING() << "no MQO files under " << TANDORIA_TESTDATA_DIR << "/mqo";
  for (const auto& path : files) {
    const std::vector<uint8_t> bytes = FileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    plat::LogClear();
    EXPECT_EQ(Read(text), 0) << path;
    EXPECT_TRUE(plat::LogLines().empty()) << path << ": " << plat::LogLines()[0];
    EXPECT_GT(model_.frames.count, 0) << path;
    // Each sample must read with no log line and at least one frame, and its material list must
    // end with NoMaterial.
    EXPECT_STREQ(GetReadMaterial(model_, model_.materials.count - 1)->name, "NoMaterial") << path;
  }
}

TEST_F(MqoReadTest, TestdataDiceAndChairHaveTheirShapes) {
  const std::filesystem::path dir =
      std::filesystem::path(TANDORIA_TESTDATA_DIR) / "mqo" / "webgl-metasequoia";
  if (!std::filesystem::exists(dir / "dice.mqo")) TESTDATA_MISSING() << "no " << dir.string();
  {
    // dice.mqo is one cube mesh, 8 vertices and 6 faces, with material mat1, texture dice.png and
    // facet 59.5 degrees.
    const auto bytes = FileBytes(dir / "dice.mqo");
    ASSERT_EQ(Read(std::string(bytes.begin(), bytes.end())), 0);
    ASSERT_EQ(model_.meshes.count, 1);
    const READ_MESH& mesh = *model_.meshes.first;
    EXPECT_EQ(mesh.positions.size(), 8u);
    EXPECT_EQ(mesh.faces.size(), 6u);
    EXPECT_STREQ(Material(0)->name, "mat1");
    EXPECT_FLOAT_EQ(Material(0)->diffuse.r, 0.8f);
    EXPECT_FLOAT_EQ(Material(0)->power, 20.0f);
    ASSERT_EQ(Material(0)->diffuse_layers.size(), 1u);
    EXPECT_STREQ(Material(0)->diffuse_layers[0]->name, "dice.png");
    EXPECT_FLOAT_EQ(Frame(0)->smoothing_angle, 59.5f * kPi / 180.0f);
  }
  {
    // The chair is one mirrored half (axis x): 82 vertices become 164.
    const auto bytes = FileBytes(dir / "isu.mqo");
    ASSERT_EQ(Read(std::string(bytes.begin(), bytes.end())), 0);
    ASSERT_GE(model_.meshes.count, 1);
    EXPECT_EQ(model_.meshes.first->positions.size(), 164u);
  }
}

// Fixture that starts the headless platform; ready_ tells whether it started, and each test skips
// when it did not.
class MqoLoadModelTest : public HeadlessModelSuite<> {};

TEST_F(MqoLoadModelTest, TestdataMqoFilesLoad) {
  const auto files = TestdataMqoFiles();
  if (files.empty()) TESTDATA_MISSING() << "no MQO files under " << TANDORIA_TESTDATA_DIR << "/mqo";
  if (!ready_) GTEST_SKIP() << "the headless platform could not start";
  plat::LogSetEcho(false);
  for (const auto& path : files) {
    plat::LogClear();
    // Full loader path: success gives a handle of 0 or more, which DeleteModel must then free,
    // returning 0.
    const int handle = LoadModel(path.string());
    EXPECT_GE(handle, 0) << path;
    // No log line may contain "Error", a check that also covers the MQO error prefix.
    for (const std::string& line : plat::LogLines()) {
      EXPECT_EQ(line.find("MQO Load Error"), std::string::npos) << path << ": " << line;
      EXPECT_EQ(line.find("Error"), std::string::npos) << path << ": " << line;
    }
    if (handle >= 0) {
      EXPECT_EQ(DeleteModel(handle), 0);
    }
  }
  plat::LogSetEcho(true);
}

TEST_F(MqoLoadModelTest, BackdropLoadsThroughTheLoader) {
  if (!ready_) GTEST_SKIP() << "the headless platform could not start";
  plat::LogSetEcho(false);
  plat::LogClear();
  // A model from the source tree, which must load with no log output at all.
  const int handle = LoadModel(std::string(TANDORIA_SOURCE_DIR) + "/media/window/1.mqo");
  EXPECT_GE(handle, 0);
  EXPECT_TRUE(plat::LogLines().empty());
  if (handle >= 0) {
    EXPECT_EQ(DeleteModel(handle), 0);
  }
  plat::LogSetEcho(true);
}

TEST_F(MqoLoadModelTest, BrokenFileFailsWithOneMessage) {
  if (!ready_) GTEST_SKIP() << "the headless platform could not start";
  // Writes the broken file under the build tree so the loader reads it from disk.
  const std::filesystem::path dir = std::filesystem::path(TANDORIA_BINARY_DIR) / "mqo_reader_test";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "broken.pmd";  // the extension plays no part
  // col has no closing parenthesis, the same break as one of the broken-file cases.
  const std::string text = Header() + "Material 1 {\r\n\t\"m\" col(1 1 1 1\r\n}\r\nEof\r\n";
  FILE* fp = std::fopen(file.c_str(), "wb");
  ASSERT_TRUE(fp);
  std::fwrite(text.data(), 1, text.size(), fp);
  std::fclose(fp);
  plat::LogSetEcho(false);
  plat::LogClear();
  // LoadModel returns −1, and the log holds only the MQO reader's one message, with no extra line
  // from the loader.
  EXPECT_EQ(LoadModel(file.string()), -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0],
            "MQO Load Error : No.0 の Material の col の数値の後に ) がありませんでした\n");
  plat::LogSetEcho(true);
}

}  // namespace
