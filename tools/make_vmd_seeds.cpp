// Writes the seed corpora of the VMD fuzzers: small motions with bone,
// morph, camera and light keys, curves, equal and descending frames, short layouts,
// and a motion with the bone and morph names of the fixtures' sample PMX.
//   make_vmd_seeds [corpus directory]   (default: fuzz/corpus)
// Files go to <dir>/vmd_fuzz/ and <dir>/vmd_bake_fuzz/.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/file.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

// Returns 1 when the file cannot be written and 0 otherwise, so that main can OR every result into
// one flag and exit 1 if any seed is missing.
int Write(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  if (plat::WriteWholeFile(path, bytes.data(), bytes.size()) != 0) {
    std::fprintf(stderr, "make_vmd_seeds: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

// Keys for the sample PMX model's bones and morphs (CP932 names).
fixtures::VmdMotionDesc SampleModelMotion() {
  // Each bone gets two keys: one at frame 0 with default values, then one at frames 6 to 10 (the
  // first bone at 6, the fifth at 10) with a translation, a rotation and curve slot 3 set.
  // push_back copies k, so the frame-0 key keeps the defaults even though k is changed afterwards.
  fixtures::VmdMotionDesc d;
  const char* bones[] = {"センター", "左ひざ", "下半身", "左足ＩＫ", "左足首"};
  uint32_t frame = 0;
  for (const char* b : bones) {
    fixtures::VmdBoneKeyDesc k;
    k.name = plat::Utf8ToCp932(b);
    k.frame = 0;
    d.bone_keys.push_back(k);
    k.frame = 6 + frame++;
    k.translation = VECTOR3F{0.1f, 0.2f, 0.3f};
    k.rotation = QUATERNION{0.0f, 0.38268343f, 0.0f, 0.92387953f};
    k.curves[3] = fixtures::VmdCurve{64, 0, 64, 127};
    d.bone_keys.push_back(k);
  }
  // The first name has keys at 0 and 8, and the second has a single key at 3, so a morph with only
  // one key is covered.
  d.morph_keys.push_back({plat::Utf8ToCp932("あ"), 0, 0.0f});
  d.morph_keys.push_back({plat::Utf8ToCp932("あ"), 8, 1.0f});
  d.morph_keys.push_back({plat::Utf8ToCp932("い"), 3, 0.5f});
  // The first camera key is default-constructed. The second key copies it and changes only the
  // frame and the view angle.
  fixtures::VmdCameraKeyDesc c;
  d.camera_keys.push_back(c);
  c.frame = 9;
  c.view_angle = 20;
  d.camera_keys.push_back(c);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root = argc > 1 ? argv[1] : "fuzz/corpus";
  const std::string parse_dir = root + "/vmd_fuzz";
  const std::string bake_dir = root + "/vmd_bake_fuzz";
  // Both folders are made before anything is written. If either fails, the tool exits 1 without
  // writing any seeds.
  if (plat::MakeDirectories(parse_dir) != 0 || plat::MakeDirectories(bake_dir) != 0) return 1;
  int failed = 0;
  const fixtures::VmdMotionDesc sample = fixtures::SampleVmdMotion();
  failed |= Write(parse_dir, "sample.vmd", fixtures::WriteVmd(sample));
  fixtures::VmdMotionDesc d = sample;
  // d is the sample motion cut after the bone section. The next write reuses d with only the cut
  // point moved to after the morphs.
  d.end_after = fixtures::VmdEnd::kBones;
  failed |= Write(parse_dir, "bones_only.vmd", fixtures::WriteVmd(d));
  d.end_after = fixtures::VmdEnd::kMorphs;
  failed |= Write(parse_dir, "no_camera_count.vmd", fixtures::WriteVmd(d));
  d = fixtures::VmdMotionDesc{};
  // f counts down from 7 to 0. For example, f=7 gives name 'a' at frame 3 and f=6 gives 'b' at
  // frame 3, so each name gets frames 3, 2, 1, 0 in descending order. Keys with equal frame
  // numbers sit next to each other, and translation x = f tells them apart.
  for (uint32_t f = 8; f-- > 0;) {
    fixtures::VmdBoneKeyDesc k;
    k.name = std::string(1, f % 2 ? 'a' : 'b');
    k.frame = f / 2;
    k.translation = VECTOR3F{static_cast<float>(f), 0.0f, 0.0f};
    d.bone_keys.push_back(k);
  }
  failed |= Write(parse_dir, "descending_equal.vmd", fixtures::WriteVmd(d));
  failed |= Write(parse_dir, "empty.vmd", fixtures::WriteVmd(fixtures::VmdMotionDesc{}));
  d = fixtures::VmdMotionDesc{};
  // Two light keys, the second at frame 0 after one at frame 30, so they are out of order. The
  // second key's colour and direction are defaults.
  d.light_keys = {{30, {1.0f, 0.5f, 0.25f}, {0.0f, -1.0f, 0.0f}}, {0, {}, {}}};
  failed |= Write(parse_dir, "light.vmd", fixtures::WriteVmd(d));
  // The written light count says 5 while only the two keys above follow it.
  d.light_count_override = 5;
  failed |= Write(parse_dir, "light_count_too_large.vmd", fixtures::WriteVmd(d));
  const fixtures::VmdMotionDesc model = SampleModelMotion();
  failed |= Write(parse_dir, "sample_model.vmd", fixtures::WriteVmd(model));
  // The bake corpus gets only the model-matching motion and the plain sample.
  failed |= Write(bake_dir, "sample_model.vmd", fixtures::WriteVmd(model));
  failed |= Write(bake_dir, "sample.vmd", fixtures::WriteVmd(sample));
  return failed;
}
