// Arbitrary bytes through ParseSettings: no crash, no read outside the
// bytes; a file that is read gives settings within their ranges, which
// write out and read back the same; a refused file leaves the settings as
// they were and names a line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/settings_file.h"

namespace {

bool InRange(const VIEWER_SETTINGS& s) {
  return (s.method == 0 || s.method == 1) && std::isfinite(s.depth_budget) &&
         s.depth_budget >= 0.0f && s.depth_budget <= kMaxDepthBudget &&
         (s.reference_marks == 0 || s.reference_marks == 1) &&
         (s.background_inverted == 0 || s.background_inverted == 1) && s.music_volume >= 0 &&
         s.music_volume <= 100 && (s.dialog_folder.empty() || s.dialog_folder[0] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VIEWER_SETTINGS settings;
  int bad_line = 0;
  if (ParseSettings(data, size, settings, &bad_line) != 0) {
    if (bad_line < 1 || !(settings == VIEWER_SETTINGS{})) std::abort();
    return 0;
  }
  if (!InRange(settings)) std::abort();
  const std::string text = FormatSettings(settings);
  VIEWER_SETTINGS again;
  if (ParseSettings(reinterpret_cast<const uint8_t*>(text.data()), text.size(), again, nullptr) !=
      0) {
    std::abort();
  }
  if (!(again == settings)) std::abort();
  return 0;
}
