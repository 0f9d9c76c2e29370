// Arbitrary bytes through ParseVmd (parse only, no GL): no crash, no read
// outside the image, no allocation the counts in the image do not justify,
// and every set's key list ordered and as long as its count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "motion/vmd_file.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  plat::LogSetEcho(false);
  return 0;
}

namespace {

template <class Key>
void CheckList(const VMD_KEYSET& set, const Key* first) {
  uint32_t count = 0;
  uint32_t prev = set.first_frame;
  for (const Key* k = first; k; k = k->next) {
    if (k->frame < prev || (k->next && k->next->prev != k)) std::abort();
    prev = k->frame;
    ++count;
  }
  if (count != set.key_count || (count && prev != set.last_frame)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VMD_DATA vmd;
  if (ParseVmd(data, size, vmd) == 0) {
    for (const VMD_KEYSET& s : vmd.bone_sets) CheckList(s, s.first_bone_key);
    for (const VMD_KEYSET& s : vmd.morph_sets) CheckList(s, s.first_morph_key);
    if (vmd.camera_set) CheckList(*vmd.camera_set, vmd.camera_set->first_camera_key);
  } else if (!vmd.bone_keys.empty() || !vmd.bone_sets.empty()) {
    std::abort();  // a failed parse holds nothing
  }
  FreeVmd(vmd);
  plat::LogClear();
  return 0;
}
