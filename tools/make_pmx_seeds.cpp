// Writes the seed corpus of the PMX reader fuzzer: small PMX files in both
// text encodings and every index size, covering every weight type, bone
// field, morph type (nested and self-containing groups among them), display
// frames, rigid bodies and joints, and 2.1 files with QDEF weights, flip and
// impulse morphs and soft bodies.
//   make_pmx_seeds [corpus directory]   (default: fuzz/corpus)
// Files go to <dir>/pmx_reader_fuzz/.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tools/fixtures/pmx_writer.h"

namespace {

int Write(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  if (plat::WriteWholeFile(path, bytes.data(), bytes.size()) != 0) {
    std::fprintf(stderr, "make_pmx_seeds: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

fixtures::PmxModelDesc WithIndexSize(fixtures::PmxModelDesc d, uint8_t encoding, uint8_t size) {
  d.encoding = encoding;
  d.vertex_index = d.texture_index = d.material_index = d.bone_index = d.morph_index =
      d.body_index = size;
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = std::string(argc > 1 ? argv[1] : "fuzz/corpus") + "/pmx_reader_fuzz";
  if (plat::MakeDirectories(dir) != 0) return 1;
  const fixtures::PmxModelDesc sample = fixtures::SamplePmxModel();
  int failed = 0;
  failed |= Write(dir, "sample.pmx", fixtures::WritePmx(sample));
  failed |= Write(dir, "sample_utf8_index1.pmx", fixtures::WritePmx(WithIndexSize(sample, 1, 1)));
  failed |= Write(dir, "sample_utf16_index2.pmx", fixtures::WritePmx(WithIndexSize(sample, 0, 2)));
  failed |= Write(dir, "sample_utf8_index4.pmx", fixtures::WritePmx(WithIndexSize(sample, 1, 4)));
  fixtures::PmxModelDesc nested = sample;
  // A group of a group, and a group that reaches itself through another.
  nested.morphs.push_back(fixtures::PmxMorphDesc{"入れ子", "nested", 4, 0, {{2, {0.5f}, 0}}});
  nested.morphs.push_back(fixtures::PmxMorphDesc{"輪A", "loopA", 4, 0, {{9, {1.0f}, 0}}});
  nested.morphs.push_back(fixtures::PmxMorphDesc{"輪B", "loopB", 4, 0, {{8, {1.0f}, 0}}});
  nested.morphs.push_back(
      fixtures::PmxMorphDesc{"全材質", "all", 4, 8, {{-1, std::vector<float>(28, 1.0f), 0}}});
  failed |= Write(dir, "morphs_nested.pmx", fixtures::WritePmx(WithIndexSize(nested, 1, 2)));
  const fixtures::PmxModelDesc sample21 = fixtures::SamplePmx21Model();
  failed |= Write(dir, "sample21.pmx", fixtures::WritePmx(sample21));
  failed |=
      Write(dir, "sample21_utf8_index1.pmx", fixtures::WritePmx(WithIndexSize(sample21, 1, 1)));
  fixtures::PmxModelDesc empty;
  empty.name = empty.name_en = "";
  failed |= Write(dir, "empty.pmx", fixtures::WritePmx(empty));
  fixtures::PmxModelDesc skeleton;
  skeleton.encoding = 1;
  skeleton.bones = sample.bones;
  skeleton.bodies = sample.bodies;
  skeleton.joints = sample.joints;
  failed |= Write(dir, "skeleton.pmx", fixtures::WritePmx(WithIndexSize(skeleton, 1, 1)));
  return failed ? 1 : 0;
}
