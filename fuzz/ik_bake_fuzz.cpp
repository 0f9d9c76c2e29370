// Arbitrary bytes as the motion of small generated models with IK: the PMD
// sample (a knee chain) and a PMX leg whose knee link is limited to x, with
// a toe IK, bones that inherit (one of them from a bone listed after it)
// and a bone below the chain that records matrix keys. The first input
// byte picks the model; the rest is the motion. BakeMotion runs the bake
// loop with both IK solvers: no crash, no hang, no key that is not finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"
#include "formats/pmd_reader.h"
#include "formats/pmx_reader.h"
#include "motion/bake_motion.h"
#include "motion/vmd_file.h"
#include "platform/log.h"
#include "tools/fixtures/file_image.h"
#include "tools/fixtures/pmd_writer.h"
#include "tools/fixtures/pmx_writer.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;

void CheckFinite(const READ_MODEL& model) {
  for (const READ_ANIMSET* s = model.anim_sets.first; s; s = s->next) {
    for (const READ_ANIM* a = s->first_anim; a; a = a->next_in_set) {
      if (a->target_frame_index == 0) continue;  // morphs: weights as the file gives them
      for (const READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) {
        if (k->data_type == kDataTypeCamera) continue;
        const size_t floats =
            static_cast<size_t>(k->key_count) * static_cast<size_t>(KeyValueBytes(k->key_type) / 4);
        for (size_t i = 0; i < floats && i < k->values.size(); ++i) {
          if (!std::isfinite(k->values[i])) {
            std::fprintf(stderr, "not finite: %s key set type %d/%d value %zu\n", a->target_name,
                         k->key_type, k->data_type, i);
            std::abort();
          }
        }
      }
    }
  }
}

int BakeTail(const MODEL_LOAD_PARAM& /*param*/, READ_MODEL& model, MODEL_RIG& rig) {
  if (BakeMotion(model, g_data, g_size, 0, "Anim000", &rig, nullptr) == 0) CheckFinite(model);
  return 0;
}

fixtures::PmxModelDesc LegPmx() {
  fixtures::PmxModelDesc d = fixtures::SamplePmxModel();
  d.bones.clear();
  const char* names[] = {"センター", "左足",         "左ひざ", "左足首",  "左つま先",
                         "左足ＩＫ", "左つま先ＩＫ", "左足D",  "左ひざD", "左足先EX"};
  const int parents[] = {-1, 0, 1, 2, 3, 0, 5, 0, 7, 3};
  const VECTOR3F heads[] = {{0, 10, 0}, {1, 9, 0},  {1, 5, -0.2f}, {1, 1, 0}, {1, 0, -1},
                            {1, 1, 0},  {1, 0, -1}, {1, 9, 0},     {1, 5, 0}, {1, 0.5f, -0.5f}};
  for (int i = 0; i < 10; ++i) {
    fixtures::PmxBoneDesc b;
    b.name = names[i];
    b.parent = parents[i];
    b.position = heads[i];
    d.bones.push_back(b);
  }
  d.bones[5].flags |= 0x0020;
  d.bones[5].ik_target = 3;
  d.bones[5].ik_loops = 40;
  d.bones[5].ik_limit = 2.0f;
  d.bones[5].ik_links = {{2, 1, {-3.14f, 0, 0}, {-0.008f, 0, 0}}, {1, 0, {}, {}}};
  d.bones[6].flags |= 0x0020;
  d.bones[6].ik_target = 4;
  d.bones[6].ik_loops = 3;
  d.bones[6].ik_limit = 4.0f;
  d.bones[6].ik_links = {{3, 0, {}, {}}};
  d.bones[7].flags |= 0x0100;  // inherits the thigh's rotation
  d.bones[7].append_parent = 1;
  d.bones[8].flags |= 0x0300;  // inherits from a bone listed after it
  d.bones[8].append_parent = 9;
  d.bones[8].append_ratio = 0.5f;
  return d;
}

fixtures::FileImage& Model(int which) {
  static fixtures::FileImage pmd(fixtures::WritePmd(fixtures::SamplePmdModel()), "fuzz.pmd", 1);
  static fixtures::FileImage pmx(fixtures::WritePmx(LegPmx()), "fuzz.pmx", 1);
  return which ? pmx : pmd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  plat::LogSetEcho(false);
  Model(0);
  Model(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int which = data[0] & 1;
  ++data;
  --size;
  {
    VMD_DATA vmd;
    const bool ok = ParseVmd(data, size, vmd) == 0;
    const bool too_long = ok && vmd.last_frame > 20000;
    FreeVmd(vmd);
    plat::LogClear();
    if (too_long) return 0;
  }
  g_data = data;
  g_size = size;
  const int read =
      which ? LoadPmxModel(Model(1).param, BakeTail) : LoadPmdModel(Model(0).param, BakeTail);
  if (read != 0) std::abort();  // the models themselves read
  plat::LogClear();
  return 0;
}
