// The shared dance baked on the shared test models that have leg IK: at
// frames across the motion, each ankle placed by the stored keys stands
// within 0.5 units of its leg IK bone whenever that goal is within the
// leg's reach. Skipped without the shared test data.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/testdata_required.h"
#include "math/matrix44.h"
#include "math/quaternion.h"
#include "formats/pmd_reader.h"
#include "formats/pmx_reader.h"
#include "motion/bake_motion.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tools/fixtures/file_image.h"

namespace {

const READ_FRAME* FrameNamed(const READ_MODEL& model, const char* utf8) {
  const std::string name = plat::Utf8ToCp932(utf8);
  for (const READ_FRAME* f = model.frames.first; f; f = f->next) {
    if (f->name && name == f->name) return f;
  }
  return nullptr;
}

const READ_ANIM* AnimOf(const READ_ANIMSET& set, const READ_FRAME& frame) {
  for (const READ_ANIM* a = set.first_anim; a; a = a->next_in_set) {
    if (a->target_frame_index == frame.index) return a;
  }
  return nullptr;
}

// The key at whole frame f of a key set with one key per frame (or the
// first / last key outside its range).
const float* KeyAt(const READ_KEYSET& k, int f) {
  const size_t floats = static_cast<size_t>(KeyValueBytes(k.key_type) / 4);
  int at = 0;
  for (int i = 0; i < k.key_count; ++i) {
    if (k.times[static_cast<size_t>(i)] <= static_cast<float>(f)) at = i;
  }
  return k.values.data() + floats * static_cast<size_t>(at);
}

// The frame's local matrix at frame f from its translation and quaternion
// keys; the rest pose when it has none.
MATRIX44 LocalAt(const READ_ANIMSET& set, const READ_FRAME& frame, int f) {
  VECTOR3F t = frame.translation;
  QUATERNION q = IdentityQuaternion();
  if (const READ_ANIM* a = AnimOf(set, frame)) {
    for (const READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) {
      if (k->key_count <= 0) continue;
      const float* v = KeyAt(*k, f);
      if (k->key_type == kKeyTypeVector && k->data_type == kDataTypeTranslation)
        t = {v[0], v[1], v[2]};
      if (k->key_type == kKeyTypeQuaternion) q = {v[0], v[1], v[2], v[3]};
    }
  }
  return QuaternionMatrix(q, t);
}

VECTOR3F WorldAt(const READ_ANIMSET& set, const READ_FRAME& frame, int f) {
  MATRIX44 world = LocalAt(set, frame, f);
  for (const READ_FRAME* p = frame.parent; p; p = p->parent)
    world = Multiply44(world, LocalAt(set, *p, f));
  return VECTOR3F{world.m[3][0], world.m[3][1], world.m[3][2]};
}

float Length(VECTOR3F v) { return std::sqrt(Dot(v, v)); }

struct Model {
  std::unique_ptr<fixtures::FileImage> image;
  PMD_READ_STATE pmd;
  PMX_READ_STATE pmx;
  READ_MODEL* model = nullptr;
  MODEL_RIG* rig = nullptr;
};

TEST(WavefileIkTest, AnklesStandOnTheirLegIkBones) {
  plat::LogSetEcho(false);
  std::vector<uint8_t> vmd;
  if (plat::ReadWholeFile(TANDORIA_TESTDATA_DIR "/vmd/wavefile_v2.vmd", vmd) != 0) {
    TESTDATA_MISSING() << "no shared test data";
  }
  const char* paths[] = {"pmx/hzeo-kaito/hzeoV3kaito_F.pmx", "pmd/lat-miku/Normal.pmd",
                         "pmd/lat-miku/Lat式ミクVer2.31_Sailor夏服.pmd", "pmd/mokou/mokou_A.pmd",
                         "pmd/low-miku/miku.pmd"};
  for (const char* rel : paths) {
    const std::string path = std::string(TANDORIA_TESTDATA_DIR) + "/" + rel;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(plat::ReadWholeFile(path, bytes), 0) << path;
    Model m;
    m.image = std::make_unique<fixtures::FileImage>(std::move(bytes), path);
    const bool pmx = path.ends_with(".pmx");
    if (pmx) {
      ASSERT_EQ(ReadPmxModel(m.image->param, m.pmx), 0) << path;
      m.model = &m.pmx.model;
      m.rig = &m.pmx.rig;
    } else {
      ASSERT_EQ(ReadPmdModel(m.image->param, m.pmd), 0) << path;
      m.model = &m.pmd.model;
      m.rig = &m.pmd.rig;
    }
    ASSERT_EQ(BakeMotion(*m.model, vmd.data(), vmd.size(), 0, "Anim000", m.rig, nullptr), 0)
        << path;
    const READ_ANIMSET& set = *m.model->anim_sets.first;
    int checked = 0, reachable = 0;
    float worst = 0.0f;
    for (const char* side : {"左", "右"}) {
      const READ_FRAME* ankle = FrameNamed(*m.model, (std::string(side) + "足首").c_str());
      const READ_FRAME* knee = FrameNamed(*m.model, (std::string(side) + "ひざ").c_str());
      const READ_FRAME* thigh = FrameNamed(*m.model, (std::string(side) + "足").c_str());
      const READ_FRAME* ik = FrameNamed(*m.model, (std::string(side) + "足ＩＫ").c_str());
      ASSERT_TRUE(ankle && knee && thigh && ik) << path;
      const float reach = Length(knee->translation) + Length(ankle->translation);
      for (int f = 0; f <= 2800; f += 50) {
        const VECTOR3F goal = WorldAt(set, *ik, f);
        const VECTOR3F hip = WorldAt(set, *thigh, f);
        ++checked;
        if (Length(Sub(goal, hip)) > reach * 0.99f) continue;  // out of reach
        ++reachable;
        const float d = Length(Sub(WorldAt(set, *ankle, f), goal));
        worst = std::fmax(worst, d);
        EXPECT_LT(d, 0.5f) << rel << " " << side << " frame " << f;
      }
    }
    std::printf("%s: %d of %d checks within reach, worst ankle distance %.4f\n", rel, reachable,
                checked, worst);
  }
}

}  // namespace
