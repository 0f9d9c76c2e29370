// Writes the seed corpus of the bake-cache fuzzer: the fixtures' sample
// motion baked on the sample PMX model (IK, physics, camera, morphs),
// plain, looping, and with its key sets prepared as the motion search
// stores them, each as a whole entry file of the fuzzer's key and as the
// decompressed bytes of the baked motion.
//   make_cache_seeds [corpus directory]   (default: fuzz/corpus)
// Files go to <dir>/bake_cache_fuzz/.
#include <cstdio>
#include <string>
#include <vector>

#include "cache/baked_motion.h"
#include "cache/cache_entry.h"
#include "convert/key_sets.h"
#include "formats/pmx_reader.h"
#include "motion/bake_motion.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tools/fixtures/file_image.h"
#include "tools/fixtures/pmx_writer.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

int Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (plat::WriteWholeFile(path, bytes.data(), bytes.size()) != 0) {
    std::fprintf(stderr, "make_cache_seeds: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

// The sample motion baked on the sample model: the encoded set, or empty.
std::vector<uint8_t> BakedSample(bool looping, bool prepared) {
  fixtures::FileImage image(fixtures::WritePmx(fixtures::SamplePmxModel()), "sample.pmx");
  PMX_READ_STATE state;
  if (ReadPmxModel(image.param, state) != 0) return {};
  const std::vector<uint8_t> vmd = fixtures::WriteVmd(fixtures::SampleVmdMotion());
  PHYSICS_BAKE_INFO physics;
  physics.loop = looping ? 1 : 0;
  physics.passes = looping ? 3 : 1;
  if (BakeMotion(state.model, vmd.data(), vmd.size(), 0, "Anim000", &state.rig, &physics) != 0) {
    return {};
  }
  if (prepared) PrepareAnimSetKeys(state.model, *state.model.anim_sets.first);
  std::vector<uint8_t> bytes;
  EncodeBakedMotion(state.model, *state.model.anim_sets.first, bytes);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  plat::LogSetEcho(false);
  const std::string root = argc > 1 ? argv[1] : "fuzz/corpus";
  const std::string dir = root + "/bake_cache_fuzz";
  if (plat::MakeDirectories(dir) != 0) return 1;
  BAKE_CACHE_KEY key;  // as the fuzzer expects it
  key.hash[0] = 0x5EED5EED5EED5EEDull;
  key.hash[1] = 0xF022F022F022F022ull;
  key.bake_version = 1;
  key.engine_version = 1;
  int failed = 0;
  for (const char* name : {"plain", "looping", "prepared"}) {
    const std::string kind = name;
    const std::vector<uint8_t> motion = BakedSample(kind == "looping", kind == "prepared");
    std::vector<uint8_t> entry;
    if (motion.empty() || MakeCacheEntry(key, motion, 3, entry) != 0) {
      std::fprintf(stderr, "make_cache_seeds: the sample does not bake\n");
      return 1;
    }
    failed |= Write(dir + "/" + kind + ".bake", entry);
    failed |= Write(dir + "/" + kind + "_motion.bin", motion);
  }
  return failed;
}
