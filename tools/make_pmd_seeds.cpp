// Writes the seed corpus of the PMD reader fuzzer: tiny PMD files covering
// the reader's paths (morph mesh, IK, physics, optional sections, a file
// ending early, a skeleton without faces).
//   make_pmd_seeds [corpus directory]   (default: fuzz/corpus)
// Files go to <dir>/pmd_reader_fuzz/.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tools/fixtures/pmd_writer.h"

namespace {

int failures = 0;

void Save(const std::string& dir, const std::string& name, const fixtures::PmdModelDesc& desc) {
  const std::vector<uint8_t> bytes = fixtures::WritePmd(desc);
  if (plat::MakeDirectories(dir) != 0 ||
      plat::WriteWholeFile(dir + "/" + name, bytes.data(), bytes.size()) != 0) {
    std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = std::string(argc > 1 ? argv[1] : "fuzz/corpus") + "/pmd_reader_fuzz";

  // Everything: morphs, IK, English names, toon names, rigid bodies, joints.
  const fixtures::PmdModelDesc sample = fixtures::SamplePmdModel();
  Save(dir, "sample.pmd", sample);

  // Ends after the bone display list: no toon names, no physics.
  fixtures::PmdModelDesc d = sample;
  d.end_after = fixtures::PmdSection::kBoneDisplay;
  d.english = false;
  Save(dir, "no_optional.pmd", d);

  // Toon names but no physics section.
  d = sample;
  d.end_after = fixtures::PmdSection::kToonNames;
  Save(dir, "toon_names.pmd", d);

  // No morphs, no IK, one material without texture.
  d = sample;
  d.morphs.clear();
  d.morph_display.clear();
  d.iks.clear();
  d.materials[1].texture.clear();
  d.bodies.clear();
  d.joints.clear();
  Save(dir, "plain.pmd", d);

  // Bones only.
  fixtures::PmdModelDesc skeleton;
  skeleton.bones = sample.bones;
  skeleton.iks = sample.iks;
  skeleton.end_after = fixtures::PmdSection::kBoneDisplay;
  Save(dir, "skeleton.pmd", skeleton);

  return failures ? 1 : 0;
}
