// The shared dance (wavefile_v2.vmd) beside every shared test model as
// <stem>000.vmd, in a temporary folder: the model's reader runs, the motion
// search finds the file and bakes it into Anim000 with bone animations (the
// bake loop, IK and physics are other units; this checks the conversion).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testdata_required.h"
#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"
#include "formats/pmd_reader.h"
#include "formats/pmx_reader.h"
#include "motion/motion_bake.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tests/support/testdata_files.h"

namespace {

struct BakeResult {
  int sets = 0;
  int bone_anims = 0;
  int morph_keysets = 0;
  int32_t key_data_bytes = 0;
  float total_time = 0.0f;
};
BakeResult g_result;

int BakeOnly(const MODEL_LOAD_PARAM& param, READ_MODEL& model, MODEL_RIG& rig) {
  g_result = BakeResult{};
  g_result.sets = FindAndBakeMotions(param, model, rig);
  READ_ANIMSET* set = model.anim_sets.first;
  if (set) {
    g_result.total_time = set->total_time;
    for (READ_ANIM* a = set->first_anim; a; a = a->next_in_set) {
      if (std::string(a->target_name) == "Mesh") {
        g_result.morph_keysets = a->keyset_count;
      } else {
        ++g_result.bone_anims;
      }
    }
  }
  g_result.key_data_bytes = model.key_data_bytes;
  return 0;
}

TEST(WavefileModelsTest, EveryTestModelBakesTheDance) {
  plat::LogSetEcho(false);
  std::vector<uint8_t> vmd;
  if (plat::ReadWholeFile(TANDORIA_TESTDATA_DIR "/vmd/wavefile_v2.vmd", vmd) != 0) {
    TESTDATA_MISSING() << "no shared test data";
  }
  std::vector<std::filesystem::path> models = TestdataFiles("pmd", ".pmd");
  for (const auto& p : TestdataFiles("pmx", ".pmx")) {
    if (p.parent_path().filename() != "invalid") models.push_back(p);
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tandoria_wavefile_" + std::to_string(::getpid()));
  plat::MakeDirectories(dir.string());
  for (const auto& path : models) {
    plat::LogClear();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(plat::ReadWholeFile(path.string(), bytes), 0);
    const std::string stem = path.stem().string();
    ASSERT_EQ(plat::WriteWholeFile((dir / (stem + "000.vmd")).string(), vmd.data(), vmd.size()), 0);
    const size_t size = bytes.size();
    bytes.push_back(0);
    MODEL_LOAD_PARAM param;
    param.file_image = bytes.data();
    param.file_size = size;
    param.path = path.string();
    param.file_name = stem;
    param.directory = dir.string();
    const bool pmx = path.extension().string() == ".pmx";
    const int r = pmx ? LoadPmxModel(param, BakeOnly) : LoadPmdModel(param, BakeOnly);
    if (r != 0) {  // the model itself is refused (its reader's test covers why)
      std::printf("  %-40s not read: %s", path.filename().string().c_str(),
                  plat::LogLines().empty() ? "(no message)\n" : plat::LogLines()[0].c_str());
      continue;
    }
    EXPECT_EQ(g_result.sets, 1) << path;
    EXPECT_EQ(g_result.total_time, 2809.0f) << path;
    // Only the notes of what a 2.1 file holds and is skipped.
    for (const std::string& line : plat::LogLines())
      EXPECT_EQ(line.rfind("PMX Load Note : ", 0), 0u) << path << ": " << line;
    std::printf("  %-40s bone animations %3d, morph key sets %2d, key data %d bytes\n",
                path.filename().string().c_str(), g_result.bone_anims, g_result.morph_keysets,
                g_result.key_data_bytes);
    // Models with the standard bone names get their dance (the blade, the
    // 2.1 sample and the small test files have a bone or two).
    const std::string folder = path.parent_path().filename().string();
    if (folder != "small-tests" && folder != "alicia-blade" && folder != "pmx21-utf8") {
      EXPECT_GT(g_result.bone_anims, 20) << path;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
