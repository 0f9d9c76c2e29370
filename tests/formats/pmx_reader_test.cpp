// The PMX reader: what a PMX file becomes in the read model (text in both
// encodings, index sizes, weights, bones with IK and inherited rotation,
// materials and toons, the morph mesh and shapes, physics), the files it
// refuses (other versions, encodings, index sizes, weight and morph types,
// too many IK links, files cut short), and real files through LoadModel.
#include "tests/support/headless_suite.h"
#include "formats/pmx_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/model_system.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "tests/support/testdata_files.h"
#include "tools/fixtures/file_image.h"
#include "tools/fixtures/pmx_writer.h"
#include "tests/testdata_required.h"

using fixtures::PmxModelDesc;
using fixtures::PmxSection;

namespace {

constexpr const char* kVersionMessage = "PMX Load Error : バージョン２．０ではありません\n";
constexpr const char* kIkLinkMessage = "PMX Load Error : ＩＫリンクの数が対応数を超えています\n";

std::string Sjis(const char* utf8) { return plat::Utf8ToCp932(utf8); }

// The fixture file as the loader hands it over.
struct Image : fixtures::FileImage {
  explicit Image(std::vector<uint8_t> file, int physics_mode = 0)
      : FileImage(std::move(file), "fixture.pmx", physics_mode) {}
};

class PmxReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  void TearDown() override { plat::LogSetEcho(true); }

  int Read(const PmxModelDesc& desc, PMX_READ_STATE& state, int physics_mode = 0) {
    return ReadBytes(fixtures::WritePmx(desc), state, physics_mode);
  }
  int ReadBytes(std::vector<uint8_t> bytes, PMX_READ_STATE& state, int physics_mode = 0) {
    Image image(std::move(bytes), physics_mode);
    return ReadPmxModel(image.param, state);
  }
  // Reads the bytes expecting a refusal with exactly one log line.
  std::string Refusal(std::vector<uint8_t> bytes) {
    plat::LogClear();
    PMX_READ_STATE state;
    const int result = ReadBytes(std::move(bytes), state);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(plat::LogLines().size(), 1u);
    return plat::LogLines().empty() ? std::string() : plat::LogLines().back();
  }
};

const READ_FRAME* FrameNamed(const READ_MODEL& model, const std::string& name) {
  for (const READ_FRAME* f = model.frames.first; f; f = f->next) {
    if (name == f->name) return f;
  }
  return nullptr;
}

const READ_MATERIAL* Material(const READ_MODEL& model, int n) {
  const READ_MATERIAL* m = model.materials.first;
  while (m && n-- > 0) m = m->next;
  return m;
}

const READ_SHAPE* Shape(const READ_MODEL& model, int n) {
  const READ_SHAPE* s = model.shapes.first;
  while (s && n-- > 0) s = s->next;
  return s;
}

// The weight list of the frame with that name in a mesh.
const READ_SKINWEIGHT* WeightsOf(const READ_MODEL& model, const READ_MESH& mesh,
                                 const std::string& frame) {
  const READ_FRAME* f = FrameNamed(model, frame);
  if (!f) return nullptr;
  for (const READ_SKINWEIGHT* sw : mesh.skin_weights) {
    if (sw->frame_index == f->index) return sw;
  }
  return nullptr;
}

// Everything a reader puts into a read model, as text: two read models are
// the same when their dumps are.
std::string Dump(const READ_MODEL& m) {
  std::ostringstream o;
  o.precision(9);
  auto v3 = [&](const VECTOR3F& v) { o << '(' << v.x << ',' << v.y << ',' << v.z << ')'; };
  auto c4 = [&](const COLOR4F& c) {
    o << '(' << c.r << ',' << c.g << ',' << c.b << ',' << c.a << ')';
  };
  auto tex = [&](const READ_TEXTURE* t) { o << (t ? t->index : -1) << ' '; };
  o << "flags " << m.reverse_winding << m.auto_normals << m.alpha_culling << m.pmx_family << '\n';
  for (const READ_FRAME* f = m.frames.first; f; f = f->next) {
    o << "frame " << f->index << ' ' << f->name << " parent "
      << (f->parent ? f->parent->index : -1);
    v3(f->translation);
    v3(f->bone_position);
    o << " meshes " << f->mesh_count << " shapes " << f->shape_count << '\n';
  }
  for (const READ_MESH* mesh = m.meshes.first; mesh; mesh = mesh->next) {
    o << "mesh " << mesh->index << " faces " << mesh->faces.size() << '\n';
    for (size_t i = 0; i < mesh->positions.size(); ++i) {
      v3(mesh->positions[i]);
      v3(mesh->normals[i]);
      o << mesh->edge_scales[i];
      for (int set = 0; set < kReadUvSetCount; ++set) {
        if (i < mesh->uvs[set].size()) {
          const READ_UV& uv = mesh->uvs[set][i];
          o << " uv" << set << '(' << uv.u << ',' << uv.v << ',' << uv.s << ',' << uv.t << ')';
        }
      }
      o << '\n';
    }
    for (const READ_FACE& f : mesh->faces) {
      o << "face";
      for (int k = 0; k < f.index_count; ++k) {
        o << ' ' << f.position_indices[k] << '/' << f.normal_indices[k] << '/'
          << f.uv_indices[0][k];
      }
      o << " slot " << f.material_slot << '\n';
    }
    for (const READ_MATERIAL* mat : mesh->materials)
      o << "slot " << (mat ? mat->index : -1) << '\n';
    for (const READ_SKINWEIGHT* sw : mesh->skin_weights) {
      o << "weights frame " << sw->frame_index << ' ' << sw->offset_matrix.m[3][1];
      for (const READ_WEIGHT& w : sw->weights) o << ' ' << w.position << ':' << w.weight;
      o << '\n';
    }
  }
  for (const READ_MATERIAL* mat = m.materials.first; mat; mat = mat->next) {
    o << "material " << mat->index << ' ' << mat->name << ' ' << mat->material_type
      << mat->two_sided;
    c4(mat->diffuse);
    c4(mat->specular);
    c4(mat->ambient);
    c4(mat->outline_color);
    o << mat->power << ' ' << mat->outline_width << ' ' << mat->outline_dot_width << " toon ";
    tex(mat->toon_texture);
    o << mat->toon_diffuse_blend << mat->second_toon_number << " sphere ";
    tex(mat->sphere_texture);
    o << mat->sphere_blend << " layers";
    for (const READ_TEXTURE* t : mat->diffuse_layers) o << ' ' << t->index;
    o << '\n';
  }
  for (const READ_TEXTURE* t = m.textures.first; t; t = t->next) {
    o << "texture " << t->index << ' ' << t->name << ' ' << (t->color_file ? t->color_file : "-")
      << ' ' << t->toon << t->address_u << t->address_v << t->opaque_if_no_alpha << '\n';
  }
  for (const READ_SHAPE* s = m.shapes.first; s; s = s->next) {
    o << "shape " << s->name << " kind " << s->kind << " on "
      << (s->target_mesh ? s->target_mesh->index : -1) << " members " << s->members.size()
      << " bones " << s->bones.size() << " materials " << s->materials.size();
    for (const READ_SHAPE_VERTEX& v : s->vertices) {
      o << ' ' << v.position;
      v3(v.offset);
    }
    o << '\n';
  }
  for (const READ_RIGIDBODY* b = m.rigid_bodies.first; b; b = b->next) {
    o << "body " << b->name << ' ' << b->frame->index << ' ' << b->group << ' ' << b->mask << ' '
      << b->shape;
    v3(b->size);
    v3(b->position);
    v3(b->rotation);
    o << b->mass << ' ' << b->mode << ' ' << b->on_center_bone << '\n';
  }
  for (const READ_JOINT* j = m.joints.first; j; j = j->next) {
    o << "joint " << j->name << ' ' << j->body_a << ' ' << j->body_b;
    v3(j->position);
    v3(j->spring_translation);
    v3(j->spring_rotation);
    o << '\n';
  }
  return o.str();
}

TEST_F(PmxReaderTest, Utf8AndUtf16FilesGiveTheSameReadModel) {
  PmxModelDesc desc = fixtures::SamplePmxModel();
  desc.encoding = 0;
  PMX_READ_STATE utf16;
  ASSERT_EQ(Read(desc, utf16, 2), 0);
  desc.encoding = 1;
  PMX_READ_STATE utf8;
  ASSERT_EQ(Read(desc, utf8, 2), 0);
  EXPECT_EQ(Dump(utf16.model), Dump(utf8.model));
  // Both hold the CP932 names, not the file's bytes.
  EXPECT_NE(FrameNamed(utf8.model, Sjis("センター")), nullptr);
  EXPECT_STREQ(Material(utf8.model, 0)->name, Sjis("体").c_str());
  EXPECT_STREQ(Shape(utf8.model, 0)->name, Sjis("あ").c_str());
  EXPECT_STREQ(utf8.model.rigid_bodies.first->name, Sjis("腰").c_str());
  EXPECT_TRUE(plat::LogLines().empty());
}

TEST_F(PmxReaderTest, BonesBecomeFramesInDepthFirstOrder) {
  PMX_READ_STATE state;
  ASSERT_EQ(Read(fixtures::SamplePmxModel(), state), 0);
  std::vector<std::string> names;
  for (const READ_FRAME* f = state.model.frames.first; f; f = f->next) names.push_back(f->name);
  const std::vector<std::string> expected = {"Mesh",         Sjis("センター"), Sjis("下半身"),
                                             Sjis("左ひざ"), Sjis("左足首"),   Sjis("左足ＩＫ")};
  EXPECT_EQ(names, expected);
  // A bone whose parent comes later in the file hangs under it.
  const READ_FRAME* knee = FrameNamed(state.model, Sjis("左ひざ"));
  ASSERT_NE(knee, nullptr);
  EXPECT_STREQ(knee->parent->name, Sjis("下半身").c_str());
  EXPECT_FLOAT_EQ(knee->translation.y, 1.0f - 1.5f);
  EXPECT_FLOAT_EQ(knee->bone_position.y, 1.0f);
  // The IK bone has no parent: a top frame at its own position.
  const READ_FRAME* ik = FrameNamed(state.model, Sjis("左足ＩＫ"));
  EXPECT_EQ(ik->parent, nullptr);
  EXPECT_FLOAT_EQ(ik->translation.z, 1.0f);
  // Every bone's frame points at its bake record, in file order.
  for (size_t i = 0; i < state.rig.bones.size(); ++i) {
    EXPECT_EQ(state.rig.bones[i].frame->bone_info, &state.rig.bones[i]);
    EXPECT_EQ(state.rig.bones[i].source_record, &state.file.bones[i]);
  }
}

TEST_F(PmxReaderTest, InheritedRotationAndIkListAreRecordedForTheBake) {
  PMX_READ_STATE state;
  ASSERT_EQ(Read(fixtures::SamplePmxModel(), state), 0);
  const BAKE_BONE& lower = state.rig.bones[2];
  EXPECT_EQ(lower.inherit, 1);
  EXPECT_EQ(lower.inherit_rotation, 1);
  EXPECT_EQ(lower.inherit_translation, 0);
  EXPECT_EQ(lower.inherit_source, 0);
  EXPECT_FLOAT_EQ(lower.inherit_ratio, 0.5f);
  EXPECT_EQ(state.rig.bones[0].inherit, 0);

  ASSERT_EQ(state.rig.iks.size(), 1u);
  const IK_ENTRY* e = state.rig.ik_first;
  ASSERT_EQ(e, &state.rig.iks[0]);
  EXPECT_EQ(e->ik_bone, &state.rig.bones[3]);
  EXPECT_EQ(e->effector, &state.rig.bones[4]);
  EXPECT_EQ(e->iterations, 40);
  EXPECT_FLOAT_EQ(e->angle_unit, 2.0f);
  ASSERT_EQ(e->links.size(), 2u);
  EXPECT_EQ(e->links[0].bone, 1);
  EXPECT_EQ(e->links[0].limit, 1);
  EXPECT_FLOAT_EQ(e->links[0].lower.x, -3.14f);
  EXPECT_FLOAT_EQ(e->links[0].upper.x, -0.01f);
  EXPECT_EQ(e->links[1].limit, 0);
  // The target and the links are posed over the whole motion.
  EXPECT_EQ(state.rig.bones[4].full_length, 1);
  EXPECT_EQ(state.rig.bones[1].full_length, 1);
  EXPECT_EQ(state.rig.bones[2].full_length, 1);
  EXPECT_EQ(state.rig.bones[0].full_length, 0);
  EXPECT_EQ(state.rig.bones[3].full_length, 0);
}

// The IK list runs in ascending order of the first link's bone; entries
// with equal keys end up in reverse file order.
TEST_F(PmxReaderTest, IkListIsOrderedByFirstLinkBone) {
  PmxModelDesc d;
  d.bones.resize(7);
  for (int i = 0; i < 4; ++i) {
    d.bones[static_cast<size_t>(i)].name = "b" + std::to_string(i);
    d.bones[static_cast<size_t>(i)].parent = i - 1;
  }
  const int first_links[3] = {2, 1, 2};
  for (int i = 0; i < 3; ++i) {
    fixtures::PmxBoneDesc& ik = d.bones[static_cast<size_t>(4 + i)];
    ik.name = "ik" + std::to_string(i);
    ik.flags = 0x003E;
    ik.ik_target = 2;
    ik.ik_links = {fixtures::PmxIkLinkDesc{first_links[i], 0, {}, {}}};
  }
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  std::vector<const IK_ENTRY*> order;
  for (const IK_ENTRY* e = state.rig.ik_first; e; e = e->next) order.push_back(e);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], &state.rig.iks[1]);
  EXPECT_EQ(order[1], &state.rig.iks[2]);
  EXPECT_EQ(order[2], &state.rig.iks[0]);
  // b1 and b2 are posed by IK; b3 hangs below them and records its local
  // matrices; b0 is above the chain.
  EXPECT_EQ(state.rig.bones[1].full_length, 1);
  EXPECT_EQ(state.rig.bones[2].full_length, 1);
  EXPECT_EQ(state.rig.bones[3].full_length, 0);
  EXPECT_EQ(state.rig.bones[3].matrix_keys, 1);
  EXPECT_EQ(state.rig.bones[0].matrix_keys, 0);
  EXPECT_EQ(state.rig.bones[4].matrix_keys, 0);
}

// An IK that names a bone outside the file is left out with one line; the
// bone and the rest of the model load.
TEST_F(PmxReaderTest, IkNamingMissingBonesIsLeftOut) {
  void (*const changes[])(PmxModelDesc&) = {
      [](PmxModelDesc& d) { d.bones[3].ik_target = -1; },
      [](PmxModelDesc& d) { d.bones[3].ik_target = 5; },
      [](PmxModelDesc& d) { d.bones[3].ik_links[1].bone = 5; },
  };
  for (size_t c = 0; c < std::size(changes); ++c) {
    plat::LogClear();
    PmxModelDesc d = fixtures::SamplePmxModel();
    changes[c](d);
    PMX_READ_STATE state;
    ASSERT_EQ(Read(d, state), 0) << c;
    ASSERT_EQ(plat::LogLines().size(), 1u) << c;
    EXPECT_EQ(
        plat::LogLines()[0],
        "PMX Load Error : ＩＫのボーン番号がボーンの数を越えているため、そのＩＫを使いません\n");
    EXPECT_TRUE(state.rig.iks.empty()) << c;
    EXPECT_EQ(state.rig.bones.size(), 5u) << c;
    EXPECT_EQ(state.rig.bones[4].full_length, 0) << c;
    EXPECT_EQ(state.rig.bones[1].full_length, 0) << c;
  }
}

// Bones with inherited rotation or translation are posed over the whole
// motion like IK bones, so the bones hanging below them record their local
// matrices, with or without any IK in the model.
TEST_F(PmxReaderTest, BonesBelowInheritingBonesGetMatrixKeys) {
  PmxModelDesc d;
  d.bones.resize(4);
  for (int i = 0; i < 4; ++i) {
    d.bones[static_cast<size_t>(i)].name = "b" + std::to_string(i);
    d.bones[static_cast<size_t>(i)].parent = i - 1;
  }
  d.bones[1].flags |= 0x0100;
  d.bones[1].append_parent = 0;
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  const int inherit[] = {0, 1, 0, 0};
  const int matrix_keys[] = {0, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(state.rig.bones[static_cast<size_t>(i)].inherit, inherit[i]) << i;
    EXPECT_EQ(state.rig.bones[static_cast<size_t>(i)].matrix_keys, matrix_keys[i]) << i;
  }
}

// Inheritance chains that come back on themselves are cut once each, at
// the loop's bone listed last, with one line; chains leading into a loop
// and a bone inheriting from a bone listed after it load as they are.
TEST_F(PmxReaderTest, InheritLoopsAreCutWithOneLineEach) {
  PmxModelDesc d;
  d.bones.resize(6);
  for (int i = 0; i < 6; ++i) {
    d.bones[static_cast<size_t>(i)].name = "b" + std::to_string(i);
    d.bones[static_cast<size_t>(i)].flags |= 0x0300;  // rotation and translation
  }
  // 0 -> 1 -> 2 -> 1 (loop 1, 2); 3 -> 3 (loop of one); 4 -> 5 (listed after), 5 none.
  const int sources[] = {1, 2, 1, 3, 5, -1};
  for (int i = 0; i < 6; ++i) d.bones[static_cast<size_t>(i)].append_parent = sources[i];
  d.bones[5].flags = 0x001E;
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  ASSERT_EQ(plat::LogLines().size(), 4u);  // two loops, rotation and translation each
  EXPECT_EQ(plat::LogLines()[0],
            "PMX Load Error : ボーン 2 の付与親が循環しているため、付与を切りました\n");
  EXPECT_EQ(plat::LogLines()[1],
            "PMX Load Error : ボーン 3 の付与親が循環しているため、付与を切りました\n");
  const int still_inherits[] = {1, 1, 0, 0, 1, 0};
  for (int i = 0; i < 6; ++i) {
    const BAKE_BONE& b = state.rig.bones[static_cast<size_t>(i)];
    EXPECT_EQ(b.inherit_rotation, still_inherits[i]) << i;
    EXPECT_EQ(b.inherit_translation, still_inherits[i]) << i;
    EXPECT_EQ(b.inherit, still_inherits[i]) << i;
  }
}

// The sample's morphs that move no vertex of the drawn mesh: bone and
// material morphs.
std::vector<fixtures::PmxMorphDesc> MorphsMovingNoVertex(const PmxModelDesc& d) {
  std::vector<fixtures::PmxMorphDesc> kept;
  for (const fixtures::PmxMorphDesc& m : d.morphs) {
    if (m.type == 2 || m.type == 8) kept.push_back(m);
  }
  return kept;
}

TEST_F(PmxReaderTest, WeightsOfEveryTypeBecomePerBoneLists) {
  // Without vertex and UV morphs every vertex stays in the main mesh.
  PmxModelDesc d = fixtures::SamplePmxModel();
  d.morphs = MorphsMovingNoVertex(d);
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  const READ_MODEL& m = state.model;
  const READ_MESH& main = *state.main_mesh;
  struct Case {
    const char* bone;
    std::vector<std::pair<int, float>> pairs;  // (vertex, weight) in vertex order
  };
  // Vertex 0: BDEF1 bone 0. Vertex 1: BDEF2 0.25 bone 0, 0.75 bone 1.
  // Vertex 2: BDEF4 bones 1, 2, 1, 3: bone 1 once with 0.25 + 0.125.
  // Vertex 3: SDEF 0.75 bone 2, 0.25 bone 0. Vertices 4, 5: BDEF1 bone 4.
  const Case cases[] = {
      {"センター", {{0, 1.0f}, {1, 0.25f}, {3, 0.25f}}},
      {"左ひざ", {{1, 0.75f}, {2, 0.375f}}},
      {"下半身", {{2, 0.25f}, {3, 0.75f}}},
      {"左足ＩＫ", {{2, 0.375f}}},
      {"左足首", {{4, 1.0f}, {5, 1.0f}}},
  };
  // One list per bone that moves vertices, in file bone order.
  ASSERT_EQ(main.skin_weights.size(), 5u);
  const int file_order[5] = {0, 1, 2, 3, 4};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(main.skin_weights[i]->frame_index,
              state.rig.bones[static_cast<size_t>(file_order[i])].frame->index);
  }
  for (const Case& c : cases) {
    const READ_SKINWEIGHT* sw = WeightsOf(m, main, Sjis(c.bone));
    ASSERT_NE(sw, nullptr) << c.bone;
    std::vector<std::pair<int, float>> got;
    for (const READ_WEIGHT& w : sw->weights) got.emplace_back(w.position, w.weight);
    EXPECT_EQ(got, c.pairs) << c.bone;
    // The offset matrix takes the bone's position to the origin.
    const READ_FRAME* f = FrameNamed(m, Sjis(c.bone));
    EXPECT_FLOAT_EQ(sw->offset_matrix.m[3][1], -f->bone_position.y) << c.bone;
    EXPECT_FLOAT_EQ(sw->offset_matrix.m[3][2], -f->bone_position.z) << c.bone;
    EXPECT_FLOAT_EQ(sw->offset_matrix.m[0][0], 1.0f) << c.bone;
  }
}

TEST_F(PmxReaderTest, MorphMeshTakesTheWeightsOfItsVertices) {
  PMX_READ_STATE state;
  ASSERT_EQ(Read(fixtures::SamplePmxModel(), state), 0);
  // Every face touches a morph vertex: all six vertices move to the morph
  // mesh (file vertex v becomes morph vertex numbers[v]: the vertex morphs'
  // 0, 5, 1, the UV morph's 3, then the faces' others 2, 4).
  const std::vector<int> numbers = {0, 2, 4, 3, 5, 1};
  const READ_MESH& morph = *state.morph_mesh;
  const READ_SKINWEIGHT* centre = WeightsOf(state.model, morph, Sjis("センター"));
  ASSERT_NE(centre, nullptr);
  std::vector<std::pair<int, float>> got;
  for (const READ_WEIGHT& w : centre->weights) got.emplace_back(w.position, w.weight);
  const std::vector<std::pair<int, float>> want = {
      {numbers[0], 1.0f}, {numbers[1], 0.25f}, {numbers[3], 0.25f}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(morph.skin_weights.size(), 5u);
  // The morph vertices (0, 5, 1, 3) leave the main mesh's lists; a list that
  // would become empty keeps its last pair.
  const READ_SKINWEIGHT* main_centre = WeightsOf(state.model, *state.main_mesh, Sjis("センター"));
  ASSERT_EQ(main_centre->weights.size(), 1u);
  EXPECT_EQ(main_centre->weights[0].position, 3);
  const READ_SKINWEIGHT* ankle = WeightsOf(state.model, *state.main_mesh, Sjis("左足首"));
  ASSERT_EQ(ankle->weights.size(), 1u);
  EXPECT_EQ(ankle->weights[0].position, 4);
}

TEST_F(PmxReaderTest, FourBoneVertexNamingABoneTwiceGivesOneSummedPair) {
  PmxModelDesc d;
  d.bones.resize(2);
  d.bones[0].name = "a";
  d.bones[1].name = "b";
  d.vertices.resize(3);
  d.vertices[1].weight_type = 2;
  d.vertices[1].bones = {1, 0, 1, -1};
  d.vertices[1].weights = {0.5f, 0.2f, 0.3f, 0.0f};
  d.indices = {0, 1, 2};
  d.materials.resize(1);
  d.materials[0].index_count = 3;
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  const READ_SKINWEIGHT* b = WeightsOf(state.model, *state.main_mesh, "b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->weights.size(), 1u);
  EXPECT_EQ(b->weights[0].position, 1);
  EXPECT_FLOAT_EQ(b->weights[0].weight, 0.8f);
  const READ_SKINWEIGHT* a = WeightsOf(state.model, *state.main_mesh, "a");
  ASSERT_EQ(a->weights.size(), 3u);
  EXPECT_FLOAT_EQ(a->weights[1].weight, 0.2f);
}

// Index size 1: vertex indices are unsigned (0xFF is vertex 255), every
// other index is signed (0xFF is none).
TEST_F(PmxReaderTest, OneByteIndicesVertex255AndNoBone) {
  PmxModelDesc d;
  d.vertex_index = 1;
  d.texture_index = 1;
  d.material_index = 1;
  d.bone_index = 1;
  d.morph_index = 1;
  d.body_index = 1;
  d.bones.resize(2);
  d.bones[0].name = "root";
  d.bones[1].name = "child";
  d.bones[1].parent = 0;
  d.vertices.resize(256);
  for (size_t i = 0; i < d.vertices.size(); ++i) {
    d.vertices[i].position = VECTOR3F{static_cast<float>(i), 0.0f, 0.0f};
    d.vertices[i].bones = {1, -1, -1, -1};
  }
  d.vertices[255].bones = {-1, -1, -1, -1};  // written as 0xFF: no bone
  d.indices = {0, 1, 255};
  d.materials.resize(1);
  d.materials[0].index_count = 3;
  d.materials[0].texture = -1;
  d.morphs = {fixtures::PmxMorphDesc{"m", "", 0, 1, {{255, {0.0f, 1.0f, 0.0f}, 0}}}};
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  ASSERT_EQ(state.file.indices.size(), 3u);
  EXPECT_EQ(state.file.indices[2], 255);
  EXPECT_EQ(state.file.vertices[255].bone[0], -1);
  EXPECT_EQ(state.file.bones[0].parent, -1);
  EXPECT_EQ(state.file.morphs[0].vertices[0].vertex, 255);
  // Vertex 255 is moved by the morph: first vertex of the morph mesh.
  ASSERT_NE(state.morph_mesh, nullptr);
  EXPECT_FLOAT_EQ(state.morph_mesh->positions[0].x, 255.0f);
  // The bone named no vertex 255.
  const READ_SKINWEIGHT* child = WeightsOf(state.model, *state.main_mesh, "child");
  ASSERT_NE(child, nullptr);
  for (const READ_WEIGHT& w : child->weights) EXPECT_NE(w.position, 255);
  EXPECT_EQ(WeightsOf(state.model, *state.main_mesh, "root"), nullptr);
  EXPECT_TRUE(Material(state.model, 0)->diffuse_layers.empty());
}

TEST_F(PmxReaderTest, TwoByteIndices0xFFFFAreVerticesOnlyForVertices) {
  PmxModelDesc d;
  d.vertex_index = 2;
  d.bone_index = 2;
  d.bones.resize(1);
  d.bones[0].name = "root";
  d.vertices.resize(3);
  d.vertices[2].bones = {0xFFFF, -1, -1, -1};  // no bone
  d.indices = {0, 1, 2};
  d.materials.resize(1);
  d.materials[0].index_count = 3;
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  EXPECT_EQ(state.file.vertices[2].bone[0], -1);
  // A vertex index of 0xFFFF is vertex 65535: beyond these three.
  d.indices = {0, 1, 0xFFFF};
  EXPECT_EQ(Refusal(fixtures::WritePmx(d)),
            "PMX Load Error : 面の頂点番号が頂点の数を越えています\n");
}

TEST_F(PmxReaderTest, MaterialNamesFallBackToEnglishThenToNumber) {
  PmxModelDesc d;
  d.vertices.resize(3);
  d.bones.resize(1);
  d.bones[0].name = "";
  d.bones[0].name_en = "english_bone";
  d.indices = {0, 1, 2};
  d.materials.resize(3);
  d.materials[0].name = "";
  d.materials[0].name_en = "";
  d.materials[0].index_count = 3;
  d.materials[1].name = "";
  d.materials[1].name_en = "face";
  d.materials[2].name = "";
  d.materials[2].name_en = "";
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  EXPECT_STREQ(Material(state.model, 0)->name, "Mat_0");
  EXPECT_STREQ(Material(state.model, 1)->name, "face");
  EXPECT_STREQ(Material(state.model, 2)->name, "Mat_2");
  EXPECT_NE(FrameNamed(state.model, "english_bone"), nullptr);
  d.materials[2].name = "髪";
  PMX_READ_STATE local;
  ASSERT_EQ(Read(d, local), 0);
  EXPECT_STREQ(Material(local.model, 2)->name, Sjis("髪").c_str());
}

TEST_F(PmxReaderTest, LongNamesAreCutOnCharacterBoundaries) {
  PmxModelDesc d;
  d.bones.resize(1);
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "あ";  // 200 bytes in CP932
  d.bones[0].name = "x" + long_name;
  d.textures = {std::string(600, 'p')};
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  // 127 bytes: "x" and 63 two-byte characters.
  EXPECT_EQ(state.file.bones[0].name, "x" + Sjis(long_name.c_str()).substr(0, 126));
  EXPECT_EQ(state.file.textures[0].size(), 511u);
}

TEST_F(PmxReaderTest, ToonsTexturesAndSphereModes) {
  struct Case {
    uint8_t shared;
    int32_t toon;
    const char* toon_name;  // null: no toon texture
  };
  const Case toons[] = {
      {1, 0, "toon01.bmp"}, {1, 9, "toon10.bmp"}, {1, 255, "toon256.bmp"},
      {0, 1, "ramp.bmp"},   {0, -1, nullptr},
  };
  for (const Case& c : toons) {
    PmxModelDesc d;
    d.textures = {"diffuse.png", "ramp.bmp"};
    d.materials.resize(1);
    d.materials[0].shared_toon = c.shared;
    d.materials[0].toon = c.toon;
    PMX_READ_STATE state;
    ASSERT_EQ(Read(d, state), 0) << c.toon;
    const READ_MATERIAL* m = Material(state.model, 0);
    EXPECT_EQ(m->second_toon_number, -1);
    if (!c.toon_name) {
      EXPECT_EQ(m->toon_texture, nullptr);
      continue;
    }
    ASSERT_NE(m->toon_texture, nullptr) << c.toon;
    EXPECT_STREQ(m->toon_texture->name, c.toon_name);
    EXPECT_EQ(m->toon_texture->toon, 1);
    EXPECT_EQ(m->toon_texture->address_u, 3);
    EXPECT_EQ(m->toon_texture->address_v, 3);
    EXPECT_EQ(m->toon_diffuse_blend, 2);
  }

  const int blends[4] = {3, 2, 1, 3};  // file modes 0 to 3
  for (uint8_t mode = 0; mode < 4; ++mode) {
    PmxModelDesc d;
    d.textures = {"diffuse.png", "s.sph", ""};
    d.materials.resize(2);
    d.materials[0].texture = 0;
    d.materials[0].sphere = 1;
    d.materials[0].sphere_mode = mode;
    d.materials[1].texture = 2;  // an empty path: no texture
    d.materials[1].sphere = 2;
    PMX_READ_STATE state;
    ASSERT_EQ(Read(d, state), 0);
    const READ_MATERIAL* m = Material(state.model, 0);
    ASSERT_EQ(m->diffuse_layers.size(), 1u);
    EXPECT_STREQ(m->diffuse_layers[0]->name, "diffuse.png");
    EXPECT_EQ(m->diffuse_layers[0]->toon, 0);
    ASSERT_NE(m->sphere_texture, nullptr);
    EXPECT_STREQ(m->sphere_texture->name, "s.sph");
    EXPECT_EQ(m->sphere_blend, blends[mode]) << int(mode);
    EXPECT_TRUE(Material(state.model, 1)->diffuse_layers.empty());
    EXPECT_EQ(Material(state.model, 1)->sphere_texture, nullptr);
  }
}

TEST_F(PmxReaderTest, MaterialFieldsAndFaceSlots) {
  PMX_READ_STATE state;
  ASSERT_EQ(Read(fixtures::SamplePmxModel(), state), 0);
  const READ_MATERIAL* body = Material(state.model, 0);
  const READ_MATERIAL* face = Material(state.model, 1);
  EXPECT_EQ(body->material_type, 2);
  EXPECT_EQ(body->two_sided, 0);
  EXPECT_EQ(face->two_sided, 1);
  EXPECT_STREQ(face->name, "face");
  EXPECT_FLOAT_EQ(face->diffuse.a, 0.5f);
  EXPECT_FLOAT_EQ(body->specular.a, 0.0f);
  EXPECT_FLOAT_EQ(body->ambient.r, 0.4f);
  // Outline only with flag bit 4.
  EXPECT_FLOAT_EQ(body->outline_width, 1.0f);
  EXPECT_FLOAT_EQ(body->outline_dot_width, 0.01f);
  EXPECT_FLOAT_EQ(face->outline_width, 0.0f);
  EXPECT_STREQ(body->toon_texture->name, "own_toon.bmp");
  EXPECT_STREQ(face->toon_texture->name, "toon04.bmp");
  EXPECT_STREQ(body->diffuse_layers[0]->name, "tex\\body.bmp");
  EXPECT_EQ(body->sphere_blend, 1);  // file mode 2 adds
  // Faces 0-1 use slot 0, face 2 slot 1 (before they moved to the morph mesh).
  const READ_MESH& morph = *state.morph_mesh;
  ASSERT_EQ(morph.faces.size(), 3u);
  EXPECT_EQ(morph.materials[static_cast<size_t>(morph.faces[0].material_slot)], body);
  EXPECT_EQ(morph.materials[static_cast<size_t>(morph.faces[2].material_slot)], face);
}

TEST_F(PmxReaderTest, MaterialFaceCountsRoundUpAndMaterialsWithoutFacesStayOutOfTheMesh) {
  PmxModelDesc d;
  d.bones.resize(1);
  d.vertices.resize(3);
  d.indices = {0, 1, 2, 2, 1, 0, 0, 2, 1};
  d.materials.resize(3);
  d.materials[0].index_count = 4;  // rounds up to two faces
  d.materials[1].index_count = 0;
  d.materials[2].index_count = 3;
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  const READ_MESH& mesh = *state.main_mesh;
  ASSERT_EQ(mesh.materials.size(), 2u);
  EXPECT_EQ(mesh.materials[0], Material(state.model, 0));
  EXPECT_EQ(mesh.materials[1], Material(state.model, 2));
  EXPECT_EQ(mesh.faces[0].material_slot, 0);
  EXPECT_EQ(mesh.faces[1].material_slot, 0);
  EXPECT_EQ(mesh.faces[2].material_slot, 1);
  EXPECT_EQ(state.model.materials.count, 3);
}

TEST_F(PmxReaderTest, VerticesKeepAdditionalUvsAndEdgeScales) {
  PMX_READ_STATE state;
  ASSERT_EQ(Read(fixtures::SamplePmxModel(), state), 0);
  const READ_MESH& main = *state.main_mesh;
  ASSERT_EQ(main.positions.size(), 6u);
  ASSERT_EQ(main.uvs[1].size(), 6u);
  EXPECT_TRUE(main.uvs[2].empty());
  EXPECT_FLOAT_EQ(main.uvs[0][2].u, 0.5f);
  EXPECT_FLOAT_EQ(main.uvs[0][2].v, 0.0f);
  EXPECT_FLOAT_EQ(main.uvs[1][3].v, 1.0f);
  EXPECT_FLOAT_EQ(main.uvs[1][3].s, 0.25f);
  EXPECT_FLOAT_EQ(main.uvs[1][3].t, 0.75f);
  EXPECT_FLOAT_EQ(main.edge_scales[4], 0.5f);
  EXPECT_FLOAT_EQ(main.normals[0].z, -1.0f);
}

TEST_F(PmxReaderTest, VertexMorphsMakeTheMorphMeshAndShapes) {
  PMX_READ_STATE state;
  ASSERT_EQ(Read(fixtures::SamplePmxModel(), state), 0);
  const READ_MODEL& m = state.model;
  ASSERT_NE(state.morph_mesh, nullptr);
  const READ_MESH& morph = *state.morph_mesh;
  // Morph vertices in order of first appearance: 0, 5, 1 (vertex morphs), 3
  // (the UV morph); then the other vertices of the moved faces: 2, 4.
  const float xs[] = {0, 2, 1, 0, 1, 2};
  const float ys[] = {0, 1, 0, 1, 1, 0};
  ASSERT_EQ(morph.positions.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(morph.positions[i].x, xs[i]) << i;
    EXPECT_FLOAT_EQ(morph.positions[i].y, ys[i]) << i;
  }
  EXPECT_TRUE(state.main_mesh->faces.empty());
  // Every morph becomes a shape on "Mesh", in file order.
  ASSERT_EQ(m.shapes.count, 7);
  const READ_SHAPE* a = Shape(m, 0);
  EXPECT_EQ(a->target_mesh, state.morph_mesh);
  EXPECT_EQ(a->frame, state.mesh_frame);
  ASSERT_EQ(a->vertices.size(), 2u);
  EXPECT_EQ(a->vertices[0].position, 0);
  EXPECT_EQ(a->vertices[1].position, 1);
  EXPECT_FLOAT_EQ(a->vertices[1].offset.y, 0.2f);
  const READ_SHAPE* i = Shape(m, 1);
  EXPECT_EQ(i->vertices[0].position, 1);
  EXPECT_EQ(i->vertices[1].position, 2);
  EXPECT_FLOAT_EQ(i->vertices[1].offset.z, 0.1f);
  EXPECT_FLOAT_EQ(i->vertices[0].normal_offset.x, 0.0f);
  // Every morph type was read.
  EXPECT_EQ(state.file.morphs[2].groups.size(), 2u);
  EXPECT_FLOAT_EQ(state.file.morphs[3].bones[0].rotation.w, 1.0f);
  EXPECT_EQ(state.file.morphs[4].uvs[0].vertex, 3);
  EXPECT_EQ(state.file.morphs[5].type, 4);
  EXPECT_EQ(state.file.morphs[6].materials[0].operation, 1);
  EXPECT_FLOAT_EQ(state.file.morphs[6].materials[0].toon_factor.a, 0.5f);
  // ... and kept on its shape.
  const int32_t kinds[] = {kShapeKindVertex,  kShapeKindVertex, kShapeKindGroup,
                           kShapeKindBone,    kShapeKindUv,     kShapeKindAdditionalUv1,
                           kShapeKindMaterial};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(Shape(m, k)->kind, kinds[k]) << k;
  const READ_SHAPE* group = Shape(m, 2);
  ASSERT_EQ(group->members.size(), 2u);
  EXPECT_EQ(group->members[1].shape, 1);
  EXPECT_FLOAT_EQ(group->members[1].factor, 0.5f);
  EXPECT_EQ(group->target_mesh, nullptr);
  const READ_SHAPE* bone = Shape(m, 3);
  ASSERT_EQ(bone->bones.size(), 1u);
  EXPECT_EQ(bone->bones[0].bone, 2);
  EXPECT_FLOAT_EQ(bone->bones[0].translation.y, 1.0f);
  EXPECT_FLOAT_EQ(bone->bones[0].rotation.w, 1.0f);
  // UV set 0 moves the morph mesh's vertex 3 (file vertex 3).
  const READ_SHAPE* uv = Shape(m, 4);
  EXPECT_EQ(uv->target_mesh, state.morph_mesh);
  ASSERT_EQ(uv->vertices.size(), 1u);
  EXPECT_EQ(uv->vertices[0].position, 3);
  EXPECT_FLOAT_EQ(uv->vertices[0].offset.x, 0.1f);
  // An additional UV set keeps the file's vertex and no mesh.
  const READ_SHAPE* uv1 = Shape(m, 5);
  EXPECT_EQ(uv1->target_mesh, nullptr);
  EXPECT_EQ(uv1->vertices[0].position, 2);
  const READ_SHAPE* material = Shape(m, 6);
  ASSERT_EQ(material->materials.size(), 1u);
  EXPECT_EQ(material->materials[0].material, 0);
  EXPECT_EQ(material->materials[0].operation, 1);
  EXPECT_FLOAT_EQ(material->materials[0].specular.a, 0.5f);  // the power
  EXPECT_FLOAT_EQ(material->materials[0].toon_factor.a, 0.5f);
}

// A group that contains itself, directly or through another group, loses
// the member that closes the loop, with one line each; a group of a group
// without a loop is kept whole.
TEST_F(PmxReaderTest, GroupLoopsAreCutWithOneLineEach) {
  PmxModelDesc d = fixtures::SamplePmxModel();
  d.morphs.push_back(fixtures::PmxMorphDesc{"nested", "", 4, 0, {{2, {0.5f}, 0}}});  // 7
  d.morphs.push_back(fixtures::PmxMorphDesc{"self", "", 4, 0, {{0, {1.0f}, 0}, {8, {1.0f}, 0}}});
  d.morphs.push_back(fixtures::PmxMorphDesc{"loopA", "", 4, 0, {{10, {1.0f}, 0}}});  // 9
  d.morphs.push_back(fixtures::PmxMorphDesc{"loopB", "", 4, 0, {{9, {1.0f}, 0}}});   // 10
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  const std::vector<std::string> expected = {
      "PMX Load Error : グループモーフ self が自身を含むため、その要素を外しました\n",
      "PMX Load Error : グループモーフ loopB が自身を含むため、その要素を外しました\n"};
  EXPECT_EQ(plat::LogLines(), expected);
  const READ_MODEL& m = state.model;
  ASSERT_EQ(m.shapes.count, 11);
  EXPECT_EQ(Shape(m, 7)->members.size(), 1u);
  EXPECT_EQ(Shape(m, 7)->members[0].shape, 2);
  ASSERT_EQ(Shape(m, 8)->members.size(), 1u);  // the vertex morph stays
  EXPECT_EQ(Shape(m, 8)->members[0].shape, 0);
  EXPECT_EQ(Shape(m, 9)->members.size(), 1u);
  EXPECT_TRUE(Shape(m, 10)->members.empty());
}

// A 2.1 file loads with what 2.0 has, plus: QDEF weights read as BDEF4, a
// flip morph kept as a shape with its members, an impulse morph and the soft
// bodies read and skipped with one note each (a note, in either language,
// never reads as a load error).
TEST_F(PmxReaderTest, Version21FilesLoadWithTheirTwoZeroContent) {
  const struct {
    plat::Language language;
    std::vector<std::string> notes;
  } languages[] = {
      {plat::kJapanese,
       {"PMX Load Note : インパルスモーフ 1 個を読み飛ばしました\n",
        "PMX Load Note : ソフトボディ 2 個を読み飛ばしました\n"}},
      {plat::kEnglish,
       {"PMX Load Note : skipped 1 impulse morph(s)\n",
        "PMX Load Note : skipped 2 soft body(ies)\n"}},
  };
  const plat::Language before = plat::CurrentLanguage();
  for (const auto& l : languages)
    for (uint8_t encoding : {0, 1}) {
      plat::SetLanguage(l.language);
      PmxModelDesc d = fixtures::SamplePmx21Model();
      d.encoding = encoding;
      plat::LogClear();
      PMX_READ_STATE state;
      ASSERT_EQ(Read(d, state, 2), 0);
      EXPECT_EQ(plat::LogLines(), l.notes);
      for (const std::string& line : plat::LogLines()) {
        EXPECT_EQ(line.find("Error"), std::string::npos) << line;
      }
      EXPECT_EQ(state.file.version21, 1);
      EXPECT_EQ(state.file.vertices[2].weight_type, 4);
      EXPECT_FLOAT_EQ(state.file.vertices[2].weight[3], 0.375f);
      EXPECT_EQ(state.file.soft_body_count, 2u);
      const READ_MODEL& m = state.model;
      ASSERT_EQ(m.shapes.count, 9);
      const READ_SHAPE* flip = Shape(m, 7);
      EXPECT_EQ(flip->kind, kShapeKindFlip);
      ASSERT_EQ(flip->members.size(), 2u);
      EXPECT_EQ(flip->members[1].shape, 1);
      EXPECT_FLOAT_EQ(flip->members[1].factor, 0.5f);
      EXPECT_EQ(Shape(m, 8)->kind, kShapeKindImpulse);
      // Everything else reads as the same model saved as 2.0 (the QDEF vertex
      // weighs like the 2.0 file's BDEF4 one).
      PmxModelDesc d20 = fixtures::SamplePmxModel();
      d20.encoding = encoding;
      PMX_READ_STATE plain;
      ASSERT_EQ(Read(d20, plain, 2), 0);
      std::string with = Dump(m), without = Dump(plain.model);
      with = with.substr(with.find("\nmesh 0"));
      with = with.substr(0, with.find("shape " + Sjis("フリップ")));
      without = without.substr(without.find("\nmesh 0"));
      EXPECT_EQ(with, without.substr(0, without.find("body ")));
    }
  plat::SetLanguage(before);
  // A 2.1 file cut inside its soft bodies is refused naming them.
  const std::vector<uint8_t> full = fixtures::WritePmx(fixtures::SamplePmx21Model());
  EXPECT_EQ(Refusal(std::vector<uint8_t>(full.begin(), full.end() - 1)),
            "PMX Load Error : ソフトボディデータ がファイルの途中で終わっています\n");
}

TEST_F(PmxReaderTest, NoVertexMorphsNoMorphMesh) {
  PmxModelDesc d = fixtures::SamplePmxModel();
  d.morphs = MorphsMovingNoVertex(d);
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  EXPECT_EQ(state.morph_mesh, nullptr);
  EXPECT_EQ(state.model.meshes.count, 1);
  EXPECT_EQ(state.model.shapes.count, 2);  // the bone and material morphs
  EXPECT_EQ(state.main_mesh->faces.size(), 3u);
}

TEST_F(PmxReaderTest, PhysicsNeedsBodiesAndJoints) {
  const double kPi = 3.14159265358979;
  {
    PMX_READ_STATE state;
    ASSERT_EQ(Read(fixtures::SamplePmxModel(), state, 2), 0);
    ASSERT_EQ(state.rig.bodies.size(), 2u);
    ASSERT_EQ(state.rig.joints.size(), 1u);
    // Bound to -1: the bone named "センター".
    EXPECT_EQ(state.rig.bodies[0].bone_index, 0);
    EXPECT_EQ(state.rig.bodies[0].on_center, 1);
    EXPECT_EQ(state.rig.bones[0].has_rigid_body, 1);
    EXPECT_EQ(state.rig.bones[2].rigid_body_index, 1);
    // The bake keeps model-space positions; the read model's are relative
    // to the bone.
    EXPECT_FLOAT_EQ(state.rig.bodies[1].position.y, 1.25f);
    ASSERT_EQ(state.model.rigid_bodies.count, 2);
    const READ_RIGIDBODY* skirt = state.model.rigid_bodies.first->next;
    EXPECT_FLOAT_EQ(skirt->position.x, 0.25f);
    EXPECT_FLOAT_EQ(skirt->position.y, 1.25f - 1.5f);
    EXPECT_EQ(skirt->mode, 1);
    EXPECT_EQ(skirt->mask, 0xFFF7);
    EXPECT_STREQ(skirt->frame->name, Sjis("下半身").c_str());
    ASSERT_EQ(state.model.joints.count, 1);
    const READ_JOINT* j = state.model.joints.first;
    EXPECT_NEAR(j->spring_rotation.x, kPi / 2, 1e-5);
    EXPECT_FLOAT_EQ(j->spring_translation.z, 3.0f);
  }
  {
    // Baked physics: records for the bake, nothing in the read model.
    PMX_READ_STATE state;
    ASSERT_EQ(Read(fixtures::SamplePmxModel(), state, 0), 0);
    EXPECT_EQ(state.rig.bodies.size(), 2u);
    EXPECT_EQ(state.model.rigid_bodies.count, 0);
  }
  {
    PMX_READ_STATE state;
    ASSERT_EQ(Read(fixtures::SamplePmxModel(), state, 1), 0);
    EXPECT_TRUE(state.rig.bodies.empty());
  }
  {
    // Rigid bodies without joints: no physics at all.
    PmxModelDesc d = fixtures::SamplePmxModel();
    d.joints.clear();
    for (int mode : {0, 2}) {
      PMX_READ_STATE state;
      ASSERT_EQ(Read(d, state, mode), 0);
      EXPECT_TRUE(state.rig.bodies.empty());
      EXPECT_TRUE(state.rig.joints.empty());
      EXPECT_EQ(state.model.rigid_bodies.count, 0);
      EXPECT_EQ(state.rig.bones[0].has_rigid_body, 0);
    }
  }
}

// A body on a bone the file does not have belongs to the centre bone, like a
// body without bone; a joint naming a missing body is kept for the physics to
// leave out.
TEST_F(PmxReaderTest, PhysicsIndicesOutOfRangeAreKept) {
  PmxModelDesc d = fixtures::SamplePmxModel();
  d.bodies[1].bone = 5;
  d.joints[0].body_b = 2;
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state, 0), 0);
  ASSERT_EQ(state.rig.bodies.size(), 2u);
  EXPECT_EQ(state.rig.bodies[1].bone_index, 0);
  EXPECT_EQ(state.rig.bodies[1].bone, &state.rig.bones[0]);
  EXPECT_EQ(state.rig.bodies[1].on_center, 1);
  ASSERT_EQ(state.rig.joints.size(), 1u);
  EXPECT_EQ(state.rig.joints[0].body_b, 2);
}

TEST_F(PmxReaderTest, BadPhysicsIndicesAreRefused) {
  struct Case {
    const char* what;
    void (*change)(PmxModelDesc&);
    const char* line;
  };
  const Case cases[] = {
      {"no centre bone", [](PmxModelDesc& d) { d.bones[0].name = "root"; },
       "PMX Load Error : 剛体の関連ボーン「センター」が見つかりません\n"},
  };
  for (const Case& c : cases) {
    PmxModelDesc d = fixtures::SamplePmxModel();
    c.change(d);
    plat::LogClear();
    PMX_READ_STATE state;
    EXPECT_EQ(Read(d, state, 0), -1) << c.what;
    ASSERT_EQ(plat::LogLines().size(), 1u) << c.what;
    EXPECT_EQ(plat::LogLines()[0], c.line) << c.what;
    // Without physics the same file loads.
    PMX_READ_STATE none;
    EXPECT_EQ(Read(d, none, 1), 0) << c.what;
  }
}

TEST_F(PmxReaderTest, SixtyThreeIkLinksAreReadSixtyFourRefused) {
  PmxModelDesc d;
  d.bones.resize(2);
  d.bones[0].name = "chain";
  d.bones[1].name = "ik";
  d.bones[1].flags = 0x003E;
  d.bones[1].ik_target = 0;
  d.bones[1].ik_links.assign(63, fixtures::PmxIkLinkDesc{0, 1, {-1, 0, 0}, {1, 0, 0}});
  PMX_READ_STATE state;
  ASSERT_EQ(Read(d, state), 0);
  ASSERT_EQ(state.rig.iks.size(), 1u);
  EXPECT_EQ(state.rig.iks[0].links.size(), 63u);

  d.bones[1].ik_links.push_back(d.bones[1].ik_links.back());
  EXPECT_EQ(Refusal(fixtures::WritePmx(d)), kIkLinkMessage);
  d.bones[1].ik_links.clear();
  d.bones[1].ik_link_count_override = 0xFFFFFFFF;  // negative
  EXPECT_EQ(Refusal(fixtures::WritePmx(d)), kIkLinkMessage);
}

// Files outside the version read here are refused with one line and never
// read on.
TEST_F(PmxReaderTest, FilesOutsideTheVersionAreRefused) {
  struct Case {
    const char* what;
    void (*change)(PmxModelDesc&);
    const char* line;
  };
  const Case cases[] = {
      {"version 2.2", [](PmxModelDesc& d) { d.version_bits = 0x400CCCCD; }, kVersionMessage},
      {"version 3.0", [](PmxModelDesc& d) { d.version_bits = 0x40400000; }, kVersionMessage},
      {"version 1.0", [](PmxModelDesc& d) { d.version_bits = 0x3F800000; }, kVersionMessage},
      {"encoding 2", [](PmxModelDesc& d) { d.encoding = 2; },
       "PMX Load Error : 対応していない文字コードです( 2 )\n"},
      {"five additional UVs", [](PmxModelDesc& d) { d.additional_uvs = 5; },
       "PMX Load Error : 追加ＵＶの数が対応数を超えています( 5 )\n"},
      {"vertex index 3", [](PmxModelDesc& d) { d.vertex_index = 3; },
       "PMX Load Error : 対応していないインデックスサイズです( 3 )\n"},
      {"texture index 0", [](PmxModelDesc& d) { d.texture_index = 0; },
       "PMX Load Error : 対応していないインデックスサイズです( 0 )\n"},
      {"material index 8", [](PmxModelDesc& d) { d.material_index = 8; },
       "PMX Load Error : 対応していないインデックスサイズです( 8 )\n"},
      {"bone index 3", [](PmxModelDesc& d) { d.bone_index = 3; },
       "PMX Load Error : 対応していないインデックスサイズです( 3 )\n"},
      {"morph index 5", [](PmxModelDesc& d) { d.morph_index = 5; },
       "PMX Load Error : 対応していないインデックスサイズです( 5 )\n"},
      {"body index 255", [](PmxModelDesc& d) { d.body_index = 255; },
       "PMX Load Error : 対応していないインデックスサイズです( 255 )\n"},
      {"weight type 4", [](PmxModelDesc& d) { d.vertices[2].weight_type = 4; },
       "PMX Load Error : 対応していないウエイト変形方式です( 4 )\n"},
      {"morph type 9", [](PmxModelDesc& d) { d.morphs[3].type = 9; },
       "PMX Load Error : 対応していないモーフの種類です( 9 )\n"},
      {"morph type 10", [](PmxModelDesc& d) { d.morphs[0].type = 10; },
       "PMX Load Error : 対応していないモーフの種類です( 10 )\n"},
      {"2.1: weight type 5",
       [](PmxModelDesc& d) {
         d.version_bits = fixtures::kPmxVersion21Bits;
         d.vertices[2].weight_type = 5;
       },
       "PMX Load Error : 対応していないウエイト変形方式です( 5 )\n"},
      {"2.1: morph type 11",
       [](PmxModelDesc& d) {
         d.version_bits = fixtures::kPmxVersion21Bits;
         d.morphs[3].type = 11;
       },
       "PMX Load Error : 対応していないモーフの種類です( 11 )\n"},
  };
  for (const Case& c : cases) {
    PmxModelDesc d = fixtures::SamplePmxModel();
    c.change(d);
    EXPECT_EQ(Refusal(fixtures::WritePmx(d)), c.line) << c.what;
  }
}

TEST_F(PmxReaderTest, ForeignMagicIsDeclinedSilently) {
  std::vector<uint8_t> bytes = fixtures::WritePmx(fixtures::SamplePmxModel());
  for (const std::vector<uint8_t>& image :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{'P', 'M', 'X'},
        std::vector<uint8_t>{'P', 'm', 'd', 0, 0, 0x80, 0x3F},
        std::vector<uint8_t>{'P', 'M', 'X', '!', 0, 0, 0, 0x40}}) {
    plat::LogClear();
    PMX_READ_STATE state;
    EXPECT_EQ(ReadBytes(image, state), -1);
    EXPECT_TRUE(plat::LogLines().empty());
  }
}

TEST_F(PmxReaderTest, ObviousIndexErrorsAreRefused) {
  struct Case {
    const char* what;
    void (*change)(PmxModelDesc&);
    const char* line;
  };
  const Case cases[] = {
      {"vertex bone", [](PmxModelDesc& d) { d.vertices[0].bones[0] = 9; },
       "PMX Load Error : 頂点のボーン番号がボーンの数を越えています\n"},
      {"parent loop", [](PmxModelDesc& d) { d.bones[0].parent = 4; },
       "PMX Load Error : ボーンの親ボーンが見つかりません\n"},
      {"parent beyond", [](PmxModelDesc& d) { d.bones[4].parent = 7; },
       "PMX Load Error : ボーンの親ボーンが見つかりません\n"},
      {"append parent", [](PmxModelDesc& d) { d.bones[2].append_parent = 6; },
       "PMX Load Error : 付与親のボーン番号がボーンの数を越えています\n"},
      {"morph vertex", [](PmxModelDesc& d) { d.morphs[1].entries[0].index = 6; },
       "PMX Load Error : モーフの頂点番号が頂点の数を越えています\n"},
      {"UV morph vertex", [](PmxModelDesc& d) { d.morphs[4].entries[0].index = 6; },
       "PMX Load Error : モーフの頂点番号が頂点の数を越えています\n"},
      {"group member", [](PmxModelDesc& d) { d.morphs[2].entries[1].index = 7; },
       "PMX Load Error : グループモーフのモーフ番号がモーフの数を越えています\n"},
      {"bone morph bone", [](PmxModelDesc& d) { d.morphs[3].entries[0].index = 5; },
       "PMX Load Error : ボーンモーフのボーン番号がボーンの数を越えています\n"},
      {"material morph material", [](PmxModelDesc& d) { d.morphs[6].entries[0].index = 2; },
       "PMX Load Error : 材質モーフの材質番号が材質の数を越えています\n"},
      {"texture", [](PmxModelDesc& d) { d.materials[0].texture = 3; },
       "PMX Load Error : マテリアルのテクスチャ番号がテクスチャの数を越えています\n"},
      {"toon texture", [](PmxModelDesc& d) { d.materials[0].toon = 3; },
       "PMX Load Error : マテリアルのテクスチャ番号がテクスチャの数を越えています\n"},
      {"faces beyond", [](PmxModelDesc& d) { d.materials[1].index_count = 6; },
       "PMX Load Error : マテリアルの面の数が面の総数を越えています\n"},
      {"no material", [](PmxModelDesc& d) { d.materials.clear(); },
       "PMX Load Error : 面を持つマテリアルがありません\n"},
  };
  for (const Case& c : cases) {
    PmxModelDesc d = fixtures::SamplePmxModel();
    c.change(d);
    EXPECT_EQ(Refusal(fixtures::WritePmx(d)), c.line) << c.what;
  }
}

TEST_F(PmxReaderTest, TooManyBonesOrMaterialsAreRefused) {
  PmxModelDesc d;
  d.bones.resize(1025);
  EXPECT_EQ(Refusal(fixtures::WritePmx(d)), "PMX Load Error : ボーンの数が 1024 を越えています\n");
  d.bones.resize(1024);
  PMX_READ_STATE state;
  EXPECT_EQ(Read(d, state), 0);

  PmxModelDesc m;
  m.bones.resize(1);
  m.vertices.resize(3);
  for (int i = 0; i < 4097; ++i) m.indices.insert(m.indices.end(), {0, 1, 2});
  m.materials.assign(4097, fixtures::PmxMaterialDesc{});
  for (auto& mat : m.materials) mat.index_count = 3;
  EXPECT_EQ(Refusal(fixtures::WritePmx(m)),
            "PMX Load Error : 面を持つマテリアルの数が 4096 を越えています\n");
  // A stage's hundreds of materials are read.
  m.indices.resize(500 * 3);
  m.materials.resize(500);
  PMX_READ_STATE stage;
  EXPECT_EQ(Read(m, stage), 0);
}

// A file cut at the start of any section, or one byte before it, is
// refused naming the section it ends in.
TEST_F(PmxReaderTest, FilesCutAtEverySectionBoundaryAreRefused) {
  const char* const names[fixtures::kPmxSectionCount] = {
      "ヘッダ",       "頂点データ",   "面データ",     "テクスチャデータ", "マテリアルデータ",
      "ボーンデータ", "モーフデータ", "表示枠データ", "剛体データ",       "ジョイントデータ"};
  for (uint8_t encoding : {0, 1}) {
    PmxModelDesc d = fixtures::SamplePmxModel();
    d.encoding = encoding;
    std::vector<size_t> offsets;
    const std::vector<uint8_t> full = fixtures::WritePmx(d, &offsets);
    for (int s = 1; s < fixtures::kPmxSectionCount; ++s) {
      const size_t at = offsets[static_cast<size_t>(s)];
      SCOPED_TRACE(fixtures::PmxSectionName(static_cast<PmxSection>(s)));
      const std::string at_start =
          std::string("PMX Load Error : ") + names[s] + " がファイルの途中で終わっています\n";
      EXPECT_EQ(Refusal(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(at))),
                at_start);
      const std::string inside =
          std::string("PMX Load Error : ") + names[s - 1] + " がファイルの途中で終わっています\n";
      EXPECT_EQ(
          Refusal(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(at - 1))),
          inside);
      // The writer's own cut gives the same file.
      d.end_after = static_cast<PmxSection>(s - 1);
      EXPECT_EQ(fixtures::WritePmx(d),
                std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(at)));
      d.end_after = PmxSection::kJoints;
    }
    // Cut inside the last record.
    EXPECT_EQ(Refusal(std::vector<uint8_t>(full.begin(), full.end() - 1)),
              std::string("PMX Load Error : ジョイントデータ がファイルの途中で終わっています\n"));
    // Bytes after the joints are not read.
    std::vector<uint8_t> longer = full;
    longer.insert(longer.end(), {1, 2, 3, 4, 5});
    PMX_READ_STATE state;
    EXPECT_EQ(ReadBytes(longer, state), 0);
  }
}

TEST_F(PmxReaderTest, CountsTheFileCannotHoldAreRefusedBeforeAllocating) {
  PmxModelDesc d = fixtures::SamplePmxModel();
  std::vector<size_t> offsets;
  const std::vector<uint8_t> full = fixtures::WritePmx(d, &offsets);
  for (int s = 1; s < fixtures::kPmxSectionCount; ++s) {
    std::vector<uint8_t> bytes = full;
    const size_t at = offsets[static_cast<size_t>(s)];
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = 0xFF;
    const std::string line = Refusal(bytes);
    EXPECT_NE(line.find("がファイルの途中で終わっています"), std::string::npos)
        << fixtures::PmxSectionName(static_cast<PmxSection>(s)) << ": " << line;
  }
  // A text length beyond the file.
  std::vector<uint8_t> bytes = full;
  bytes[17] = 0xF0;  // the model name's length, high byte
  bytes[20] = 0x7F;
  EXPECT_EQ(Refusal(bytes), "PMX Load Error : ヘッダ がファイルの途中で終わっています\n");
}

TEST_F(PmxReaderTest, GlobalCountAboveEightSkipsTheExtraGlobals) {
  PmxModelDesc d = fixtures::SamplePmxModel();
  PMX_READ_STATE plain;
  ASSERT_EQ(Read(d, plain), 0);
  d.extra_globals = {9, 9, 9};
  PMX_READ_STATE extra;
  ASSERT_EQ(Read(d, extra), 0);
  EXPECT_EQ(Dump(plain.model), Dump(extra.model));
}

TEST(PmxTextTest, ConversionLimitsAndEncodings) {
  struct Case {
    std::string utf8;
    size_t max_bytes;
    std::string want;  // CP932
  };
  std::string thousand_a(1100, 'a');
  const Case cases[] = {
      {"", 127, ""},
      {"センター", 127, plat::Utf8ToCp932("センター")},
      {"abc", 2, "ab"},
      {"aあい", 4, plat::Utf8ToCp932("aあ")},  // the second character would be cut in half
      {std::string("x\0y", 3), 127, "x"},
      {thousand_a, 511, std::string(511, 'a')},
      {"😀a", 127, "?a"},  // no CP932 character
  };
  for (const Case& c : cases) {
    for (uint8_t encoding : {0, 1}) {
      const std::vector<uint8_t> field = fixtures::PmxText(c.utf8, encoding);
      EXPECT_EQ(PmxTextToCp932(field.data() + 4, field.size() - 4, encoding, c.max_bytes), c.want)
          << c.utf8.substr(0, 20) << " encoding " << int(encoding);
    }
  }
  // At most 1023 units are taken, never half a character.
  std::string many;
  for (int i = 0; i < 1022; ++i) many += 'a';
  many += "😀";  // a surrogate pair across the limit in UTF-16, 4 bytes in UTF-8
  for (uint8_t encoding : {0, 1}) {
    const std::vector<uint8_t> field = fixtures::PmxText(many, encoding);
    EXPECT_EQ(PmxTextToCp932(field.data() + 4, field.size() - 4, encoding, 2000),
              std::string(511, 'a'));
  }
}

// The demo model the README opens (made at build time by gen_demo).
TEST_F(PmxReaderTest, DemoModelIsACompleteCharacter) {
  const std::filesystem::path file =
      std::filesystem::path(TANDORIA_SOURCE_DIR) / "media" / "demo" / "demo.pmx";
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) GTEST_SKIP() << "no demo model at " << file << " (built by the demo_model target)";
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  PMX_READ_STATE state;
  ASSERT_EQ(ReadBytes(bytes, state, 2), 0);
  EXPECT_TRUE(plat::LogLines().empty());
  const PMX_FILE& file_records = state.file;
  // Standard bone names, so that ordinary motions drive it.
  for (const char* name : {"センター", "上半身", "下半身", "首", "頭", "左腕", "右ひじ", "左足",
                           "右ひざ", "左足首", "左足ＩＫ", "右足ＩＫ"}) {
    EXPECT_NE(FrameNamed(state.model, Sjis(name)), nullptr) << name;
  }
  // Two leg IKs whose knees only bend backwards.
  ASSERT_EQ(state.rig.iks.size(), 2u);
  for (const IK_ENTRY& ik : state.rig.iks) {
    ASSERT_FALSE(ik.links.empty());
    EXPECT_EQ(ik.links[0].limit, 1);
    EXPECT_LT(ik.links[0].upper.x, 0.0f);
    EXPECT_NE(std::string(ik.effector->frame->name).find(Sjis("足首")), std::string::npos);
  }
  // Blink and smile morphs on the morph mesh.
  std::vector<std::string> shapes;
  for (const READ_SHAPE* s = state.model.shapes.first; s; s = s->next) shapes.push_back(s->name);
  EXPECT_NE(std::find(shapes.begin(), shapes.end(), Sjis("まばたき")), shapes.end());
  EXPECT_NE(std::find(shapes.begin(), shapes.end(), Sjis("にっこり")), shapes.end());
  // Hair and skirt hang on simulated bodies and joints.
  EXPECT_GE(state.model.rigid_bodies.count, 8);
  EXPECT_GE(state.model.joints.count, 8);
  int simulated = 0;
  for (const PMX_RIGIDBODY& b : file_records.bodies) simulated += b.mode != 0 ? 1 : 0;
  EXPECT_GE(simulated, 6);
  // It stands on the ground, at most 20 units tall, and every vertex is
  // fully weighted.
  float low = 1e9f, high = -1e9f;
  for (const PMX_VERTEX& v : file_records.vertices) {
    low = std::min(low, v.position.y);
    high = std::max(high, v.position.y);
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) sum += v.bone[k] >= 0 ? v.weight[k] : 0.0f;
    ASSERT_NEAR(sum, 1.0f, 1e-4f);
  }
  EXPECT_NEAR(low, 0.0f, 0.1f);
  EXPECT_GT(high, 15.0f);
  EXPECT_LE(high, 20.0f);
  // Textures and toon ramps of its own, all beside it.
  for (const std::string& path : file_records.textures) {
    EXPECT_TRUE(std::filesystem::exists(file.parent_path() / path)) << path;
  }
}

// ------------------------------------------------------------ through LoadModel

class PmxLoadModelTest : public HeadlessModelSuite<> {
 protected:
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "the headless platform could not start";
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  void TearDown() override { plat::LogSetEcho(true); }
};

// The PMX 2.0 files: the 2.1 file and the broken one are refused on purpose.
std::vector<std::filesystem::path> TestdataPmxFiles() {
  std::vector<std::filesystem::path> files = TestdataFiles("pmx", ".pmx");
  std::erase_if(files, [](const std::filesystem::path& p) {
    const std::string folder = p.parent_path().filename().string();
    return folder == "pmx21-utf8" || folder == "invalid";
  });
  return files;
}

TEST_F(PmxLoadModelTest, EveryTestdataPmxLoads) {
  const auto files = TestdataPmxFiles();
  if (files.empty()) TESTDATA_MISSING() << "no PMX files under " << TANDORIA_TESTDATA_DIR << "/pmx";
  for (const auto& path : files) {
    plat::LogClear();
    const int handle = LoadModel(path.string());
    EXPECT_GE(handle, 0) << path;
    for (const std::string& line : plat::LogLines()) {
      EXPECT_EQ(line.find("PMX Load Error"), std::string::npos) << path << ": " << line;
      EXPECT_EQ(line.find("Convert Error"), std::string::npos) << path << ": " << line;
    }
    if (handle >= 0) {
      EXPECT_EQ(DeleteModel(handle), 0);
    }
  }
}

TEST_F(PmxLoadModelTest, TestdataModelsReadAsExpected) {
  const std::filesystem::path root = std::filesystem::path(TANDORIA_TESTDATA_DIR) / "pmx";
  const std::filesystem::path kaito = root / "hzeo-kaito" / "hzeoV3kaito_F.pmx";
  const std::filesystem::path bones = root / "small-tests" / "bone_flag_test.pmx";
  if (!std::filesystem::exists(kaito) || !std::filesystem::exists(bones)) {
    TESTDATA_MISSING() << "testdata PMX files missing under " << root;
  }
  std::vector<uint8_t> bytes;
  auto read = [&](const std::filesystem::path& path, PMX_READ_STATE& state, int physics_mode) {
    if (plat::ReadWholeFile(path.string(), bytes) != 0) return -1;
    Image image(bytes, physics_mode);
    return ReadPmxModel(image.param, state);
  };
  PMX_READ_STATE state;
  ASSERT_EQ(read(kaito, state, 2), 0);
  EXPECT_GT(state.model.frames.count, 100);
  EXPECT_GT(state.model.shapes.count, 0);
  EXPECT_NE(state.morph_mesh, nullptr);
  EXPECT_FALSE(state.rig.iks.empty());
  EXPECT_GT(state.model.rigid_bodies.count, 0);
  EXPECT_GT(state.model.joints.count, 0);
  int spheres = 0;
  for (const READ_MATERIAL* m = state.model.materials.first; m; m = m->next)
    spheres += m->sphere_texture ? 1 : 0;
  EXPECT_GT(spheres, 0);

  // A skeleton without vertices: nothing to draw, still a model.
  PMX_READ_STATE skeleton;
  ASSERT_EQ(read(bones, skeleton, 0), 0);
  EXPECT_TRUE(skeleton.file.vertices.empty());
  EXPECT_GT(skeleton.model.frames.count, 1);
}

TEST_F(PmxLoadModelTest, Version21FileLoadsWithItsSoftBodySkipped) {
  const std::filesystem::path file = std::filesystem::path(TANDORIA_TESTDATA_DIR) / "pmx" /
                                     "pmx21-utf8" / "サンプルモデル_PMX2.1_UTF-8.pmx";
  if (!std::filesystem::exists(file)) TESTDATA_MISSING() << "missing " << file;
  const plat::Language before = plat::CurrentLanguage();
  plat::SetLanguage(plat::kJapanese);
  const int handle = LoadModel(file.string());
  plat::SetLanguage(before);
  EXPECT_GE(handle, 0);
  const std::vector<std::string> expected = {
      "PMX Load Note : ソフトボディ 1 個を読み飛ばしました\n"};
  EXPECT_EQ(plat::LogLines(), expected);
  if (handle >= 0) {
    EXPECT_EQ(DeleteModel(handle), 0);
  }
}

TEST_F(PmxLoadModelTest, InvalidUvCountFileIsRefusedCleanly) {
  const std::filesystem::path file =
      std::filesystem::path(TANDORIA_TESTDATA_DIR) / "pmx" / "invalid" / "InvalidUVCount.pmx";
  if (!std::filesystem::exists(file)) TESTDATA_MISSING() << "missing " << file;
  EXPECT_EQ(LoadModel(file.string()), -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0], "PMX Load Error : 追加ＵＶの数が対応数を超えています( 255 )\n");
}

TEST_F(PmxLoadModelTest, GeneratedModelsLoadThroughTheLoader) {
  const std::filesystem::path dir = std::filesystem::path(TANDORIA_BINARY_DIR) / "pmx_reader_test";
  std::filesystem::create_directories(dir);
  struct Case {
    const char* file;
    uint8_t encoding;
    uint8_t index_size;
    bool empty_morph;  // the only vertex morph moves nothing: an empty morph mesh
  };
  // The extension plays no part: the content decides.
  const Case cases[] = {{"sample16.pmx", 0, 1, false},
                        {"sample8.pmd", 1, 2, false},
                        {"sample4.bin", 0, 4, false},
                        {"empty_morph.pmx", 1, 2, true}};
  for (const Case& c : cases) {
    PmxModelDesc d = fixtures::SamplePmxModel();
    if (c.empty_morph) d.morphs = {fixtures::PmxMorphDesc{"empty", "", 1, 1, {}}};
    d.encoding = c.encoding;
    d.vertex_index = d.texture_index = d.material_index = d.bone_index = d.morph_index =
        d.body_index = c.index_size;
    const std::vector<uint8_t> bytes = fixtures::WritePmx(d);
    const std::filesystem::path path = dir / c.file;
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    plat::LogClear();
    const int handle = LoadModel(path.string());
    EXPECT_GE(handle, 0) << c.file;
    for (const std::string& line : plat::LogLines()) {
      EXPECT_EQ(line.find("PMX Load Error"), std::string::npos) << c.file << ": " << line;
      EXPECT_EQ(line.find("Convert Error"), std::string::npos) << c.file << ": " << line;
    }
    if (handle >= 0) {
      EXPECT_EQ(DeleteModel(handle), 0);
    }
  }
}

}  // namespace

namespace {

// The drawing flags' bits 1 to 3: floor shadow, casting into the shadow
// map, receiving it; the two-sided and outline bits leave them alone.
TEST_F(PmxReaderTest, ShadowFlagsFollowTheDrawingFlags) {
  const struct {
    uint8_t flags;
    int32_t shadows;
  } cases[] = {
      {0x00, 0},
      {0x02, kReadShadowGround},
      {0x04, kReadShadowCast},
      {0x08, kReadShadowReceive},
      {0x0E, kReadShadowAll},
      {0x11, 0},
      {0x1F, kReadShadowAll},
  };
  for (const auto& c : cases) {
    PmxModelDesc d = fixtures::SamplePmxModel();
    d.materials[0].flags = c.flags;
    PMX_READ_STATE state;
    ASSERT_EQ(Read(d, state), 0);
    EXPECT_EQ(Material(state.model, 0)->shadow_flags, c.shadows) << int(c.flags);
  }
}

}  // namespace
