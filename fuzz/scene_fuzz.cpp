// Arbitrary bytes through ParseSceneText: no crash, no read outside the
// bytes; a refused text leaves the scene as it was and names a line; a text
// that is read gives a scene within its bounds, which writes out and reads
// back the same (from the same folder and from another).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/depth_budget.h"
#include "app/scene_file.h"

namespace {

constexpr const char* kFolder = "/scenes/party";

bool InBounds(const SCENE_FILE& s, const SCENE_TEXT_NOTES& notes) {
  if (s.models.size() > static_cast<size_t>(kMaxSceneModels) || notes.version != 1) return false;
  if (notes.models_left_out > 0 && s.models.size() != static_cast<size_t>(kMaxSceneModels))
    return false;
  if (s.has_depth_budget && !(s.depth_budget >= 0 && s.depth_budget <= kMaxDepthBudget))
    return false;
  if (!std::isfinite(s.song_offset_ms) || (s.method != 0 && s.method != 1)) return false;
  return CheckSceneWritable(s) == kSceneWritable;
}

bool ReadsBackEqual(const SCENE_FILE& scene, const std::string& folder) {
  const std::string text = FormatSceneText(scene, folder);
  SCENE_FILE again;
  int bad_line = -1;
  if (ParseSceneText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), folder, again,
                     &bad_line) != 0) {
    return false;
  }
  return bad_line == 0 && again == scene;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SCENE_FILE scene;
  SCENE_TEXT_NOTES notes;
  int bad_line = 0;
  if (ParseSceneText(data, size, kFolder, scene, &bad_line, &notes) != 0) {
    if (bad_line < 1 || !(scene == SCENE_FILE{})) std::abort();
    return 0;
  }
  if (bad_line != 0 || !InBounds(scene, notes)) std::abort();
  if (!ReadsBackEqual(scene, kFolder) || !ReadsBackEqual(scene, "/") ||
      !ReadsBackEqual(scene, "/scenes/other/deeper")) {
    std::abort();
  }
  return 0;
}
