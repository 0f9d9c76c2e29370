// Arbitrary bytes as the motion of a small generated PMX model (the
// fixtures' sample: a centre bone, an inheriting bone, a leg IK chain,
// vertex morphs): the PMX reader reads the model and BakeMotion converts the
// motion into its read model. No crash, no hang, no allocation the input
// does not justify. Motions longer than 20,000 frames are skipped (their
// half-frame samples are legitimately large).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"
#include "formats/pmx_reader.h"
#include "motion/bake_motion.h"
#include "motion/vmd_file.h"
#include "platform/log.h"
#include "tools/fixtures/file_image.h"
#include "tools/fixtures/pmx_writer.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;

int BakeTail(const MODEL_LOAD_PARAM& /*param*/, READ_MODEL& model, MODEL_RIG& rig) {
  const int32_t before = model.key_data_bytes;
  const int r = BakeMotion(model, g_data, g_size, 0, "Anim000", &rig, nullptr);
  if (r == 0 && model.key_data_bytes < before) std::abort();
  return 0;
}

fixtures::FileImage& Model() {
  static fixtures::FileImage image(fixtures::WritePmx(fixtures::SamplePmxModel()), "fuzz.pmx", 1);
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  plat::LogSetEcho(false);
  Model();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  if (LoadPmxModel(Model().param, BakeTail) != 0) std::abort();  // the model itself reads
  plat::LogClear();
  return 0;
}
